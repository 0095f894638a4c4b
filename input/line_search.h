/* What the line operations (lines.cpp) and the bulk plain-line pass (plain_lines.cpp) share: the
 * search for a line end among buffered bytes, and the keywords ClassifyLine looks for, with the
 * facts about them that both files rely on, derived from that one table at compile time. Private
 * to input/. */
#ifndef MBOX_LINE_SEARCH_H
#define MBOX_LINE_SEARCH_H

#include <string.h>

#include "input/lines.h"

/* ---- The line end ---- */

static const u64 BYTES_80 = 0x8080808080808080ull;

/* High bit set in each byte of word that equals the byte in pattern (pattern repeated in every
 * byte). Exact: no borrow crosses a byte, unlike the shorter haszero form. */
static inline u64 MatchBytes(u64 word, u64 pattern) {
  u64 x = word ^ pattern;
  return ~(((x & ~BYTES_80) + ~BYTES_80) | x) & BYTES_80;
}

/* Index of the first CR or LF among the n bytes at p, or n when there is none. */
static inline u32 FindLineEnd(const u8 *p, u32 n) {
  u32 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 word;
    memcpy(&word, p + i, 8);
    // Text bytes are rarely below 0x0E: one cheap test passes over most words.
    if ((((word - 0x0E0E0E0E0E0E0E0Eull) & ~word) & BYTES_80) == 0) continue;
    u64 hits = MatchBytes(word, 0x0A0A0A0A0A0A0A0Aull) | MatchBytes(word, 0x0D0D0D0D0D0D0D0Dull);
    if (hits != 0) return i + (u32)(__builtin_ctzll(hits) >> 3);
  }
  for (; i < n; i++) {
    if (p[i] == '\n' || p[i] == '\r') return i;
  }
  return n;
}

/* ---- The keywords ---- */

/* The headers the scan captures and the separator candidate, in the order they are tried. */
struct LineKeyword {
  const char *Text;
  i32 Code;
};
static constexpr LineKeyword LineKeywords[] = {
    {"subject:", LINE_SUBJECT}, {"from ", LINE_SEPARATOR}, {"content-length:", LINE_CONTENT_LENGTH},
    {"from:", LINE_FROM},       {"date:", LINE_DATE},
};

/* How many of a line's first bytes ClassifyLine looks at. */
enum { CLASSIFY_BYTES = 15 };

static constexpr bool EveryKeywordFitsTheLook() {
  for (const LineKeyword &keyword : LineKeywords) {
    u32 n = 0;
    while (keyword.Text[n] != 0) n++;
    if (n > CLASSIFY_BYTES) return false;
  }
  return true;
}
static_assert(EveryKeywordFitsTheLook(), "a keyword is longer than ClassifyLine looks");

/* A-Z to a-z and nothing else, the fold PrefixEqualNoCase makes. */
static constexpr u8 FoldAscii(u8 c) { return c >= 'A' && c <= 'Z' ? (u8)(c + 0x20) : c; }

/* For a line's first byte: 1 when no keyword begins with it; 0 when only a full look can tell
 * (NUL, an empty text, which every keyword matches; or keywords beginning with it that differ in
 * their second byte, or one whose second byte is not a lower-case letter); else the second byte
 * every keyword beginning with it shares, a lower-case letter, so that | 0x20 on a line's second
 * byte is the fold that compares with it. */
static constexpr u8 KeywordSecondByteOf(u8 first) {
  if (first == 0) return 0;
  u8 second = 1;
  for (const LineKeyword &keyword : LineKeywords) {
    if (FoldAscii((u8)keyword.Text[0]) != FoldAscii(first)) continue;
    const u8 next = FoldAscii((u8)keyword.Text[1]);
    if (next < 'a' || next > 'z' || (second != 1 && second != next)) return 0;
    second = next;
  }
  return second;
}

struct KeywordSecondByteTable {
  u8 Byte[256];
};

static constexpr KeywordSecondByteTable MakeKeywordSecondBytes() {
  KeywordSecondByteTable table = {};
  for (u32 b = 0; b < 256; b++) table.Byte[b] = KeywordSecondByteOf((u8)b);
  return table;
}

/* KeywordSecondByteOf for every byte, looked up by the bulk pass and ClassifyLine. */
static constexpr KeywordSecondByteTable KeywordSecondBytes = MakeKeywordSecondBytes();

/* The code of the keyword that text (NUL-terminated) begins with, ignoring case, as ClassifyLine
 * decides it, or LINE_OTHER. */
static inline i32 KeywordCode(const u8 *text) {
  for (const LineKeyword &keyword : LineKeywords) {
    if (PrefixEqualNoCase(text, keyword.Text)) return keyword.Code;
  }
  return LINE_OTHER;
}

/* KeywordCode of the line whose first CLASSIFY_BYTES bytes are buffered at p. */
static inline i32 BufferedKeyword(const u8 *p) {
  u8 text[CLASSIFY_BYTES + 1];
  u32 n = FindLineEnd(p, CLASSIFY_BYTES);
  memcpy(text, p, n);
  text[n] = 0;
  return KeywordCode(text);
}

#endif
