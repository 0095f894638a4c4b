/* The scan that splits the mailbox into messages and reports one record each.
 *
 * Sections: growing buffers and the index (every allocation failure reports 461 through
 * AbortNoMemory and hands the caller false, so a host whose abort returns ends the scan at
 * once); the separator-line parse; the header loop; the body loop; VwStreamRead. */
#include "scan/scan.h"

#include <assert.h>
#include <string.h>

#include "input/lines.h"
#include "input/plain_lines.h"
#include "scan/separator.h"
#include "text/record.h"

/* The envelope date "Mon Jan  1 00:00:00 2000" is exactly this long. */
enum { ENVELOPE_DATE_BYTES = 24 };

/* "content-length:" is passed over without looking at its letters. */
enum { CONTENT_LENGTH_NAME_BYTES = 15 };

enum { END_AT_SEPARATOR, END_OF_DATA };

/* ====================================================================================
 * Growing buffers and the index
 * ==================================================================================== */

static bool GrowBufferOrAbort(MBOXBuffer *buf, u64 size, MboxProc *inst) {
  // A size the host's 32-bit request cannot express is memory we cannot have.
  if (size > 0xFFFFFFFFu || !AllocateMBOXBuffer(buf, (u32)size, inst)) {
    AbortNoMemory(inst);
    return false;
  }
  return true;
}

/* Reads one unfolded header line into buf, growing it once to the size the line needs. On
 * success *ended tells whether the data ended inside the line; buf->Length is what was stored.
 * A line that still does not fit, or whose size cannot be expressed, is memory we cannot have.
 * The one sound line that still does not fit: at a fold the join test sees only the stored
 * bytes, and when those end in "?=" while the whole text does not, the roomier second reading
 * appends a blank the first did not count. That line is abort 461: memory the scan cannot have,
 * the same outcome for the same mailbox from every version of the filter. */
static bool ReadGrowingOrAbort(MboxReader *reader, MBOXBuffer *buf, MboxProc *inst, bool *ended) {
  u32 needed = 0;
  i32 rc = ReadHeaderLine(reader, buf->Data, buf->Size, &needed);
  if (rc == READ_LINE_TOO_LONG) {
    // A line longer than 32 bits can count reports the saturated count; asking the host for
    // that much would only fail later. Anything no larger than the buffer cannot be right.
    if (needed == READ_LINE_COUNT_SATURATED || needed <= buf->Size) {
      AbortNoMemory(inst);
      return false;
    }
    if (!GrowBufferOrAbort(buf, needed, inst)) return false;
    rc = ReadHeaderLine(reader, buf->Data, buf->Size, &needed);
    if (rc == READ_LINE_TOO_LONG) {
      AbortNoMemory(inst);
      return false;
    }
  }
  // When the data ends inside a line that did not fit, only the stored bytes count.
  buf->Length = needed < buf->Size ? needed : buf->Size;
  *ended = IsLineEof(rc);
  return true;
}

/* Makes room for index entry number entry, growing by whole steps of 25 entries. The grown part
 * is zeroed like the first block, so an entry whose end was never written reads as empty. On
 * failure the old index is given back and its record cleared before the abort. */
static bool EnsureIndexEntryOrAbort(MboxProc *inst, u32 entry) {
  assert(inst->IndexHandle != 0 && inst->Index != nullptr);
  if (entry < inst->IndexCapacity) return true;
  u64 oldCapacity = inst->IndexCapacity;
  u64 steps = (entry - oldCapacity) / INDEX_GROWTH_ENTRIES + 1;
  u64 capacity = oldCapacity + steps * INDEX_GROWTH_ENTRIES;
  u64 bytes = capacity * sizeof(MessageIndexEntry);

  u64 handle = inst->IndexHandle;
  SYSNativeUnlock(handle);
  u64 grown = bytes <= 0xFFFFFFFFu ? SYSNativeReAlloc(handle, (u32)bytes) : 0;
  if (grown == 0) {
    SYSNativeFree(handle);
    inst->IndexHandle = 0;
    inst->Index = nullptr;
    inst->IndexCapacity = 0;
    AbortNoMemory(inst);
    return false;
  }
  void *data = SYSNativeLock(grown);
  if (data == nullptr) {
    SYSNativeFree(grown);
    inst->IndexHandle = 0;
    inst->Index = nullptr;
    inst->IndexCapacity = 0;
    AbortNoMemory(inst);
    return false;
  }
  inst->IndexHandle = grown;
  inst->Index = (MessageIndexEntry *)data;
  inst->IndexCapacity = (u32)capacity;
  memset(inst->Index + oldCapacity, 0, (u32)((capacity - oldCapacity) * sizeof(MessageIndexEntry)));
  return true;
}

/* ====================================================================================
 * The separator line
 * ==================================================================================== */

/* Takes "From sender date..." in LineBuf apart: the sender word into SenderBuf, up to 24 bytes
 * of date into DateBuf. Only the blank separates words; a tab is part of a word. */
static bool ParseSeparatorLineOrAbort(MboxProc *inst) {
  u32 length = inst->LineBuf.Length;
  assert(length <= inst->LineBuf.Size);
  u32 i = 0;
  while (i < length && inst->LineBuf.Data[i] != ' ') i++;
  while (i < length && inst->LineBuf.Data[i] == ' ') i++;

  u32 wordStart = i;
  while (i < length && inst->LineBuf.Data[i] != ' ') i++;
  u32 wordLength = i - wordStart;
  if (wordLength > inst->SenderBuf.Size) {
    // Grown to the next whole step of 256 bytes that holds the word, in one request.
    u64 missing = (u64)wordLength - inst->SenderBuf.Size;
    u64 steps = (missing + TEXT_BUFFER_GROWTH - 1) / TEXT_BUFFER_GROWTH;
    if (!GrowBufferOrAbort(&inst->SenderBuf, inst->SenderBuf.Size + steps * TEXT_BUFFER_GROWTH,
                           inst))
      return false;
  }
  if (wordLength != 0) memcpy(inst->SenderBuf.Data, inst->LineBuf.Data + wordStart, wordLength);
  inst->SenderBuf.Length = wordLength;

  while (i < length && inst->LineBuf.Data[i] == ' ') i++;
  if (inst->DateBuf.Size <= ENVELOPE_DATE_BYTES &&
      !GrowBufferOrAbort(&inst->DateBuf, (u64)inst->DateBuf.Size + TEXT_BUFFER_GROWTH, inst))
    return false;
  u32 dateLength = length - i < (u32)ENVELOPE_DATE_BYTES ? length - i : (u32)ENVELOPE_DATE_BYTES;
  if (dateLength != 0) memcpy(inst->DateBuf.Data, inst->LineBuf.Data + i, dateLength);
  inst->DateBuf.Length = dateLength;
  return true;
}

/* ====================================================================================
 * Header and body lines
 * ==================================================================================== */

/* Reads the value of the Content-Length line at the reader and consumes the line. The name is
 * passed over by its length alone; the digits accumulate in 32 bits, so a longer number wraps
 * and the skip it gives at worst meets the end of the data. */
static u32 ReadContentLength(MboxReader *reader) {
  i32 c = ReaderGetByte(reader);
  for (u32 i = 0; i < CONTENT_LENGTH_NAME_BYTES && c != '\r' && c != '\n' && c >= 0; i++)
    c = ReaderGetByte(reader);
  while (c == ' ') c = ReaderGetByte(reader);
  u32 value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10u + (u32)(c - '0');
    c = ReaderGetByte(reader);
  }
  while (c >= 0 && c != '\n') {
    if (c == '\r') {
      c = ReaderGetByte(reader);
      if (c >= 0 && c != '\n') ReaderUngetByte(reader);
      break;
    }
    c = ReaderGetByte(reader);
  }
  return value;
}

enum { HEADERS_ABORTED, HEADERS_DONE, HEADERS_END_AT_SEPARATOR, HEADERS_END_OF_DATA };

/* The header block after the separator line, up to and including the blank line that ends it
 * (HEADERS_DONE), or to where the message ends inside it. Of repeated lines the last counts. */
static i32 ReadHeadersOrAbort(MboxReader *reader, MboxProc *inst, u32 *contentLength) {
  for (;;) {
    // Header lines the scan does not capture go by in bulk; they change nothing here.
    PlainLineRun run;
    SkipPlainLines(reader, false, &run);
    i32 code = ClassifyLine(reader);
    bool ended = false;
    switch ((u16)code) {
      case (u16)LINE_SUBJECT:
        if (!ReadGrowingOrAbort(reader, &inst->SubjectBuf, inst, &ended)) return HEADERS_ABORTED;
        break;
      case (u16)LINE_FROM:
        if (!ReadGrowingOrAbort(reader, &inst->SenderBuf, inst, &ended)) return HEADERS_ABORTED;
        inst->SenderFromHeader = 1;
        break;
      case (u16)LINE_DATE:
        if (!ReadGrowingOrAbort(reader, &inst->DateBuf, inst, &ended)) return HEADERS_ABORTED;
        inst->DateFromHeader = 1;
        break;
      case (u16)LINE_CONTENT_LENGTH:
        *contentLength = ReadContentLength(reader);
        break;
      case (u16)LINE_EMPTY:
        return HEADERS_DONE;
      case (u16)LINE_SEPARATOR:
        // A header block that runs into a "From " line ends the message there, untested: that
        // line is taken as the next separator.
        return HEADERS_END_AT_SEPARATOR;
      case (u16)LINE_EOF:
        return HEADERS_END_OF_DATA;
      default:  // LINE_OTHER, already consumed
        break;
    }
    // A header line cut off by the end of the data keeps what was captured.
    if (ended) return HEADERS_END_OF_DATA;
  }
}

/* Follows the body to the next accepted separator line or the end of the data. A separator is
 * looked for after a blank line, and in the "From -" style on every line; the blank line before
 * a separator belongs to neither message. */
static i32 FollowBody(MboxReader *reader, const MboxProc *inst) {
  u64 lastBlankPos = 0;  // a body never starts at offset 0, so 0 means none
  bool afterBlank = true;
  for (;;) {
    // Plain and empty lines in bulk, with the effect each would have had below.
    PlainLineRun run;
    SkipPlainLines(reader, true, &run);
    if (run.Consumed) {
      if (run.HadEmpty) lastBlankPos = run.LastEmpty;
      afterBlank = run.EndedEmpty;
    }
    u64 lineStart = ReaderPos(reader);
    i32 code = ClassifyLine(reader);
    if ((u16)code == (u16)LINE_SEPARATOR) {
      if (afterBlank) {
        code = IsSeparatorLine(reader, 0, inst);
        afterBlank = false;
      } else if (inst->DashFromMode) {
        code = IsSeparatorLine(reader, 0, inst);
        if ((u16)code == (u16)LINE_SEPARATOR) lastBlankPos = 0;
      } else {
        code = SkipLine(reader);
      }
    }
    switch ((u16)code) {
      case (u16)LINE_SEPARATOR:
        if (lastBlankPos != 0) ReaderSeek(reader, (i64)lastBlankPos, READER_FROM_START);
        return END_AT_SEPARATOR;
      case (u16)LINE_EOF:
        return END_OF_DATA;
      case (u16)LINE_EMPTY:
        lastBlankPos = lineStart;
        afterBlank = true;
        break;
      case (u16)LINE_SUBJECT:
      case (u16)LINE_CONTENT_LENGTH:
      case (u16)LINE_FROM:
      case (u16)LINE_DATE:
        SkipLine(reader);
        afterBlank = false;
        break;
      default:
        afterBlank = false;
        break;
    }
  }
}

/* ====================================================================================
 * VwStreamRead
 * ==================================================================================== */

i32 VwStreamRead(MboxReader *reader, MboxProc *inst) {
  // Scanning needs a started section; a host that skipped it or saw it fail gets nothing.
  if (reader == nullptr || inst == nullptr || inst->Index == nullptr) return RESULT_OK;

  ReaderSeek(reader, (i64)inst->NextPos, READER_FROM_START);
  for (;;) {
    inst->SenderBuf.Length = 0;
    inst->DateBuf.Length = 0;
    inst->SubjectBuf.Length = 0;
    inst->DateFromHeader = 0;
    inst->SenderFromHeader = 0;
    u32 contentLength = 0;

    // The line here is the separator: the first of the file, or where the last message ended.
    bool ended = false;
    if (!ReadGrowingOrAbort(reader, &inst->LineBuf, inst, &ended)) return RESULT_OK;
    if (ended) break;

    // Save data handed back may count more messages than this index has room for.
    if (!EnsureIndexEntryOrAbort(inst, inst->MessageCount)) return RESULT_OK;
    inst->Index[inst->MessageCount].Start = ReaderPos(reader);
    inst->MessageCount++;
    // Keep one free entry, so the index grows as the 25th separator line is read.
    if (!EnsureIndexEntryOrAbort(inst, inst->MessageCount)) return RESULT_OK;

    if (!ParseSeparatorLineOrAbort(inst)) return RESULT_OK;

    i32 endReason;
    switch (ReadHeadersOrAbort(reader, inst, &contentLength)) {
      case HEADERS_ABORTED:
        return RESULT_OK;
      case HEADERS_END_AT_SEPARATOR:
        endReason = END_AT_SEPARATOR;
        break;
      case HEADERS_END_OF_DATA:
        endReason = END_OF_DATA;
        break;
      default:
        // A Content-Length past the end of the data only makes the body meet the end.
        if (contentLength != 0) ReaderSeek(reader, (i64)contentLength, READER_FROM_HERE);
        endReason = FollowBody(reader, inst);
        break;
    }

    inst->Index[inst->MessageCount - 1].End = ReaderPos(reader);
    // Consumes the blank line cut off before a separator; harmless at a separator or the end.
    ClassifyLine(reader);
    i32 answer = EmitMessageRecord(inst);
    if (endReason == END_OF_DATA) break;
    if ((u16)answer == ANSWER_GO_ON) continue;
    if ((u16)answer == ANSWER_END_MAILBOX) break;
    // Stop for now: the reader stands at the next separator line for the host's tell.
    return RESULT_OK;
  }
  OutEmitBreak(&inst->Out, BREAK_END_OF_MAILBOX);
  return RESULT_OK;
}
