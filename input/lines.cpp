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
 * They consume exactly the bytes the byte-by-byte loops would, and only ever ask ReaderGetByte
 * for a byte once the buffer is used up, so every refill, and every host call, happens where a
 * byte-by-byte loop would make it. */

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

i32 ReadHeaderLine(MboxReader *reader, u8 *buffer, u32 size, u32 *count) {
  const u64 start = ReaderPos(reader);
  u64 n = 0;
  i32 result = READ_LINE_WHOLE;
  FirstEquals eq = {0, NOT_FOUND};

  for (;;) {
    // One physical line. Once the data has ended nothing more is read: a failed read would
    // otherwise be retried and could hand out bytes after the reported end.
    i32 c;
    for (;;) {
      // The buffered text of the line in one step, stored as far as it fits.
      if (reader->Remaining > 0) {
        u32 left = (u32)reader->Remaining;
        const u8 *from = reader->Cursor;
        u32 k = FindLineEnd(from, left);
        if (k != 0) {
          if (n < size) {
            u64 room = size - n;
            memcpy(buffer + n, from, (size_t)(k < room ? k : room));
          }
          if (n + k > size) result = READ_LINE_TOO_LONG;
          n += k;
          reader->Cursor += k;
          reader->Remaining -= (i32)k;
        }
      }
      c = ReaderGetByte(reader);
      if (c < 0 || c == '\n') break;
      if (c == '\r') {
        // A CR at the very end still completes the line; only the data is over.
        if (LookPastCr(reader) < 0) c = -2;
        break;
      }
      if (n < size) {
        buffer[n] = (u8)c;
      } else {
        result = READ_LINE_TOO_LONG;
      }
      n++;
    }
    if (c == -1) {
      result = READ_LINE_DATA_ENDED;
      break;
    }
    if (n == 0 || c == -2) break;

    c = ReaderGetByte(reader);
    if (c < 0) break;
    if (!IsBlank(c)) {
      ReaderUngetByte(reader);
      break;
    }

    // A continuation line. The join test sees the text with its trailing blanks.
    u64 stored = n < size ? n : size;
    bool joins = FoldJoins(buffer, stored, &eq);
    do {
      c = ReaderGetByte(reader);
    } while (IsBlank(c));

    if (n <= size) {
      while (n > 0 && (buffer[n - 1] == ' ' || buffer[n - 1] == '\t')) n--;
      if (eq.Scanned > n) eq.Scanned = n;
      if (!joins) {
        if (n < size) {
          buffer[n] = ' ';
        } else {
          result = READ_LINE_TOO_LONG;
        }
        n++;
      }
    } else {
      // Past the buffer the blanks were never stored, so they stay counted.
      result = READ_LINE_TOO_LONG;
      if (!joins) n++;
    }

    if (c < 0) {
      result = READ_LINE_DATA_ENDED;
      break;
    }
    ReaderUngetByte(reader);
  }

  // The caller grows its buffer and reads the same line again from its start.
  if (result == READ_LINE_TOO_LONG) ReaderSeek(reader, (i64)start, READER_FROM_START);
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

i32 PrefixEqualNoCase(const u8 *text, const char *pattern) {
  for (;; text++, pattern++) {
    u8 a = *text;
    u8 b = (u8)*pattern;
    if (a == 0 || b == 0) return 1;
    if (a >= 'A' && a <= 'Z') a += 0x20;
    if (b >= 'A' && b <= 'Z') b += 0x20;
    if (a != b) return 0;
  }
}
