/* The line readers and classification: terminators, sizes reported for lines that do not fit,
 * unfolding, classification by keyword, skipping and the prefix comparison. Every table runs
 * under each reader buffer size and both positioning widths. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness/io.h"
#include "input/lines.h"
#include "tests/support/host_test.h"
#include "tests/support/reader_fixture.h"

using testsupport::AllReaderModes;
using testsupport::Escape;
using testsupport::PeekRendering;
using testsupport::ReaderMode;
using testsupport::TestReader;

namespace {

/* Untouched buffer bytes; no input below contains it. */
const uint8_t kUntouched = '#';

/* The buffer as the reader left it, with untouched bytes at its end trimmed. */
std::string StoredRendering(const std::vector<uint8_t> &buffer) {
  size_t end = buffer.size();
  while (end > 0 && buffer[end - 1] == kUntouched) end--;
  return "\"" + Escape(buffer.data(), end) + "\"";
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

/* Calls ReadRawLine until it reports the end of the data (at most six times). */
std::string RawLinesRendering(MboxReader *reader, uint32_t size) {
  std::string out;
  for (int call = 0; call < 6; call++) {
    std::vector<uint8_t> buffer(size, kUntouched);
    uint32_t count = 0xDEADBEEF;
    int32_t result = ReadRawLine(reader, size ? buffer.data() : nullptr, size, &count);
    if (!out.empty()) out += " | ";
    out += std::to_string(result) + " n=" + std::to_string(count) + " " + StoredRendering(buffer);
    if (result == READ_LINE_DATA_ENDED) break;
  }
  return out;
}

const char *LineCodeName(int32_t code) {
  switch (code) {
    case LINE_EOF:
      return "EOF";
    case LINE_OTHER:
      return "OTHER";
    case LINE_EMPTY:
      return "EMPTY";
    case LINE_SUBJECT:
      return "SUBJECT";
    case LINE_SEPARATOR:
      return "SEPARATOR";
    case LINE_CONTENT_LENGTH:
      return "CONTENT_LENGTH";
    case LINE_FROM:
      return "FROM";
    case LINE_DATE:
      return "DATE";
  }
  return "?";
}

}  // namespace

class RawLines : public HostTest {};
class HeaderLines : public HostTest {};
class LineClassification : public HostTest {};
class LineSkipping : public HostTest {};
class PrefixComparison : public HostTest {};

// Raw lines: a terminator form not recognised or not stored, LF CR taken as one terminator, a
// byte after a lone CR lost, a NUL written past the buffer or missing, a needed size without
// room for the NUL, a partial line at the end reported as complete.
TEST_F(RawLines, TerminatorsSizesAndTheEnd) {
  struct Case {
    const char *name;
    std::string input;
    uint32_t size;
    std::string expected;
  } cases[] = {
      {"LF fits with its NUL", "abcdefgh\nX", 10, R"(0 n=9 "abcdefgh\n\0" | -1 n=1 "X")"},
      {"one byte too long", "abcdefghi\nX", 10, R"(1 n=11 "abcdefghi\n" | -1 n=1 "X")"},
      {"lone CR leaves the next byte", "abc\rx", 10, R"(0 n=4 "abc\r\0" | -1 n=1 "x")"},
      {"CR LF", "abc\r\nX", 10, R"(0 n=5 "abc\r\n\0" | -1 n=1 "X")"},
      {"end without terminator", "abc", 10, R"(-1 n=3 "abc")"},
      {"CR at the end", "abc\r", 10, R"(-1 n=4 "abc\r\0")"},
      {"LF CR is two lines", "abc\n\rX", 10, R"(0 n=4 "abc\n\0" | 0 n=1 "\r\0" | -1 n=1 "X")"},
      {"CR CR is two lines", "a\r\rb", 10, R"(0 n=2 "a\r\0" | 0 n=1 "\r\0" | -1 n=1 "b")"},
      {"empty lines", "\n\r\n\r", 10, R"(0 n=1 "\n\0" | 0 n=2 "\r\n\0" | -1 n=1 "\r\0")"},
      {"empty data", "", 10, R"(-1 n=0 "")"},
      {"no room for the NUL", "abc\n", 4, R"(1 n=5 "abc\n" | -1 n=0 "")"},
      {"room for the NUL", "abc\n", 5, R"(0 n=4 "abc\n\0" | -1 n=0 "")"},
      {"LF of CR LF at the last byte", "abc\r\n", 5, R"(1 n=6 "abc\r\n" | -1 n=0 "")"},
      {"CR at the end, too long", "abc\r", 4, R"(1 n=5 "abc\r" | -1 n=0 "")"},
      {"zero size stores nothing", "abc\nd", 0, R"(1 n=5 "" | -1 n=1 "")"},
      {"partial line longer than the buffer", "abcdefghijkl", 4, R"(-1 n=12 "abcd")"},
      {"long line then short", std::string(300, 'x') + "\nyz\n", 300,
       "1 n=302 \"" + std::string(300, 'x') + "\" | 0 n=3 \"yz\\n\\0\" | -1 n=0 \"\""},
  };
  for (const ReaderMode &mode : AllReaderModes()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(mode.Name() + ": " + c.name);
      TestReader r(c.input, mode);
      EXPECT_EQ(RawLinesRendering(r.get(), c.size), c.expected);
    }
  }
}

// Unfolding: a fold that keeps the line break or loses the blank, trailing blanks kept, a join
// test that looks past the first "=" or at bytes beyond the stored part, a needed size that does
// not fit when read again, a reader not put back after "does not fit", an end of data that does
// not outrank the overflow, and a complete last line reported as cut off. Cases marked anyEol
// run with LF, CR LF and lone CR as the line end and must give the same result.
TEST_F(HeaderLines, UnfoldingAndSizes) {
  struct Case {
    const char *name;
    std::string input;
    uint32_t size;
    bool anyEol;
    const char *expected; /* result, count, stored bytes, next byte */
  } cases[] = {
      {"fold with a tab", "Subject: abc\n\tdef\nX", 40, true, R"(0 n=16 "Subject: abc def" 'X')"},
      {"trailing blanks before a fold dropped", "Subject: abc  \n   def\n", 40, true,
       R"(0 n=16 "Subject: abc def" EOF)"},
      {"encoded words joined", "Subject: =?utf-8?q?a?=\n =?utf-8?q?b?=\n", 40, true,
       R"(0 n=35 "Subject: =?utf-8?q?a?==?utf-8?q?b?=" EOF)"},
      {"blank after the word: no join", "Subject: =?utf-8?q?a?= \n =?utf-8?q?b?=\n", 40, true,
       R"(0 n=36 "Subject: =?utf-8?q?a?= =?utf-8?q?b?=" EOF)"},
      {"blank-only continuation adds one blank", "Subject: abc\n \nX", 40, true,
       R"(0 n=13 "Subject: abc " 'X')"},
      {"several folds", "A: 1\n 2\n\t3\nB", 40, true, R"(0 n=8 "A: 1 2 3" 'B')"},
      {"blanks inside a continuation kept", "A:\n \t x\ty\n", 40, true, R"(0 n=6 "A: x\ty" EOF)"},
      {"blank-only first line", "  \n  x\n", 40, true, R"(0 n=2 " x" EOF)"},
      {"does not fit: back at the start", "Subject: abc\nX", 8, true, R"(1 n=12 "Subject:" 'S')"},
      {"cut off by the end, fits", "Subject: abc", 20, false, R"(-1 n=12 "Subject: abc" EOF)"},
      {"cut off by the end, too long", "Subject: abc", 8, false, R"(-1 n=12 "Subject:" EOF)"},
      {"complete last line", "Subject: abc\n", 40, true, R"(0 n=12 "Subject: abc" EOF)"},
      {"continuation reaching the end", "Subject: abc\n  ", 40, true,
       R"(-1 n=13 "Subject: abc " EOF)"},
      {"continuation cut off", "Subject: abc\n def", 40, true, R"(-1 n=16 "Subject: abc def" EOF)"},
      {"empty line", "\nX", 40, true, R"(0 n=0 "" 'X')"},
      {"empty data", "", 40, false, R"(-1 n=0 "" EOF)"},
      {"LF CR: the CR starts the next line", "A: x\n\r y", 40, false, R"(0 n=4 "A: x" '\r')"},
      {"CR LF empty line", "\r\nX", 40, false, R"(0 n=0 "" 'X')"},
      {"CR at the very end completes the line", "Subject: abc\r", 40, false,
       R"(0 n=12 "Subject: abc" EOF)"},
      // The join test: only the first "=" counts, it needs more than four bytes, and the "?" of
      // "=?" may be the "?" of "?=".
      {"first = not followed by ?", "a=b =?x?=\n y\n", 40, true, R"(0 n=11 "a=b =?x?= y" EOF)"},
      {"four bytes do not join", "=?\?=\n x\n", 40, true, R"(0 n=6 "=??= x" EOF)"},
      {"five bytes join", "=?a?=\n x\n", 40, true, R"(0 n=6 "=?a?=x" EOF)"},
      {"= as the last byte", "abc?=\n x\n", 40, true, R"(0 n=7 "abc?= x" EOF)"},
      {"shared ?", "ab=?=\n x\n", 40, true, R"(0 n=6 "ab=?=x" EOF)"},
      // Past the buffer: blanks before a fold stay counted, so the size asked for is enough.
      {"overflow across a fold", "Subject: abcdef\n ghi\nX", 10, true,
       R"(1 n=19 "Subject: a" 'S')"},
      {"overflowed blanks counted", "Subject: abc   \n def\nX", 10, true,
       R"(1 n=19 "Subject: a" 'S')"},
      {"read again with the size asked for", "Subject: abc   \n def\nX", 19, true,
       R"(0 n=16 "Subject: abc def" 'X')"},
      // The stored part ends in "?=" but the whole text does not: the second reading adds a
      // blank the first did not count and does not fit again.
      {"stored part joins", "Subject: =?q?=tail\n b\nX", 14, true,
       R"(1 n=19 "Subject: =?q?=" 'S')"},
      {"whole text does not join", "Subject: =?q?=tail\n b\nX", 19, true,
       R"(1 n=20 "Subject: =?q?=tail " 'S')"},
      {"exact fit", "Subject: abc\nX", 12, true, R"(0 n=12 "Subject: abc" 'X')"},
      {"fold with the buffer full", "Subject: ab\n c\nX", 11, true, R"(1 n=13 "Subject: ab" 'S')"},
      {"blanks dropped from a full buffer", "A: ab  \n c\nX", 7, true, R"(0 n=7 "A: ab c" 'X')"},
      // Whether the line fits is decided once, at its end; an end of data inside it comes first.
      {"continuation reaching the end, too long", "Subject: abc\n  ", 8, true,
       R"(-1 n=13 "Subject:" EOF)"},
      {"CR at the very end, too long", "Subject: abc\r", 8, false, R"(1 n=12 "Subject:" 'S')"},
  };
  const char *eols[] = {"\n", "\r\n", "\r"};
  for (const ReaderMode &mode : AllReaderModes()) {
    for (const Case &c : cases) {
      for (const char *eol : eols) {
        if (!c.anyEol && std::strcmp(eol, "\n") != 0) continue;
        std::string input = Replace(c.input, "\n", eol);
        SCOPED_TRACE(mode.Name() + ": " + c.name + " with " + Escape(eol));
        TestReader r(input, mode);
        std::vector<uint8_t> buffer(c.size, kUntouched);
        uint32_t count = 0xDEADBEEF;
        int32_t result = ReadHeaderLine(r.get(), c.size ? buffer.data() : nullptr, c.size, &count);
        std::string got = std::to_string(result) + " n=" + std::to_string(count) + " " +
                          StoredRendering(buffer) + " " + PeekRendering(r.get());
        EXPECT_EQ(got, c.expected);
      }
    }
  }
}

// Classification: keyword order (a "from " line is a separator, "from:" a header), case, short
// prefixes, the 15-byte window, what is consumed for each code, and lines cut off by the end.
// Each case classifies until a header code (reader back at the line start) or the end.
TEST_F(LineClassification, CodesAndReaderPosition) {
  struct Case {
    const char *name;
    std::string input;
    const char *expected;
  } cases[] = {
      {"subject", "Subject: hi\n", "SUBJECT@0"},
      {"upper case", "SUBJECT:\n", "SUBJECT@0"},
      {"separator", "From someone\n", "SEPARATOR@0"},
      {"from header", "From: a\n", "FROM@0"},
      {"content length", "Content-Length: 12\n", "CONTENT_LENGTH@0"},
      {"date", "Date: x\n", "DATE@0"},
      {"other header consumed", "Content-Type: x\nY", "OTHER@16 EOF@17"},
      {"other line", "x\n", "OTHER@2 EOF@2"},
      {"Sub", "Sub\n", "SUBJECT@0"},
      {"s", "s\n", "SUBJECT@0"},
      {"From", "From\n", "SEPARATOR@0"},
      {"F", "F\n", "SEPARATOR@0"},
      {"c", "c\n", "CONTENT_LENGTH@0"},
      {"DATE", "DATE\r\n", "DATE@0"},
      {"NUL first is empty text", std::string("\0abc\n", 5), "SUBJECT@0"},
      {"NUL ends the text", std::string("Su\0zz\n", 6), "SUBJECT@0"},
      {"Fromage", "Fromage\n", "OTHER@8 EOF@8"},
      {"fifteen bytes decide", "Content-Lengthy: 5\n", "OTHER@19 EOF@19"},
      {"prefix of the longest keyword", "Content-Lengt\n", "CONTENT_LENGTH@0"},
      {"long subject", "Subject: a long subject line, longer than the window\n", "SUBJECT@0"},
      {"Subject-Line", "Subject-Line: x\n", "OTHER@16 EOF@16"},
      {"8-bit byte", "\xC4rger\n", "OTHER@6 EOF@6"},
      {"CR LF empty lines", "\r\n\r\n", "EMPTY@1 EMPTY@2 EMPTY@3 EMPTY@4 EOF@4"},
      {"LF empty lines", "\n\n", "EMPTY@1 EMPTY@2 EOF@2"},
      {"lone CR after a line", "X-A: x\rY\n", "OTHER@7 OTHER@9 EOF@9"},
      {"CR at the end", "X-A: x\r", "EOF@7"},
      {"short last line without end", "Subject: x", "EOF@10"},
      {"long last line without end", "X-Mailer: something", "EOF@19"},
      {"empty data", "", "EOF@0"},
  };
  for (const ReaderMode &mode : AllReaderModes()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(mode.Name() + ": " + c.name);
      TestReader r(c.input, mode);
      std::string got;
      for (int call = 0; call < 8; call++) {
        int32_t code = ClassifyLine(r.get());
        if (!got.empty()) got += " ";
        got += std::string(LineCodeName(code)) + "@" + std::to_string(ReaderPos(r.get()));
        if (code != LINE_OTHER && code != LINE_EMPTY) break;
      }
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The rewind after a match stays inside the buffer when the line's start is buffered.
TEST_F(LineClassification, RewindInsideTheBufferCallsNoHostSeek) {
  TestReader r("X: 1\nSubject: hi\n", 2048, false);
  EXPECT_EQ(ClassifyLine(r.get()), LINE_OTHER);
  r.io().ResetCounts();
  EXPECT_EQ(ClassifyLine(r.get()), LINE_SUBJECT);
  EXPECT_EQ(ReaderPos(r.get()), 5u);
  EXPECT_EQ(r.HostSeeks(), 0u);
  EXPECT_EQ(r.io().calls[harness::IO_READ], 0u);
}

// Skipping: a lone CR that swallows the next byte, a CR at the end reported as cut off.
TEST_F(LineSkipping, EveryTerminator) {
  struct Case {
    const char *name;
    std::string input;
    const char *expected;
  } cases[] = {
      {"LF", "abc\n", "0@4 -1@4"},
      {"end without terminator", "abc", "-1@3"},
      {"lone CR", "abc\rd", "0@4 -1@5"},
      {"CR at the end", "abc\r", "0@4 -1@4"},
      {"CR LF", "abc\r\nd\n", "0@5 0@7 -1@7"},
      {"LF CR", "\n\r", "0@1 0@2 -1@2"},
  };
  for (const ReaderMode &mode : AllReaderModes()) {
    for (const Case &c : cases) {
      SCOPED_TRACE(mode.Name() + ": " + c.name);
      TestReader r(c.input, mode);
      std::string got;
      for (int call = 0; call < 6; call++) {
        int32_t result = SkipLine(r.get());
        if (!got.empty()) got += " ";
        got += std::to_string(result) + "@" + std::to_string(ReaderPos(r.get()));
        if (result == LINE_EOF) break;
      }
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The comparison: a prefix in either direction matches, only A-Z fold.
TEST_F(PrefixComparison, PrefixEitherWayFoldingOnlyLetters) {
  struct Case {
    const char *text;
    const char *pattern;
    int32_t expected;
  } cases[] = {
      {"FROM x", "from ", 1},
      {"From:", "from ", 0},
      {"fr", "from ", 1},
      {"", "date:", 1},
      {"abc", "", 1},
      {"Subject:", "subject:", 1},
      {"SUBJECTS", "subject:", 0},
      {"[", "{", 0},
      {"@", "`", 0},
      {"\xC4", "\xE4", 0},
      {"Date:x", "date:", 1},
      {"Datum", "date:", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Escape(c.text) + " / " + c.pattern);
    EXPECT_EQ(PrefixEqualNoCase(reinterpret_cast<const uint8_t *>(c.text), c.pattern), c.expected);
  }
}

namespace {

/* A line of `length` bytes 'a', then LF and 'X', computed rather than stored. */
class LongLineIo : public harness::IoObject {
 public:
  explicit LongLineIo(uint64_t length) : length_(length) { SyncSlots(); }
  uint64_t DataSize() const override { return length_ + 2; }

 protected:
  bool ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got) override {
    uint64_t n = offset < DataSize() ? std::min<uint64_t>(size, DataSize() - offset) : 0;
    std::memset(buffer, 'a', n);
    for (uint64_t at = length_; at < length_ + 2; at++) {
      if (at >= offset && at < offset + n) buffer[at - offset] = at == length_ ? '\n' : 'X';
    }
    *got = static_cast<uint32_t>(n);
    return true;
  }

 private:
  uint64_t length_;
};

}  // namespace

// A line longer than 32 bits can count: a wrapped count would ask the caller for a small
// buffer and pass as a fit. The count saturates and the result says "does not fit". Reading
// 4 GiB takes seconds, so this runs only when MBOXFILTER_LONG_TESTS is set.
TEST_F(RawLines, LineLongerThanFourGiBSaturatesTheCount) {
  if (std::getenv("MBOXFILTER_LONG_TESTS") == nullptr) GTEST_SKIP() << "MBOXFILTER_LONG_TESTS";
  for (bool header : {false, true}) {
    SCOPED_TRACE(header ? "header line" : "raw line");
    LongLineIo io((uint64_t{1} << 32) + 10);
    std::vector<uint8_t> storage(1 << 20);
    MboxReader reader;
    ReaderInit(&reader, io.Io(), storage.data(), static_cast<uint32_t>(storage.size()));
    uint8_t line[16];
    uint32_t count = 0;
    int32_t result = header ? ReadHeaderLine(&reader, line, sizeof line, &count)
                            : ReadRawLine(&reader, line, sizeof line, &count);
    EXPECT_EQ(result, READ_LINE_TOO_LONG);
    EXPECT_EQ(count, READ_LINE_COUNT_SATURATED);
    // The raw reader stands after the line, the header reader back at its start.
    EXPECT_EQ(ReaderPos(&reader), header ? 0u : (uint64_t{1} << 32) + 11);
  }
}
