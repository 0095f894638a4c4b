/* One message's record: the subject, sender and date fields in their frames, then the message
 * reference and the end-of-record break whose answer steers the scan. */
#include "text/record.h"

#include <assert.h>

#include "text/encoded_word.h"

/* Bytes in front of a captured header line's text: "Subject: " and "From: " / "Date: ". The
 * subject's blank is passed over even when the writer left it out. */
enum : u32 { SUBJECT_NAME_BYTES = 9, SENDER_NAME_BYTES = 6, DATE_NAME_BYTES = 6 };

static void EmitNone(const SoTable *out) {
  for (const char *c = RECORD_NO_TEXT; *c != 0; c++) OutEmitChar(out, (u8)*c);
}

/* Envelope text from the separator line is no header text: it goes out byte for byte. */
static void EmitRawBytes(const MBOXBuffer *buf, const SoTable *out) {
  for (u32 k = 0; k < buf->Length; k++) OutEmitChar(out, buf->Data[k]);
}

static void EmitSubject(MboxProc *inst) {
  const MBOXBuffer *buf = &inst->SubjectBuf;
  if (buf->Length <= SUBJECT_NAME_BYTES) {
    EmitNone(&inst->Out);
  } else {
    EmitHeaderText(buf->Data + SUBJECT_NAME_BYTES, buf->Length - SUBJECT_NAME_BYTES, inst);
  }
}

static void EmitSender(MboxProc *inst) {
  const MBOXBuffer *buf = &inst->SenderBuf;
  if (inst->SenderFromHeader) {
    if (buf->Length <= SENDER_NAME_BYTES) {
      EmitNone(&inst->Out);
    } else {
      EmitHeaderText(buf->Data + SENDER_NAME_BYTES, buf->Length - SENDER_NAME_BYTES, inst);
    }
  } else if (buf->Length == 0) {
    EmitNone(&inst->Out);
  } else {
    EmitRawBytes(buf, &inst->Out);
  }
}

/* A date field may stay empty: the host shows no placeholder for it. A Date line too short to
 * hold any text goes out whole, name included: hosts keep records, so a record reads the same
 * from every version of the filter. */
static void EmitDate(MboxProc *inst) {
  const MBOXBuffer *buf = &inst->DateBuf;
  if (inst->DateFromHeader && buf->Length > DATE_NAME_BYTES) {
    EmitHeaderText(buf->Data + DATE_NAME_BYTES, buf->Length - DATE_NAME_BYTES, inst);
  } else {
    EmitRawBytes(buf, &inst->Out);
  }
}

/* Opening and closing carry the same field number. */
static void EmitField(MboxProc *inst, u32 *label, u32 labelId, void (*emitText)(MboxProc *)) {
  const SoTable *out = &inst->Out;
  u32 seq = inst->FieldSeq;
  *label = labelId;
  OutOpenField(out, FIELD_KIND, seq, label);
  OutMarkFieldStart(out);
  emitText(inst);
  OutCloseField(out, FIELD_KIND, seq);
  inst->FieldSeq = seq + 1;
  OutEmitMark(out, MARK_END_OF_FIELD);
}

i32 EmitMessageRecord(MboxProc *inst) {
  assert(inst->MessageCount >= 1);
  u32 label;
  EmitField(inst, &label, LABEL_SUBJECT, EmitSubject);
  EmitField(inst, &label, LABEL_SENDER, EmitSender);
  EmitField(inst, &label, LABEL_DATE, EmitDate);

  u64 start = inst->Index[inst->MessageCount - 1].Start;
  MessageRef ref;
  ref.Size = MESSAGE_REF_SIZE;
  ref.Zero = 0;
  ref.OffsetHigh = (u32)(start >> 32);
  ref.OffsetLow = (u32)start;
  const SoTable *out = &inst->Out;
  OutEmitRef(out, &ref);
  OutEmitMark(out, MARK_END_OF_FIELD);
  return OutEmitBreak(out, BREAK_END_OF_RECORD);
}
