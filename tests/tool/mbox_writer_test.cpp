/* mboxrd quoting as extraction undoes it, fed in pieces of every size, and the composition of
 * separator lines and blank lines between messages. */
#include "tool/mbox_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    for (size_t step : {1, 2, 3, 5, 64}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      EXPECT_EQ(Quote(c.in, step), c.out);
    }
  }
}

TEST(MboxComposer, BlankLineBetweenMessagesOnly) {
  tool::MboxComposer c;
  std::string out;
  c.Begin("From a@b Mon Jan  6 09:15:00 2025\n", out);
  c.Feed("Subject: 1\n\nbody\n", 17, out);
  c.End(out);
  c.Begin("From c@d Mon Jan  6 09:16:00 2025\n", out);
  c.Feed("Subject: 2\n\nno end", 18, out);
  c.End(out);
  c.Begin("From e@f Mon Jan  6 09:17:00 2025\r\n", out);
  c.End(out);
  EXPECT_EQ(out,
            "From a@b Mon Jan  6 09:15:00 2025\nSubject: 1\n\nbody\n"
            "\nFrom c@d Mon Jan  6 09:16:00 2025\nSubject: 2\n\nno end"
            "\r\n\r\nFrom e@f Mon Jan  6 09:17:00 2025\r\n");
  EXPECT_EQ(c.Messages(), 3u);
}

}  // namespace
