/* The separator-line test, driven directly on a reader over our HostIO: its verdict in both
 * separator styles and where it leaves the reader, with and without rewind. */
#include "scan/separator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness/io.h"
#include "tests/scan/scan_support.h"
#include "tests/support/host_test.h"

namespace {

class Separator : public HostTest {};

struct Case {
  const char *name;
  std::string line;   /* the line under test, directly followed by "NEXT\n" unless atEnd */
  bool atEnd;         /* the data ends with the line */
  const char *normal; /* verdict and reader position with rewind 0, normal style */
  const char *dash;   /* the same in the "From -" style */
};

/* Verdict as SEP, 0 or EOF, then where the reader stands: "start" (the line's start), "next"
 * (the start of the line after it), "end" (the end of the data) or a byte offset. */
std::string Render(i32 result, u64 pos, u64 next, u64 end) {
  std::string verdict = result == LINE_SEPARATOR ? "SEP"
                        : result == 0            ? "0"
                        : IsLineEof(result)      ? "EOF"
                                                 : "?" + std::to_string(result);
  std::string where = pos == 0      ? "start"
                      : pos == end  ? "end"
                      : pos == next ? "next"
                                    : std::to_string(pos);
  return verdict + "@" + where;
}

std::string RunTest(const std::string &bytes, u64 next, u16 dash, u16 rewind,
                    const scantest::Sweep &s) {
  harness::MemoryIo io(bytes, scantest::KnobsFor(s));
  static MboxProc inst;
  std::memset(&inst, 0, sizeof inst);
  inst.DashFromMode = dash;
  MboxReader *reader = nullptr;
  VwLocalUp(io.Io(), &reader, &inst);
  if (reader == nullptr) return "no reader";
  i32 result = IsSeparatorLine(reader, rewind, &inst);
  u64 pos = ReaderPos(reader);
  std::string text = Render(result, pos, next, bytes.size());
  // The byte the reader now delivers must be the one at its reported position.
  i32 c = ReaderGetByte(reader);
  i32 want = pos < bytes.size() ? (u8)bytes[pos] : -1;
  if (c != want) text += " (reader delivers " + std::to_string(c) + ")";
  HostIO *back = nullptr;
  VwLocalDown(reader, &back);
  return text;
}

/* Each row would catch a sender-word rule, the ':' search, a line-end rule or a reader position
 * gone wrong. The first group is the classic table of sender words; the rest are the edges. */
const Case kCases[] = {
    {"one at-sign with a time", "From a@b Mon Jan  1 10:15:00 2000\n", false, "SEP@start",
     "0@next"},
    {"one at-sign, no time", "From a@b no time here\n", false, "0@next", "0@next"},
    {"one at-sign, line ends after the word", "From a@b\n", false, "0@next", "0@next"},
    {"two at-signs", "From a@@b Mon 10:15:00\n", false, "0@next", "0@next"},
    {"a single dash", "From - Mon 10:15:00\n", false, "SEP@start", "SEP@start"},
    {"leading dash only", "From -abc Mon 10:15:00\n", false, "SEP@start", "SEP@start"},
    {"leading dash and a second dash", "From -a-b Mon 10:15:00\n", false, "SEP@start", "0@next"},
    {"daemon name with a hyphen", "From mailer-daemon Mon 10:15:00\n", false, "SEP@start",
     "0@next"},
    {"at-sign then dash", "From a@b-c Mon 10:15:00\n", false, "SEP@start", "0@next"},
    {"dash then at-sign", "From a-b@c Mon 10:15:00\n", false, "SEP@start", "0@next"},
    {"leading dash and one at-sign", "From -a@b Mon 10:15:00\n", false, "SEP@start", "SEP@start"},
    {"neither at-sign nor dash", "From abc Mon 10:15:00\n", false, "0@next", "0@next"},
    {"empty word", "From  a@b 10:15:00\n", false, "0@next", "0@next"},

    {"upper case", "FROM a@b 10:15\n", false, "SEP@start", "0@next"},
    {"mixed case", "fRoM -x 10:15\n", false, "SEP@start", "SEP@start"},
    {"short line From", "From\n", false, "0@next", "0@next"},
    {"five bytes differ", "Frxm a@b 1:0\n", false, "0@5", "0@5"},
    {"fewer than five bytes", "Fro", true, "EOF@end", "EOF@end"},
    {"qualifying word, data ends before a colon", "From a@b 10", true, "EOF@end", "EOF@end"},
    {"qualifying word, colon before the end", "From a@b 10:1", true, "SEP@start", "EOF@end"},
    {"word ends at the end of the data", "From a@b", true, "EOF@end", "EOF@end"},
    {"word directly followed by CR LF", "From a@b\r\n", false, "0@next", "0@next"},
    {"word directly followed by a lone CR", "From a@b\r", false, "0@next", "0@next"},
    {"rest of line ends in CR LF", "From a@b 10\r\n", false, "0@next", "0@next"},
    {"rest of line ends in a lone CR", "From a@b 10\r", false, "0@next", "0@next"},
    {"lone CR at the end of the data", "From a@b 10\r", true, "0@end", "0@end"},
    {"colon inside the word does not count", "From a:b@c x\n", false, "0@next", "0@next"},
    {"tab does not end the word", "From a@b\t10:00\n", false, "0@next", "0@next"},
    {"NUL among the five bytes", std::string("Fr\0m a@b 1:0\n", 13), false, "SEP@start", "0@next"},
    {"second at-sign rejects after a dash", "From a-b@c@d 1:0\n", false, "0@next", "0@next"},
    {"dash style ignores at-signs", "From -@@ 1:0\n", false, "0@next", "SEP@start"},
};

TEST_F(Separator, VerdictAndPositionInBothStyles) {
  for (const scantest::Sweep &s : scantest::Sweeps()) {
    for (const Case &c : kCases) {
      SCOPED_TRACE(std::string(s.name) + ": " + c.name);
      std::string bytes = c.line + (c.atEnd ? "" : "NEXT\n");
      u64 next = c.line.size();
      EXPECT_EQ(RunTest(bytes, next, 0, 0, s), c.normal);
      EXPECT_EQ(RunTest(bytes, next, 1, 0, s), c.dash);
      // With rewind every verdict leaves the reader at the start of the line.
      std::string normal(c.normal), dash(c.dash);
      EXPECT_EQ(RunTest(bytes, next, 0, 1, s), normal.substr(0, normal.find('@')) + "@start");
      EXPECT_EQ(RunTest(bytes, next, 1, 1, s), dash.substr(0, dash.find('@')) + "@start");
    }
  }
}

/* A test that starts in the middle of the data measures from where the reader stands. */
TEST_F(Separator, StartsAtTheReadersPosition) {
  std::string bytes = "xx\nFrom a@b 1:00\nNEXT\n";
  harness::MemoryIo io(bytes);
  static MboxProc inst;
  std::memset(&inst, 0, sizeof inst);
  MboxReader *reader = nullptr;
  VwLocalUp(io.Io(), &reader, &inst);
  ASSERT_NE(reader, nullptr);
  ReaderSeek(reader, 3, READER_FROM_START);
  EXPECT_EQ(IsSeparatorLine(reader, 0, &inst), LINE_SEPARATOR);
  EXPECT_EQ(ReaderPos(reader), 3u);
  HostIO *back = nullptr;
  VwLocalDown(reader, &back);
}

}  // namespace
