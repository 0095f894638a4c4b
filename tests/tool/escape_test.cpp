/* Escaping for terminals, CSV and JSON: what a terminal would act on never passes raw, and JSON
 * stays exact. */
#include "tool/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
  const char *name;
  std::string input;
  std::string terminal, csv, json;
};

/* Catches an escape sequence, a bell, a forged line or a reversed name reaching a terminal, a
 * control kept in CSV, and a JSON literal that does not decode to the same text. */
TEST(Escape, EachFormHasItsRule) {
  const EscapeCase cases[] = {
      {"plain text", "Subject text", "Subject text", "Subject text", "\"Subject text\""},
      {"escape sequence", "a\x1B]52;c;aGk=\x07z", "a\\x1B]52;c;aGk=\\x07z",
       "a\uFFFD]52;c;aGk=\uFFFDz", "\"a\\u001B]52;c;aGk=\\u0007z\""},
      {"line ends and tab", "a\n999 total\r\tz", "a\\n999 total\\r\\tz", "a\n999 total\r\tz",
       "\"a\\n999 total\\r\\tz\""},
      {"delete", "a\x7F", "a\\x7F", "a\uFFFD", "\"a\\u007F\""},
      {"C1 control as a code point", "a\u009Bz", "a\\u009Bz", "a\uFFFDz", "\"a\\u009Bz\""},
      {"C1 control as a raw byte",
       "a\x9B"
       "z",
       "a\\x9Bz", "a\uFFFDz", "\"a\uFFFDz\""},
      {"right-to-left override", "invoice \u202Efdp.exe", "invoice \\u202Efdp.exe",
       "invoice \u202Efdp.exe", "\"invoice \\u202Efdp.exe\""},
      {"isolate and marks", "\u2067x\u2069\u200F\u061C", "\\u2067x\\u2069\\u200F\\u061C",
       "\u2067x\u2069\u200F\u061C", "\"\\u2067x\\u2069\\u200F\\u061C\""},
      {"line separator", "a\u2028b", "a\\u2028b", "a\u2028b", "\"a\\u2028b\""},
      {"Latin-1 byte", "caf\xE9", "caf\\xE9", "caf\xE9", "\"caf\uFFFD\""},
      {"quotes and backslash", "\"a\\b\"", "\"a\\b\"", "\"a\\b\"", "\"\\\"a\\\\b\\\"\""},
      {"wide and accented text", "\u4F1A\u8B70 caf\u00E9 \U0001F600",
       "\u4F1A\u8B70 caf\u00E9 \U0001F600", "\u4F1A\u8B70 caf\u00E9 \U0001F600",
       "\"\u4F1A\u8B70 caf\u00E9 \U0001F600\""},
      {"NUL", std::string("a\0b", 3), "a\\x00b", "a\uFFFDb", "\"a\\u0000b\""},
  };
  for (const EscapeCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool::TerminalText(c.input), c.terminal);
    std::string csv;
    tool::AppendCsvText(c.input, csv);
    EXPECT_EQ(csv, c.csv);
    std::string json;
    tool::AppendJsonString(c.input, json);
    EXPECT_EQ(json, c.json);
  }
}

/* Names that differ only in their invalid bytes stay apart in the exact form. */
TEST(Escape, HexBytesKeepInvalidNamesApart) {
  EXPECT_TRUE(tool::IsValidUtf8("caf\u00E9 \u4F1A"));
  EXPECT_FALSE(tool::IsValidUtf8("caf\xE9"));
  EXPECT_FALSE(tool::IsValidUtf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(tool::IsValidUtf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(tool::IsValidUtf8("\xE2\x82"));      // cut short
  EXPECT_EQ(tool::HexBytes("a\xFF"), "61ff");
  EXPECT_NE(tool::HexBytes("a\xFF"), tool::HexBytes("a\xFE"));
}

}  // namespace
