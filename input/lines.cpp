/* Line-level reading on the buffered reader: raw lines, unfolded header lines, skipping, and
 * classification by a line's first bytes. */
#include <string.h>

#include "input/lines.h"

#include "input/line_search.h"

/* Counts run in 64 bits and are reported in 32: a line too long for any buffer the host can
 * give reports the largest count, which no buffer of a u32 size satisfies. */
static inline u32 ReportedCount(u64 count) {
  return count < READ_LINE_COUNT_SATURATED ? (u32)count : (u32)READ_LINE_COUNT_SATURATED;
}

static inline bool IsBlank(i32 c) { return c == ' ' || c == '\t'; }

/* Looks past a CR: an LF belongs to the terminator and is consumed, any other byte is the next
 * line's and goes back. Returns the byte seen (LF, another byte) or -1 when the data ended. */
static inline i32 LookPastCr(MboxReader *reader) {
  i32 c = ReaderGetByte(reader);
  if (c >= 0 && c != '\n') ReaderUngetByte(reader);
  return c;
}

/* ---- Searching the buffered bytes ----
 * The line operations below work on the bytes the reader already holds: they find the line end
 * with a word-at-a-time search and move the cursor past everything they consume in one step.
 * What a line operation consumes, and where the reader refills, is fixed by the line rules read
 * one byte at a time through ReaderGetByte: they ask ReaderGetByte for a byte only once the
 * buffer is used up, so the host sees every refill, and every call, at the byte where those rules
 * put it. */

/* Consumes the buffered bytes up to the first CR or LF, leaving that byte unread, or all of them
 * when none is buffered (the next ReaderGetByte then refills). Returns true when a line end is
 * the next byte. */
static inline bool SkipBufferedText(MboxReader *reader) {
  if (reader->Remaining <= 0) return false;
  u32 left = (u32)reader->Remaining;
  u32 k = FindLineEnd(reader->Cursor, left);
  reader->Cursor += k;
  reader->Remaining -= (i32)k;
  return k < left;
}

i32 ReadRawLine(MboxReader *reader, u8 *buffer, u32 size, u32 *count) {
  u64 n = 0;
  i32 c;
  for (;;) {
    c = ReaderGetByte(reader);
    if (c < 0) {
      *count = ReportedCount(n);
      return READ_LINE_DATA_ENDED;
    }
    if (c == '\n' || c == '\r') break;
    if (n < size) buffer[n] = (u8)c;
    n++;
  }

  i32 result = READ_LINE_WHOLE;
  if (n < size) buffer[n] = (u8)c;
  n++;
  if (c == '\r') {
    i32 next = LookPastCr(reader);
    if (next == '\n') {
      if (n < size) buffer[n] = '\n';
      n++;
    } else if (next < 0) {
      result = READ_LINE_DATA_ENDED;
    }
  }

  if (n < size) {
    buffer[n] = 0;
    *count = (u32)n;
    return result;
  }
  // Room for the line, its terminator and the NUL.
  *count = ReportedCount(n + 1);
  return READ_LINE_TOO_LONG;
}

/* The first "=" among the stored bytes, found lazily: the bytes below a fold never change
 * except where trailing blanks were dropped and overwritten, so each byte is searched once. */
struct FirstEquals {
  u64 Scanned; /* leading stored bytes known to hold no "=" */
  u64 At;      /* its index, or NOT_FOUND */
};
static const u64 NOT_FOUND = ~(u64)0;

/* Whether a fold joins without a blank: the text so far (as far as it is stored) opens an
 * encoded word, "=?", and ends one, "?=", so two encoded words split by a fold stay one run. */
static bool FoldJoins(const u8 *buffer, u64 stored, FirstEquals *eq) {
  if (stored <= 4) return false;
  if (eq->At == NOT_FOUND && eq->Scanned < stored) {
    const void *hit = memchr(buffer + eq->Scanned, '=', (size_t)(stored - eq->Scanned));
    if (hit != nullptr) {
      eq->At = (u64)(static_cast<const u8 *>(hit) - buffer);
    } else {
      eq->Scanned = stored;
    }
  }
  if (eq->At == NOT_FOUND || eq->At + 1 >= stored || buffer[eq->At + 1] != '?') return false;
  return buffer[stored - 2] == '?' && buffer[stored - 1] == '=';
}

/* How one physical line of a header line ended. */
enum PhysicalLineEnd {
  ENDED_AT_TERMINATOR, /* LF, CR LF, or a CR with more data after it */
  ENDED_AT_FINAL_CR,   /* a CR that is the data's last byte: the line is whole, the data over */
  ENDED_AT_DATA_END,   /* the data ended before a terminator */
};

/* Consumes the buffered bytes up to the first CR or LF, or all of them, as SkipBufferedText
 * does, storing them after the n bytes read so far as far as the size bytes of buffer hold them
 * and counting all of them in n. */
static inline void StoreBufferedText(MboxReader *reader, u8 *buffer, u32 size, u64 *n) {
  if (reader->Remaining <= 0) return;
  const u8 *from = reader->Cursor;
  u32 k = FindLineEnd(from, (u32)reader->Remaining);
  if (*n < size) {
    u64 room = size - *n;
    memcpy(buffer + *n, from, (size_t)(k < room ? k : room));
  }
  *n += k;
  reader->Cursor += k;
  reader->Remaining -= (i32)k;
}

/* Reads one physical line after the n bytes of the logical line read so far, storing what fits
 * in the size bytes of buffer and counting all of it in n, and consumes its terminator. */
static PhysicalLineEnd ReadPhysicalLine(MboxReader *reader, u8 *buffer, u32 size, u64 *n) {
  for (;;) {
    StoreBufferedText(reader, buffer, size, n);
    i32 c = ReaderGetByte(reader);
    if (c < 0) return ENDED_AT_DATA_END;
    if (c == '\n') return ENDED_AT_TERMINATOR;
    if (c == '\r') return LookPastCr(reader) < 0 ? ENDED_AT_FINAL_CR : ENDED_AT_TERMINATOR;
    if (*n < size) buffer[*n] = (u8)c;
    (*n)++;
  }
}

/* Whether the next line begins with a blank and so continues the header line; that blank is
 * consumed then, and any other byte put back. */
static bool IsFoldNext(MboxReader *reader) {
  i32 c = ReaderGetByte(reader);
  if (IsBlank(c)) return true;
  if (c >= 0) ReaderUngetByte(reader);
  return false;
}

/* Joins a continuation line, whose first blank is consumed, to the n bytes read so far: consumes
 * the rest of its leading blanks, drops the stored text's trailing blanks, and puts one blank in
 * their place unless the fold joins two encoded words. False when the data ended among the
 * blanks; otherwise the reader stands at the continuation's text. */
static bool JoinFold(MboxReader *reader, u8 *buffer, u32 size, u64 *n, FirstEquals *eq) {
  // The join test sees the text with its trailing blanks.
  bool joins = FoldJoins(buffer, *n < size ? *n : size, eq);
  i32 c;
  do {
    c = ReaderGetByte(reader);
  } while (IsBlank(c));

  // Past the buffer the blanks were never stored, so they stay counted.
  if (*n <= size) {
    while (*n > 0 && IsBlank(buffer[*n - 1])) (*n)--;
    if (eq->Scanned > *n) eq->Scanned = *n;
  }
  if (!joins) {
    if (*n < size) buffer[*n] = ' ';
    (*n)++;
  }

  if (c < 0) return false;
  ReaderUngetByte(reader);
  return true;
}

i32 ReadHeaderLine(MboxReader *reader, u8 *buffer, u32 size, u32 *count) {
  const u64 start = ReaderPos(reader);
  u64 n = 0;
  bool dataEnded = false;
  FirstEquals eq = {0, NOT_FOUND};

  // Physical lines until one is not followed by a fold. Once the data has ended nothing more is
  // read: a failed read would otherwise be retried and could hand out bytes after the reported
  // end. An empty line has no continuation.
  for (;;) {
    PhysicalLineEnd end = ReadPhysicalLine(reader, buffer, size, &n);
    if (end == ENDED_AT_DATA_END) {
      dataEnded = true;
      break;
    }
    if (n == 0 || end == ENDED_AT_FINAL_CR || !IsFoldNext(reader)) break;
    if (!JoinFold(reader, buffer, size, &n, &eq)) {
      dataEnded = true;
      break;
    }
  }

  // Trailing blanks are dropped only while n <= size, so once n passes size it stays past it:
  // n > size says that some of the line was not stored. An end of data inside the line outranks
  // that.
  i32 result = READ_LINE_WHOLE;
  if (dataEnded) {
    result = READ_LINE_DATA_ENDED;
  } else if (n > size) {
    // The caller grows its buffer and reads the same line again from its start.
    result = READ_LINE_TOO_LONG;
    ReaderSeek(reader, (i64)start, READER_FROM_START);
  }
  *count = ReportedCount(n);
  return result;
}

/* Whether a line whose first byte is first could begin with one of the keywords: only the
 * keywords' first letters, in either case, and a NUL (which ends the text at once, and an empty
 * text matches every keyword). */
static inline bool MayBeKeyword(u8 first) { return KeywordSecondBytes.Byte[first] != 1; }

/* The rest of a line that matched no keyword: through its terminator. */
static i32 ConsumeOtherLine(MboxReader *reader) {
  for (;;) {
    SkipBufferedText(reader);
    i32 c = ReaderGetByte(reader);
    if (c < 0) return LINE_EOF;
    if (c == '\n') return LINE_OTHER;
    if (c == '\r') return LookPastCr(reader) < 0 ? LINE_EOF : LINE_OTHER;
  }
}

i32 ClassifyLine(MboxReader *reader) {
  const u64 start = ReaderPos(reader);
  i32 code;

  // With the first 15 bytes buffered no refill can come before the decision, so it can be made
  // on the buffer in place; the seek back to the line start stays, for its host query.
  if (reader->Remaining >= CLASSIFY_BYTES) {
    const u8 *p = reader->Cursor;
    if (p[0] == '\r' || p[0] == '\n') {
      reader->Cursor++;
      reader->Remaining--;
      return LINE_EMPTY;
    }
    code = MayBeKeyword(p[0]) ? BufferedKeyword(p) : LINE_OTHER;
  } else {
    u8 text[CLASSIFY_BYTES + 1];
    u32 n = 0;
    while (n < CLASSIFY_BYTES) {
      i32 c = ReaderGetByte(reader);
      if (c < 0) return LINE_EOF;
      if (c == '\r' || c == '\n') {
        // An empty line gives up its first terminator byte only, so CR LF is two empty lines.
        if (n == 0) return LINE_EMPTY;
        ReaderUngetByte(reader);
        break;
      }
      text[n++] = (u8)c;
    }
    text[n] = 0;
    code = KeywordCode(text);
  }

  if (code == LINE_OTHER) return ConsumeOtherLine(reader);
  ReaderSeek(reader, (i64)start, READER_FROM_START);
  return code;
}

i32 SkipLine(MboxReader *reader) {
  for (;;) {
    SkipBufferedText(reader);
    i32 c = ReaderGetByte(reader);
    if (c < 0) return LINE_EOF;
    if (c == '\n') return 0;
    if (c == '\r') {
      LookPastCr(reader);
      return 0;
    }
  }
}
