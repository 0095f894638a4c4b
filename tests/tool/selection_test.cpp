/* The selection options: message lists, their usage errors (a bad expression names its offset),
 * and matching header fields, dates and labels, each option ANDed with the others. */
#include "tool/selection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tool/mime_fixtures.h"
#include "tool/mail_headers.h"
#include "tool/mime.h"

namespace {

using tool::Selection;

// Each pattern has one mark per message number, so "3,7-9" puts an x at 3, 7, 8 and 9: both ends
// of a range are in, and counting begins at 0. "12-" has no upper end and runs through 14, the
// last number asked about.
TEST(Selection, MessageLists) {
  struct Case {
    const char *text;
    const char *selected; /* of 0..14, which are in */
  };
  const Case cases[] = {
      {"3", "...x..........."},
      {"3,7-9", "...x...xxx....."},
      {"12-", "............xxx"},
      {"0-0,14", "x.............x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Selection s;
    ASSERT_EQ(s.Add(tool::SELECT_MESSAGES, c.text), "");
    std::string got;
    for (uint64_t n = 0; n < 15; ++n) got += s.NumberSelected(n) ? 'x' : '.';
    EXPECT_EQ(got, c.selected);
  }
}

// Add answers with the problem's text, or an empty string when it took the value. The whole text
// is compared, so rewording a message means changing its row here too. For "3,x" only the bad item
// 'x' is named, not the whole list.
TEST(Selection, BadValuesAreUsageErrors) {
  struct Case {
    tool::SelectionOption option;
    const char *value;
    const char *problem;
  };
  const Case cases[] = {
      {tool::SELECT_MESSAGES, "3,x",
       "--messages: 'x' is not a message number or range (like 3, "
       "7-9 or 12-)"},
      {tool::SELECT_MESSAGES, "9-3", "--messages: '9-3' ends before it begins"},
      {tool::SELECT_MESSAGES, "",
       "--messages: '' is not a message number or range (like 3, 7-9 "
       "or 12-)"},
      {tool::SELECT_SINCE, "2024-02-30",
       "--since: '2024-02-30' is not an ISO date (like 2024-03-01 or 2024-03-01T12:00)"},
      {tool::SELECT_UNTIL, "yesterday",
       "--until: 'yesterday' is not an ISO date (like 2024-03-01 or 2024-03-01T12:00)"},
      {tool::SELECT_HEADER, "no-colon",
       "--header needs NAME:RE (like 'List-Id:httpd'), not "
       "'no-colon'"},
      {tool::SELECT_LABEL, "", "--label needs a label name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Selection s;
    EXPECT_EQ(s.Add(c.option, c.value), c.problem);
  }
}

// Add takes a broken expression without complaint; the error comes out of Prepare. Anything that
// adds expressions must therefore check both results.
TEST(Selection, BadExpressionNamesItsOffset) {
  struct Case {
    tool::SelectionOption option;
    const char *value;
    const char *problem;
  };
  // The offset is where the expression could not go on: for 'a(b' and '[ab' that is 3, the end of
  // the text, and for '*x' it is 0, the star itself.
  const Case cases[] = {
      {tool::SELECT_FROM, "a(b",
       "--from: bad regular expression 'a(b' at offset 3: missing terminating )"},
      {tool::SELECT_SUBJECT, "*x",
       "--subject: bad regular expression '*x' at offset 0: nothing to repeat"},
      {tool::SELECT_BODY, "[ab",
       "--body: bad regular expression '[ab' at offset 3: missing terminating ] for character "
       "class"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Selection s;
    ASSERT_EQ(s.Add(c.option, c.value), "");
    EXPECT_EQ(s.Prepare(), c.problem);
  }
}

// The From name is an encoded word that decodes to "José Müller". The Date is 10:00 at +0100, so
// the instant the since and until rows are measured against is 09:00:00 UTC.
const char kHeaders[] =
    "From: =?UTF-8?Q?Jos=C3=A9_M=C3=BCller?= <jose@example.org>\n"
    "To: team@example.net\n"
    "Cc: Boss <boss@example.com>\n"
    "Subject: Quarterly planning\n"
    "Date: Tue, 05 Mar 2024 10:00:00 +0100\n"
    "List-Id: <dev.lists.example.org>\n"
    "X-Gmail-Labels: Inbox,Work\n";

TEST(Selection, HeaderOptionsAllMustHold) {
  struct Case {
    const char *name;
    std::vector<std::pair<tool::SelectionOption, const char *>> options;
    bool selected;
  };
  // Case is ignored unless SELECT_MATCH_CASE is added, which works even after the expression it
  // affects. To begins with "team", so ^Boss can only match at the beginning of Cc. Bounds without
  // a zone are read as UTC: since 09:00 keeps the message and 09:00:01 drops it, while until
  // 10:00+01:00 is the message's own instant and so leaves it out.
  const Case cases[] = {
      {"from, decoded", {{tool::SELECT_FROM, "müller"}}, true},
      {"from, case told apart",
       {{tool::SELECT_FROM, "müller"}, {tool::SELECT_MATCH_CASE, ""}},
       false},
      {"to looks at Cc", {{tool::SELECT_TO, "^Boss"}}, true},
      {"subject", {{tool::SELECT_SUBJECT, "quarter(ly)? plan"}}, true},
      {"subject and from, one fails",
       {{tool::SELECT_SUBJECT, "planning"}, {tool::SELECT_FROM, "alice"}},
       false},
      {"the same option twice",
       {{tool::SELECT_SUBJECT, "plan"}, {tool::SELECT_SUBJECT, "qua"}},
       true},
      {"any header", {{tool::SELECT_HEADER, "list-id:dev\\.lists"}}, true},
      {"a header it lacks", {{tool::SELECT_HEADER, "X-Spam:yes"}}, false},
      {"label", {{tool::SELECT_LABEL, "work"}}, true},
      {"label it lacks", {{tool::SELECT_LABEL, "Spam"}}, false},
      {"since, inclusive", {{tool::SELECT_SINCE, "2024-03-05T09:00"}}, true},
      {"since, after", {{tool::SELECT_SINCE, "2024-03-05T09:00:01"}}, false},
      {"until, exclusive", {{tool::SELECT_UNTIL, "2024-03-05T09:00Z"}}, false},
      {"until, after", {{tool::SELECT_UNTIL, "2024-03-05T10:00+01:00"}}, false},
      {"until, a second later", {{tool::SELECT_UNTIL, "2024-03-05T09:00:01"}}, true},
      {"a day range",
       {{tool::SELECT_SINCE, "2024-03-01"}, {tool::SELECT_UNTIL, "2024-03-06"}},
       true},
  };
  tool::MailHeaders headers;
  headers.Parse(kHeaders);
  tool::MessageTime date;
  // The envelope date is left empty, so the time can only come from the Date header.
  ASSERT_TRUE(tool::MessageDate(headers, "", &date));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Options pile up in a Selection, so each row needs a new one. Prepare comes after the last
    // Add and before the match.
    Selection s;
    for (const auto &o : c.options) ASSERT_EQ(s.Add(o.first, o.second), "");
    ASSERT_EQ(s.Prepare(), "");
    EXPECT_EQ(s.HeadersMatch(headers, &date), c.selected);
  }
}

TEST(Selection, NoDateMatchesNoBound) {
  tool::MailHeaders headers;
  headers.Parse("Date: not a date at all\nSubject: x\n");
  tool::MessageTime date;
  // A Date header that cannot be read is not replaced by the envelope's date, though that one is
  // well formed. Only a message without a Date header, like envelopeOnly below, falls back to it.
  EXPECT_FALSE(tool::MessageDate(headers, "Mon Jan  6 09:15:00 2025", &date));
  Selection s;
  ASSERT_EQ(s.Add(tool::SELECT_SINCE, "1970-01-01"), "");
  // A null date stands for a message without one. It fails even the 1970-01-01 bound, so a missing
  // date must not be treated as time zero.
  EXPECT_FALSE(s.HeadersMatch(headers, nullptr));

  tool::MailHeaders envelopeOnly;
  envelopeOnly.Parse("Subject: x\n");
  ASSERT_TRUE(tool::MessageDate(envelopeOnly, "Mon Jan  6 09:15:00 2025", &date));
  // The envelope line carries no zone; its 09:15 is taken as UTC.
  EXPECT_EQ(tool::FormatIsoTime(date), "2025-01-06T09:15:00Z");
}

TEST(Selection, BodyLooksAtDecodedTextParts) {
  struct Case {
    const char *message;
    const char *body;
    bool selected;
  };
  const Case cases[] = {
      {fixtures::kAlternative, "café", true},    /* quoted-printable Latin-1 */
      {fixtures::kHtmlOnly, "read this", true},  /* HTML made text */
      {fixtures::kHtmlOnly, "color:red", false}, /* a style is no text */
      {fixtures::kAttachment, "hello", false},   /* an attachment is no text part */
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    tool::MimeMessage m;
    // Parsing has to succeed first, or the false rows could pass merely because there was no
    // message to search.
    ASSERT_TRUE(m.ParseBytes(c.message));
    Selection s;
    ASSERT_EQ(s.Add(tool::SELECT_BODY, c.body), "");
    ASSERT_EQ(s.Prepare(), "");
    EXPECT_EQ(s.BodyMatches(m), c.selected);
  }
}

}  // namespace
