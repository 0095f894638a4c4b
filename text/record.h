/* One message's record: subject, sender and date fields, the message reference and the
 * end-of-record break. Called by the scan when a message has ended. */
#ifndef MBOX_RECORD_H
#define MBOX_RECORD_H

#include "filter/mbox_filter.h"

/* Emits the record of index entry MessageCount - 1 (MessageCount >= 1) from SubjectBuf,
 * SenderBuf, DateBuf and their flags; advances FieldSeq by 3. Returns the host's answer to the
 * end-of-record break. */
i32 EmitMessageRecord(MboxProc *inst);

#endif
