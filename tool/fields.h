/* list --fields: the fields a person picks for a compact listing, their values for one
 * message, and their rendering as a table, JSON Lines, CSV or TSV. Fields of the message's own
 * header block (date, from, to, cc, subject, message-id, in-reply-to, labels) come from that
 * block as GMime decodes it, and a missing one is null in JSON and empty elsewhere; the filter's
 * own record stays reachable as filter-date, filter-from and filter-subject. */
#ifndef MBOX_TOOL_FIELDS_H
#define MBOX_TOOL_FIELDS_H

#include <string>
#include <vector>

#include "tool/dates.h"
#include "tool/format.h"

namespace tool {

class MailHeaders;
struct MessageEntry;

enum FieldId {
  FIELD_FILE,
  FIELD_NUMBER,
  FIELD_OFFSET,
  FIELD_END,
  FIELD_DATE,
  FIELD_FROM,
  FIELD_TO,
  FIELD_CC,
  FIELD_SUBJECT,
  FIELD_MESSAGE_ID,
  FIELD_IN_REPLY_TO,
  FIELD_SIZE,
  FIELD_ATTACHMENTS,
  FIELD_LABELS,
  FIELD_FILTER_DATE,
  FIELD_FILTER_FROM,
  FIELD_FILTER_SUBJECT,
  FIELD_COUNT
};

/* "number,date,from,subject": false with the reason in *problem (an unknown name lists the
 * known ones). */
bool ParseFieldList(const std::string &text, std::vector<FieldId> *fields, std::string *problem);

/* What the fields need read: the header block, the whole message (attachments), the record's
 * text. */
bool FieldsNeedHeaders(const std::vector<FieldId> &fields);
bool FieldsNeedMessage(const std::vector<FieldId> &fields);
bool FieldsNeedRecordText(const std::vector<FieldId> &fields);

/* One message's values. */
struct FieldValues {
  bool present[FIELD_COUNT] = {};
  std::string text[FIELD_COUNT];
  std::vector<std::string> labels;
  bool hasIsoDate = false;
  std::string isoDate; /* the message's date (its Date field, else its envelope) in ISO 8601 */
};

/* Fills values from what was read: headers null when the header block was not read, date null
 * when the message has no date that parses, attachments < 0 when the message was not parsed. */
void CollectFields(const std::string &file, const MessageEntry &entry, const MailHeaders *headers,
                   const MessageTime *date, int attachments, FieldValues *values);

/* The heading row (table, CSV, TSV; nothing for JSON). */
void AppendFieldsHeader(Format format, const std::vector<FieldId> &fields,
                        const TableLayout &layout, std::string &out);
/* One row. In JSON the keys are the field names with '_' for '-', numbers are numbers, labels
 * an array and a missing field null; JSON, CSV and TSV add iso_date after date. */
void AppendFieldsRow(Format format, const std::vector<FieldId> &fields, const TableLayout &layout,
                     const FieldValues &values, std::string &out);

}  // namespace tool

#endif
