/* The buffered reader over the host's I/O object: one byte at a time with one put-back, the
 * absolute position, and positioning by 64-bit offsets when the host offers them and by 32-bit
 * ones otherwise. The byte path is inline here; refill and positioning live in reader.cpp.
 * Used by the line readers, the section start, the scan and extraction. */
#ifndef MBOX_READER_H
#define MBOX_READER_H

#include <assert.h>

#include "filter/mbox_filter.h"

/* One per document, in heap memory, from VwLocalUp to VwLocalDown.
 * Invariants between operations: 0 <= Remaining <= Valid <= Size; while Remaining > 0 Cursor
 * addresses Buffer[Valid - Remaining], and it never leaves the ReaderBufferBytes(Size) bytes of
 * the buffer or the place one past them; the next byte's absolute offset is
 * BufferPos + (Valid - Remaining). ReaderCheck asserts them in debug builds. */
struct MboxReader {
  i32 Remaining; /* bytes in the buffer not yet delivered */
  u32 Valid;     /* bytes the last refill placed in the buffer */
  i64 BufferPos; /* absolute offset of Buffer[0] */
  u8 *Cursor;    /* next byte to deliver */
  HostIO *Io;    /* the host's object, given back by VwLocalDown */
  u8 *Buffer;
  u32 Size;
  u8 Avx2; /* the CPU and the OS run 256-bit vector code: the bulk line pass may use it */
};

/* End of data and read failure alike; callers compare the low 16 bits with 0xFFFF. */
enum { READER_EOF = -1 };

enum { READER_DEFAULT_SIZE = 2048 };
/* Remaining is signed, so a buffer may not hold more bytes than it can count. */
enum : u32 { READER_MAX_SIZE = 0x7FFFFFFFu };
enum { READER_FROM_START = 0, READER_FROM_HERE = 1, READER_FROM_END = 2 };

/* The bytes the buffer of a reader of size bytes must hold: at least one, so that the cursor one
 * past the buffer's start, where a refill that found nothing leaves it, stays in bounds. */
static inline u32 ReaderBufferBytes(u32 size) { return size != 0 ? size : 1; }

/* The invariants stated at MboxReader, asserted at the exits of the operations that change the
 * counts (set-up, refill, positioning, the bulk line pass) in builds without NDEBUG; nothing in
 * release builds. */
static inline void ReaderCheck(const MboxReader *reader) {
#ifndef NDEBUG
  assert(reader->Remaining >= 0);
  assert((u32)reader->Remaining <= reader->Valid);
  assert(reader->Valid <= reader->Size);
  assert(reader->Cursor >= reader->Buffer &&
         reader->Cursor <= reader->Buffer + ReaderBufferBytes(reader->Size));
  assert(reader->Remaining == 0 ||
         reader->Cursor == reader->Buffer + (reader->Valid - (u32)reader->Remaining));
#else
  (void)reader;
#endif
}

/* Makes reader a reader over io that stands at offset 0 with nothing buffered and refills up to
 * size bytes at a time. buffer holds ReaderBufferBytes(size) bytes and outlives the reader; size
 * is at most READER_MAX_SIZE. Asks the CPU whether the bulk line pass may use AVX2 and keeps the
 * answer in the reader. Makes no host call; io and buffer stay the caller's. Every reader, the
 * filter's own and those of tests, fuzzers and benchmarks, is made by this. */
void ReaderInit(MboxReader *reader, HostIO *io, u8 *buffer, u32 size);

/* Refills an exhausted buffer and returns its first byte, or -1 at the end of the data or on any
 * host failure (the buffer is then empty and BufferPos is where it would have started). Only
 * ReaderGetByte calls it. Without 64-bit positioning the data ends at offset 2^32 - 1 whatever
 * the host holds beyond it, since no byte past it could be positioned to again. */
i32 ReaderFill(MboxReader *reader);

/* The next byte 0..255, or -1. The path of every input byte: decrement, test, load. */
static inline i32 ReaderGetByte(MboxReader *reader) {
  if (--reader->Remaining < 0) return ReaderFill(reader);
  return *reader->Cursor++;
}

/* Puts back the byte just delivered; after -1 (empty buffer) it changes nothing. Callers call it
 * at most once in a row. */
static inline void ReaderUngetByte(MboxReader *reader) {
  if ((u32)reader->Remaining < reader->Valid) {
    reader->Remaining++;
    reader->Cursor--;
  }
}

/* Absolute offset of the next byte. The difference is taken as u32 to match the host's habit. */
static inline u64 ReaderPos(const MboxReader *reader) {
  return (u64)(reader->BufferPos + (i64)(u32)(reader->Valid - (u32)reader->Remaining));
}

/* Positions the reader. whence: 0 from the start, 1 from ReaderPos, 2 from the end; any other
 * value counts as 0. A target inside the buffered range only moves the cursor. Without 64-bit
 * positioning targets are taken in 32 bits, except that a forward relative offset carrying past
 * 2^32 - 1 stops there (the end of the data); with it, past 2^63 - 1. Returns 0, or -1 when a
 * host seek or tell failed (see reader.cpp for what the reader holds then). */
i32 ReaderSeek(MboxReader *reader, i64 offset, u16 whence);

#endif
