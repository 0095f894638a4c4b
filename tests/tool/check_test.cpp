/* The check's own reading of the filter's rules: the separator-line test on bytes, the dash
 * style probe, and the last-line rules of extraction, each against the cases the filter's rules
 * spell out. */
#include "tool/check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scan/separator.h"
#include "tests/scan/scan_support.h"
#include "tests/support/host_test.h"
#include "tests/support/reader_fixture.h"

namespace {

const unsigned char *Bytes(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

/* Each row: a line that begins "From " and what the filter decides in each style. Catches a
 * sender rule that differs from the filter's, and an end of the data read as a refusal. */
TEST(Check, SeparatorTestFollowsTheFilter) {
  struct Row {
    const char *line;
    tool::SeparatorVerdict normal, dash;
  };
  using tool::SEPARATOR_DATA_ENDED;
  using tool::SEPARATOR_NO;
  using tool::SEPARATOR_YES;
  const Row rows[] = {
      {"From a@b.example Mon Jan  1 10:15:00 2000\n", SEPARATOR_YES, SEPARATOR_NO},
      {"From a@b.example no time here\n", SEPARATOR_NO, SEPARATOR_NO},
      {"From a@b.example\n", SEPARATOR_NO, SEPARATOR_NO},
      {"From a@b@c Mon Jan  1 10:15:00 2000\n", SEPARATOR_NO, SEPARATOR_NO},
      {"From - Mon Jan  1 10:15:00 2000\n", SEPARATOR_YES, SEPARATOR_YES},
      {"From -daemon Mon Jan  1 10:15:00 2000\n", SEPARATOR_YES, SEPARATOR_YES},
      {"From -a-b Mon Jan  1 10:15:00 2000\n", SEPARATOR_YES, SEPARATOR_NO},
      {"From mailer-daemon Mon Jan  1 10:15:00 2000\n", SEPARATOR_YES, SEPARATOR_NO},
      {"From -a@b Mon Jan  1 10:15:00 2000\n", SEPARATOR_YES, SEPARATOR_YES},
      {"From nobody Mon Sep 17 00:00:00 2001\n", SEPARATOR_NO, SEPARATOR_NO},
      {"From  a@b 10:00\n", SEPARATOR_NO, SEPARATOR_NO},
      {"from A@B at 10:30: hi\n", SEPARATOR_YES, SEPARATOR_NO},
      {"FROM bob@example.com Monday 12:00\n", SEPARATOR_YES, SEPARATOR_NO},
      {"From the desk of Mr. Smith: hello\n", SEPARATOR_NO, SEPARATOR_NO},
      {"From a@b 10:00", SEPARATOR_YES, SEPARATOR_DATA_ENDED},
      {"From a@b 1000", SEPARATOR_DATA_ENDED, SEPARATOR_DATA_ENDED},
      {"From a@b", SEPARATOR_DATA_ENDED, SEPARATOR_DATA_ENDED},
      {"From", SEPARATOR_DATA_ENDED, SEPARATOR_DATA_ENDED},
      {"From\n", SEPARATOR_NO, SEPARATOR_NO},
      {"From a@b\r\n", SEPARATOR_NO, SEPARATOR_NO},
      {"Frow a@b 10:00\n", SEPARATOR_NO, SEPARATOR_NO},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    std::string s = r.line;
    EXPECT_EQ(tool::FilterSeparatorTest(Bytes(s), s.size(), 0, false), r.normal);
    EXPECT_EQ(tool::FilterSeparatorTest(Bytes(s), s.size(), 0, true), r.dash);
  }
}

/* The check's test beside the filter's own IsSeparatorLine, over every combination of keyword,
 * sender word, rest of line and line end, in both styles: they must agree on every line. */
class CheckAgainstFilter : public HostTest {};

TEST_F(CheckAgainstFilter, SeparatorVerdictsAgree) {
  const char *const starts[] = {"From ", "from ", "FROM ", "Frow ", "From", "Fr\0m "};
  const char *const words[] = {"",    "a@b",   "a@b@c", "-",      "-x",  "-a-b",
                               "a-b", "a@b-c", "-a@b",  "nobody", "x:y", "a\tb@c"};
  const char *const rests[] = {" Mon Jan  1 10:00:00 2000", " no time", "", " x:y", ":", " "};
  const char *const ends[] = {"\n", "\r\n", "\r", "", "\rX", "\nnext\n"};
  for (const char *start : starts) {
    for (const char *word : words) {
      for (const char *rest : rests) {
        for (const char *end : ends) {
          std::string line =
              std::string(start, std::strlen(start) + (start[2] == 0 ? 3 : 0)) + word + rest + end;
          for (u16 dash : {0, 1}) {
            SCOPED_TRACE(testsupport::Escape(line) + (dash ? " (dash)" : ""));
            testsupport::TestReader reader(line, 4096, false);
            MboxProc inst;
            std::memset(&inst, 0, sizeof inst);
            inst.DashFromMode = dash;
            i32 real = IsSeparatorLine(reader.get(), 1, &inst);
            tool::SeparatorVerdict expected =
                (real & 0xFFFF) == LINE_SEPARATOR ? tool::SEPARATOR_YES
                : (real & 0xFFFF) == 0xFFFF       ? tool::SEPARATOR_DATA_ENDED
                                                  : tool::SEPARATOR_NO;
            EXPECT_EQ(tool::FilterSeparatorTest(Bytes(line), line.size(), 0, dash != 0), expected);
          }
        }
      }
    }
  }
}

/* The last-line rules beside the filter's own copy of a mailbox's last message: what the check
 * says is left out is exactly what the copy lacks, in both styles. */
TEST_F(CheckAgainstFilter, LastLineLossMatchesTheCopy) {
  const char *const tails[] = {"body\n",
                               "body",
                               "body\r",
                               "body\r\n",
                               "body\n\n",
                               "body\n\nab",
                               "body\n\nab\n",
                               "body\n\nabcd\n",
                               "body\n\nabcde",
                               "body\n\nFrom x",
                               "body\n\nFrom a@b x",
                               "body\n\n\n",
                               "body\r\n\r\nab\r\n",
                               "body\nab\n",
                               "body\nx\ny\n",
                               "body\n\r",
                               "body\n\rab",
                               "b\n\n\n\nab",
                               "\n",
                               "x",
                               "body\n\n\nab",
                               "body\n>Fr",
                               "body\n\n>From x",
                               "body\n \n",
                               "body\n\n \n"};
  for (const char *tail : tails) {
    for (bool dash : {false, true}) {
      SCOPED_TRACE(testsupport::Escape(tail) + (dash ? " (dash)" : ""));
      std::string head =
          dash ? "From - Mon Jan  1 00:00:00 2000\n" : "From a@b Mon Jan  1 00:00:00 2000\n";
      std::string box = head + "Subject: s\n\n" + tail;
      scantest::DocRun run = scantest::RunMailbox(box);
      ASSERT_EQ(run.messages.size(), 1u);
      tool::TailLoss loss = tool::LastLineLoss(Bytes(box), box.size(), head.size(), dash);
      std::string expected = box.substr(head.size(), box.size() - head.size() - loss.bytes);
      size_t quoted = expected.find(">From");
      if (quoted != std::string::npos) expected.erase(quoted, 1);  // the copy unquotes once
      EXPECT_EQ(testsupport::Escape(run.messages[0]), testsupport::Escape(expected));
    }
  }
}

TEST(Check, DashStyleProbe) {
  struct Row {
    const char *start;
    bool dash;
  };
  const Row rows[] = {
      {"From - Mon Jan  1 00:00:00 2000\n", true},
      {"FROM - Mon Jan  1 00:00:00 2000\n", true},
      {"from - x:y\n", true},
      {"from - x:y", false},
      {"From -\n", false},
      {"From - 123456789012345678901234:\n", false},
      {"From a@b Mon Jan  1 00:00:00 2000\n", false},
      {"from- x:y\n", false},
      {"", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.start);
    std::string s = r.start;
    EXPECT_EQ(tool::ProbeDashStyle(Bytes(s), s.size()), r.dash);
  }
}

/* What the copy of the last message leaves out at the end of the file. The message starts at
 * 0 in each row (the bytes after its separator line). Catches a short or unterminated last
 * line said to be copied, and a blank line at the end said to be lost text. */
TEST(Check, LastLineRules) {
  struct Row {
    const char *name;
    std::string tail;
    bool dash;
    uint64_t lost;
    bool text, unterminated;
  };
  const Row rows[] = {
      {"ends with a line end", "Subject: x\n\nbody\n", false, 0, false, false},
      {"ends with blank lines", "Subject: x\n\nbody\n\n\n", false, 0, false, false},
      {"last line without a line end", "Subject: x\n\nbody\nlast", false, 4, true, true},
      {"short line after a blank line", "Subject: x\n\nbody\n\nab\n", false, 4, true, false},
      {"short line after a blank, no end", "Subject: x\n\nbody\n\nab", false, 3, true, true},
      {"five bytes after a blank line", "Subject: x\n\nbody\n\nabcd\n", false, 0, false, false},
      {"unterminated From line after a blank", "S: x\n\nb\n\nFrom x", false, 7, true, true},
      {"CR LF blank then a short line", "S: x\r\n\r\nb\r\n\r\nab\r\n", false, 6, true, false},
      {"lone CR at the very end", "S: x\n\nbody\r", false, 0, false, false},
      {"dash style, a short last line", "S: x\n\nbody\nab\n", true, 3, true, false},
      {"normal style, a short last line", "S: x\n\nbody\nab\n", false, 0, false, false},
      {"a real separator ends the copy first", "S: x\n\nb\n\nFrom a@b 10:00\n\nc", false, 0, false,
       false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    tool::TailLoss loss = tool::LastLineLoss(Bytes(r.tail), r.tail.size(), 0, r.dash);
    EXPECT_EQ(loss.bytes, r.lost);
    if (r.lost == 0) continue;
    EXPECT_EQ(loss.offset, r.tail.size() - r.lost);
    EXPECT_EQ(loss.text, r.text);
    EXPECT_EQ(loss.unterminated, r.unterminated);
  }
}

}  // namespace
