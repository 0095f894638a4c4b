/* One message's record: subject, sender and date fields, the message reference and the
 * end-of-record break. Called by the scan when a message has ended. */
#ifndef MBOX_RECORD_H
#define MBOX_RECORD_H

#include "filter/mbox_filter.h"

/* Field label ids and the field kind the host expects. */
enum : u32 {
  FIELD_KIND = 0x290004,
  LABEL_SUBJECT = 0x1366D,
  LABEL_SENDER = 0x1367C,
  LABEL_DATE = 0x13683,
};

/* Emits the record of index entry MessageCount - 1 (MessageCount >= 1) from SubjectBuf,
 * SenderBuf, DateBuf and their flags; advances FieldSeq by 3. Returns the host's answer to the
 * end-of-record break. */
i32 EmitMessageRecord(MboxProc *inst);

#endif
