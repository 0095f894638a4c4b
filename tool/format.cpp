/* Table, JSON Lines, CSV and TSV rendering of message records. */
#include "tool/format.h"

#include <algorithm>
#include <cstdio>

#include "harness/charset.h"

namespace tool {

namespace {

/* The next code point of UTF-8 text at i (advancing i); a byte that begins no well-formed
 * sequence is U+FFFD and advances by one. */
uint32_t NextCodePoint(const std::string &s, size_t &i) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = b0 >= 0xC2 && b0 <= 0xDF   ? 2
               : b0 >= 0xE0 && b0 <= 0xEF ? 3
               : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                          : 0;
  uint32_t cp = len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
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

int CodePointWidth(uint32_t cp) {
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) ||
      (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
      (cp >= 0x20D0 && cp <= 0x20FF)) {
    return 0;
  }
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
      (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
      (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

/* The field as a table cell: control characters (a tab left by unfolding, a stray CR) become
 * blanks so that a row stays one line; cut to width columns with an ellipsis when width > 0;
 * padded to pad columns. */
void AppendCell(const std::string &text, int width, int pad, std::string &out) {
  int total = 0;
  if (width > 0) {
    for (size_t i = 0; i < text.size();) total += CodePointWidth(NextCodePoint(text, i));
  }
  bool cut = width > 0 && total > width;
  int limit = cut ? width - 1 : 1 << 30;
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = NextCodePoint(text, i);
    if (IsControl(cp)) cp = ' ';
    int w = CodePointWidth(cp);
    if (used + w > limit) break;
    harness::AppendUtf8(cp, out);
    used += w;
  }
  if (cut) {
    out += "\u2026";
    ++used;
  }
  for (; used < pad; ++used) out.push_back(' ');
}

void AppendRight(uint64_t value, int width, std::string &out) {
  char buf[32];
  snprintf(buf, sizeof buf, "%*llu", width, static_cast<unsigned long long>(value));
  out += buf;
}

/* Columns of the three text cells: pad is where the next column starts, cut (0: never) the
 * most a cell may take. Off a terminal nothing is cut and a long cell pushes the rest right. */
struct Widths {
  int date, from, subject;
  int dateCut, fromCut;
};

const int kDateColumns = 31; /* "Mon, 06 Jan 2025 09:15:00 +0000" */
const int kFromColumns = 36;

Widths ColumnWidths(const TableLayout &layout) {
  if (layout.terminalColumns <= 0) return {kDateColumns, kFromColumns, 0, 0, 0};
  int fixed = layout.numberWidth + 2 + layout.offsetWidth + 2 + 2 + 2;
  int avail = layout.terminalColumns - fixed;
  if (avail < 30) avail = 30;
  Widths w;
  // The subject is what a reader scans for, so it keeps the most room.
  w.date = std::min(kDateColumns, avail * 35 / 100);
  w.from = std::min(kFromColumns, (avail - w.date) * 45 / 100);
  w.subject = avail - w.date - w.from;
  w.dateCut = w.date;
  w.fromCut = w.from;
  return w;
}

}  // namespace

void AppendCsvField(const std::string &text, std::string &out) {
  bool quote = text.find_first_of(",\"\r\n") != std::string::npos;
  if (quote) out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    if (c == '\0') {
      out += "\uFFFD";
      continue;
    }
    out.push_back(c);
  }
  if (quote) out.push_back('"');
}

void AppendTsvField(const std::string &text, std::string &out) {
  for (char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
}

void AppendTableCell(const std::string &text, int width, int pad, std::string &out) {
  AppendCell(text, width, pad, out);
}

int DisplayWidth(const std::string &text) {
  int total = 0;
  for (size_t i = 0; i < text.size();) total += CodePointWidth(NextCodePoint(text, i));
  return total;
}

void AppendJsonString(const std::string &text, std::string &out) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      // The common case: a stretch of plain ASCII goes over as it is.
      size_t j = i + 1;
      while (j < text.size()) {
        unsigned char d = static_cast<unsigned char>(text[j]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++j;
      }
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    size_t start = i;
    uint32_t cp = NextCodePoint(text, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
          out += buf;
        } else if (cp == 0xFFFD && i - start == 1) {
          out += "\uFFFD";  // a byte that is not UTF-8
        } else {
          out.append(text, start, i - start);
        }
    }
  }
  out.push_back('"');
}

void AppendHeader(Format format, const TableLayout &layout, std::string &out) {
  if (format == FORMAT_CSV) {
    out += "file,number,offset,end,subject,from,date\r\n";
    return;
  }
  if (format == FORMAT_TSV) {
    out += "file\tnumber\toffset\tend\tsubject\tfrom\tdate\n";
    return;
  }
  if (format != FORMAT_TABLE) return;
  Widths w = ColumnWidths(layout);
  char buf[64];
  snprintf(buf, sizeof buf, "%*s  %*s  ", layout.numberWidth, "#", layout.offsetWidth, "OFFSET");
  out += buf;
  AppendCell("DATE", w.date, w.date, out);
  out += "  ";
  AppendCell("FROM", w.from, w.from, out);
  out += "  SUBJECT\n";
}

void AppendTableFileHeading(const std::string &file, std::string &out) {
  out += "==> ";
  AppendCell(file, 0, 0, out);
  out += " <==\n";
}

void AppendRecord(Format format, const TableLayout &layout, const std::string &file,
                  const harness::MessageRecord &rec, std::string &out) {
  char buf[96];
  switch (format) {
    case FORMAT_TABLE: {
      Widths w = ColumnWidths(layout);
      AppendRight(rec.number, layout.numberWidth, out);
      out += "  ";
      AppendRight(rec.offset, layout.offsetWidth, out);
      out += "  ";
      AppendCell(rec.date, w.dateCut, w.date, out);
      out += "  ";
      AppendCell(rec.from, w.fromCut, w.from, out);
      out += "  ";
      AppendCell(rec.subject, w.subject, 0, out);
      out.push_back('\n');
      break;
    }
    case FORMAT_JSON:
      out += "{\"file\":";
      AppendJsonString(file, out);
      snprintf(buf, sizeof buf, ",\"number\":%llu,\"offset\":%llu,\"end\":%llu,\"subject\":",
               static_cast<unsigned long long>(rec.number),
               static_cast<unsigned long long>(rec.offset),
               static_cast<unsigned long long>(rec.end));
      out += buf;
      AppendJsonString(rec.subject, out);
      out += ",\"from\":";
      AppendJsonString(rec.from, out);
      out += ",\"date\":";
      AppendJsonString(rec.date, out);
      out += "}\n";
      break;
    case FORMAT_CSV:
      AppendCsvField(file, out);
      snprintf(buf, sizeof buf, ",%llu,%llu,%llu,", static_cast<unsigned long long>(rec.number),
               static_cast<unsigned long long>(rec.offset),
               static_cast<unsigned long long>(rec.end));
      out += buf;
      AppendCsvField(rec.subject, out);
      out.push_back(',');
      AppendCsvField(rec.from, out);
      out.push_back(',');
      AppendCsvField(rec.date, out);
      out += "\r\n";
      break;
    case FORMAT_TSV:
      AppendTsvField(file, out);
      snprintf(buf, sizeof buf, "\t%llu\t%llu\t%llu\t", static_cast<unsigned long long>(rec.number),
               static_cast<unsigned long long>(rec.offset),
               static_cast<unsigned long long>(rec.end));
      out += buf;
      AppendTsvField(rec.subject, out);
      out.push_back('\t');
      AppendTsvField(rec.from, out);
      out.push_back('\t');
      AppendTsvField(rec.date, out);
      out.push_back('\n');
      break;
  }
}

}  // namespace tool
