/* How `mboxfilter list` writes records: an aligned table, JSON Lines, RFC 4180 CSV, or
 * tab-separated values. Each call appends to a string, so a file's output can be built on a
 * worker thread and written in command-line order. Text from the mailbox is made safe for each
 * form (tool/escape.h). */
#ifndef MBOX_TOOL_FORMAT_H
#define MBOX_TOOL_FORMAT_H

#include <cstdint>
#include <string>

#include "harness/records.h"

namespace tool {

enum Format { FORMAT_TABLE, FORMAT_JSON, FORMAT_CSV, FORMAT_TSV };

struct TableLayout {
  int numberWidth = 4;
  int offsetWidth = 8;
  /* The width the rows are fitted to; 0: none given (not a terminal). */
  int terminalColumns = 0;
  /* The narrow table: the short date and the sender's name (tool/display.h) in columns sized
   * for terminalColumns (80 when 0), long cells cut with an ellipsis, and the subject given the
   * rest of the row (cut too when terminalColumns is set). Without it, the raw fields in full:
   * fitted and cut when terminalColumns is set, else padded and never cut. */
  bool shortFields = false;
};

/* The width a table is fitted to: COLUMNS when it holds a number from 1 to 10000, else the
 * terminal's width when fd is one (80 when the terminal does not say), else 0. */
int TableColumns(int fd);

/* The column headings (table, CSV and TSV; JSON Lines has none). */
void AppendHeader(Format format, const TableLayout &layout, std::string &out);

/* One record of the named file. In JSON a file name that is not UTF-8 gets a "file_bytes" key
 * after "file" with its bytes in hexadecimal. */
void AppendRecord(Format format, const TableLayout &layout, const std::string &file,
                  const harness::MessageRecord &rec, std::string &out);

/* The same in four parts, for rows made before their number and end are known: the text before
 * the number (the same for every record of a file), the number, the place in the file (offset
 * and end), and the text fields. */
void AppendRecordHead(Format format, const std::string &file, std::string &out);
void AppendRecordNumber(Format format, const TableLayout &layout, uint64_t number,
                        std::string &out);
void AppendRecordPlace(Format format, const TableLayout &layout, uint64_t offset, uint64_t end,
                       std::string &out);
void AppendRecordFields(Format format, const TableLayout &layout, const harness::MessageRecord &rec,
                        std::string &out);

/* The line that introduces a file's rows in a table of several files. */
void AppendTableFileHeading(const std::string &file, std::string &out);

/* Columns that text takes on a terminal: wide East Asian characters count 2, combining marks
 * 0. text is UTF-8. */
int DisplayWidth(const std::string &text);

/* One table cell: control characters become blanks so that a row stays one line; cut to width
 * columns with an ellipsis when width > 0; padded with blanks to pad columns. */
void AppendTableCell(const std::string &text, int width, int pad, std::string &out);

/* One CSV field, quoted when it holds a comma, a quote or a line end, its other controls
 * replaced (tool/escape.h). */
void AppendCsvField(const std::string &text, std::string &out);

/* One TSV field: a tab, a line end or a backslash in it is written \t, \n, \r, \\, so that
 * every row stays one line of fields; other controls are replaced as in CSV. */
void AppendTsvField(const std::string &text, std::string &out);

}  // namespace tool

#endif
