/* The list formats on records made by the test: the narrow table's columns at several widths,
 * every form's handling of hostile text, the exact JSON form of a file name that is not UTF-8,
 * and where the table's width comes from. */
#include "tool/format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

harness::MessageRecord Record(const std::string &subject, const std::string &from,
                              const std::string &date) {
  harness::MessageRecord r;
  r.number = 7;
  r.offset = 1234;
  r.end = 2000;
  r.subject = subject;
  r.from = from;
  r.date = date;
  return r;
}

std::string Table(const tool::TableLayout &layout, const harness::MessageRecord &rec) {
  std::string out;
  tool::AppendHeader(tool::FORMAT_TABLE, layout, out);
  tool::AppendRecord(tool::FORMAT_TABLE, layout, "box", rec, out);
  return out;
}

tool::TableLayout Narrow(int columns) {
  tool::TableLayout layout;
  layout.numberWidth = 3;
  layout.offsetWidth = 6;
  layout.terminalColumns = columns;
  layout.shortFields = true;
  return layout;
}

/* The narrow table: short date, the sender's name, the subject in the rest of the row, every
 * row within the width. Catches a column that drifts, a cell that overflows its column and a
 * subject that is cut when nothing asked for a width. */
TEST(Format, NarrowTableFitsTheWidth) {
  harness::MessageRecord rec =
      Record("A subject long enough to need cutting at every width below two hundred columns",
             "\"Example, Alice\" <alice@example.com>", "Thu, 30 Jul 2020 13:41:07 +0200");
  struct WidthCase {
    int columns;
    const char *expected;
  };
  const WidthCase cases[] = {
      {60,
       "  #  OFFSET  DATE              FROM        SUBJECT\n"
       "  7    1234  2020-07-30 13:41  Example, \u2026  A subject long e\u2026\n"},
      {80,
       "  #  OFFSET  DATE              FROM                SUBJECT\n"
       "  7    1234  2020-07-30 13:41  Example, Alice      A subject long enough to nee\u2026\n"},
      {0,
       "  #  OFFSET  DATE              FROM                SUBJECT\n"
       "  7    1234  2020-07-30 13:41  Example, Alice      A subject long enough to need cutting "
       "at every width below two hundred columns\n"},
  };
  for (const WidthCase &c : cases) {
    SCOPED_TRACE(c.columns);
    std::string table = Table(Narrow(c.columns), rec);
    EXPECT_EQ(table, c.expected);
    if (c.columns == 0) continue;
    size_t start = 0;
    for (size_t nl; (nl = table.find('\n', start)) != std::string::npos; start = nl + 1) {
      EXPECT_LE(tool::DisplayWidth(table.substr(start, nl - start)), c.columns);
    }
  }
  // A date that does not parse keeps its text, cut to the column.
  std::string raw = Table(Narrow(80), Record("s", "a@b", "sometime last week, I think"));
  EXPECT_NE(raw.find("  sometime last w\u2026  a@b"), std::string::npos) << raw;
}

/* Text from the mailbox and file names: no control or bidirectional character reaches a
 * terminal through any format, and JSON keeps names that are not UTF-8 exact. */
TEST(Format, HostileTextInEveryFormat) {
  harness::MessageRecord rec = Record("invoice \u202Efdp.exe \x1B]52;c;aGk=\x07", "x@y", "");
  std::string table = Table(Narrow(0), rec);
  EXPECT_EQ(table.find('\x1B'), std::string::npos);
  EXPECT_EQ(table.find('\x07'), std::string::npos);
  EXPECT_EQ(table.find("\u202E"), std::string::npos);
  EXPECT_NE(table.find("invoice \uFFFDfdp.exe  ]52;c;aGk= \n"), std::string::npos) << table;

  std::string csv;
  tool::AppendRecord(tool::FORMAT_CSV, tool::TableLayout(),
                     "a\x1B"
                     "b.mbox",
                     rec, csv);
  EXPECT_EQ(csv, "a\uFFFDb.mbox,7,1234,2000,invoice \u202Efdp.exe \uFFFD]52;c;aGk=\uFFFD,x@y,\r\n");

  std::string json;
  tool::AppendRecord(tool::FORMAT_JSON, tool::TableLayout(), "box\xFF", rec, json);
  EXPECT_EQ(json.rfind("{\"file\":\"box\uFFFD\",\"file_bytes\":\"626f78ff\",\"number\":7,", 0), 0u)
      << json;
  EXPECT_NE(json.find("\"subject\":\"invoice \\u202Efdp.exe \\u001B]52;c;aGk=\\u0007\""),
            std::string::npos)
      << json;
  std::string plain;
  tool::AppendRecord(tool::FORMAT_JSON, tool::TableLayout(), "box", rec, plain);
  EXPECT_EQ(plain.find("file_bytes"), std::string::npos);

  std::string heading;
  tool::AppendTableFileHeading("a\n999 total", heading);
  EXPECT_EQ(heading, "==> a\\n999 total <==\n");
}

/* COLUMNS first, then the terminal, then nothing for a file or pipe. */
TEST(Format, TableColumnsHonourColumns) {
  const char *saved = getenv("COLUMNS");
  std::string keep = saved ? saved : "";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  setenv("COLUMNS", "123", 1);
  EXPECT_EQ(tool::TableColumns(fds[1]), 123);
  for (const char *bad : {"", "0", "abc", "12x", "100000"}) {
    SCOPED_TRACE(bad);
    setenv("COLUMNS", bad, 1);
    EXPECT_EQ(tool::TableColumns(fds[1]), 0);
  }
  unsetenv("COLUMNS");
  EXPECT_EQ(tool::TableColumns(fds[1]), 0);
  close(fds[0]);
  close(fds[1]);
  if (saved) setenv("COLUMNS", keep.c_str(), 1);
}

}  // namespace
