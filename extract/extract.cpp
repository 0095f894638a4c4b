/* Extraction of one message, line by line, to the host's output stream. Mailbox writers quote
 * body lines that begin with "From " by a '>'; one level of that quoting is taken off again. The
 * copy ends at the message's recorded end or at a separator line, whichever comes first. */
#include "extract/extract.h"

#include <assert.h>

#include "input/lines.h"
#include "scan/separator.h"

enum { QUOTE_PROBE_BYTES = 5 };

/* What the look at a line's first bytes decided: copy it (from where the reader stands) or end
 * the copy before it. */
enum { COPY_LINE, COPY_STOP };

static bool IsLineEnd(i32 c) { return c == '\n' || c == '\r'; }

/* A '>' run followed by "From " (any case) loses its first '>': the reader is put at the byte
 * to copy from. Lines that end inside the probe are copied whole. */
static void PlaceAfterQuote(MboxReader *reader, u64 lineStart) {
  u8 probe[QUOTE_PROBE_BYTES + 1];
  i32 c;
  do c = ReaderGetByte(reader);
  while (c == '>');
  bool whole = false;
  for (u32 i = 0; i < QUOTE_PROBE_BYTES; i++) {
    if (i != 0) c = ReaderGetByte(reader);
    if (c < 0 || IsLineEnd(c)) {
      whole = true;
      break;
    }
    probe[i] = (u8)c;
  }
  probe[QUOTE_PROBE_BYTES] = 0;
  // As a C string: a NUL in the probe shortens the comparison to the bytes before it.
  u64 from = (!whole && PrefixEqualNoCase(probe, "From ")) ? lineStart + 1 : lineStart;
  ReaderSeek(reader, (i64)from, READER_FROM_START);
}

/* Looks at the line at the reader. A blank line is copied only when no separator line follows
 * it; in the "From -" style every other unquoted line is tested itself. On COPY_LINE the reader
 * stands where the copy of the line begins. */
static i32 DecideLine(MboxReader *reader, u64 lineStart, const MboxProc *inst) {
  i32 c1 = ReaderGetByte(reader);
  if (c1 == '>') {
    PlaceAfterQuote(reader, lineStart);
    return COPY_LINE;
  }
  if (c1 < 0) return COPY_STOP;
  if (IsLineEnd(c1)) {
    i32 c2 = ReaderGetByte(reader);
    if (c2 == c1) {
      // Another blank line follows, so this one cannot be the one before a separator.
      ReaderSeek(reader, -2, READER_FROM_HERE);
      return COPY_LINE;
    }
    if (c2 < 0) {
      ReaderSeek(reader, -1, READER_FROM_HERE);
      return COPY_LINE;
    }
    if (IsLineEnd(c2)) {
      if ((u16)IsSeparatorLine(reader, 1, inst) != 0) return COPY_STOP;
      ReaderSeek(reader, -2, READER_FROM_HERE);
      return COPY_LINE;
    }
    ReaderSeek(reader, -1, READER_FROM_HERE);
    if ((u16)IsSeparatorLine(reader, 1, inst) != 0) return COPY_STOP;
    ReaderSeek(reader, -1, READER_FROM_HERE);
    return COPY_LINE;
  }
  if (!inst->DashFromMode) {
    ReaderUngetByte(reader);
    return COPY_LINE;
  }
  ReaderSeek(reader, -1, READER_FROM_HERE);
  return (u16)IsSeparatorLine(reader, 1, inst) != 0 ? COPY_STOP : COPY_LINE;
}

/* Copies the line at the reader through LineBuf to out, growing LineBuf once when the line does
 * not fit. False when the copy must end: the buffer cannot grow, the line's size cannot be
 * expressed, the data ended inside the line, or the output took fewer bytes than offered. */
static bool CopyLine(MboxReader *reader, HostIO *out, MboxProc *inst) {
  MBOXBuffer *buf = &inst->LineBuf;
  assert(buf->Handle != 0 || buf->Size == 0);
  u64 readStart = ReaderPos(reader);
  i32 rc = ReadRawLine(reader, buf->Data, buf->Size, &buf->Length);
  if (rc == READ_LINE_TOO_LONG) {
    // A line longer than 32 bits can count ends the copy like a buffer that cannot grow.
    if (buf->Length == READ_LINE_COUNT_SATURATED || buf->Length <= buf->Size ||
        !AllocateMBOXBuffer(buf, buf->Length, inst)) {
      buf->Length = 0;
      return false;
    }
    ReaderSeek(reader, (i64)readStart, READER_FROM_START);
    rc = ReadRawLine(reader, buf->Data, buf->Size, &buf->Length);
  }
  // A last line ended by a lone CR is whole, as one ended by LF is; only a line the data cut off
  // is left out.
  bool endedAtCr = IsLineEof(rc) && buf->Length != 0 && buf->Length < buf->Size &&
                   buf->Data[buf->Length - 1] == '\r';
  if (rc != READ_LINE_WHOLE && !endedAtCr) return false;
  u32 written = 0;
  IoWrite(out, buf->Data, buf->Length, &written);
  return written == buf->Length;
}

/* The share of the copy done so far. Worked in single precision and widened to double for the
 * x100, which fixes each percentage the host's progress bar sees; 53 of 100 bytes report 52. */
static i64 ProgressPercent(i64 done, i64 total) {
  float share = (float)done / (float)total;
  return (i64)((double)share * 100.0);
}

i32 VwDoSpecial(MboxReader *reader, u64 request, ExtractProgressFn progress, u64 progressData,
                u16 *status, u64 unused, MboxProc *inst) {
  (void)unused;
  if (inst == nullptr) return RESULT_OK;
  ExtractRequest *req = (ExtractRequest *)SYSNativeLock(request);
  if (req == nullptr) {
    AbortNoMemory(inst);
    return RESULT_OK;
  }

  i32 result = RESULT_OK;
  i64 copyStart = 0;
  i64 copyEnd = 0;
  HostIO *out = req->Output;
  if (req->Flags & EXTRACT_BY_REFERENCE) {
    u64 start = ((u64)req->Ref.OffsetHigh << 32) | req->Ref.OffsetLow;
    // Compared unsigned: a reference beyond 2^63 is past the end, not before the start.
    if (start < inst->FileSize) {
      copyStart = (i64)start;
      copyEnd = (i64)inst->FileSize;
    }
  } else {
    u32 n = req->MessageNumber;
    // The count comes back with the save data and may exceed what this index holds.
    if (n >= inst->MessageCount || n >= inst->IndexCapacity || inst->Index == nullptr) {
      if (status != nullptr) *status = STATUS_NO_SUCH_MESSAGE;
      SYSNativeUnlock(request);
      return RESULT_NO_SUCH_MESSAGE;
    }
    copyStart = (i64)inst->Index[n].Start;
    copyEnd = (i64)inst->Index[n].End;
  }
  if (reader == nullptr || out == nullptr || out->Write == nullptr) copyEnd = copyStart;

  if (copyStart < copyEnd) {
    ReaderSeek(reader, copyStart, READER_FROM_START);
    i64 lineStart = copyStart;
    while (lineStart < copyEnd) {
      if (DecideLine(reader, (u64)lineStart, inst) == COPY_STOP) break;
      if (!CopyLine(reader, out, inst)) break;
      lineStart = (i64)ReaderPos(reader);
      if (progress == nullptr) continue;
      i32 answer =
          progress(progressData, ProgressPercent(lineStart - copyStart, copyEnd - copyStart));
      // The host may have moved the reader while it had control.
      ReaderSeek(reader, lineStart, READER_FROM_START);
      if (answer != 0) {
        result = answer;
        break;
      }
    }
  }
  SYSNativeUnlock(request);
  return result;
}
