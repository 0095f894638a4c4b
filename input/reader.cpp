/* The buffered reader over the host's I/O object: set-up, creation and release, refill,
 * positioning, and the saved resume position. The byte path is inline in reader.h. */
#include <stdlib.h>
#include <string.h>

#include "input/cpu.h"
#include "input/reader.h"

/* The last offset the 32-bit operations can name. On that path it is also where the data ends
 * for us: a byte at or past it could not be positioned to again. */
static const u64 POS32_END = 0xFFFFFFFFu;
static const u64 POS64_END = 0x7FFFFFFFFFFFFFFFu;

/* Empty after an end of data or a failure. The cursor is never read while Remaining is 0; it
 * points one past the first byte as a refill leaves it. */
static i32 ReaderSetEnded(MboxReader *reader) {
  reader->Valid = 0;
  reader->Remaining = 0;
  reader->Cursor = reader->Buffer + 1;
  ReaderCheck(reader);
  return READER_EOF;
}

void ReaderInit(MboxReader *reader, HostIO *io, u8 *buffer, u32 size) {
  assert(buffer != nullptr && size <= READER_MAX_SIZE);
  reader->Remaining = 0;
  reader->Valid = 0;
  reader->BufferPos = 0;
  reader->Cursor = buffer;
  reader->Io = io;
  reader->Buffer = buffer;
  reader->Size = size;
  reader->Avx2 = CpuHasAvx2();
  ReaderCheck(reader);
}

i32 ReaderFill(MboxReader *reader) {
  HostIO *io = reader->Io;
  bool has64 = IoHas64(io);
  reader->BufferPos = (i64)((u64)reader->BufferPos + reader->Valid);
  u64 start = (u64)reader->BufferPos;

  // Never take in a byte whose offset the current path cannot express: on a 32-bit host a file
  // longer than 4 GiB would otherwise be re-read from its start at every refill, without end.
  u64 end = has64 ? POS64_END : POS32_END;
  if (start >= end) return ReaderSetEnded(reader);
  u32 want = reader->Size;
  if (end - start < want) want = (u32)(end - start);

  // The host's position is not trusted: an end-relative seek or another user may have moved it.
  // A failed tell reads as 0 and costs at most one needless seek.
  if (has64) {
    u64 here = 0;
    IoTell64(io, &here);
    if (here != start && IoSeek64(io, IO_SEEK_START, start) != 0) return ReaderSetEnded(reader);
  } else {
    u32 here = 0;
    IoTell(io, &here);
    if (here != start && IoSeek(io, IO_SEEK_START, (u32)start) != 0) {
      return ReaderSetEnded(reader);
    }
  }

  if (IoRead(io, reader->Buffer, want, &reader->Valid) != 0) return ReaderSetEnded(reader);
  if (reader->Valid == 0) return ReaderSetEnded(reader);
  // A host that claims more than it was asked for must not make us read past the buffer.
  if (reader->Valid > want) reader->Valid = want;
  reader->Remaining = (i32)(reader->Valid - 1);
  reader->Cursor = reader->Buffer + 1;
  ReaderCheck(reader);
  return reader->Buffer[0];
}

/* The target of a step of offset from the reader's position. */
static i64 RelativeTarget(const MboxReader *reader, i64 offset, bool has64) {
  u64 here = ReaderPos(reader);
  if (has64) {
    // Clamped so a huge forward offset cannot wrap the position negative.
    if (offset > 0 && (i64)here > (i64)(POS64_END - (u64)offset)) return (i64)POS64_END;
    return (i64)(here + (u64)offset);
  }
  // The sum is taken in 32 bits, except that a forward offset carrying past 2^32 - 1 stops there
  // instead of wrapping back into the file: a Content-Length that reaches beyond the data must
  // meet the end of the data. Backward steps (extraction's one or two bytes) keep the plain
  // 32-bit sum.
  u64 here32 = here < POS32_END ? here : POS32_END;
  if (offset > 0 && (u64)offset > POS32_END - here32) return (i64)POS32_END;
  return (i64)(u32)(here + (u64)offset);
}

/* The target of offset from the end, which only the host knows: it is asked to seek there and
 * tell where that is. The host has moved once this returns; the in-buffer case or the next
 * refill puts it right. 0, or -1 when the seek or the tell failed. */
static i32 EndTarget(HostIO *io, i64 offset, bool has64, i64 *target) {
  if (has64) {
    u64 position = 0;
    if (IoSeek64(io, IO_SEEK_END, (u64)offset) != 0) return READER_EOF;
    if (IoTell64(io, &position) != 0) return READER_EOF;
    *target = (i64)position;
  } else {
    u32 position = 0;
    if (IoSeek(io, IO_SEEK_END, (u32)offset) != 0) return READER_EOF;
    if (IoTell(io, &position) != 0) return READER_EOF;
    *target = (i64)position;
  }
  return 0;
}

/* Puts the reader at target: inside the buffered range only the cursor moves; elsewhere the
 * buffer is dropped and the host seeks. 0, or -1 when that seek failed. */
static i32 ReaderMoveTo(MboxReader *reader, i64 target, bool has64) {
  if (target >= reader->BufferPos && (u64)target - (u64)reader->BufferPos < (u64)reader->Valid) {
    u32 into = (u32)((u64)target - (u64)reader->BufferPos);
    reader->Remaining = (i32)(reader->Valid - into);
    reader->Cursor = reader->Buffer + into;
    return 0;
  }

  HostIO *io = reader->Io;
  reader->Valid = 0;
  reader->Remaining = 0;
  i32 status =
      has64 ? IoSeek64(io, IO_SEEK_START, (u64)target) : IoSeek(io, IO_SEEK_START, (u32)target);
  // Kept even when the seek failed, so the position reads as the target and the next refill
  // tries that seek again.
  reader->BufferPos = target;
  return status == 0 ? 0 : READER_EOF;
}

i32 ReaderSeek(MboxReader *reader, i64 offset, u16 whence) {
  bool has64 = IoHas64(reader->Io);
  i64 target = 0;
  i32 status = 0;
  if (whence == READER_FROM_HERE) {
    target = RelativeTarget(reader, offset, has64);
  } else if (whence == READER_FROM_END) {
    // A failure here leaves the reader as it was.
    status = EndTarget(reader->Io, offset, has64, &target);
  } else {
    // Absolute, and every unknown whence: on the 32-bit path only the low 32 bits count.
    target = has64 ? offset : (i64)(u32)offset;
  }
  if (status == 0) status = ReaderMoveTo(reader, target, has64);
  ReaderCheck(reader);
  return status;
}

MBOX_EXPORT void VwLocalUp(HostIO *io, MboxReader **out, MboxProc *inst) {
  u8 value[16];
  u32 valueSize = sizeof(value);
  memset(value, 0, sizeof(value));
  u32 size = READER_DEFAULT_SIZE;
  if (UTGetGlobalOption(OPTION_READ_BUFFER_KIB, value, &valueSize) == 0) {
    u32 kib;
    memcpy(&kib, value, sizeof(kib));
    size = kib * 1024u;
  }
  if (size > READER_MAX_SIZE) size = READER_MAX_SIZE;

  // Without an object to read from or a place for the result there is nothing to create;
  // a reader nobody can reach would only leak.
  if (out != nullptr) {
    MboxReader *reader = nullptr;
    if (io != nullptr) reader = static_cast<MboxReader *>(malloc(sizeof(MboxReader)));
    if (reader != nullptr) {
      u8 *buffer = static_cast<u8 *>(malloc(ReaderBufferBytes(size)));
      if (buffer == nullptr) {
        free(reader);
        reader = nullptr;
      } else {
        ReaderInit(reader, io, buffer, size);
      }
    }
    *out = reader;
  }

  // Every binding starts over, also when no reader could be made.
  if (inst != nullptr) {
    for (u32 id = 0; id < RTN_ID_LIMIT; id++) {
      inst->Out.Slots[id] = reinterpret_cast<SoRoutine>(&SODummy);
    }
  }
}

MBOX_EXPORT void VwLocalDown(MboxReader *reader, HostIO **out) {
  // A null reader (one VwLocalUp could not make) gives back a null object.
  HostIO *io = nullptr;
  if (reader != nullptr) {
    io = reader->Io;
    free(reader->Buffer);
    free(reader);
  }
  if (out != nullptr) *out = io;
}

MBOX_EXPORT i32 VwStreamTell(MboxReader *reader, MboxProc *inst) {
  if (reader != nullptr && inst != nullptr) inst->NextPos = ReaderPos(reader);
  return 0;
}
