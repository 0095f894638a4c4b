/* The fields of list --fields: names, values and rendering. */
#include "tool/fields.h"

#include <cstdio>

#include "tool/escape.h"
#include "tool/mail_headers.h"
#include "tool/reading_source.h"

namespace tool {

namespace {

// Handles a chosen list of fields from its text form to finished rows. Parsing turns names into
// FieldIds, the FieldsNeed functions tell from those ids what must be read, CollectFields stores
// the values as text, and the two Append functions render headings and rows. A FieldId is also the
// index into kFields and into the arrays of FieldValues, which ties these steps together. Heading
// and rows compute their widths from the same fields and layout, so both must be given the same
// ones for the columns to line up.
struct FieldRow {
  FieldId id;
  const char *name;
  bool number; /* rendered as a JSON number and right-aligned */
  int columns; /* table width */
};

// Rows must stand in the order of FieldId, since the code reads kFields[id] directly. A 0 width
// marks the fields whose width ColumnsOf takes from the layout.
const FieldRow kFields[FIELD_COUNT] = {
    {FIELD_FILE, "file", false, 20},
    {FIELD_NUMBER, "number", true, 0},
    {FIELD_OFFSET, "offset", true, 0},
    {FIELD_END, "end", true, 0},
    {FIELD_DATE, "date", false, 31},
    {FIELD_FROM, "from", false, 30},
    {FIELD_TO, "to", false, 30},
    {FIELD_CC, "cc", false, 30},
    {FIELD_SUBJECT, "subject", false, 50},
    {FIELD_MESSAGE_ID, "message-id", false, 40},
    {FIELD_IN_REPLY_TO, "in-reply-to", false, 40},
    {FIELD_SIZE, "size", true, 0},
    {FIELD_ATTACHMENTS, "attachments", true, 3},
    {FIELD_LABELS, "labels", false, 24},
    {FIELD_FILTER_DATE, "filter-date", false, 31},
    {FIELD_FILTER_FROM, "filter-from", false, 30},
    {FIELD_FILTER_SUBJECT, "filter-subject", false, 50},
};

// The spelling used for JSON keys and for CSV and TSV headings: "message-id" becomes "message_id".
std::string KeyOf(FieldId id) {
  std::string key = kFields[id].name;
  for (char &c : key) c = c == '-' ? '_' : c;
  return key;
}

// These are the fields CollectFields fills from headers. A new one must be added in both places,
// or the header block may go unread when it alone is asked for.
bool IsHeaderField(FieldId id) {
  return id == FIELD_DATE || id == FIELD_FROM || id == FIELD_TO || id == FIELD_CC ||
         id == FIELD_SUBJECT || id == FIELD_MESSAGE_ID || id == FIELD_IN_REPLY_TO ||
         id == FIELD_LABELS;
}

/* The table width of a field: numbers take the layout's widths. */
int ColumnsOf(FieldId id, const TableLayout &layout) {
  if (id == FIELD_NUMBER) return layout.numberWidth;
  if (id == FIELD_OFFSET || id == FIELD_END || id == FIELD_SIZE) return layout.offsetWidth;
  return kFields[id].columns;
}

// The cast matters because toupper is undefined for negative values other than EOF.
std::string Heading(FieldId id) {
  if (id == FIELD_NUMBER) return "#";
  std::string h = kFields[id].name;
  for (char &c : h) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return h;
}

// This flat form serves table, CSV and TSV. JSON uses the list itself, so a comma inside a label
// does not split it there.
std::string JoinLabels(const std::vector<std::string> &labels) {
  std::string out;
  for (const std::string &l : labels) {
    if (!out.empty()) out += ",";
    out += l;
  }
  return out;
}

// Counts bytes as columns, which holds for the digits and ASCII headings passed here. Text longer
// than width is written whole.
void AppendPadLeft(const std::string &text, int width, std::string &out) {
  for (int i = static_cast<int>(text.size()); i < width; ++i) out.push_back(' ');
  out += text;
}

/* Table columns: each field its width, the last text field what the terminal leaves. */
std::vector<int> TableWidths(const std::vector<FieldId> &fields, const TableLayout &layout) {
  std::vector<int> widths;
  int used = 0;
  for (FieldId id : fields) {
    widths.push_back(ColumnsOf(id, layout));
    // The 2 is the gap of two blanks between columns.
    used += widths.back() + 2;
  }
  if (layout.terminalColumns > 0 && !fields.empty() && !kFields[fields.back()].number) {
    int last = widths.back();
    // Takes the last column and its gap back out of used. With a number column of 5, a subject of
    // 50 and 80 terminal columns, used is 59 and room is 80 - (59 - 50 - 2) = 73.
    int room = layout.terminalColumns - (used - last - 2);
    // The floor of 8 keeps the last column legible when the others fill the line; the row may then
    // be wider than the terminal.
    widths.back() = room > 8 ? room : 8;
  }
  return widths;
}

}  // namespace

// Names are matched exactly, with no trimming. Empty text, a doubled comma or a trailing comma
// gives an empty name, which is refused. Repeated names are kept, in the order given. On failure
// *fields still holds the names before the bad one.
bool ParseFieldList(const std::string &text, std::vector<FieldId> *fields, std::string *problem) {
  fields->clear();
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string name =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool found = false;
    for (const FieldRow &row : kFields) {
      // Both spellings are accepted, so a key copied from JSON or a CSV heading works as a field
      // name.
      if (name == row.name || name == KeyOf(row.id)) {
        fields->push_back(row.id);
        found = true;
      }
    }
    if (!found) {
      std::string known;
      for (const FieldRow &row : kFields)
        known += std::string(known.empty() ? "" : ", ") + row.name;
      *problem = "unknown field '" + name + "' (known: " + known + ")";
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool FieldsNeedHeaders(const std::vector<FieldId> &fields) {
  for (FieldId id : fields) {
    if (IsHeaderField(id)) return true;
  }
  return false;
}

// Counting attachments takes the parsed message, which no other field needs.
bool FieldsNeedMessage(const std::vector<FieldId> &fields) {
  for (FieldId id : fields) {
    if (id == FIELD_ATTACHMENTS) return true;
  }
  return false;
}

// The date field is here as well as among the header fields, because the iso_date beside it can
// come from the envelope when the Date field gives none.
bool FieldsNeedRecordText(const std::vector<FieldId> &fields) {
  for (FieldId id : fields) {
    if (id == FIELD_FILTER_DATE || id == FIELD_FILTER_FROM || id == FIELD_FILTER_SUBJECT ||
        id == FIELD_DATE)
      return true;
  }
  return false;
}

// Fields the message lacks are left untouched, not cleared, so values should be fresh for each
// message; otherwise an earlier message's text would show through.
void CollectFields(const std::string &file, const MessageEntry &entry, const MailHeaders *headers,
                   const MessageTime *date, int attachments, FieldValues *values) {
  const harness::MessageRecord &rec = entry.record;
  // Sets presence and text together, so that an empty value stays distinct from a missing one: ""
  // against null in JSON.
  auto set = [&](FieldId id, const std::string &text) {
    values->present[id] = true;
    values->text[id] = text;
  };
  set(FIELD_FILE, file);
  set(FIELD_NUMBER, std::to_string(rec.number));
  set(FIELD_OFFSET, std::to_string(rec.offset));
  set(FIELD_END, std::to_string(rec.end));
  set(FIELD_SIZE, std::to_string(rec.end > rec.offset ? rec.end - rec.offset : 0));
  set(FIELD_FILTER_DATE, rec.date);
  set(FIELD_FILTER_FROM, rec.from);
  set(FIELD_FILTER_SUBJECT, rec.subject);
  // A count of 0 is a value and is stored; only a negative one leaves the field missing.
  if (attachments >= 0) set(FIELD_ATTACHMENTS, std::to_string(attachments));
  if (headers != nullptr) {
    std::string v;
    // v is reused from call to call, so it is stored only when the lookup reports success.
    if (headers->Text("Date", &v)) set(FIELD_DATE, v);
    if (headers->Addresses("From", &v)) set(FIELD_FROM, v);
    if (headers->Addresses("To", &v)) set(FIELD_TO, v);
    if (headers->Addresses("Cc", &v)) set(FIELD_CC, v);
    if (headers->Text("Subject", &v)) set(FIELD_SUBJECT, v);
    if (headers->Text("Message-ID", &v)) set(FIELD_MESSAGE_ID, v);
    if (headers->Text("In-Reply-To", &v)) set(FIELD_IN_REPLY_TO, v);
    // Presence is tested apart from content: JSON shows an array whenever the header exists, and
    // null only without it.
    if (headers->Has("X-Gmail-Labels")) {
      values->labels = headers->Labels();
      set(FIELD_LABELS, JoinLabels(values->labels));
    }
  }
  // The flag is set on every call, while isoDate is written only with a date; readers must test
  // the flag first.
  values->hasIsoDate = date != nullptr;
  if (date != nullptr) values->isoDate = FormatIsoTime(*date);
}

void AppendFieldsHeader(Format format, const std::vector<FieldId> &fields,
                        const TableLayout &layout, std::string &out) {
  if (format == FORMAT_JSON) return;
  if (format == FORMAT_TABLE) {
    std::vector<int> widths = TableWidths(fields, layout);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += "  ";
      bool last = i + 1 == fields.size();
      if (kFields[fields[i]].number) {
        AppendPadLeft(Heading(fields[i]), widths[i], out);
      } else {
        // The 0 means headings are not cut. The last text column gets no padding, which avoids
        // trailing blanks.
        AppendTableCell(Heading(fields[i]), 0, last ? 0 : widths[i], out);
      }
    }
    out.push_back('\n');
    return;
  }
  const char *sep = format == FORMAT_CSV ? "," : "\t";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += sep;
    out += KeyOf(fields[i]);
    // This extra column must match the one AppendFieldsRow writes after the date, or later values
    // would sit under the wrong headings.
    if (fields[i] == FIELD_DATE) out += std::string(sep) + "iso_date";
  }
  out += format == FORMAT_CSV ? "\r\n" : "\n";
}

void AppendFieldsRow(Format format, const std::vector<FieldId> &fields, const TableLayout &layout,
                     const FieldValues &values, std::string &out) {
  if (format == FORMAT_TABLE) {
    std::vector<int> widths = TableWidths(fields, layout);
    // Without a known terminal width nothing is cut, so redirected output keeps the full text and
    // is only padded.
    bool cut = layout.terminalColumns > 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) out += "  ";
      FieldId id = fields[i];
      bool last = i + 1 == fields.size();
      if (kFields[id].number) {
        // A missing number has empty text and becomes a blank cell of the full width.
        AppendPadLeft(values.text[id], widths[i], out);
      } else {
        AppendTableCell(values.text[id], cut ? widths[i] : 0, last ? 0 : widths[i], out);
      }
    }
    out.push_back('\n');
    return;
  }
  if (format == FORMAT_JSON) {
    out.push_back('{');
    for (size_t i = 0; i < fields.size(); ++i) {
      FieldId id = fields[i];
      if (i > 0) out.push_back(',');
      AppendJsonString(KeyOf(id), out);
      out.push_back(':');
      // Presence is tested before the kind of field, so a missing number or label list is null
      // too, not empty text or [].
      if (!values.present[id]) {
        out += "null";
      } else if (kFields[id].number) {
        // The text came from std::to_string, so it is already a valid JSON number and goes out
        // without quotes.
        out += values.text[id];
      } else if (id == FIELD_LABELS) {
        out.push_back('[');
        for (size_t k = 0; k < values.labels.size(); ++k) {
          if (k > 0) out.push_back(',');
          AppendJsonString(values.labels[k], out);
        }
        out.push_back(']');
      } else {
        AppendJsonString(values.text[id], out);
      }
      if (id == FIELD_DATE) {
        out += ",\"iso_date\":";
        if (values.hasIsoDate) {
          AppendJsonString(values.isoDate, out);
        } else {
          out += "null";
        }
      }
    }
    out += "}\n";
    return;
  }
  bool csv = format == FORMAT_CSV;
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldId id = fields[i];
    if (i > 0) out.push_back(csv ? ',' : '\t');
    // The two arms differ in value category, so the result is a temporary string, which the
    // reference keeps alive to the end of the loop body.
    const std::string &v = values.present[id] ? values.text[id] : std::string();
    csv ? AppendCsvField(v, out) : AppendTsvField(v, out);
    if (id == FIELD_DATE) {
      out.push_back(csv ? ',' : '\t');
      const std::string &iso = values.hasIsoDate ? values.isoDate : std::string();
      csv ? AppendCsvField(iso, out) : AppendTsvField(iso, out);
    }
  }
  out += csv ? "\r\n" : "\n";
}

}  // namespace tool
