/* Table, JSON Lines, CSV and TSV rendering of message records. */
#include "tool/format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "harness/charset.h"
#include "tool/display.h"
#include "tool/escape.h"

namespace tool {

namespace {

// Renders message records as one line each, as a table, JSON, CSV or TSV. A record is written in
// four pieces, head, number, place and fields, and each piece leaves the output where the next
// must continue, so they have to be called in that order with the same format. Table cells pass
// through AppendCell, which measures text in terminal columns rather than bytes. ColumnWidths
// derives the widths from the layout alone, so heading and rows agree as long as the layout does
// not change between them.
int CodePointWidth(uint32_t cp) {
  // Combining marks, zero-width characters and variation selectors take no column of their own.
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F) ||
      (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
      (cp >= 0x20D0 && cp <= 0x20FF)) {
    return 0;
  }
  // East Asian wide and fullwidth characters and the main emoji blocks take two columns; what is
  // in neither list counts as one.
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

/* The field as a table cell: control characters (a tab left by unfolding, a stray CR, an escape
 * sequence's ESC) become blanks so that a row stays one line and the terminal acts on none of
 * them; bidirectional controls become U+FFFD, so that no name displays reordered; cut to width
 * columns with an ellipsis when width > 0; padded to pad columns. */
void AppendCell(const std::string &text, int width, int pad, std::string &out) {
  int total = 0;
  if (width > 0) {
    for (size_t i = 0; i < text.size();) total += CodePointWidth(NextCodePoint(text, i));
  }
  // The whole text is measured first, so one that is exactly width columns wide is kept whole.
  bool cut = width > 0 && total > width;
  // One column is held back for the ellipsis: ten letters at width 8 become seven and the
  // ellipsis. 1 << 30 stands for no limit.
  int limit = cut ? width - 1 : 1 << 30;
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = NextCodePoint(text, i);
    if (IsControlCharacter(cp)) cp = ' ';
    if (IsBidiOrSeparator(cp)) cp = 0xFFFD;
    int w = CodePointWidth(cp);
    // A two-column character that does not fit ends the cell early. Five of them at width 8 leave
    // three, 6 columns, plus the ellipsis; the padding below fills the eighth.
    if (used + w > limit) break;
    // Written from the code point, not copied from the text, so malformed bytes come out as
    // U+FFFD.
    harness::AppendUtf8(cp, out);
    used += w;
  }
  if (cut) {
    out += "\u2026";
    ++used;
  }
  for (; used < pad; ++used) out.push_back(' ');
}

// width is a minimum: a longer number is written in full. A 64-bit value has at most 20 digits,
// and buf has room for widths up to 31.
void AppendRight(uint64_t value, int width, std::string &out) {
  char buf[32];
  snprintf(buf, sizeof buf, "%*llu", width, static_cast<unsigned long long>(value));
  out += buf;
}

/* Columns of the three text cells: pad is where the next column starts, cut (0: never) the
 * most a cell may take. */
struct Widths {
  // subject is a cut, not a padding, since nothing follows that column; 0 leaves it whole.
  int date, from, subject;
  int dateCut, fromCut;
};

const int kDateColumns = 31; /* "Mon, 06 Jan 2025 09:15:00 +0000" */
const int kFromColumns = 36;
const int kShortDateColumns = 16; /* "2025-01-06 09:15" */
const int kNameColumns = 24;
const int kNarrowest = 80; /* the width the short table is sized for when none is given */

Widths ColumnWidths(const TableLayout &layout) {
  // The number and offset columns with their gaps, then the gaps after date and sender. Widths 5
  // and 10 give 23.
  int fixed = layout.numberWidth + 2 + layout.offsetWidth + 2 + 2 + 2;
  if (layout.shortFields) {
    // The date takes its fixed width, the sender's name a share of the rest up to what names
    // need, and the subject, which a reader scans for, all that is left.
    int columns = layout.terminalColumns > 0 ? layout.terminalColumns : kNarrowest;
    int avail = columns - fixed - kShortDateColumns;
    // The floor keeps the shares below positive on a very narrow terminal, at the price of a row
    // wider than it.
    if (avail < 20) avail = 20;
    Widths w;
    w.date = w.dateCut = kShortDateColumns;
    // At 80 columns with fixed at 23, avail is 41, so the name gets 16 and the subject 25. From
    // avail 60 upward the name stays at 24.
    w.from = w.fromCut = std::max(8, std::min(kNameColumns, avail * 40 / 100));
    w.subject = layout.terminalColumns > 0 ? avail - w.from : 0;
    return w;
  }
  // With no terminal width, date and sender are padded to their usual columns but nothing is cut.
  if (layout.terminalColumns <= 0) return {kDateColumns, kFromColumns, 0, 0, 0};
  int avail = layout.terminalColumns - fixed;
  if (avail < 30) avail = 30;
  Widths w;
  // The subject is what a reader scans for, so it keeps the most room.
  w.date = std::min(kDateColumns, avail * 35 / 100);
  w.from = std::min(kFromColumns, (avail - w.date) * 45 / 100);
  // The subject takes the remainder, so no column is lost to rounding. With avail 57 the date gets
  // 19, the sender 17 and the subject 21.
  w.subject = avail - w.date - w.from;
  w.dateCut = w.date;
  w.fromCut = w.from;
  return w;
}

}  // namespace

void AppendCsvField(const std::string &text, std::string &out) {
  // A field without these characters goes out bare; the others must be quoted, or a reader would
  // split the field or the row.
  bool quote = text.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote) {
    AppendCsvText(text, out);
    return;
  }
  std::string doubled;
  for (char c : text) {
    if (c == '"') doubled.push_back('"');
    doubled.push_back(c);
  }
  out.push_back('"');
  // Quotes are doubled beforehand, as AppendCsvText neither adds nor removes any: a"b goes out as
  // "a""b".
  AppendCsvText(doubled, out);
  out.push_back('"');
}

void AppendTsvField(const std::string &text, std::string &out) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\\':
        // Backslashes are doubled so that a written \t can be told from a tab that was in the
        // text.
        escaped += "\\\\";
        break;
      default:
        escaped.push_back(c);
    }
  }
  // The escapes are printable and pass unchanged; this step replaces the remaining control
  // characters.
  AppendCsvText(escaped, out);
}

void AppendTableCell(const std::string &text, int width, int pad, std::string &out) {
  AppendCell(text, width, pad, out);
}

// Counts as AppendCell does when it decides whether to cut.
int DisplayWidth(const std::string &text) {
  int total = 0;
  for (size_t i = 0; i < text.size();) total += CodePointWidth(NextCodePoint(text, i));
  return total;
}

// COLUMNS takes precedence, even when fd is not a terminal. 0 tells the layout code that there is
// no width to fit, and 80 stands in when a terminal does not report its size.
int TableColumns(int fd) {
  if (const char *env = std::getenv("COLUMNS")) {
    char *end = nullptr;
    long v = std::strtol(env, &end, 10);
    // The whole value must be a number: "80x" and an empty value are passed over, and a value too
    // large for long is clamped by strtol and fails the upper bound.
    if (end != env && *end == '\0' && v >= 1 && v <= 10000) return static_cast<int>(v);
  }
  if (!isatty(fd)) return 0;
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void AppendHeader(Format format, const TableLayout &layout, std::string &out) {
  if (format == FORMAT_CSV) {
    // This order must match what the AppendRecord pieces write.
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
  // Escaping keeps a file name that holds a line end on one heading line.
  AppendTerminalText(file, out);
  out += " <==\n";
}

void AppendRecordHead(Format format, const std::string &file, std::string &out) {
  switch (format) {
    case FORMAT_TABLE:
      break;
    case FORMAT_JSON:
      out += "{\"file\":";
      AppendJsonString(file, out);
      // The JSON string turns bytes that are not UTF-8 into U+FFFD, so the exact name is added in
      // hexadecimal, which needs no escaping.
      if (!IsValidUtf8(file)) out += ",\"file_bytes\":\"" + HexBytes(file) + "\"";
      out += ",\"number\":";
      break;
    case FORMAT_CSV:
      AppendCsvField(file, out);
      out.push_back(',');
      break;
    case FORMAT_TSV:
      AppendTsvField(file, out);
      out.push_back('\t');
      break;
  }
}

void AppendRecordNumber(Format format, const TableLayout &layout, uint64_t number,
                        std::string &out) {
  if (format == FORMAT_TABLE) {
    AppendRight(number, layout.numberWidth, out);
  } else {
    out += std::to_string(number);
  }
}

void AppendRecordPlace(Format format, const TableLayout &layout, uint64_t offset, uint64_t end,
                       std::string &out) {
  char buf[96];
  switch (format) {
    case FORMAT_TABLE:
      out += "  ";
      AppendRight(offset, layout.offsetWidth, out);
      // The table shows where a record starts but not its end.
      out += "  ";
      break;
    case FORMAT_JSON:
      // The trailing comma relies on AppendRecordFields to follow with "subject". Two 20-digit
      // numbers and the keys fit well within buf.
      snprintf(buf, sizeof buf, ",\"offset\":%llu,\"end\":%llu,",
               static_cast<unsigned long long>(offset), static_cast<unsigned long long>(end));
      out += buf;
      break;
    case FORMAT_CSV:
      snprintf(buf, sizeof buf, ",%llu,%llu,", static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(end));
      out += buf;
      break;
    case FORMAT_TSV:
      snprintf(buf, sizeof buf, "\t%llu\t%llu\t", static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(end));
      out += buf;
      break;
  }
}

void AppendRecordFields(Format format, const TableLayout &layout, const harness::MessageRecord &rec,
                        std::string &out) {
  switch (format) {
    case FORMAT_TABLE: {
      Widths w = ColumnWidths(layout);
      if (layout.shortFields) {
        // Only the table shortens the date and sender; the other formats carry the record's own
        // text.
        AppendCell(ShortDate(rec.date), w.dateCut, w.date, out);
        out += "  ";
        AppendCell(SenderName(rec.from), w.fromCut, w.from, out);
      } else {
        AppendCell(rec.date, w.dateCut, w.date, out);
        out += "  ";
        AppendCell(rec.from, w.fromCut, w.from, out);
      }
      out += "  ";
      // As the last cell it gets no padding, so lines do not end in blanks.
      AppendCell(rec.subject, w.subject, 0, out);
      out.push_back('\n');
      break;
    }
    case FORMAT_JSON:
      out += "\"subject\":";
      AppendJsonString(rec.subject, out);
      out += ",\"from\":";
      AppendJsonString(rec.from, out);
      out += ",\"date\":";
      AppendJsonString(rec.date, out);
      // Closes the object that AppendRecordHead opened.
      out += "}\n";
      break;
    case FORMAT_CSV:
      AppendCsvField(rec.subject, out);
      out.push_back(',');
      AppendCsvField(rec.from, out);
      out.push_back(',');
      AppendCsvField(rec.date, out);
      out += "\r\n";
      break;
    case FORMAT_TSV:
      AppendTsvField(rec.subject, out);
      out.push_back('\t');
      AppendTsvField(rec.from, out);
      out.push_back('\t');
      AppendTsvField(rec.date, out);
      out.push_back('\n');
      break;
  }
}

void AppendRecord(Format format, const TableLayout &layout, const std::string &file,
                  const harness::MessageRecord &rec, std::string &out) {
  AppendRecordHead(format, file, out);
  AppendRecordNumber(format, layout, rec.number, out);
  AppendRecordPlace(format, layout, rec.offset, rec.end, out);
  AppendRecordFields(format, layout, rec, out);
}

}  // namespace tool
