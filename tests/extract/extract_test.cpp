/* Extraction through the loaded filter: unquoting, where a copy ends, by number and by
 * reference, progress and cancellation, short writes and failures, and whole generated
 * mailboxes whose every message must come out as exactly the bytes between its offsets. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/host_memory.h"
#include "tests/scan/scan_support.h"
#include "tests/support/host_test.h"

namespace {

class Extract : public HostTest {};

std::string Long(char c, size_t n) { return std::string(n, c); }

/* One level of ">From " quoting comes off, whatever the depth, the case or the line's length;
 * lines that only look similar stay whole. A fault here corrupts body text. */
TEST_F(Extract, UnquotesOneLevel) {
  struct Case {
    const char *name;
    std::string line;
    std::string written;
  };
  const Case cases[] = {
      {"one level", ">From here\n", "From here\n"},
      {"two levels", ">>From here\n", ">From here\n"},
      {"four levels", ">>>>From deep\n", ">>>From deep\n"},
      {"lower case", ">from here\n", "from here\n"},
      {"upper case", ">FROM HERE\n", "FROM HERE\n"},
      {"blank after the quote", "> From here\n", "> From here\n"},
      {"line ends after From", ">From\n", ">From\n"},
      {"a single quote", ">\n", ">\n"},
      {"quotes only", ">>\n", ">>\n"},
      {"line end inside the probe", ">Frog\n", ">Frog\n"},
      {"other word", ">Frogs\n", ">Frogs\n"},
      {"NUL right after the quote", std::string(">\0abcd\n", 7), std::string("\0abcd\n", 6)},
      {"NUL inside the probe", std::string(">Fr\0m x\n", 8), std::string("Fr\0m x\n", 7)},
      {"longer than the work buffer", ">From " + Long('x', 300) + "\n",
       "From " + Long('x', 300) + "\n"},
      {"deep and long", ">>From " + Long('y', 600) + "\n", ">From " + Long('y', 600) + "\n"},
      {"CR LF", ">From here\r\n", "From here\r\n"},
      {"lone CR", ">From here\r", "From here\r"},
      {"unquoted From line", "From here\n", "From here\n"},
      {"quote later in the line", "x >From\n", "x >From\n"},
  };
  for (const scantest::Sweep &s : scantest::Sweeps()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(s.name) + ": " + c.name);
      std::string box = "From a@b 1:00\nSubject: q\n\n" + c.line + "end\n";
      scantest::DocRun run = scantest::RunMailbox(box, scantest::KnobsFor(s));
      ASSERT_EQ(run.messages.size(), 1u);
      EXPECT_EQ(run.messages[0], "Subject: q\n\n" + c.written + "end\n");
    }
  }
}

const char kThree[] =
    "From a@b 1:00\nSubject: one\n\nbody\n\nFrom c@d 2:00\nSubject: two\n\ntext\n\n"
    "From e@f 3:00\nSubject: three\n\nlast\n";

/* By reference the copy runs to the next real separator line or the end of the file: a blank
 * line is written only when no separator follows it, and in the "From -" style any separator
 * ends the copy. A fault here cuts messages short or runs into the next one. */
TEST_F(Extract, ByReferenceEndsAtTheNextSeparator) {
  struct Case {
    const char *name;
    std::string box;
    uint64_t offset;
    std::string written;
  };
  const Case cases[] = {
      {"first message", kThree, 14, "Subject: one\n\nbody\n"},
      {"middle message", kThree, 48, "Subject: two\n\ntext\n"},
      {"last message", kThree, 82, "Subject: three\n\nlast\n"},
      {"inside a line", kThree, 16, "bject: one\n\nbody\n"},
      {"at the separator line", kThree, 0, "From a@b 1:00\nSubject: one\n\nbody\n"},
      {"at the end of the file", kThree, 103, ""},
      {"past the end of the file", kThree, 1000, ""},
      {"past 4 GiB", kThree, (1ull << 32) + 14, ""},
      {"beyond 2^63", kThree, (1ull << 63) + 14, ""},
      {"normal style: separator without a blank line is body text",
       "From a@b 1:00\n\nhello\nFrom c@d 2:00\nmore\n", 14, "\nhello\nFrom c@d 2:00\nmore\n"},
      {"dash style: separator without a blank line ends the copy",
       "From - 1:00\n\nhello\nFrom - 2:00\nmore\n", 12, "\nhello\n"},
      {"two blank lines: the first is written", "From a@b 1:00\nx\n\n\nFrom c@d 2:00\ny\n", 14,
       "x\n\n"},
      {"blank line before a From line that fails", "From a@b 1:00\nx\n\nFrom the top 1:00\ny\n", 14,
       "x\n\nFrom the top 1:00\ny\n"},
      {"CR LF blank line before a separator", "From a@b 1:00\r\nx\r\n\r\nFrom c@d 2:00\r\ny\r\n",
       15, "x\r\n"},
      {"last line without a line end", "From a@b 1:00\n\nab\ncd", 14, "\nab\n"},
      {"last line ended by a lone CR", "From a@b 1:00\r\rab\rcd\r", 14, "\rab\rcd\r"},
      {"fewer than five bytes after a final blank line", "From a@b 1:00\nx\n\nab\n", 14, "x\n"},
      // A blank line with nothing after it has no separator after it: it is written.
      {"nothing after a final blank line", "From a@b 1:00\nx\n\n", 14, "x\n\n"},
      {"nothing after a final lone CR blank line", "From a@b 1:00\rx\r\r", 14, "x\r\r"},
  };
  for (const scantest::Sweep &s : scantest::Sweeps()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(s.name) + ": " + c.name);
      harness::MemoryIo input(c.box, scantest::KnobsFor(s));
      harness::Recorder rec;
      harness::Session doc(*scantest::Lib(), input.Io(), rec);
      ASSERT_TRUE(doc.Open());
      harness::SinkIo sink;
      harness::ExtractResult r = doc.ExtractReference(c.offset, sink.Io());
      EXPECT_TRUE(r.returned);
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.status, 0xA5A5);
      EXPECT_EQ(sink.written, c.written);
      doc.Close();
    }
  }
}

/* By number only what the scan indexed: a number at or past the count is status 2, result 15,
 * and nothing is written; a good number leaves the status word alone; flag bits other than
 * bit 0 are not read. */
TEST_F(Extract, ByNumber) {
  harness::MemoryIo input(kThree);
  harness::Recorder rec;
  harness::Session doc(*scantest::Lib(), input.Io(), rec);
  ASSERT_TRUE(doc.Open());
  ASSERT_TRUE(doc.ScanAll());
  struct Case {
    uint32_t number;
    uint8_t otherFlags;
    int32_t result;
    uint16_t status;
    const char *written;
  };
  const Case cases[] = {
      {0, 0, 0, 0xA5A5, "Subject: one\n\nbody\n"},
      {2, 0, 0, 0xA5A5, "Subject: three\n\nlast\n"},
      {1, 0xFE, 0, 0xA5A5, "Subject: two\n\ntext\n"},
      {3, 0, 15, 2, ""},
      {4, 0, 15, 2, ""},
      {0xFFFFFFFFu, 0, 15, 2, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    harness::SinkIo sink;
    harness::ExtractCall call;
    call.output = sink.Io();
    call.number = c.number;
    call.otherFlags = c.otherFlags;
    harness::ExtractResult r = doc.Extract(call);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(sink.written, c.written);
    if (c.result == 15) {
      EXPECT_EQ(sink.calls[harness::IO_WRITE], 0u);
    }
  }
  doc.Close();
}

/* Progress after every written line: the share of the copy in single precision, times 100,
 * truncated, so 7 of 10 bytes report 69 and 53 of 100 report 52; by reference the share counts
 * against the rest of the file. A non-zero answer ends the copy after that line and is the
 * result. */
TEST_F(Extract, ProgressAndCancel) {
  std::string lines100;
  for (int i = 0; i < 10; i++) lines100 += "abcdefghi\n";
  struct Case {
    const char *name;
    std::string box;
    bool byReference;
    uint64_t where;   /* offset or number */
    int32_t cancelAt; /* answer 7 at this report (1-based), 0 never */
    std::vector<int64_t> percents;
    std::string written;
    int32_t result;
  };
  const Case cases[] = {
      {"0..10, first line ends at 7", "abcdef\nxy\n", true, 0, 0, {69, 100}, "abcdef\nxy\n", 0},
      {"0..100, first line ends at 53",
       Long('a', 52) + "\n" + Long('b', 46) + "\n",
       true,
       0,
       0,
       {52, 100},
       Long('a', 52) + "\n" + Long('b', 46) + "\n",
       0},
      {"100..200, first line ends at 111",
       lines100 + "0123456789\n" + Long('c', 88) + "\n",
       true,
       100,
       0,
       {10, 100},
       "0123456789\n" + Long('c', 88) + "\n",
       0},
      {"by number: the message's own range",
       kThree,
       false,
       0,
       0,
       {68, 73, 100},
       "Subject: one\n\nbody\n",
       0},
      {"by reference: the rest of the file",
       kThree,
       true,
       14,
       0,
       {14, 15, 21},
       "Subject: one\n\nbody\n",
       0},
      {"cancel after the first line", kThree, false, 0, 1, {68}, "Subject: one\n", 7},
      {"cancel after the last line",
       kThree,
       false,
       0,
       3,
       {68, 73, 100},
       "Subject: one\n\nbody\n",
       7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::MemoryIo input(c.box);
    harness::Recorder rec;
    harness::Session doc(*scantest::Lib(), input.Io(), rec);
    ASSERT_TRUE(doc.Open());
    if (!c.byReference) {
      ASSERT_TRUE(doc.ScanAll());
    }
    harness::SinkIo sink;
    harness::ExtractCall call;
    call.output = sink.Io();
    call.byReference = c.byReference;
    call.offset = c.where;
    call.number = (uint32_t)c.where;
    int reports = 0;
    int32_t cancelAt = c.cancelAt;
    call.progress = [&reports, cancelAt](int64_t) { return ++reports == cancelAt ? 7 : 0; };
    harness::ExtractResult r = doc.Extract(call);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.percents, c.percents);
    EXPECT_EQ(sink.written, c.written);
    EXPECT_EQ(r.result, c.result);
    doc.Close();
  }
}

/* The output taking fewer bytes than offered, or failing, ends the copy after the last whole
 * line; each line is offered in one Write, terminator included. */
TEST_F(Extract, ShortWriteEndsTheCopy) {
  struct Case {
    const char *name;
    uint64_t shortAt, failAt;
    std::string written;
    std::vector<uint32_t> offered;
  };
  const Case cases[] = {
      {"all taken", 0, 0, "Subject: one\n\nbody\n", {13, 1, 5}},
      {"second write short", 2, 0, "Subject: one\n", {13, 1}},
      {"first write fails", 0, 1, "", {13}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::MemoryIo input(kThree);
    harness::Recorder rec;
    harness::Session doc(*scantest::Lib(), input.Io(), rec);
    ASSERT_TRUE(doc.Open());
    ASSERT_TRUE(doc.ScanAll());
    harness::IoKnobs knobs;
    knobs.writeShortAt = c.shortAt;
    knobs.writeShortBytes = 0;
    knobs.failWriteAt = c.failAt;
    harness::SinkIo sink(knobs);
    harness::ExtractResult r = doc.ExtractNumber(0, sink.Io());
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(sink.written, c.written);
    EXPECT_EQ(sink.writeLengths, c.offered);
    doc.Close();
  }
}

/* A work buffer that cannot grow ends the copy quietly before the long line; the buffer is
 * gone, and a later scan and extraction obtain it again. */
TEST_F(Extract, WorkBufferThatCannotGrowEndsQuietly) {
  std::string box = "From a@b 1:00\nSubject: s\n\nshort\n" + Long('x', 300) + "\nafter\n";
  // The lock of the request itself may count among the host's locks: the first lock that the
  // work buffer's growth makes is then the second.
  struct Fault {
    unsigned op;
    uint64_t nth;
  };
  int checked = 0;
  for (Fault fault : {Fault{harness::FAULT_REALLOC, 1}, Fault{harness::FAULT_LOCK, 1},
                      Fault{harness::FAULT_LOCK, 2}}) {
    SCOPED_TRACE(std::to_string(fault.op) + " " + std::to_string(fault.nth));
    harness::MemoryIo input(box);
    harness::Recorder rec;
    harness::Session doc(*scantest::Lib(), input.Io(), rec);
    ASSERT_TRUE(doc.Open());
    ASSERT_TRUE(doc.ScanAll());
    uint64_t before = harness::MemoryGetCounters().faultsInjected;
    harness::MemoryFailAt(fault.op, fault.nth, false);
    harness::SinkIo sink;
    harness::ExtractResult r = doc.ExtractNumber(0, sink.Io());
    harness::MemoryFailAt(0, 0, false);
    bool injected = harness::MemoryGetCounters().faultsInjected != before;
    if (!r.returned || !injected) continue;  // the fault hit the request, or nothing at all
    checked++;
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(sink.written, "Subject: s\n\nshort\n");
    EXPECT_EQ(doc.Proc()->LineBuf.Handle, 0u);
    EXPECT_EQ(doc.Proc()->LineBuf.Size, 0u);
    // The next extraction and scan obtain the work buffer again.
    harness::SinkIo whole;
    EXPECT_EQ(doc.ExtractNumber(0, whole.Io()).result, 0);
    EXPECT_EQ(whole.written, box.substr(14));
    ASSERT_TRUE(doc.Read());
    EXPECT_EQ(doc.Proc()->MessageCount, 2u);
    doc.Close();
    EXPECT_FALSE(rec.aborted);
  }
  EXPECT_EQ(checked, 2);
}

/* A request the filter cannot lock is an allocation failure: abort 461 with nothing left
 * locked. With an abort routine that returns, the call ends with 0 and writes nothing. */
TEST_F(Extract, RequestThatCannotBeLockedAborts) {
  for (bool abortReturns : {false, true}) {
    SCOPED_TRACE(abortReturns ? "abort returns" : "abort jumps");
    harness::MemoryIo input(kThree);
    harness::Recorder rec;
    const harness::Filter *f = scantest::Lib();
    harness::Session doc(*f, input.Io(), rec);
    ASSERT_TRUE(doc.Open());
    ASSERT_TRUE(doc.ScanAll());
    if (abortReturns) f->SetSoRtn(RTN_ABORT, nullptr, doc.Inst());
    harness::SinkIo sink;
    u64 handle = SYSNativeAlloc(sizeof(ExtractRequest));
    ASSERT_NE(handle, 0u);
    ExtractRequest *req = reinterpret_cast<ExtractRequest *>(handle);
    std::memset(req, 0, sizeof *req);
    req->Output = sink.Io();
    harness::MemoryFailAt(harness::FAULT_LOCK, 1, false);
    u16 status = 0xA5A5;
    i32 result = -1;
    bool returned = harness::Guarded(rec, [&] {
      result = f->DoSpecial(doc.Reader(), handle, nullptr, 0, &status, 0, doc.Inst());
    });
    harness::MemoryFailAt(0, 0, false);
    EXPECT_EQ(returned, abortReturns);
    EXPECT_EQ(rec.aborted, !abortReturns);
    if (abortReturns) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_EQ(rec.abortCode, 461u);
    }
    EXPECT_EQ(status, 0xA5A5);
    EXPECT_EQ(sink.written, "");
    int locks = -1;
    ASSERT_TRUE(harness::MemoryHandleInfo(handle, nullptr, &locks));
    EXPECT_EQ(locks, 0);
    SYSNativeFree(handle);
    doc.Close();
  }
}

/* Extraction moves the shared reader, but the scan's resume point lives in the save data: a
 * scan that stopped for now continues with the next message after an extraction. */
TEST_F(Extract, ScanResumesAfterAnExtraction) {
  harness::MemoryIo input(kThree);
  harness::Recorder rec;
  rec.breakAnswers = {1};
  harness::Session doc(*scantest::Lib(), input.Io(), rec);
  ASSERT_TRUE(doc.Open());
  ASSERT_TRUE(doc.Read());
  doc.Tell();
  harness::SinkIo sink;
  EXPECT_EQ(doc.ExtractReference(82, sink.Io()).result, 0);
  EXPECT_EQ(sink.written, "Subject: three\n\nlast\n");
  ASSERT_TRUE(doc.Read());
  EXPECT_EQ(scantest::Condense(rec.lines),
            "section\nrec S=one F=a@b D=1:00 @14 -> 1\nrec S=two F=c@d D=2:00 @48 -> 0\n"
            "rec S=three F=e@f D=3:00 @82 -> 0\nend\n");
  doc.Close();
}

/* Reads, seeks and tells of the input failing in turn, once and from then on: the copy ends
 * early or comes out whole, never with bytes that are not the message's, and the result is 0. */
TEST_F(Extract, InputFailuresEndTheCopyEarly) {
  std::string box = std::string(kThree) + "\n";
  const std::string whole = "Subject: two\n\ntext\n";
  for (int kind = 0; kind < 3; kind++) {
    for (bool persistent : {false, true}) {
      for (uint64_t n = 1; n < 100; n++) {
        SCOPED_TRACE(std::to_string(kind) + (persistent ? " persistent " : " once ") +
                     std::to_string(n));
        harness::IoKnobs knobs;
        knobs.maxRead = 4;
        harness::MemoryIo input(box, knobs);
        harness::Recorder rec;
        harness::Session doc(*scantest::Lib(), input.Io(), rec);
        ASSERT_TRUE(doc.Open());
        ASSERT_TRUE(doc.ScanAll());
        input.ResetCounts();
        input.knobs.failPersistent = persistent;
        (kind == 0   ? input.knobs.failReadAt
         : kind == 1 ? input.knobs.failSeekAt
                     : input.knobs.failTellAt) = n;
        harness::SinkIo sink;
        harness::ExtractResult r = doc.ExtractNumber(1, sink.Io());
        uint64_t injected = input.faultsInjected;
        input.knobs = knobs;
        EXPECT_TRUE(r.returned);
        EXPECT_EQ(r.result, 0);
        // Whole lines of the message, in order, from its start.
        EXPECT_EQ(whole.compare(0, sink.written.size(), sink.written), 0) << sink.written;
        doc.Close();
        if (injected == 0) {
          EXPECT_EQ(sink.written, whole);
          break;
        }
      }
    }
  }
}

/* ---- Generated mailboxes ---- */

bool ReadFile(const std::string &path, std::string *bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *bytes = text.str();
  return true;
}

/* Runs scripts/gen_mailbox.py; false when python3 is missing or the script failed. */
bool Generate(const std::string &args, std::string *bytes) {
  std::string path = testing::TempDir() + "mbox_generated_" + std::to_string(getpid()) + ".mbox";
  std::string command = "python3 '" + std::string(MBOX_SOURCE_DIR) + "/scripts/gen_mailbox.py' " +
                        args + " -o '" + path + "' 2>&1";
  int rc = std::system(command.c_str());
  bool ok = rc == 0 && ReadFile(path, bytes);
  unlink(path.c_str());
  return ok;
}

/* Realistic mailboxes of a few hundred messages in both separator styles: every message is
 * found, its reference is its start, its start follows a separator line, and its extracted
 * bytes, by number and by reference, are exactly the file's bytes between its offsets, with
 * one level of ">From " quoting taken off. */
TEST_F(Extract, GeneratedMailboxesMatchTheirOffsets) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  struct Case {
    const char *args;
    uint32_t messages;
    uint16_t dash;
    scantest::Sweep sweep;
  };
  const Case cases[] = {
      {"--seed 1 --messages 300", 300, 0, {"whole", 0, false}},
      {"--seed 2 --messages 300 --dash", 300, 1, {"whole", 0, false}},
      {"--seed 3 --messages 120", 120, 0, {"32bit read257", 257, true}},
      {"--seed 4 --messages 120 --dash", 120, 1, {"read3", 3, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.sweep.name);
    std::string box;
    ASSERT_TRUE(Generate(c.args, &box));
    harness::MemoryIo input(box, scantest::KnobsFor(c.sweep));
    harness::Recorder rec;
    harness::Session doc(*scantest::Lib(), input.Io(), rec);
    ASSERT_TRUE(doc.Open());
    ASSERT_TRUE(doc.ScanAll());
    const MboxProc *p = doc.Proc();
    EXPECT_EQ(p->DashFromMode, c.dash);
    ASSERT_EQ(p->MessageCount, c.messages);
    EXPECT_EQ(rec.records, c.messages);
    std::string trace = scantest::Condense(rec.lines);
    size_t at = 0;
    for (uint32_t n = 0; n < p->MessageCount; n++) {
      SCOPED_TRACE(n);
      uint64_t start = p->Index[n].Start, end = p->Index[n].End;
      ASSERT_LE(start, end);
      ASSERT_LE(end, box.size());
      // The reference of record n carries its start.
      at = trace.find("rec ", at);
      ASSERT_NE(at, std::string::npos);
      size_t eol = trace.find('\n', at);
      EXPECT_NE(trace.substr(at, eol - at).find(" @" + std::to_string(start) + " -> 0"),
                std::string::npos);
      at = eol;
      // The line before the start is the separator.
      size_t lineStart = box.rfind('\n', start - 2);
      lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
      EXPECT_EQ(box.compare(lineStart, 5, "From "), 0);
      std::string expected = scantest::Unquote(box.substr(start, end - start));
      harness::SinkIo byNumber, byReference;
      EXPECT_EQ(doc.ExtractNumber(n, byNumber.Io()).result, 0);
      EXPECT_EQ(doc.ExtractReference(start, byReference.Io()).result, 0);
      EXPECT_EQ(byNumber.written, expected);
      EXPECT_EQ(byReference.written, expected);
      if (byNumber.written != expected) break;
    }
    doc.Close();
  }
}

/* The generator is deterministic: the same seed gives the same bytes. */
TEST_F(Extract, GeneratorIsDeterministic) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  std::string a, b, c;
  ASSERT_TRUE(Generate("--seed 9 --messages 40", &a));
  ASSERT_TRUE(Generate("--seed 9 --messages 40", &b));
  ASSERT_TRUE(Generate("--seed 10 --messages 40", &c));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

}  // namespace
