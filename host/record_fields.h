/* What the filter declares at the section start and emits for each message: the section's kind
 * and name, its four columns, the field kind and labels of a record's three fields, and the mark
 * after each field. The values are the host's; a host recognises a record's fields by them.
 *
 * A record is, for subject, sender and date in turn: SOOpenField(FIELD_KIND, seq, &label),
 * SOMarkFieldStart, the field's text (SOSetCharset / SOEmitChar / SOEmitCharRun), SOCloseField(
 * FIELD_KIND, seq), SOEmitMark(MARK_END_OF_FIELD); then SOEmitRef(MessageRef),
 * SOEmitMark(MARK_END_OF_FIELD) and SOEmitBreak(BREAK_END_OF_RECORD). A field with nothing to show
 * holds RECORD_NO_TEXT, except the date, which may stay empty. */
#ifndef MBOX_RECORD_FIELDS_H
#define MBOX_RECORD_FIELDS_H

/* Field kind and labels of a record's fields, in the order they come. */
#define FIELD_KIND 0x290004u
#define LABEL_SUBJECT 0x1366Du
#define LABEL_SENDER 0x1367Cu
#define LABEL_DATE 0x13683u

/* The mark after each field and after the reference. */
#define MARK_END_OF_FIELD 13u

/* The text of a subject or sender field that has none. */
#define RECORD_NO_TEXT "None"

/* The section: SOSetSectionKind(SECTION_KIND, 0, 0) and SOSetSectionName(SECTION_NAME). */
#define SECTION_KIND 10u
#define SECTION_NAME "MBOX Section"

/* The four columns, each SODefineField(kind, label, COLUMN_WIDTH), SODefineFieldFormat(0, flags,
 * format) and SODefineFieldOption(COLUMN_OPTION, 2, 0, 0); then SOSetCharset(CHARSET_DEFAULT). */
#define COLUMN_TEXT_KIND 35u
#define COLUMN_WIDTH 5u
#define COLUMN_LABEL_SUBJECT 0x14E20u
#define COLUMN_LABEL_SENDER 0x1367Cu
#define COLUMN_LABEL_DATE 0x1367Du
#define COLUMN_FIRST_FLAGS 0x0C000000u
#define COLUMN_TEXT_FORMAT 0x1000Bu
#define COLUMN_LAST_FORMAT 0x10013u
#define COLUMN_OPTION 79u

#endif
