/* Terminal-safe lines of mailbox text, on the decoding and the classes of tool/escape. */
#include "tool/terminal_text.h"

#include <cstdint>
#include <cstdio>

#include "tool/escape.h"

namespace tool {

namespace {

void AppendEscape(const char *form, uint32_t value, std::string &out) {
  char buf[16];
  snprintf(buf, sizeof buf, form, static_cast<unsigned>(value));
  out += buf;
}

}  // namespace

void AppendTerminalSafe(const std::string &utf8, bool keepLines, std::string &out) {
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t') {
      // Printable ASCII and tabs go over in stretches.
      size_t j = i + 1;
      while (j < utf8.size()) {
        unsigned char d = static_cast<unsigned char>(utf8[j]);
        if (!((d >= 0x20 && d < 0x7F) || d == '\t')) break;
        ++j;
      }
      out.append(utf8, i, j - i);
      i = j;
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++i;
      // CR LF counts as one line end, so it gives one LF or one blank, not two.
      if (c == '\r' && i < utf8.size() && utf8[i] == '\n') ++i;
      out.push_back(keepLines ? '\n' : ' ');
      continue;
    }
    // NextCodePoint moves i past what it read; start keeps the beginning so that an accepted
    // character is copied with its bytes unchanged.
    size_t start = i;
    bool valid;
    uint32_t cp = NextCodePoint(utf8, i, &valid);
    if (!valid || (cp < 0x80 && IsControlCharacter(cp))) {
      AppendEscape("\\x%02X", valid ? cp : c, out);
    } else if (IsControlCharacter(cp) || IsBidiOrSeparator(cp)) {
      AppendEscape("\\u%04X", cp, out);
    } else {
      out.append(utf8, start, i - start);
    }
  }
}

std::string TerminalSafe(const std::string &utf8, bool keepLines) {
  std::string out;
  AppendTerminalSafe(utf8, keepLines, out);
  return out;
}

}  // namespace tool
