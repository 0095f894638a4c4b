/* The table's short date and sender name. */
#include "tool/display.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char *input, *expected;
};

/* Catches a date read in the wrong order or converted out of its zone, a header that does not
 * parse turned into something else, and a sender shown by its address when it has a name. */
TEST(Display, ShortDates) {
  const Case cases[] = {
      {"Thu, 30 Jul 2020 13:41:07 +0200", "2020-07-30 13:41"},
      {"30 Jul 2020 13:41:07 +0200", "2020-07-30 13:41"},
      {"Thu, 30 Jul 2020 13:41 +0200", "2020-07-30 13:41"},
      {"Mon, 6 Jan 2025 9:05:00 -0800 (PST)", "2025-01-06 09:05"},
      {"Mon,06 Jan 25 09:15:00 GMT", "2025-01-06 09:15"},
      {"Tue, 07 Jan 97 19:45:30 +0900", "1997-01-07 19:45"},
      {"Mon Jan  6 10:00:00 2025", "2025-01-06 10:00"},
      {"Thu Jul 30 13:41:07 2020", "2020-07-30 13:41"},
      {"yesterday", "yesterday"},
      {"Thu, 32 Jul 2020 13:41:07 +0200", "Thu, 32 Jul 2020 13:41:07 +0200"},
      {"Thu, 30 Foo 2020 13:41:07", "Thu, 30 Foo 2020 13:41:07"},
      {"Thu, 30 Jul 2020 25:41:07", "Thu, 30 Jul 2020 25:41:07"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(tool::ShortDate(c.input), c.expected);
  }
}

TEST(Display, SenderNames) {
  const Case cases[] = {
      {"Alice Example <alice@example.com>", "Alice Example"},
      {"\"Doe, Jane\" <jane@y.example>", "Doe, Jane"},
      {"\"A \\\"quoted\\\" name\" <a@b>", "A \"quoted\" name"},
      {"<bob@example.com>", "bob@example.com"},
      {"bob@example.com", "bob@example.com"},
      {"bob@example.com (Bob Builder)", "Bob Builder"},
      {"  carol@example.com  ", "carol@example.com"},
      {"Dave <d@x>, Eve <e@x>", "Dave"},
      {"d@x, e@x", "d@x"},
      {"\u5C71\u7530\u592A\u90CE <yamada@example.jp>", "\u5C71\u7530\u592A\u90CE"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(tool::SenderName(c.input), c.expected);
  }
}

}  // namespace
