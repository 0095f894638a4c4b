/* The scan through the loaded filter, the way the host drives it: records, the message index,
 * every message extracted by number, under reader sweeps; the host's answers and resume; index
 * growth and restored save data; allocation failures; a mailbox past 4 GiB. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/host_memory.h"
#include "tests/scan/scan_support.h"
#include "tests/support/host_test.h"

namespace {

using scantest::DocRun;
using scantest::RunMailbox;
using scantest::Unquote;

class Scan : public HostTest {};

/* A mailbox written with '{' where the scan must record a message's start and '}' where it must
 * record its end; the marks are taken out before the filter sees the bytes. */
struct Marked {
  std::string bytes;
  std::vector<uint64_t> starts, ends;
};

Marked Parse(const std::string &marked) {
  Marked m;
  for (char c : marked) {
    if (c == '{')
      m.starts.push_back(m.bytes.size());
    else if (c == '}')
      m.ends.push_back(m.bytes.size());
    else
      m.bytes += c;
  }
  return m;
}

std::string IndexOf(const Marked &m) {
  std::string out;
  for (size_t k = 0; k < m.starts.size(); k++) {
    if (k) out += ' ';
    out += std::to_string(m.starts[k]) + "-" + std::to_string(k < m.ends.size() ? m.ends[k] : 0);
  }
  return out;
}

/* Names the reference offsets of a condensed trace by message: "@m0" for the first start. */
std::string NameOffsets(std::string trace, const Marked &m) {
  for (size_t k = 0; k < m.starts.size(); k++) {
    std::string from = " @" + std::to_string(m.starts[k]) + " ";
    std::string to = " @m" + std::to_string(k) + " ";
    for (size_t at; (at = trace.find(from)) != std::string::npos;)
      trace.replace(at, from.size(), to);
  }
  return trace;
}

struct Case {
  const char *name;
  std::string marked;
  std::string records; /* condensed trace after "section" */
  std::vector<std::string> extracted =
      {};                 /* when given, each message's bytes; else the marked range */
  std::string index = {}; /* when given, the index text; else the marks' */
};

std::string Long(char c, size_t n) { return std::string(n, c); }

/* Boundaries: where a message ends (blank line before a separator, separator without a blank,
 * end of data) and which "From " lines end it. A fault here splits or merges messages. */
const std::vector<Case> &BoundaryCases() {
  static const std::vector<Case> cases = {
      {"empty file", "", "end\n"},
      {"one separator line without a line end", "From a@b 1:00", "end\n"},
      {"two messages",
       "From a@b 1:00\n{Subject: one\n\nbody\n}\nFrom c@d 2:00\n{Subject: two\n\ntext\n}",
       "rec S=one F=a@b D=1:00 @m0 -> 0\nrec S=two F=c@d D=2:00 @m1 -> 0\nend\n"},
      {"header block runs into a From line",
       "From a@b 1:00\n{Subject: x\n}From c@d 2:00\n{\nbody text\n}",
       "rec S=x F=a@b D=1:00 @m0 -> 0\nrec S=None F=c@d D=2:00 @m1 -> 0\nend\n"},
      {"From line without a blank line before it stays in the body",
       "From a@b 1:00\n{\nhello\nFrom c@d 2:00\n}\nFrom e@f 3:00\n{\nlast line\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nrec S=None F=e@f D=3:00 @m1 -> 0\nend\n"},
      // The blank line that ends the headers is the message's; extraction stops before it.
      {"empty body, the separator right after the headers",
       "From a@b 1:00\n{Subject: e\n\n}From c@d 2:00\n{\nbody text\n}",
       "rec S=e F=a@b D=1:00 @m0 -> 0\nrec S=None F=c@d D=2:00 @m1 -> 0\nend\n",
       {"Subject: e\n", "\nbody text\n"}},
      {"blank line then a From line that fails the test",
       "From a@b 1:00\n{\npara\n\nFrom the desk 9:00\nmore\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nend\n"},
      {"two blank lines before a separator",
       "From a@b 1:00\n{\nbody text\n\n}\nFrom c@d 2:00\n{\nz text\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nrec S=None F=c@d D=2:00 @m1 -> 0\nend\n"},
      {"header-like body line between a blank line and a From line",
       "From a@b 1:00\n{\ntext\n\nSubject: x\nFrom c@d 2:00\nmore\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nend\n"},
      {"blank line at the start of the file is the first separator",
       "\n{Subject: s\n\nbody text\n}", "rec S=s F=None D= @m0 -> 0\nend\n"},
      {"last header line cut off by the end of the data",
       "From a@b 1:00\n{Subject: cut off here}",
       "rec S=cut off here F=a@b D=1:00 @m0 -> 0\nend\n",
       {""}},
      {"short last header line cut off is not classified",
       "From a@b 1:00\n{Subject: cut}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nend\n",
       {""}},
      {"file ends inside the headers", "From a@b 1:00\n{Subject: s\nX-A: b\n}",
       "rec S=s F=a@b D=1:00 @m0 -> 0\nend\n"},
      {"body ends without a line end",
       "From a@b 1:00\n{\nbody\nno end}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nend\n",
       {"\nbody\n"}},
      // Extraction cannot tell a short last line after a blank line from a separator.
      {"fewer than five bytes after a final blank line",
       "From a@b 1:00\n{\nbody text\n\nab\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nend\n",
       {"\nbody text\n"}},
      {"final blank line with nothing after it", "From a@b 1:00\n{\nbody text\n\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nend\n"},
  };
  return cases;
}

/* What the scan captures for the record: envelope parts, header lines and their unfolding,
 * repeats, and buffers that must grow. A fault here reports the wrong text. */
const std::vector<Case> &CaptureCases() {
  static const std::vector<Case> cases = {
      {"separator with extra blanks and a long date",
       "From   a-b    Mon Jan  1 00:00:00 2000 remote from x\n{\nbody text\n}",
       "rec S=None F=a-b D=Mon Jan  1 00:00:00 2000 @m0 -> 0\nend\n"},
      {"separator of the single word From", "From\n{Subject: s\n\nbody text\n}",
       "rec S=s F=None D= @m0 -> 0\nend\n"},
      {"tab is part of the sender word", "From a@b\tx 1:00\n{\nbody text\n}",
       "rec S=None F=a@b\\x09x D=1:00 @m0 -> 0\nend\n"},
      {"folded first separator line", "From a@b\n\t1:00 x\n{Subject: s\n\nbody text\n}",
       "rec S=s F=a@b D=1:00 x @m0 -> 0\nend\n"},
      {"folded subject", "From a@b 1:00\n{Subject: hello\n  world\n\nbody text\n}",
       "rec S=hello world F=a@b D=1:00 @m0 -> 0\nend\n"},
      {"header lines, repeats, and flags reset for the next message",
       "From a@b 1:00\n{Subject: first\nFrom: Ann <ann@x>\nSubject: second\nDate: Tue, 2 Jan "
       "2001\nDate: Wed, 3 Jan 2001\nX-Other: y\n\nbody text\n}\nFrom c@d 2:00\n{\nnext body\n}",
       "rec S=second F=Ann <ann@x> D=Wed, 3 Jan 2001 @m0 -> 0\n"
       "rec S=None F=c@d D=2:00 @m1 -> 0\nend\n"},
      {"long sender, subject, From and Date lines grow their buffers",
       "From a@" + Long('x', 300) + " 1:00\n{Subject: " + Long('s', 400) + "\n\nbody text\n}\n" +
           "From c@d 2:00\n{From: " + Long('f', 300) + "\nDate: " + Long('d', 270) +
           "\n\nbody text\n}",
       "rec S=" + Long('s', 400) + " F=a@" + Long('x', 300) + " D=1:00 @m0 -> 0\nrec S=None F=" +
           Long('f', 300) + " D=" + Long('d', 270) + " @m1 -> 0\nend\n"},
      {"long separator line", "From a@b " + Long('t', 600) + ":00\n{\nbody text\n}",
       "rec S=None F=a@b D=" + Long('t', 24) + " @m0 -> 0\nend\n"},
  };
  return cases;
}

/* Content-Length: the skip, its parse, and that it belongs to its own message. A fault here
 * ends a message inside its body or lets a stale length swallow the next one. Extraction does
 * not honour the length, so it stops at the first blank line and separator it meets. */
const std::vector<Case> &ContentLengthCases() {
  static const std::vector<Case> cases = {
      {"right: a separator inside the body is passed over",
       "From a@b 1:00\n{Content-Length: 22\n\nx\n\nFrom c@d 2:00\ntail\n}\nFrom e@f 3:00\n{\nz "
       "zz\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nrec S=None F=e@f D=3:00 @m1 -> 0\nend\n",
       {"Content-Length: 22\n\nx\n", "\nz zz\n"}},
      {"short: lands on the separator line",
       "From a@b 1:00\n{Content-Length: 3\n\nx\n\n}From c@d 2:00\n{\ntail text\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nrec S=None F=c@d D=2:00 @m1 -> 0\nend\n",
       {"Content-Length: 3\n\nx\n", "\ntail text\n"}},
      {"blanks before the digits and junk after them",
       "From a@b 1:00\n{content-length:   3xyz\n\nx\n\n}From c@d 2:00\n{\ntail text\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nrec S=None F=c@d D=2:00 @m1 -> 0\nend\n",
       {"content-length:   3xyz\n\nx\n", "\ntail text\n"}},
      {"no digits: no skip",
       "From a@b 1:00\n{Content-Length: none\n\nx\n}\nFrom c@d 2:00\n{\ntail text\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nrec S=None F=c@d D=2:00 @m1 -> 0\nend\n"},
      {"the last of two lengths counts",
       "From a@b 1:00\n{Content-Length: 99\nContent-Length: 3\n\nx\n\n}From c@d 2:00\n{\ntail "
       "text\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nrec S=None F=c@d D=2:00 @m1 -> 0\nend\n",
       {"Content-Length: 99\nContent-Length: 3\n\nx\n", "\ntail text\n"}},
      {"the next message without a length skips nothing",
       "From a@b 1:00\n{Content-Length: 3\n\nx\n\n}From c@d 2:00\n{\n}From e@f 3:00\n{\nlast "
       "one\n}",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nrec S=None F=c@d D=2:00 @m1 -> 0\n"
       "rec S=None F=e@f D=3:00 @m2 -> 0\nend\n",
       {"Content-Length: 3\n\nx\n", "", "\nlast one\n"}},
      // The reader stands past the data after the skip: the end offset is where it stands.
      {"past the end of the file",
       "From a@b 1:00\n{Content-Length: 999\n\nx\n\nFrom c@d 2:00\n\ny\n",
       "rec S=None F=a@b D=1:00 @m0 -> 0\nend\n",
       {"Content-Length: 999\n\nx\n"},
       "14-1034"},
  };
  return cases;
}

/* The "From -" style: every "From " line is tested, and only a dash-led sender passes. A fault
 * here splits at ordinary senders or misses dash separators. */
const std::vector<Case> &DashCases() {
  static const std::vector<Case> cases = {
      {"dash separator without a blank line; an address sender is body text",
       "From - 1:00\n{Subject: d1\n\nline\n}From -x 2:00\n{\nFrom a@b 3:00\ntail\n}",
       "rec S=d1 F=- D=1:00 @m0 -> 0\nrec S=None F=-x D=2:00 @m1 -> 0\nend\n"},
      {"dash separator after a blank line",
       "From - 1:00\n{\nbody text\n}\nFrom - 2:00\n{\nmore text\n}",
       "rec S=None F=- D=1:00 @m0 -> 0\nrec S=None F=- D=2:00 @m1 -> 0\nend\n"},
      {"normal style: a dash sender without a blank line is body text",
       "From a@b 1:00\n{\nline\nFrom -x 2:00\ntail\n}", "rec S=None F=a@b D=1:00 @m0 -> 0\nend\n"},
  };
  return cases;
}

/* Line ends: CR LF and lone CR split like LF. With CR LF the blank line's CR stays in the
 * message the scan ends at its LF, which extraction leaves out. */
const std::vector<Case> &LineEndCases() {
  static const std::vector<Case> cases = {
      {"CR LF",
       "From a@b 1:00\r\n{Subject: one\r\n\r\nbody\r\n\r}\nFrom c@d 2:00\r\n{Subject: two\r\n\r\n"
       "text\r\n}",
       "rec S=one F=a@b D=1:00 @m0 -> 0\nrec S=two F=c@d D=2:00 @m1 -> 0\nend\n",
       {"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n\r\ntext\r\n"}},
      {"lone CR",
       "From a@b 1:00\r{Subject: one\r\rbody\r}\rFrom c@d 2:00\r{Subject: two\r\rtext\r}",
       "rec S=one F=a@b D=1:00 @m0 -> 0\nrec S=two F=c@d D=2:00 @m1 -> 0\nend\n"},
      {"CR LF empty body",
       "From a@b 1:00\r\n{Subject: e\r\n\r}\nFrom c@d 2:00\r\n{\r\nbody text\r\n}",
       "rec S=e F=a@b D=1:00 @m0 -> 0\nrec S=None F=c@d D=2:00 @m1 -> 0\nend\n",
       {"Subject: e\r\n", "\r\nbody text\r\n"}},
      {"CR LF folded subject", "From a@b 1:00\r\n{Subject: a\r\n b\r\n\r\nbody\r\n}",
       "rec S=a b F=a@b D=1:00 @m0 -> 0\nend\n"},
  };
  return cases;
}

void WalkCases(const std::vector<Case> &cases) {
  for (const scantest::Sweep &s : scantest::Sweeps()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(s.name) + ": " + c.name);
      Marked m = Parse(c.marked);
      DocRun run = RunMailbox(m.bytes, scantest::KnobsFor(s));
      ASSERT_TRUE(run.opened);
      EXPECT_TRUE(run.scanned);
      EXPECT_EQ(NameOffsets(run.trace, m), "section\n" + c.records);
      EXPECT_EQ(run.index, c.index.empty() ? IndexOf(m) : c.index);
      std::vector<std::string> expected = c.extracted;
      if (expected.empty()) {
        for (size_t k = 0; k < m.starts.size() && k < m.ends.size(); k++)
          expected.push_back(Unquote(m.bytes.substr(m.starts[k], m.ends[k] - m.starts[k])));
      }
      EXPECT_EQ(run.messages, expected);
      EXPECT_EQ(run.fileSize, m.bytes.size());
    }
  }
}

TEST_F(Scan, MessageBoundaries) { WalkCases(BoundaryCases()); }
TEST_F(Scan, CapturedText) { WalkCases(CaptureCases()); }
TEST_F(Scan, ContentLength) { WalkCases(ContentLengthCases()); }
TEST_F(Scan, DashStyle) { WalkCases(DashCases()); }
TEST_F(Scan, LineEnds) { WalkCases(LineEndCases()); }

/* The whole call sequence of a small mailbox, unabridged. */
TEST_F(Scan, WholeCallSequence) {
  DocRun run = RunMailbox("From a@b 1:00\nSubject: hi\n\nbody\n", harness::IoKnobs(), {}, false);
  EXPECT_EQ(
      run.rawTrace,
      std::string(scantest::SectionTrace()) +
          Lines({"open 0x290004 0 0x1366D", "markstart", "chars hi", "close 0x290004 0", "mark 13",
                 "open 0x290004 1 0x1367C", "markstart", "chars a@b", "close 0x290004 1", "mark 13",
                 "open 0x290004 2 0x13683", "markstart", "chars 1:00", "close 0x290004 2",
                 "mark 13", "ref 16 0 0 14", "mark 13", "break 5 0 -> 0", "break 2 0 -> 0"}));
}

const char kThree[] =
    "From a@b 1:00\nSubject: one\n\nbody\n\nFrom c@d 2:00\nSubject: two\n\ntext\n\n"
    "From e@f 3:00\nSubject: three\n\nlast\n";

/* The host's answers: 0 goes on, 2 ends the mailbox, anything else stops for now, and after a
 * tell the next read continues with the next message and the next field numbers. Only the low
 * 16 bits count. A fault here loses, repeats or reorders records. */
TEST_F(Scan, HostAnswersAndResume) {
  const char *r1 = "rec S=one F=a@b D=1:00 @14 -> ";
  const char *r2 = "rec S=two F=c@d D=2:00 @48 -> ";
  const char *r3 = "rec S=three F=e@f D=3:00 @82 -> ";
  auto T = [&](const char *a1, const char *a2, const char *a3, bool end) {
    std::string t = "section\n";
    if (a1) t += std::string(r1) + a1 + "\n";
    if (a2) t += std::string(r2) + a2 + "\n";
    if (a3) t += std::string(r3) + a3 + "\n";
    if (end) t += "end\n";
    return t;
  };
  struct Row {
    const char *name;
    std::vector<int32_t> answers;
    std::string trace;
    const char *index;
  };
  const Row rows[] = {
      {"all go on", {}, T("0", "0", "0", true), "14-33 48-67 82-103"},
      {"stop for now after the first", {1}, T("1", "0", "0", true), "14-33 48-67 82-103"},
      {"stop for now after each", {7, 3, 9}, T("7", "3", "9", true), "14-33 48-67 82-103"},
      {"end after the first", {2}, T("2", nullptr, nullptr, true), "14-33"},
      {"end after the second", {0, 2}, T("0", "2", nullptr, true), "14-33 48-67"},
      {"only the low 16 bits: end", {0x10002}, T("65538", nullptr, nullptr, true), "14-33"},
      {"only the low 16 bits: go on", {0x10000}, T("65536", "0", "0", true), "14-33 48-67 82-103"},
  };
  for (const scantest::Sweep &s : scantest::Sweeps()) {
    for (const Row &row : rows) {
      SCOPED_TRACE(std::string(s.name) + ": " + row.name);
      DocRun run = RunMailbox(kThree, scantest::KnobsFor(s), row.answers);
      EXPECT_TRUE(run.scanned);
      EXPECT_EQ(run.trace, row.trace);
      EXPECT_EQ(run.index, row.index);
    }
  }
}

/* A read after "stop for now" without a tell scans again from the old position and appends. */
TEST_F(Scan, ReadWithoutTellScansAgain) {
  harness::MemoryIo input(kThree);
  harness::Recorder rec;
  rec.breakAnswers = {1};
  harness::Session doc(*scantest::Lib(), input.Io(), rec);
  ASSERT_TRUE(doc.Open());
  ASSERT_TRUE(doc.Read());
  ASSERT_TRUE(doc.Read());
  EXPECT_EQ(scantest::Condense(rec.lines),
            "section\nrec S=one F=a@b D=1:00 @14 -> 1\nrec S=one F=a@b D=1:00 @14 -> 0\n"
            "rec S=two F=c@d D=2:00 @48 -> 0\nrec S=three F=e@f D=3:00 @82 -> 0\nend\n");
  EXPECT_EQ(scantest::IndexText(doc.Proc()), "14-33 14-33 48-67 82-103");
  doc.Close();
}

std::string ManyMessages(int count) {
  std::string box;
  for (int i = 0; i < count; i++) {
    box += "From u" + std::to_string(i) + "@x 1:00\nSubject: m" + std::to_string(i) + "\n\nbody " +
           std::to_string(i) + "\n\n";
  }
  return box;
}

/* The index keeps one free entry: it grows to 50 as the 25th separator line is read and to 75
 * at the 50th, and every entry survives the move. A fault here writes past the index. */
TEST_F(Scan, IndexGrowsAt25And50) {
  std::string box = ManyMessages(60);
  harness::MemoryIo input(box);
  harness::Recorder rec;
  rec.breakAnswer = [](uint64_t) { return 1; };
  harness::Session doc(*scantest::Lib(), input.Io(), rec);
  ASSERT_TRUE(doc.Open());
  harness::MemoryCounters before = harness::MemoryGetCounters();
  std::string capacities;
  for (int i = 0; i < 60; i++) {
    ASSERT_TRUE(doc.Read());
    doc.Tell();
    uint32_t count = doc.Proc()->MessageCount;
    if (count == 24 || count == 25 || count == 49 || count == 50 || count == 60)
      capacities += std::to_string(count) + ":" + std::to_string(doc.Proc()->IndexCapacity) + " ";
  }
  EXPECT_EQ(capacities, "24:25 25:50 49:50 50:75 60:75 ");
  EXPECT_EQ(harness::MemoryGetCounters().reallocs - before.reallocs, 2u);
  uint32_t size = 0;
  int locks = 0;
  ASSERT_TRUE(harness::MemoryHandleInfo(doc.Proc()->IndexHandle, &size, &locks));
  EXPECT_EQ(size, 75u * 16u);
  for (uint32_t n : {0u, 24u, 25u, 49u, 50u, 59u}) {
    SCOPED_TRACE(n);
    harness::SinkIo sink;
    EXPECT_EQ(doc.ExtractNumber(n, sink.Io()).result, 0);
    // The last message runs to the end of the data, its final blank line included.
    EXPECT_EQ(sink.written, "Subject: m" + std::to_string(n) + "\n\nbody " + std::to_string(n) +
                                (n == 59 ? "\n\n" : "\n"));
  }
  doc.Close();
}

std::array<uint8_t, 16> SaveData(uint64_t nextPos, uint32_t count, uint32_t seq) {
  std::array<uint8_t, 16> d{};
  std::memcpy(d.data(), &nextPos, 8);
  std::memcpy(d.data() + 8, &count, 4);
  std::memcpy(d.data() + 12, &seq, 4);
  return d;
}

/* Save data handed back into a fresh section may count more messages than the index holds:
 * the index grows by whole steps of 25 until the entry fits, and the entries in between read as
 * empty messages, never as memory outside the index. */
TEST_F(Scan, RestoredCountGrowsTheIndex) {
  harness::MemoryIo input(kThree);
  harness::Recorder rec;
  harness::Session doc(*scantest::Lib(), input.Io(), rec);
  ASSERT_TRUE(doc.Open());
  doc.SetData(SaveData(34, 100, 30));
  ASSERT_TRUE(doc.Read());
  EXPECT_EQ(scantest::Condense(rec.lines),
            "section\nrec S=two F=c@d D=2:00 @48 -> 0\nrec S=three F=e@f D=3:00 @82 -> 0\nend\n");
  EXPECT_EQ(doc.Proc()->MessageCount, 102u);
  EXPECT_EQ(doc.Proc()->IndexCapacity, 125u);
  EXPECT_EQ(doc.Proc()->Index[100].Start, 48u);
  EXPECT_EQ(doc.Proc()->Index[101].End, 103u);
  // Every entry the scan did not write reads as zero, in the first block and the grown part.
  for (uint32_t n = 0; n < 125; n++) {
    if (n == 100 || n == 101) continue;
    EXPECT_EQ(doc.Proc()->Index[n].Start, 0u) << n;
    EXPECT_EQ(doc.Proc()->Index[n].End, 0u) << n;
  }
  struct Want {
    uint32_t number;
    int32_t result;
    uint16_t status;
    const char *bytes;
  };
  const Want wants[] = {
      {0, 0, 0xA5A5, ""}, {99, 0, 0xA5A5, ""}, {100, 0, 0xA5A5, "Subject: two\n\ntext\n"},
      {102, 15, 2, ""},   {124, 15, 2, ""},    {125, 15, 2, ""},
  };
  for (const Want &w : wants) {
    SCOPED_TRACE(w.number);
    harness::SinkIo sink;
    harness::ExtractResult r = doc.ExtractNumber(w.number, sink.Io());
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, w.result);
    EXPECT_EQ(r.status, w.status);
    EXPECT_EQ(sink.written, w.bytes);
  }
  doc.Close();
}

/* Extraction by a number the restored count allows but the index does not hold is "no such
 * message"; one the index holds but the scan never wrote is empty. */
TEST_F(Scan, RestoredCountWithoutScanExtractsNothingOutsideTheIndex) {
  harness::MemoryIo input(kThree);
  harness::Recorder rec;
  harness::Session doc(*scantest::Lib(), input.Io(), rec);
  ASSERT_TRUE(doc.Open());
  doc.SetData(SaveData(0, 1000, 0));
  for (uint32_t n : {10u, 24u, 25u, 500u, 999u}) {
    SCOPED_TRACE(n);
    harness::SinkIo sink;
    harness::ExtractResult r = doc.ExtractNumber(n, sink.Io());
    EXPECT_EQ(r.result, n < 25 ? 0 : 15);
    EXPECT_EQ(r.status, n < 25 ? 0xA5A5 : 2);
    EXPECT_EQ(sink.written, "");
  }
  doc.Close();
}

/* A restored count whose index would not fit the host's 32-bit size, or that the host refuses,
 * is an allocation failure: abort 461 with the old index already given back. */
TEST_F(Scan, RestoredCountTooLargeAborts) {
  struct Row {
    const char *name;
    uint32_t count;
    uint32_t sizeLimit;
  };
  const Row rows[] = {
      {"size beyond 32 bits", 0xFFFFFFFFu, 0},
      {"just beyond 32 bits", 268435455u, 0},
      {"refused by the host", 100000u, 1u << 20},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    harness::MemoryIo input(kThree);
    harness::Recorder rec;
    {
      harness::Session doc(*scantest::Lib(), input.Io(), rec);
      ASSERT_TRUE(doc.Open());
      harness::MemorySetSizeLimit(row.sizeLimit);
      doc.SetData(SaveData(0, row.count, 0));
      EXPECT_FALSE(doc.Read());
      EXPECT_TRUE(rec.aborted);
      EXPECT_EQ(rec.abortCode, 461u);
      EXPECT_EQ(doc.Proc()->IndexHandle, 0u);
      EXPECT_EQ(doc.Proc()->Index, nullptr);
      // Nothing was asked of the host for a size it cannot be handed.
      if (row.sizeLimit == 0) {
        EXPECT_EQ(harness::MemoryGetCounters().limitRefusals, 0u);
      }
      harness::SinkIo sink;
      EXPECT_EQ(doc.ExtractNumber(3, sink.Io()).result, 15);
      doc.Close();
    }
    EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
    harness::MemorySetSizeLimit(0);
    EXPECT_EQ(scantest::Condense(rec.lines), "section\nabort 461\n");
  }
}

/* A scan aborted inside a message's headers leaves that entry's end unwritten: it must extract
 * as nothing, not as whatever the index memory held. */
TEST_F(Scan, EntryWithoutEndExtractsNothing) {
  std::string box = "From a@b 1:00\nSubject: " + Long('s', 400) + "\n\nbody\n";
  harness::MemoryIo input(box);
  harness::Recorder rec;
  harness::Session doc(*scantest::Lib(), input.Io(), rec);
  ASSERT_TRUE(doc.Open());
  harness::MemoryFailAt(harness::FAULT_REALLOC, 1, false);
  EXPECT_FALSE(doc.Read());
  EXPECT_EQ(rec.abortCode, 461u);
  EXPECT_EQ(doc.Proc()->MessageCount, 1u);
  EXPECT_EQ(doc.Proc()->SubjectBuf.Handle, 0u);
  EXPECT_EQ(doc.Proc()->Index[0].Start, 14u);
  EXPECT_EQ(doc.Proc()->Index[0].End, 0u);
  harness::SinkIo sink;
  harness::ExtractResult r = doc.ExtractNumber(0, sink.Io());
  EXPECT_TRUE(r.returned);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(sink.written, "");
  doc.Close();
  EXPECT_EQ(scantest::Condense(rec.lines), "section\nabort 461\n");
}

/* A mailbox whose scan makes every kind of allocation: the four buffers and the index at the
 * section start, the separator line, the sender word, the date, Subject, From and Date lines
 * past 256 bytes, and the index growth at 25. */
std::string GrowingMailbox() {
  std::string box = "From a@" + Long('x', 300) + " " + Long('t', 300) +
                    ":00\nSubject: " + Long('s', 400) + "\nFrom: " + Long('f', 300) +
                    "\nDate: " + Long('d', 300) + "\n\nbody\n\n";
  return box + ManyMessages(26);
}

/* Every allocation of a section start and scan failing in turn, once and from then on: the
 * section start answers 13, the scan aborts with 461 after a prefix of the full sequence, and
 * after the close nothing is left. A fault here leaks, frees twice or writes through a lost
 * buffer (the harness and AddressSanitizer see both). */
TEST_F(Scan, EveryAllocationFailingInTurn) {
  std::string box = GrowingMailbox();
  std::string full;
  {
    DocRun run = RunMailbox(box, harness::IoKnobs(), {}, false);
    ASSERT_TRUE(run.scanned);
    full = run.rawTrace;
  }
  for (bool persistent : {false, true}) {
    for (uint64_t n = 1;; n++) {
      SCOPED_TRACE((persistent ? "persistent " : "once ") + std::to_string(n));
      ResetHost();
      harness::MemoryIo input(box);
      harness::Recorder rec;
      uint64_t injected = 0;
      {
        harness::Session doc(*scantest::Lib(), input.Io(), rec);
        ASSERT_TRUE(doc.Alloc() && doc.LocalUp() && doc.StreamOpen());
        harness::MemoryFailAt(harness::FAULT_ALLOC | harness::FAULT_REALLOC | harness::FAULT_LOCK,
                              n, persistent);
        if (doc.StreamSection()) doc.ScanAll();
        injected = harness::MemoryGetCounters().faultsInjected;
        doc.Close();
        harness::MemoryFailAt(0, 0, false);
        std::string trace = rec.Trace();
        if (injected == 0) {
          EXPECT_EQ(trace, full);
        } else if (doc.sectionResult == 13) {
          EXPECT_EQ(trace, scantest::SectionTrace());
        } else {
          EXPECT_TRUE(rec.aborted);
          EXPECT_EQ(rec.abortCode, 461u);
          ASSERT_GE(trace.size(), 10u);
          EXPECT_EQ(trace.substr(trace.size() - 10), "abort 461\n");
          EXPECT_EQ(full.compare(0, trace.size() - 10, trace, 0, trace.size() - 10), 0);
        }
      }
      EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
      for (const std::string &p : harness::MemoryProblems()) ADD_FAILURE() << p;
      if (injected == 0) break;
      ASSERT_LT(n, 200u);
    }
  }
}

/* The same with a host whose abort routine returns (an unbound slot): the scan ends at once,
 * safely, and a later read and the close still work. */
TEST_F(Scan, AbortThatReturnsEndsTheScan) {
  std::string box = GrowingMailbox();
  for (uint64_t n = 1;; n++) {
    SCOPED_TRACE(n);
    ResetHost();
    harness::MemoryIo input(box);
    harness::Recorder rec;
    uint64_t injected = 0;
    {
      harness::Session doc(*scantest::Lib(), input.Io(), rec);
      ASSERT_TRUE(doc.Alloc() && doc.LocalUp() && doc.StreamOpen());
      scantest::Lib()->SetSoRtn(RTN_ABORT, nullptr, doc.Inst());
      harness::MemoryFailAt(harness::FAULT_ALLOC | harness::FAULT_REALLOC | harness::FAULT_LOCK, n,
                            false);
      if (doc.StreamSection()) {
        EXPECT_TRUE(doc.Read());
        injected = harness::MemoryGetCounters().faultsInjected;
        EXPECT_TRUE(doc.Read());
      } else {
        injected = 1;
      }
      doc.Close();
    }
    EXPECT_FALSE(rec.aborted);
    EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
    for (const std::string &p : harness::MemoryProblems()) ADD_FAILURE() << p;
    if (injected == 0) break;
    ASSERT_LT(n, 200u);
  }
}

/* A Content-Length that carries the position past 4 GiB: on the 64-bit path the scan lands
 * there and finds the next message; on the 32-bit path, where such an offset cannot be named,
 * it meets the end of the data instead of wrapping back onto an earlier line. Either way the
 * scan ends. The file is sparse, so only its two ends take disk space. */
TEST_F(Scan, ContentLengthPast4GiBEnds) {
  const uint64_t land = (1ull << 32) + 10;
  std::string head = "From a@b 1:00\nContent-Length: " + std::to_string(land - 42) + "\n\n";
  ASSERT_EQ(head.size(), 42u);
  std::string tail = "\nFrom c@d 2:00\nSubject: far\n\nlast\n";
  std::string path = testing::TempDir() + "mbox_sparse_4g.mbox";
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  bool written = ftruncate(fd, (off_t)(land + tail.size())) == 0 &&
                 pwrite(fd, head.data(), head.size(), 0) == (ssize_t)head.size() &&
                 pwrite(fd, tail.data(), tail.size(), (off_t)land) == (ssize_t)tail.size();
  close(fd);
  ASSERT_TRUE(written);
  struct Row {
    const char *name;
    bool only32;
    std::string trace;
    std::string index;
  };
  const uint64_t second = land + 15;
  const Row rows[] = {
      {"64-bit", false,
       "section\nrec S=None F=a@b D=1:00 @14 -> 0\nrec S=far F=c@d D=2:00 @" +
           std::to_string(second) + " -> 0\nend\n",
       "14-" + std::to_string(land) + " " + std::to_string(second) + "-" +
           std::to_string(land + tail.size())},
      {"32-bit", true, "section\nrec S=None F=a@b D=1:00 @14 -> 0\nend\n", "14-4294967295"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    harness::IoKnobs knobs;
    knobs.only32 = row.only32;
    harness::FileIo input(path, knobs);
    ASSERT_TRUE(input.Ok()) << input.Error();
    harness::Recorder rec;
    // A scan that wrapped would go round for ever; the host ends it after a few records.
    rec.breakAnswer = [](uint64_t k) { return k >= 5 ? 2 : 0; };
    harness::Session doc(*scantest::Lib(), input.Io(), rec);
    ASSERT_TRUE(doc.Open());
    ASSERT_TRUE(doc.Read());
    EXPECT_EQ(scantest::Condense(rec.lines), row.trace);
    EXPECT_EQ(scantest::IndexText(doc.Proc()), row.index);
    if (!row.only32) {
      harness::SinkIo sink;
      EXPECT_EQ(doc.ExtractNumber(1, sink.Io()).result, 0);
      EXPECT_EQ(sink.written, "Subject: far\n\nlast\n");
    }
    doc.Close();
  }
  unlink(path.c_str());
}

/* A header line longer than the line readers' 32-bit counts can say is memory the scan cannot
 * have: abort 461, asking the host for nothing; extraction of that line ends quietly. Reading
 * the 4 GiB line takes a while, so this runs only with MBOXFILTER_LONG_TESTS set. */
TEST_F(Scan, LineLongerThan32BitsCanCount) {
  if (getenv("MBOXFILTER_LONG_TESTS") == nullptr)
    GTEST_SKIP() << "set MBOXFILTER_LONG_TESTS=1 to run";
  std::string head = "From a@b 1:00\nSubject: ";
  const uint64_t lineEnd = (1ull << 32) + 50;
  std::string tail = "\n\nbody\n";
  std::string path = testing::TempDir() + "mbox_sparse_long_line.mbox";
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  bool written = ftruncate(fd, (off_t)(lineEnd + tail.size())) == 0 &&
                 pwrite(fd, head.data(), head.size(), 0) == (ssize_t)head.size() &&
                 pwrite(fd, tail.data(), tail.size(), (off_t)lineEnd) == (ssize_t)tail.size();
  close(fd);
  ASSERT_TRUE(written);
  harness::OptionSetReadBufferKiB(16384);
  harness::FileIo input(path);
  ASSERT_TRUE(input.Ok()) << input.Error();
  harness::Recorder rec;
  {
    harness::Session doc(*scantest::Lib(), input.Io(), rec);
    ASSERT_TRUE(doc.Open());
    harness::MemoryCounters before = harness::MemoryGetCounters();
    EXPECT_FALSE(doc.Read());
    EXPECT_EQ(rec.abortCode, 461u);
    harness::SinkIo sink;
    harness::ExtractResult r = doc.ExtractReference(14, sink.Io());
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(sink.written, "");
    harness::MemoryCounters after = harness::MemoryGetCounters();
    EXPECT_EQ(after.allocs + after.reallocs, before.allocs + before.reallocs);
    doc.Close();
  }
  EXPECT_EQ(scantest::Condense(rec.lines), "section\nabort 461\n");
  unlink(path.c_str());
}

}  // namespace
