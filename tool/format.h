/* How `mboxfilter list` writes records: an aligned table (fitted to the terminal when it writes
 * to one), JSON Lines, or RFC 4180 CSV. Each call appends to a string, so a file's output can be
 * built on a worker thread and written in command-line order. */
#ifndef MBOX_TOOL_FORMAT_H
#define MBOX_TOOL_FORMAT_H

#include <cstdint>
#include <string>

#include "harness/records.h"

namespace tool {

enum Format { FORMAT_TABLE, FORMAT_JSON, FORMAT_CSV };

struct TableLayout {
  int numberWidth = 4;
  int offsetWidth = 8;
  /* 0: no limit (not a terminal): fields are padded but never cut. Otherwise the whole row is
   * fitted into this many columns and long fields end in an ellipsis. */
  int terminalColumns = 0;
};

/* The column headings (table and CSV; JSON Lines has none). */
void AppendHeader(Format format, const TableLayout &layout, std::string &out);

/* One record of the named file. */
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

/* A JSON string literal for text; bytes that are not UTF-8 (a file name can hold them) become
 * U+FFFD. */
void AppendJsonString(const std::string &text, std::string &out);

}  // namespace tool

#endif
