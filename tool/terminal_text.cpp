/* Terminal-safe rendering of mailbox text. */
#include "tool/terminal_text.h"

#include <cstdint>
#include <cstdio>

#include "harness/charset.h"

namespace tool {

namespace {

/* The code point at s[i] (advancing i), or U+FFFD for a byte that begins no well-formed UTF-8
 * sequence (advancing by one). */
uint32_t DecodeOne(const std::string &s, size_t &i) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = b0 >= 0xC2 && b0 <= 0xDF   ? 2
               : b0 >= 0xE0 && b0 <= 0xEF ? 3
               : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                          : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

bool IsBidiControl(uint32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

void AppendTerminalSafe(const std::string &utf8, bool keepLines, std::string &out) {
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c < 0x7F) {
      // Printable ASCII goes over in stretches.
      size_t j = i + 1;
      while (j < utf8.size() && static_cast<unsigned char>(utf8[j]) >= 0x20 &&
             static_cast<unsigned char>(utf8[j]) < 0x7F)
        ++j;
      out.append(utf8, i, j - i);
      i = j;
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++i;
      if (c == '\r' && i < utf8.size() && utf8[i] == '\n') ++i;
      out.push_back(keepLines ? '\n' : ' ');
      continue;
    }
    uint32_t cp = DecodeOne(utf8, i);
    if (cp == '\t') {
      out.push_back('\t');
    } else if (cp < 0x20) {
      out.push_back('^');
      out.push_back(static_cast<char>(cp + 0x40));
    } else if (cp == 0x7F) {
      out += "^?";
    } else if ((cp >= 0x80 && cp < 0xA0) || IsBidiControl(cp)) {
      char buf[16];
      snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
      out += buf;
    } else {
      harness::AppendUtf8(cp, out);
    }
  }
}

std::string TerminalSafe(const std::string &utf8, bool keepLines) {
  std::string out;
  AppendTerminalSafe(utf8, keepLines, out);
  return out;
}

}  // namespace tool
