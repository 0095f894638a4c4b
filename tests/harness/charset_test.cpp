/* Our host's reading of character-set codes: every row of the filter's charset-name table, the
 * ISO-2022-JP run codes, what cannot be converted, and the guess for undecoded header bytes. */
#include "harness/charset.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "text/charset_emit.h"
#include "text/charset_names.h"

namespace {

using harness::CharsetConverter;

std::string Units(uint32_t code, const std::vector<uint16_t> &units) {
  CharsetConverter conv;
  std::string out;
  conv.AppendUnits(code, units.data(), units.size(), out);
  return out;
}

std::string Guessed(const std::vector<uint16_t> &units) {
  CharsetConverter conv;
  std::string out;
  conv.AppendGuessed(units.data(), units.size(), out);
  return out;
}

/* One case per row of the name table: a name the row matches, the code the filter gives it, and
 * units as the filter hands them over under that code (bytes, or lead * 256 + trail), each
 * chosen where the set differs from its neighbours. Catches a row mapped to the wrong decoder, a
 * superset not used (the second unit of the East Asian rows and of ISO 8859-1 exists only in the
 * superset), and a Mac set read as Mac Roman. */
struct RowCase {
  int row;
  const char *name;
  uint32_t code;
  std::vector<uint16_t> units;
  const char *expected;
};

const RowCase kRows[] = {
    {1, "us-ascii", CHARSET_DEFAULT, {0x63, 0x61, 0x66, 0xE9, 0x20AC}, "caf\u00E9\u20AC"},
    {2, "utf-8", CHARSET_UTF8, {0xC3, 0xA9, 0xFF}, "\u00E9\uFFFD"},
    {3, "utf-7", CHARSET_UTF7, {'+', 'A', 'O', 'k', '-', '+'}, "\u00E9\uFFFD"},
    {4, "windows-1250", 0x14E20100, {0xB9}, "\u0105"},
    {5, "windows-1251", 0x14E30100, {0xC0}, "\u0410"},
    {6, "windows-1252", 0x14E40100, {0x80}, "\u20AC"},
    {7, "windows-1253", 0x14E50100, {0xE1}, "\u03B1"},
    {8, "windows-1254", 0x14E60100, {0xF0}, "\u011F"},
    {9, "windows-1255", 0x14E70100, {0xE0}, "\u05D0"},
    {10, "windows-1256", 0x14E80100, {0xC7}, "\u0627"},
    {11, "windows-1257", 0x14E90100, {0xE8}, "\u010D"},
    {12, "x-mac-romanian", 0x80020100, {0xAF}, "\u0218"},
    {13, "x-mac-croatian", 0x80010100, {0xA9}, "\u0160"},
    {14, "x-mac-iceland", 0x80040100, {0xDC}, "\u00D0"},
    {15, "x-mac-turkish", 0x80030100, {0xDB}, "\u011F"},
    {16, "x-mac-cyrillic", 0x80050100, {0x80}, "\u0410"},
    {17, "x-mac-arabic", 0x800A0100, {0xC7}, "\u0627"},
    {18, "x-mac-greek", 0x80060100, {0xE1}, "\u03B1"},
    {19, "x-mac-hebrew", 0x80090100, {0xE0}, "\u05D0"},
    {20, "x-mac-roman", 0x80000100, {0xDB, 0x8E}, "\u20AC\u00E9"},
    {21, "iso-8859-1", 0x00080101, {0xE9, 0x80}, "\u00E9\u20AC"},
    {22, "iso-8859-2", 0x00080102, {0xB1}, "\u0105"},
    {23, "iso-8859-3", 0x00080103, {0xA1}, "\u0126"},
    {24, "iso-8859-4", 0x00080104, {0xA1}, "\u0104"},
    {25, "iso-8859-9", 0x00080109, {0xF0, 0x80}, "\u011F\u20AC"},
    {26, "iso-8859-5", 0x00080105, {0xB0}, "\u0410"},
    {27, "iso-8859-6", 0x00080106, {0xC7}, "\u0627"},
    {28, "iso-8859-7", 0x00080107, {0xE1}, "\u03B1"},
    {29, "iso-8859-8", 0x00080108, {0xE0}, "\u05D0"},
    {30, "koi8-r", 0x436E0100, {0xC1}, "\u0430"},
    {31, "iso-2022-jp", CHARSET_ISO2022JP, {0x1B, '$', 'B', '0', '!', 0x1B, '(', 'B'}, "\u4E9C"},
    {32, "shift_jis", CHARSET_SHIFT_JIS, {0x82A0, 0x8740}, "\u3042\u2460"},
    {33, "gb2312", CHARSET_GB2312, {0xC4E3, 0x8140}, "\u4F60\u4E02"},
    {34, "ks_c_5601-1987", CHARSET_KOREAN, {0xB0A1, 0x8141}, "\uAC00\uAC02"},
    {35, "big5", CHARSET_BIG5, {0xA4A4, 0xA3E1}, "\u4E2D\u20AC"},
    {36, "cp866", 0x13620100, {0x80}, "\u0410"},
    {37, "hp-roman8", 0x201A0100, {0xC5}, "\u00E9"},
    {38, "x-unknown", CHARSET_DEFAULT, {0x41, 0x2603}, "A\u2603"},
};

TEST(Charset, EveryRowOfTheNameTableDecodes) {
  for (const RowCase &c : kRows) {
    SCOPED_TRACE(std::to_string(c.row) + " " + c.name);
    EXPECT_EQ(CharsetFromName(reinterpret_cast<const u8 *>(c.name)), c.code);
    EXPECT_NE(harness::CharsetDecoderName(c.code), nullptr);
    EXPECT_EQ(Units(c.code, c.units), c.expected);
    // ASCII reads as ASCII in every set but the two whose ASCII shifts state.
    if (c.code != CHARSET_UTF7 && c.code != CHARSET_ISO2022JP) {
      EXPECT_EQ(Units(c.code, {'a', '\\', '~'}), "a\\~");
    }
  }
}

/* The run codes of ISO-2022-JP words, as the filter hands them over after its conversion to
 * Shift_JIS. Catches JIS-Roman read as ASCII and a Shift_JIS run that loses its last byte. */
struct UnitsCase {
  const char *name;
  uint32_t code;
  std::vector<uint16_t> units;
  const char *expected;
};

const UnitsCase kRuns[] = {
    {"shift-jis pairs", CHARSET_SHIFT_JIS, {0x889F, 0xE040, 0x82A0}, "\u4E9C\u6F3E\u3042"},
    {"ascii run", CHARSET_ASCII, {'a', '\\', '~'}, "a\\~"},
    {"jis-roman run", CHARSET_JIS_ROMAN, {'a', '\\', '~'}, "a\u00A5\u203E"},
    {"shift-jis lone last byte", CHARSET_SHIFT_JIS, {0x82A0, 0x61}, "\u3042a"},
};

TEST(Charset, IsoJapaneseRunCodesDecode) {
  for (const UnitsCase &c : kRuns) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Units(c.code, c.units), c.expected);
  }
}

/* What cannot be converted is U+FFFD, one per bad unit or byte, and the rest of the field still
 * comes out. Catches a dropped field, a crash on a lead byte without trail, and a lone
 * surrogate written out as CESU bytes. */
const UnitsCase kBad[] = {
    {"lead byte at the end (zero trail)", CHARSET_BIG5, {0x61, 0xA400, 0x62}, "a\uFFFDb"},
    {"invalid double-byte bytes", CHARSET_SHIFT_JIS, {0x61, 0xFFFF, 0x62}, "a\uFFFD\uFFFDb"},
    {"ascii run with 8-bit unit", CHARSET_ASCII, {0x41, 0xE9}, "A\uFFFD"},
    {"unknown code", 0x12345678, {0x41, 0xE9}, "A\uFFFD"},
    {"lone surrogate", CHARSET_DEFAULT, {0xD800, 0x41}, "\uFFFDA"},
    {"surrogate pair joins", CHARSET_DEFAULT, {0xD83D, 0xDE00}, "\U0001F600"},
    {"mac unit above a byte", 0x80000100, {0x41, 0x1234}, "A\uFFFD"},
    {"8-bit byte in utf-7", CHARSET_UTF7, {'a', 0xE9, 'b'}, "a\uFFFDb"},
};

TEST(Charset, UnconvertibleUnitsBecomeReplacementCharacters) {
  for (const UnitsCase &c : kBad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Units(c.code, c.units), c.expected);
  }
}

/* Raw 8-bit header bytes: a stretch that is well-formed UTF-8 is UTF-8, any other is
 * Windows-1252 as a whole. Catches a per-byte guess that mixes the two in one stretch, overlong
 * or surrogate forms taken as UTF-8, and code points above 0xFF mangled by the guess. */
struct GuessCase {
  const char *name;
  std::vector<uint16_t> units;
  const char *expected;
};

const GuessCase kGuesses[] = {
    {"ascii", {'a', 'b'}, "ab"},
    {"utf-8", {'G', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 'e'}, "Gr\u00FC\u00DFe"},
    {"windows-1252", {'J', 0xF6, 'r', 'g'}, "J\u00F6rg"},
    {"windows-1252 quotes", {0x93, 'A', 0x94}, "\u201CA\u201D"},
    {"mixed stretch is windows-1252", {0xC3, 0xBC, 0xF6}, "\u00C3\u00BC\u00F6"},
    {"overlong is not utf-8", {0xC0, 0xAF}, "\u00C0\u00AF"},
    {"surrogate form is not utf-8", {0xED, 0xA0, 0x80}, "\u00ED\u00A0\u20AC"},
    {"undefined windows-1252 byte", {0x81}, "\uFFFD"},
    {"code points pass", {0x20AC, 0xE9}, "\u20AC\u00E9"},
};

TEST(Charset, UndecodedBytesAreGuessed) {
  for (const GuessCase &c : kGuesses) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Guessed(c.units), c.expected);
  }
}

/* The guess's own Windows-1252 table against the C library's. */
TEST(Charset, Windows1252GuessAgreesWithIconv) {
  for (uint16_t b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(Guessed({b}), Units(0x14E40100, {b}));
  }
}

/* One converter serves many fields: a stateful set starts each afresh. */
TEST(Charset, ConverterIsReusedAcrossFields) {
  CharsetConverter conv;
  std::string a, b;
  const std::vector<uint16_t> cut = {'+', 'A', 'O'};
  const std::vector<uint16_t> plain = {'x'};
  conv.AppendUnits(CHARSET_UTF7, cut.data(), cut.size(), a);
  conv.AppendUnits(CHARSET_UTF7, plain.data(), plain.size(), b);
  EXPECT_EQ(b, "x");
}

}  // namespace
