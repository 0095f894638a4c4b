/* Escaping for terminals, CSV and JSON, and UTF-8 decoding. */
#include "tool/escape.h"

#include <cstdio>

namespace tool {

// Decodes UTF-8 one character at a time and rewrites text for terminals, CSV and JSON. The three
// Append functions share one walk, AppendEscaped, and differ in the bytes they let through in bulk
// and in the callback that replaces the rest. The decoder moves i forward by at least one byte
// even on malformed input, so the loops built on it end. Callers keep i below the text's size, and
// output is added to what the string already holds.
uint32_t NextCodePoint(const std::string &s, size_t &i, bool *valid) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (valid) *valid = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // C0 and C1 could begin only overlong forms and F5 upward only values past U+10FFFF, so they get
  // length 0, as stray continuation bytes do.
  size_t len = b0 >= 0xC2 && b0 <= 0xDF   ? 2
               : b0 >= 0xE0 && b0 <= 0xEF ? 3
               : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                          : 0;
  // The mask keeps the lead byte's payload, and each later byte adds six bits: E2 80 AE gives 0x2,
  // 0x80, then 0x202E.
  uint32_t cp = len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  // The length is checked before the loop reads ahead, so a sequence cut off by the end of the
  // text fails here.
  bool ok = len != 0 && i + len <= s.size();
  for (size_t k = 1; ok && k < len; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    ok = (b & 0xC0) == 0x80;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest value that needs each length. E0 80 80 decodes to 0, below 0x800, and is refused
  // as overlong.
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    if (valid) *valid = false;
    // Stepping over one byte lets the next be judged afresh: in E2 41 the letter A survives.
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

bool IsValidUtf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    // ASCII bytes are valid by themselves and skip the decoder.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    bool valid;
    NextCodePoint(text, i, &valid);
    if (!valid) return false;
  }
  return true;
}

bool IsControlCharacter(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

bool IsBidiOrSeparator(uint32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

namespace {

// form must take exactly one unsigned value. Even eight hex digits after the backslash and letter
// fit in buf with the terminator.
void AppendEscape(const char *form, unsigned value, std::string &out) {
  char buf[12];
  snprintf(buf, sizeof buf, form, value);
  out += buf;
}

/* The walk every escaper shares: a stretch of bytes for which plain holds goes over as it is;
 * every other character is decoded and handed to escape(c, cp, valid, out), with c its first
 * byte, which appends its replacement and returns true, or returns false to keep its bytes. */
template <typename Plain, typename Escape>
void AppendEscaped(const std::string &text, std::string &out, Plain plain, Escape escape) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (plain(c)) {
      size_t j = i + 1;
      while (j < text.size() && plain(static_cast<unsigned char>(text[j]))) ++j;
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    // The decoder moves i, so start is kept to copy the original bytes when escape declines.
    size_t start = i;
    bool valid;
    uint32_t cp = NextCodePoint(text, i, &valid);
    if (!escape(c, cp, valid, out)) out.append(text, start, i - start);
  }
}

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

void AppendTerminalText(const std::string &text, std::string &out) {
  AppendEscaped(text, out, IsPrintableAscii,
                [](unsigned char c, uint32_t cp, bool valid, std::string &o) {
                  // This test comes first because the decoder reports a bad byte as U+FFFD, which
                  // would match no case below and let the raw byte through.
                  if (!valid) {
                    AppendEscape("\\x%02X", c, o);
                  } else if (cp == '\t') {
                    o += "\\t";
                  } else if (cp == '\n') {
                    o += "\\n";
                  } else if (cp == '\r') {
                    o += "\\r";
                  } else if (cp < 0x80 && IsControlCharacter(cp)) {
                    AppendEscape("\\x%02X", cp, o);
                  } else if (IsControlCharacter(cp) || IsBidiOrSeparator(cp)) {
                    AppendEscape("\\u%04X", cp, o);
                  } else {
                    return false;
                  }
                  return true;
                });
}

std::string TerminalText(const std::string &text) {
  std::string out;
  AppendTerminalText(text, out);
  return out;
}

void AppendCsvText(const std::string &text, std::string &out) {
  AppendEscaped(text, out, IsPrintableAscii,
                [](unsigned char c, uint32_t cp, bool valid, std::string &o) {
                  // A raw byte: 0x80 to 0x9F are the C1 controls of 8-bit terminals.
                  if (!valid) cp = c;
                  // With the byte's own value in cp, a stray 0x9B is replaced and a stray 0xE9 is
                  // kept.
                  if (!IsControlCharacter(cp) || cp == '\t' || cp == '\r' || cp == '\n') {
                    return false;
                  }
                  o += "\uFFFD";
                  return true;
                });
}

void AppendJsonString(const std::string &text, std::string &out) {
  out.push_back('"');
  AppendEscaped(
      text, out, [](unsigned char c) { return IsPrintableAscii(c) && c != '"' && c != '\\'; },
      [](unsigned char, uint32_t cp, bool valid, std::string &o) {
        if (!valid) {
          o += "\uFFFD";
        } else if (cp == '"') {
          o += "\\\"";
        } else if (cp == '\\') {
          o += "\\\\";
        } else if (cp == '\n') {
          o += "\\n";
        } else if (cp == '\r') {
          o += "\\r";
        } else if (cp == '\t') {
          o += "\\t";
        } else if (IsControlCharacter(cp) || IsBidiOrSeparator(cp)) {
          // The highest value that gets here is U+2069, so four digits suffice and no surrogate
          // pair is needed.
          AppendEscape("\\u%04X", cp, o);
        } else {
          return false;
        }
        return true;
      });
  out.push_back('"');
}

std::string HexBytes(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Without the cast a byte above 0x7F could be negative where char is signed, and would index
    // outside kDigits.
    unsigned char c = static_cast<unsigned char>(ch);
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace tool
