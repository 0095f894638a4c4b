/* Header fields as list --fields and the selection read them: RFC 2047 with its whitespace
 * rules, raw 8-bit text under the declared set then UTF-8 then Windows-1252, address lists,
 * folding, and Gmail labels. */
#include "tool/mail_headers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MailHeaders, DecodedValues) {
  struct Case {
    const char *name;
    const char *block;
    const char *field;
    const char *value;
  };
  const Case cases[] = {
      {"adjacent encoded words are joined", "Subject: =?UTF-8?Q?a?= =?UTF-8?Q?b?=\n", "Subject",
       "ab"},
      {"a character split across two words", "Subject: =?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=\n",
       "Subject", "caf\xC3\xA9"},
      {"an emoji is kept", "Subject: =?UTF-8?B?8J+Ygw==?= hi\n", "Subject", "\xF0\x9F\x98\x83 hi"},
      {"text between words keeps its blanks", "Subject: =?UTF-8?Q?a?= and =?UTF-8?Q?b?=\n",
       "Subject", "a and b"},
      {"folded lines unfold", "Subject: one\n two\n", "Subject", "one two"},
      {"raw 8-bit in the declared set",
       "Subject: \xE9t\xE9\nContent-Type: text/plain; charset=iso-8859-1\n", "Subject",
       "\xC3\xA9t\xC3\xA9"},
      {"raw 8-bit that is UTF-8", "Subject: \xC3\xA9t\xC3\xA9\n", "Subject", "\xC3\xA9t\xC3\xA9"},
      {"raw 8-bit that is Windows-1252", "Subject: \x93quoted\x94\n", "Subject",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"names are matched in any case", "SUBJECT: upper\n", "subject", "upper"},
      {"the first of two", "Subject: one\nSubject: two\n", "Subject", "one"},
      {"the block ends at its empty line", "X: 1\n\nSubject: body\n", "X", "1"},
      {"CR LF line ends", "Subject: a\r\n b\r\n\r\n", "Subject", "a b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tool::MailHeaders h;
    h.Parse(c.block);
    std::string v;
    ASSERT_TRUE(h.Text(c.field, &v));
    EXPECT_EQ(v, c.value);
  }
}

TEST(MailHeaders, MissingFieldIsAbsentNotEmpty) {
  tool::MailHeaders h;
  h.Parse("Subject: x\n\nTo: in the body\n");
  std::string v;
  EXPECT_FALSE(h.Text("To", &v));
  EXPECT_FALSE(h.Addresses("To", &v));
  EXPECT_FALSE(h.Has("To"));
}

TEST(MailHeaders, AddressesAreDecodedAndJoined) {
  tool::MailHeaders h;
  h.Parse(
      "To: =?ISO-8859-1?Q?J=F6rg?= <joerg@example.de>, bob@example.com\n"
      "To: \"Doe, Jane\" <jane@example.com>\n");
  std::string v;
  ASSERT_TRUE(h.Addresses("To", &v));
  EXPECT_EQ(v, "J\xC3\xB6rg <joerg@example.de>, bob@example.com, \"Doe, Jane\" <jane@example.com>");
}

TEST(MailHeaders, LabelsSplitAtCommasOutsideQuotes) {
  tool::MailHeaders h;
  h.Parse("X-Gmail-Labels: Inbox,Important, \"Work, 2024\",Opened\n");
  std::vector<std::string> labels = h.Labels();
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0], "Inbox");
  EXPECT_EQ(labels[1], "Important");
  EXPECT_EQ(labels[2], "Work, 2024");
  EXPECT_EQ(labels[3], "Opened");
}

/* The body starts past the first empty line of either line-end form; a block with none has no
 * body. Catches a CR LF block cut at a later LF LF, or an LF LF taken past a CR LF end. */
TEST(MailHeaders, BodyStartIsPastTheFirstEmptyLine) {
  struct Case {
    const char *name;
    std::string message;
    size_t expected;
  } cases[] = {
      {"lf", "A: 1\n\nbody\n", 6},
      {"crlf", "A: 1\r\n\r\nbody\r\n", 8},
      {"crlf before lf lf", "A: 1\r\n\r\nx\n\ny", 8},
      {"lf lf before crlf", "A: 1\n\nx\r\n\r\ny", 6},
      {"no empty line", "A: 1\r\nB: 2\n", std::string::npos},
      {"empty", "", std::string::npos},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool::BodyStart(c.message), c.expected);
  }
}

}  // namespace
