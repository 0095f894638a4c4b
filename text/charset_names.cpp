/* The charset-name table: case-insensitive substring search and the ordered chain of tests that
 * turns an encoded word's charset name into a host character-set code. */
#include "text/charset_names.h"

/* ASCII letters fold; bytes 0x80 to 0xFF are some unknown charset's letters and do not. */
static inline u8 FoldAscii(u8 c) { return (c >= 'A' && c <= 'Z') ? (u8)(c + ('a' - 'A')) : c; }

static u32 CountBytes(const u8 *s) {
  u32 n = 0;
  while (s[n] != 0) n++;
  return n;
}

/* A length as the search holds it: its low 16 bits, read as a signed number. */
static inline i32 AsSigned16(u32 n) {
  n &= 0xFFFF;
  return n >= 0x8000 ? (i32)n - 0x10000 : (i32)n;
}

i32 FindNoCase(const u8 *haystack, const char *needle) {
  const u8 *pattern = (const u8 *)needle;
  u32 hayBytes = CountBytes(haystack);
  u32 patternBytes = CountBytes(pattern);
  // Both lengths are held in signed 16 bits, which decides what matches: a haystack of 32 KiB or
  // more reads as shorter than any needle and finds nothing. Charset names never come near it.
  if (AsSigned16(patternBytes) > AsSigned16(hayBytes)) return -1;
  // The real lengths bound the walk, so the 16-bit view can never send it past a terminator.
  if (patternBytes > hayBytes) return -1;
  for (u32 start = 0; start + patternBytes <= hayBytes; start++) {
    u32 k = 0;
    while (k < patternBytes && FoldAscii(haystack[start + k]) == FoldAscii(pattern[k])) k++;
    if (k == patternBytes) return (i32)start;
  }
  return -1;
}

/* Rows that are tried only when the name holds one of their group's gate literals. */
enum CharsetGroup : u8 { GROUP_NONE, GROUP_WINDOWS, GROUP_MAC, GROUP_ISO_LATIN, GROUP_COUNT };

struct CharsetRow {
  const char *Names[5]; /* lowercase literals, unused ones null */
  u32 Code;
  CharsetGroup Group;
};

static const char *const GroupGates[GROUP_COUNT][2] = {
    {nullptr, nullptr},
    {"12", nullptr},
    {"mac", "apple"},
    {"8859", "latin"},
};

/* Substring tests make the order significant: "mac-romanian" must come before "mac-roman", the
 * Mac rows before "cyrillic", "arabic", "greek" and "hebrew", and "2022-jp" before "jis". */
static const CharsetRow CharsetRows[] = {
    {{"ascii", "plain"}, CHARSET_DEFAULT, GROUP_NONE},
    {{"utf-8", "utf8"}, CHARSET_UTF8, GROUP_NONE},
    {{"utf-7", "utf7"}, CHARSET_UTF7, GROUP_NONE},

    {{"1250"}, CHARSET_WINDOWS_1250, GROUP_WINDOWS},
    {{"1251"}, CHARSET_WINDOWS_1251, GROUP_WINDOWS},
    {{"1252"}, CHARSET_WINDOWS_1252, GROUP_WINDOWS},
    {{"1253"}, CHARSET_WINDOWS_1253, GROUP_WINDOWS},
    {{"1254"}, CHARSET_WINDOWS_1254, GROUP_WINDOWS},
    {{"1255"}, CHARSET_WINDOWS_1255, GROUP_WINDOWS},
    {{"1256"}, CHARSET_WINDOWS_1256, GROUP_WINDOWS},
    {{"1257"}, CHARSET_WINDOWS_1257, GROUP_WINDOWS},

    {{"mac-romanian", "apple-romanian", "macromanian"}, CHARSET_MAC_ROMANIAN, GROUP_MAC},
    {{"mac-croatian", "apple-croatian", "maccroatian"}, CHARSET_MAC_CROATIAN, GROUP_MAC},
    {{"mac-iceland", "apple-iceland", "maciceland"}, CHARSET_MAC_ICELAND, GROUP_MAC},
    {{"mac-turkish", "apple-turkish", "macturkish"}, CHARSET_MAC_TURKISH, GROUP_MAC},
    {{"mac-cyrillic", "apple-cyrillic", "maccyrillic"}, CHARSET_MAC_CYRILLIC, GROUP_MAC},
    {{"mac-arabic", "apple-arabic", "macarabic"}, CHARSET_MAC_ARABIC, GROUP_MAC},
    {{"mac-greek", "apple-greek", "macgreek"}, CHARSET_MAC_GREEK, GROUP_MAC},
    {{"mac-hebrew", "apple-hebrew", "machebrew"}, CHARSET_MAC_HEBREW, GROUP_MAC},
    {{"mac-roman", "apple-roman", "macroman"}, CHARSET_MAC_ROMAN, GROUP_MAC},

    {{"8859-1", "8859_1", "latin1"}, CHARSET_ISO8859_1, GROUP_ISO_LATIN},
    {{"8859-2", "8859_2", "latin2"}, CHARSET_ISO8859_2, GROUP_ISO_LATIN},
    {{"8859-3", "8859_3", "latin3"}, CHARSET_ISO8859_3, GROUP_ISO_LATIN},
    {{"8859-4", "8859_4", "latin4"}, CHARSET_ISO8859_4, GROUP_ISO_LATIN},
    {{"8859-9", "8859_9", "latin5"}, CHARSET_ISO8859_9, GROUP_ISO_LATIN},

    {{"8859-5", "8859_5", "cyrillic"}, CHARSET_ISO8859_5, GROUP_NONE},
    {{"8859-6", "8859_6", "arabic"}, CHARSET_ISO8859_6, GROUP_NONE},
    {{"8859-7", "8859_7", "greek"}, CHARSET_ISO8859_7, GROUP_NONE},
    {{"8859-8", "8859_8", "hebrew"}, CHARSET_ISO8859_8, GROUP_NONE},
    {{"koi8-r"}, CHARSET_KOI8_R, GROUP_NONE},
    {{"2022-jp"}, CHARSET_ISO2022JP, GROUP_NONE},
    /* EUC-JP names share the Shift_JIS code: the host has no separate one for them. */
    {{"932", "shift", "jis", "kanji", "euc-jp"}, CHARSET_SHIFT_JIS, GROUP_NONE},
    {{"936", "2312", "gbk", "chinese", "euc-cn"}, CHARSET_GB2312, GROUP_NONE},
    {{"949", "5601", "korean", "euc-kr"}, CHARSET_KOREAN, GROUP_NONE},
    {{"950", "big5"}, CHARSET_BIG5, GROUP_NONE},
    {{"866"}, CHARSET_CP866, GROUP_NONE},
    {{"roman8"}, CHARSET_ROMAN8, GROUP_NONE},
};

static bool HasAnyOf(const u8 *name, const char *const *literals, u32 count) {
  for (u32 k = 0; k < count && literals[k] != nullptr; k++) {
    if (FindNoCase(name, literals[k]) >= 0) return true;
  }
  return false;
}

u32 CharsetFromName(const u8 *name) {
  // Each gate is looked for at most once: 0 not yet, 1 present, 2 absent.
  u8 gateSeen[GROUP_COUNT] = {};
  for (const CharsetRow &row : CharsetRows) {
    if (row.Group != GROUP_NONE) {
      u8 &seen = gateSeen[row.Group];
      if (seen == 0) seen = HasAnyOf(name, GroupGates[row.Group], 2) ? 1 : 2;
      if (seen == 2) continue;
    }
    if (HasAnyOf(name, row.Names, 5)) return row.Code;
  }
  return CHARSET_DEFAULT;
}
