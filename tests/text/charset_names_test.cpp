/* The charset-name table: the case-insensitive search it is built on, every row, and the places
 * where the order of the substring tests decides. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "text/charset_names.h"

namespace {

std::string HexCode(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

struct FindCase {
  const char *name;
  std::string haystack;
  const char *needle;
  int32_t expected;
};

/* Catches folding beyond A-Z (bytes 0x80 and up, or the punctuation that sits 0x20 away from
 * letters), a search that does not restart after a partial match, and a needle longer than the
 * haystack read past its end. */
TEST(CharsetNames, FindNoCaseFoldsOnlyAsciiLetters) {
  const FindCase cases[] = {
      {"exact", "utf-8", "utf-8", 0},
      {"upper haystack", "ISO-8859-1", "8859-1", 4},
      {"mixed case", "Shift_JIS", "shift", 0},
      {"leftmost of two", "latin1 latin1", "latin1", 0},
      {"restart after partial match", "mmac", "mac", 1},
      {"at the very end", "x-mac", "mac", 2},
      {"absent", "koi8-u", "koi8-r", -1},
      {"needle longer", "ut", "utf", -1},
      {"empty haystack", "", "a", -1},
      {"empty needle", "abc", "", 0},
      {"Latin-1 capital not folded", "\xC0", "\xE0", -1},
      {"Latin-1 byte equals itself", "x\xE0", "\xE0", 1},
      {"bracket is not a capital brace", "[", "{", -1},
      {"at sign is not a capital backquote", "@", "`", -1},
  };
  for (const FindCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindNoCase(reinterpret_cast<const uint8_t *>(c.haystack.c_str()), c.needle),
              c.expected);
  }
}

/* The lengths are held as signed 16-bit numbers, as the host's own search holds them: a
 * haystack of 32768 bytes or more counts as shorter than any needle. Catches a search that
 * widened them (or one that wrapped into reading past the terminator). */
TEST(CharsetNames, FindNoCaseHoldsLengthsInSixteenBits) {
  const FindCase cases[] = {
      {"32767 bytes: still found", std::string(32764, 'x') + "abc", "abc", 32764},
      {"32768 bytes: negative, never found", std::string(32765, 'x') + "abc", "abc", -1},
      {"65536 bytes: zero, never found", std::string(65533, 'x') + "abc", "abc", -1},
      {"65539 bytes: three again, found", std::string(65536, 'x') + "abc", "abc", 65536},
  };
  for (const FindCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindNoCase(reinterpret_cast<const uint8_t *>(c.haystack.c_str()), c.needle),
              c.expected);
  }
}

struct NameCase {
  const char *name;
  uint32_t expected;
};

uint32_t CodeOf(const char *name) {
  return CharsetFromName(reinterpret_cast<const uint8_t *>(name));
}

void ExpectCodes(const NameCase *cases, size_t count) {
  for (size_t k = 0; k < count; k++) {
    SCOPED_TRACE(cases[k].name);
    EXPECT_EQ(HexCode(CodeOf(cases[k].name)), HexCode(cases[k].expected));
  }
}

/* Every literal of every row, alone as the name: a wrong code, a missing literal or a row in
 * the wrong group shows here. */
TEST(CharsetNames, EveryLiteralGivesItsRowsCode) {
  const NameCase cases[] = {
      {"ascii", 0x14B00000},
      {"plain", 0x14B00000},
      {"utf-8", 0x000B000B},
      {"utf8", 0x000B000B},
      {"utf-7", 0x000B000C},
      {"utf7", 0x000B000C},
      {"1250", 0x14E20100},
      {"1251", 0x14E30100},
      {"1252", 0x14E40100},
      {"1253", 0x14E50100},
      {"1254", 0x14E60100},
      {"1255", 0x14E70100},
      {"1256", 0x14E80100},
      {"1257", 0x14E90100},
      {"mac-romanian", 0x80020100},
      {"apple-romanian", 0x80020100},
      {"macromanian", 0x80020100},
      {"mac-croatian", 0x80010100},
      {"apple-croatian", 0x80010100},
      {"maccroatian", 0x80010100},
      {"mac-iceland", 0x80040100},
      {"apple-iceland", 0x80040100},
      {"maciceland", 0x80040100},
      {"mac-turkish", 0x80030100},
      {"apple-turkish", 0x80030100},
      {"macturkish", 0x80030100},
      {"mac-cyrillic", 0x80050100},
      {"apple-cyrillic", 0x80050100},
      {"maccyrillic", 0x80050100},
      {"mac-arabic", 0x800A0100},
      {"apple-arabic", 0x800A0100},
      {"macarabic", 0x800A0100},
      {"mac-greek", 0x80060100},
      {"apple-greek", 0x80060100},
      {"macgreek", 0x80060100},
      {"mac-hebrew", 0x80090100},
      {"apple-hebrew", 0x80090100},
      {"machebrew", 0x80090100},
      {"mac-roman", 0x80000100},
      {"apple-roman", 0x80000100},
      {"macroman", 0x80000100},
      {"8859-1", 0x00080101},
      {"8859_1", 0x00080101},
      {"latin1", 0x00080101},
      {"8859-2", 0x00080102},
      {"8859_2", 0x00080102},
      {"latin2", 0x00080102},
      {"8859-3", 0x00080103},
      {"8859_3", 0x00080103},
      {"latin3", 0x00080103},
      {"8859-4", 0x00080104},
      {"8859_4", 0x00080104},
      {"latin4", 0x00080104},
      {"8859-9", 0x00080109},
      {"8859_9", 0x00080109},
      {"latin5", 0x00080109},
      {"8859-5", 0x00080105},
      {"8859_5", 0x00080105},
      {"cyrillic", 0x00080105},
      {"8859-6", 0x00080106},
      {"8859_6", 0x00080106},
      {"arabic", 0x00080106},
      {"8859-7", 0x00080107},
      {"8859_7", 0x00080107},
      {"greek", 0x00080107},
      {"8859-8", 0x00080108},
      {"8859_8", 0x00080108},
      {"hebrew", 0x00080108},
      {"koi8-r", 0x436E0100},
      {"2022-jp", 0x000B000D},
      {"932", 0x13A40000},
      {"shift", 0x13A40000},
      {"jis", 0x13A40000},
      {"kanji", 0x13A40000},
      {"euc-jp", 0x13A40000},
      {"936", 0x13A80000},
      {"2312", 0x13A80000},
      {"gbk", 0x13A80000},
      {"chinese", 0x13A80000},
      {"euc-cn", 0x13A80000},
      {"949", 0x13B50000},
      {"5601", 0x13B50000},
      {"korean", 0x13B50000},
      {"euc-kr", 0x13B50000},
      {"950", 0x13B60000},
      {"big5", 0x13B60000},
      {"866", 0x13620100},
      {"roman8", 0x201A0100},
  };
  ExpectCodes(cases, sizeof cases / sizeof cases[0]);
}

/* Names as mail carries them, where the row order or a gate decides: a shorter literal tried
 * too early, a gated row tried without its gate, or a gate that stops the search when no row of
 * its group matches. */
TEST(CharsetNames, OrderAndGatesDecide) {
  const NameCase cases[] = {
      {"x-mac-cyrillic", 0x80050100},  // Mac row before "cyrillic"
      {"x-mac-arabic", 0x800A0100},    // Mac row before "arabic"
      {"x-mac-greek", 0x80060100},     // Mac row before "greek"
      {"x-mac-hebrew", 0x80090100},    // Mac row before "hebrew"
      {"x-mac-romanian", 0x80020100},  // "mac-romanian" before "mac-roman"
      {"x-mac-roman", 0x80000100},
      {"MAC-CYRILLIC", 0x80050100},  // names match without regard to case
      {"mac cyrillic", 0x00080105},  // gate present, no Mac row: on to "cyrillic"
      {"maclatin2", 0x00080102},     // Mac gate falls through to the Latin group
      {"macintosh", 0x14B00000},     // gate present, nothing matches at all
      {"iso-2022-jp", 0x000B000D},   // "2022-jp" before "jis"
      {"ISO-2022-JP-2", 0x000B000D},
      {"iso-8859-15", 0x00080101},  // "8859-1" also matches 8859-10 to 8859-16
      {"iso-8859-10", 0x00080101},
      {"latin10", 0x00080101},
      {"ISO-8859-1", 0x00080101},
      {"iso-8859-9", 0x00080109},
      {"iso-8859-8-i", 0x00080108},
      {"iso-8859-5", 0x00080105},  // Latin gate present, its rows do not match
      {"latin-1", 0x14B00000},     // no row holds "latin-"
      {"windows-1252", 0x14E40100},
      {"windows-1258", 0x14B00000},  // "12" gate present, no row matches
      {"x-cp1250", 0x14E20100},
      {"gb2312", 0x13A80000},  // "12" gate present, on to "2312"
      {"GB2312", 0x13A80000},
      {"shift_jis", 0x13A40000},
      {"x-sjis", 0x13A40000},
      {"euc-jp", 0x13A40000},
      {"cp932", 0x13A40000},
      {"ks_c_5601-1987", 0x13B50000},
      {"big5-hkscs", 0x13B60000},
      {"cp866", 0x13620100},
      {"ibm866", 0x13620100},
      {"hp-roman8", 0x201A0100},
      {"koi8-u", 0x14B00000},
      {"us-ascii", 0x14B00000},
      {"UTF-8", 0x000B000B},
      {"mac-utf-8", 0x000B000B},  // rows above the gated groups win
      {"unicode-1-1-utf-7", 0x000B000C},
  };
  ExpectCodes(cases, sizeof cases / sizeof cases[0]);
}

/* A name no row knows, and an empty one, get the default set. */
TEST(CharsetNames, UnknownAndEmptyNamesGetTheDefault) {
  const NameCase cases[] = {
      {"", 0x14B00000},
      {"x-unknown", 0x14B00000},
      {"\xFF\xFE", 0x14B00000},
  };
  ExpectCodes(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
