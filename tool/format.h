/* How `mboxfilter list` writes records: an aligned table (fitted to the terminal when it writes
 * to one), JSON Lines, RFC 4180 CSV, or tab-separated values. Each call appends to a string, so a
 * file's output can be built on a worker thread and written in command-line order. */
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
  /* 0: no limit (not a terminal): fields are padded but never cut. Otherwise the whole row is
   * fitted into this many columns and long fields end in an ellipsis. */
  int terminalColumns = 0;
};

/* The column headings (table, CSV and TSV; JSON Lines has none). */
void AppendHeader(Format format, const TableLayout &layout, std::string &out);

/* One record of the named file. */
void AppendRecord(Format format, const TableLayout &layout, const std::string &file,
                  const harness::MessageRecord &rec, std::string &out);

/* The line that introduces a file's rows in a table of several files. */
void AppendTableFileHeading(const std::string &file, std::string &out);

/* Columns that text takes on a terminal: wide East Asian characters count 2, combining marks
 * 0. text is UTF-8. */
int DisplayWidth(const std::string &text);

/* One table cell: control characters become blanks so that a row stays one line; cut to width
 * columns with an ellipsis when width > 0; padded with blanks to pad columns. */
void AppendTableCell(const std::string &text, int width, int pad, std::string &out);

/* One CSV field, quoted when it holds a comma, a quote or a line end. */
void AppendCsvField(const std::string &text, std::string &out);

/* One TSV field: a tab, a line end or a backslash in it is written \t, \n, \r, \\, so that
 * every row stays one line of fields. */
void AppendTsvField(const std::string &text, std::string &out);

/* A JSON string literal for text; bytes that are not UTF-8 (a file name can hold them) become
 * U+FFFD. */
void AppendJsonString(const std::string &text, std::string &out);

}  // namespace tool

#endif
