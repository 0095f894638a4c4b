/* mboxrd quoting as extraction undoes it, fed in pieces of every size, and the composition of
 * separator lines and blank lines between messages. */
#include "tool/mbox_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the input in pieces of step bytes, the last one shorter if need be. A piece may stop
// inside "From ", before the byte that decides whether the line is quoted, so one quoter must
// serve all the pieces, and Finish must follow the last Feed to settle a line that the input
// leaves open.
std::string Quote(const std::string &bytes, size_t step) {
  tool::MboxQuoter q;
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += step) {
    q.Feed(bytes.data() + i, std::min(step, bytes.size() - i), out);
  }
  q.Finish(out);
  return out;
}

TEST(MboxQuoter, QuotesWhatExtractionUnquotes) {
  struct Case {
    const char *name;
    std::string in, out;
  };
  // A line of any number of '>' and then "From " in any case gains one more '>', and a line starts
  // after LF or CR alike. The blank is part of the match, so "From" at a line end stays as it is.
  // A NUL ends the comparison early: "Fr" before it is enough to match. The rows with a NUL give
  // their length, since a plain literal would stop there.
  const Case cases[] = {
      {"plain lines", "a\nb\n", "a\nb\n"},
      {"From line", "From here\n", ">From here\n"},
      {"quoted From line", ">From here\n", ">>From here\n"},
      {"deeply quoted", ">>>From x\n", ">>>>From x\n"},
      {"any case", "fROM x\n", ">fROM x\n"},
      {"no blank after From", "Fromage\n", "Fromage\n"},
      {"quotes before other text", ">> reply\n", ">> reply\n"},
      {"line ends inside the five bytes", ">From\n", ">From\n"},
      {"From and blank then line end", "From \n", ">From \n"},
      {"CR LF", "x\r\nFrom y\r\n", "x\r\n>From y\r\n"},
      {"lone CR", "x\rFrom y\r", "x\r>From y\r"},
      {"NUL shortens the comparison", std::string(">Fr\0om x\n", 9),
       std::string(">>Fr\0om x\n", 10)},
      {"last line without end", "a\nFrom", "a\nFrom"},
      {"last From line without end", "a\nFrom x", "a\n>From x"},
  };
  for (const Case &c : cases) {
    // Step 1 splits the match at every byte; 64 is longer than any input here, so it feeds the
    // whole text at once.
    for (size_t step : {1, 2, 3, 5, 64}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      EXPECT_EQ(Quote(c.in, step), c.out);
    }
  }
}

/* Separators, blank lines and line ends between messages: a blank line only after a message
 * with a body, in the separator's own line end style. */
TEST(MboxComposer, MessagesBetweenTheirSeparators) {
  const char kA[] = "From a@b Mon Jan  6 09:15:00 2025\n";
  const char kB[] = "From c@d Mon Jan  6 09:16:00 2025\r\n";
  const char kC[] = "From e@f Mon Jan  6 09:17:00 2025\r";
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, std::string>> messages;
    std::string out;
  };
  // What goes between two messages depends on the separator that follows: "no end" before the CR
  // LF separator gets one "\r\n" to close its line and another as the blank line. Nothing is added
  // after the last message.
  const Case cases[] = {
      {"a body, then another",
       {{kA, "Subject: 1\n\nbody\n"}, {kA, "Subject: 2\n\nx\n"}},
       std::string(kA) + "Subject: 1\n\nbody\n\n" + kA + "Subject: 2\n\nx\n"},
      {"no line end at the end, CR LF separator",
       {{kA, "Subject: 1\n\nno end"}, {kB, ""}},
       std::string(kA) + "Subject: 1\n\nno end\r\n\r\n" + kB},
      {"lone CR separator",
       {{kC, "S: 1\r\rx\r"}, {kC, "S: 2\r"}},
       std::string(kC) + "S: 1\r\rx\r\r" + kC + "S: 2\r"},
      {"all header: no blank line",
       {{kA, "Subject: 1\n"}, {kA, ""}, {kA, "S: 3\n\nb\n"}},
       std::string(kA) + "Subject: 1\n" + kA + kA + "S: 3\n\nb\n"},
      {"quoted body",
       {{kA, "S: 1\n\nFrom me\n>From you\n"}},
       std::string(kA) + "S: 1\n\n>From me\n>>From you\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new composer for each row, because it carries the state of the previous message into the
    // next one.
    tool::MboxComposer composer;
    std::string out;
    for (const auto &m : c.messages) composer.AddMessage(m.first, m.second, out);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(composer.Messages(), c.messages.size());
  }
}

/* A message read in pieces comes out as the same message whole. */
TEST(MboxComposer, StreamedMessageLikeWholeOne) {
  const std::string sep = "From a@b Mon Jan  6 09:15:00 2025\n";
  const std::string bytes = "Subject: 1\n\nFrom x\nbody\n";
  tool::MboxComposer whole, pieces;
  std::string a, b;
  whole.AddMessage(sep, bytes, a);
  // A second message shows that End leaves the composer in the same state as AddMessage does, with
  // the blank line still due before the next separator.
  whole.AddMessage(sep, "S: 2\n", a);
  pieces.Begin(sep, b);
  pieces.Header("Subject: 1\n\n", b);
  // The header block is 12 bytes long, so the body starts at 12. Single bytes make the "From "
  // match span five Feed calls.
  for (char c : bytes.substr(12)) pieces.Feed(&c, 1, b);
  pieces.End(b);
  pieces.AddMessage(sep, "S: 2\n", b);
  EXPECT_EQ(a, b);
}

/* A Content-Length past the written body would carry the scan over the next message. */
TEST(MboxComposer, ContentLengthNeverPassesTheBody) {
  struct Case {
    const char *header;
    uint64_t body;
    const char *fixed;
  };
  // Only a number above the body length is lowered: 111 becomes 32 for a body of 32, while 20
  // stays. The blanks around the digits and the spelling of the name are kept. Of two fields only
  // the last is changed, and a value that is not a number or a longer field name is left alone.
  const Case cases[] = {
      {"Content-Length: 111\n\n", 32, "Content-Length: 32\n\n"},
      {"Content-Length: 20\n\n", 32, "Content-Length: 20\n\n"},
      {"content-length:   99 \r\n\r\n", 5, "content-length:   5 \r\n\r\n"},
      {"Content-Length: 90\nContent-Length: 9\n\n", 5, "Content-Length: 90\nContent-Length: 5\n\n"},
      {"Content-Length: none\n\n", 5, "Content-Length: none\n\n"},
      {"X-Content-Length: 99\n\n", 5, "X-Content-Length: 99\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(tool::FixContentLength(c.header, c.body), c.fixed);
  }
}

}  // namespace
