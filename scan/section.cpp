/* Section start and close: the per-file state, the section and its four columns, the text
 * buffers and the message index, and the probe of the first line for the "from -" style. */
#include "scan/section.h"

#include <string.h>

#include "input/reader.h"

/* The first line of a "from -" mailbox begins with these six bytes, any case. */
static const char DASH_FROM_PREFIX[] = "from -";
enum { DASH_FROM_PREFIX_LENGTH = 6, DASH_FROM_DATE_BYTES = 24 };

static u8 FoldAscii(u8 c) { return (c >= 'A' && c <= 'Z') ? (u8)(c + 0x20) : c; }

/* 1 when the mailbox writes "From - date" separators: the first line starts "from -" and the 24
 * bytes after it, or the rest of the line if shorter, hold a ':' from the time of day. A first
 * line cut off by the end of the data before either is no evidence. The reader is moved; the
 * caller puts it back. */
static u16 ProbeDashFrom(MboxReader *reader) {
  for (u32 i = 0; i < DASH_FROM_PREFIX_LENGTH; i++) {
    i32 c = ReaderGetByte(reader);
    // The bytes compare as a whole C string, so a NUL or a short file never matches.
    if (c <= 0 || FoldAscii((u8)c) != (u8)DASH_FROM_PREFIX[i]) return 0;
  }

  bool colon = false;
  bool nulSeen = false;
  bool ended = false;  // at a line end or at the limit, not at the end of the data
  u32 kept = 0;
  for (;;) {
    i32 c = ReaderGetByte(reader);
    if (c < 0) break;
    if (c == '\r' || c == '\n') {
      ended = true;
      break;
    }
    // The kept bytes are searched as a C string: a NUL hides what follows it.
    if (c == 0) nulSeen = true;
    if (c == ':' && !nulSeen) colon = true;
    if (++kept == DASH_FROM_DATE_BYTES) {
      ended = true;
      break;
    }
  }
  return (colon && ended) ? 1 : 0;
}

i32 VwStreamOpen(MboxReader *reader, u64 unused1, u64 unused2, u64 unused3, MboxProc *inst) {
  (void)unused1;
  (void)unused2;
  (void)unused3;
  if (inst == nullptr) return RESULT_OK;
  memset(inst, 0, MBOX_PER_FILE_BYTES);
  if (reader == nullptr) return RESULT_OK;
  // The seek results are not examined: after a failed seek to the end the reader's position,
  // whatever it is, stands for the size.
  ReaderSeek(reader, 0, READER_FROM_END);
  inst->FileSize = ReaderPos(reader);
  ReaderSeek(reader, 0, READER_FROM_START);
  return RESULT_OK;
}

/* Gives the index back, if there is one, and clears its record. */
static void FreeIndex(MboxProc *inst) {
  if (inst->IndexHandle != 0) {
    SYSNativeUnlock(inst->IndexHandle);
    SYSNativeFree(inst->IndexHandle);
  }
  inst->IndexHandle = 0;
  inst->Index = nullptr;
  inst->IndexCapacity = 0;
}

static void DeclareSection(const SoTable *out) {
  OutSetSectionKind(out, SECTION_KIND, 0, 0);
  OutSetSectionName(out, SECTION_NAME);
  OutBeginFieldDefs(out);
  // Subject, sender and date columns, then the unlabelled fourth one; the values are the host's.
  OutDefineField(out, COLUMN_TEXT_KIND, COLUMN_LABEL_SUBJECT, COLUMN_WIDTH);
  OutDefineFieldFormat(out, 0, COLUMN_FIRST_FLAGS, COLUMN_TEXT_FORMAT);
  OutDefineFieldOption(out, COLUMN_OPTION, 2, 0, 0);
  OutDefineField(out, COLUMN_TEXT_KIND, COLUMN_LABEL_SENDER, COLUMN_WIDTH);
  OutDefineFieldFormat(out, 0, 0, COLUMN_TEXT_FORMAT);
  OutDefineFieldOption(out, COLUMN_OPTION, 2, 0, 0);
  OutDefineField(out, COLUMN_TEXT_KIND, COLUMN_LABEL_DATE, COLUMN_WIDTH);
  OutDefineFieldFormat(out, 0, 0, COLUMN_TEXT_FORMAT);
  OutDefineFieldOption(out, COLUMN_OPTION, 2, 0, 0);
  OutDefineField(out, 0, 0, COLUMN_WIDTH);
  OutDefineFieldFormat(out, 0, 0, COLUMN_LAST_FORMAT);
  OutDefineFieldOption(out, COLUMN_OPTION, 2, 0, 0);
  OutEndFieldDefs(out);
  OutSetCharset(out, CHARSET_DEFAULT);
}

i32 VwStreamSection(MboxReader *reader, MboxProc *inst) {
  if (inst == nullptr || reader == nullptr) return RESULT_SECTION_FAILED;
  DeclareSection(&inst->Out);

  if (!AllocateMBOXBuffer(&inst->DateBuf, TEXT_BUFFER_FIRST_SIZE, inst))
    return RESULT_SECTION_FAILED;
  if (!AllocateMBOXBuffer(&inst->SenderBuf, TEXT_BUFFER_FIRST_SIZE, inst))
    return RESULT_SECTION_FAILED;
  if (!AllocateMBOXBuffer(&inst->SubjectBuf, TEXT_BUFFER_FIRST_SIZE, inst))
    return RESULT_SECTION_FAILED;
  if (!AllocateMBOXBuffer(&inst->LineBuf, TEXT_BUFFER_FIRST_SIZE, inst))
    return RESULT_SECTION_FAILED;

  // A host that starts the section twice without a close would otherwise lose the first index.
  FreeIndex(inst);
  const u32 indexBytes = INDEX_FIRST_ENTRIES * (u32)sizeof(MessageIndexEntry);
  u64 handle = SYSNativeAlloc(indexBytes);
  void *data = handle != 0 ? SYSNativeLock(handle) : nullptr;
  if (data == nullptr) {
    FreeMBOXBuffer(&inst->LineBuf, inst);
    if (handle != 0) SYSNativeFree(handle);
    return RESULT_SECTION_FAILED;
  }
  // Zeroed so that an entry whose end the scan never wrote reads as an empty message.
  memset(data, 0, indexBytes);
  inst->IndexHandle = handle;
  inst->Index = (MessageIndexEntry *)data;
  inst->IndexCapacity = INDEX_FIRST_ENTRIES;

  u64 probeStart = ReaderPos(reader);
  inst->DashFromMode = ProbeDashFrom(reader);
  ReaderSeek(reader, (i64)probeStart, READER_FROM_START);
  return RESULT_OK;
}

void VwStreamClose(MboxReader *reader, MboxProc *inst) {
  (void)reader;
  if (inst == nullptr) return;
  FreeMBOXBuffer(&inst->DateBuf, inst);
  FreeMBOXBuffer(&inst->SenderBuf, inst);
  FreeMBOXBuffer(&inst->SubjectBuf, inst);
  FreeMBOXBuffer(&inst->LineBuf, inst);
  FreeIndex(inst);
}
