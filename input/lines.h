/* Line-level reading on the buffered reader: raw lines for extraction, unfolded header lines
 * for the scan, skipping, and the classification of a line by its first bytes. Line ends are
 * LF, CR LF or a lone CR (the byte after it stays unread) everywhere. Nothing here allocates:
 * the line readers write into the caller's buffer and report the size they would need. The bulk
 * pass over plain lines is in plain_lines.h. */
#ifndef MBOX_LINES_H
#define MBOX_LINES_H

#include "input/reader.h"

/* Line codes from ClassifyLine; callers compare the low 16 bits. */
enum {
  LINE_EOF = -1,
  LINE_OTHER = 0,
  LINE_EMPTY = 2,
  LINE_SUBJECT = 0x7003,
  LINE_SEPARATOR = 0x7004,
  LINE_CONTENT_LENGTH = 0x7005,
  LINE_FROM = 0x7006,
  LINE_DATE = 0x7007,
};

/* Results of the two line readers, ReadRawLine and ReadHeaderLine: the line was stored whole, it
 * did not fit, or the data ended inside it. */
enum { READ_LINE_WHOLE = 0, READ_LINE_TOO_LONG = 1, READ_LINE_DATA_ENDED = -1 };

/* The largest count a line reader reports. The readers count in 64 bits, so a line whose length
 * does not fit in 32 bits reports this instead of a wrapped count. With result 1 it says that the
 * line needs at least this many bytes: a second reading with a buffer of this size gives 1 again
 * unless the line needs exactly this, so a caller that grows and reads once more ends in its own
 * failure path, never with a small wrapped size. With result -1 it is the length of a cut-off
 * line at least that long, of which callers use at most their buffer size. */
enum : u32 { READ_LINE_COUNT_SATURATED = 0xFFFFFFFFu };

/* True when the low 16 bits of a result say "end of data". */
static inline bool IsLineEof(i32 code) { return (u16)code == 0xFFFF; }

/* Copies one line, terminator included, into buffer. 0: whole line stored, a NUL after it, count
 * its length with terminator. 1: it does not fit; count is the size it needs (line, terminator
 * and NUL), the first size bytes are stored, and the reader stands after the line. -1: the data
 * ended, before a terminator (count is the partial length, which may exceed size, no NUL) or right
 * after a CR (stored as for 0). count is always written; see READ_LINE_COUNT_SATURATED for lines
 * longer than 32 bits can count. */
i32 ReadRawLine(MboxReader *reader, u8 *buffer, u32 size, u32 *count);

/* Reads one logical header line, joining continuation lines (those that begin with TAB or
 * SPACE), storing neither terminators nor a NUL. 0: stored whole in count bytes, the reader at the
 * next line. 1: does not fit; count is the size needed and the reader is back at the line's
 * start. -1: the data ended inside the line; count is the full length read (it exceeds size when
 * it did not fit) and the reader is not moved back. Once the data has ended nothing more is read.
 * count is always written; see READ_LINE_COUNT_SATURATED for lines longer than 32 bits can count.
 */
i32 ReadHeaderLine(MboxReader *reader, u8 *buffer, u32 size, u32 *count);

/* Classifies the line at the reader by up to 15 of its first bytes: a header the filter cares
 * about or a separator candidate (reader back at the line's start), LINE_EMPTY (one CR or LF
 * consumed), LINE_OTHER (line consumed) or LINE_EOF. */
i32 ClassifyLine(MboxReader *reader);

/* Consumes through the end of the line: 0, or LINE_EOF when the data ends first. */
i32 SkipLine(MboxReader *reader);

/* 1 when one of the NUL-terminated strings is, ignoring ASCII case, a prefix of the other (so an
 * empty string matches anything); 0 otherwise. Only A-Z fold. Inline, since classification and
 * the bulk pass try every keyword with it. */
static inline i32 PrefixEqualNoCase(const u8 *text, const char *pattern) {
  for (;; text++, pattern++) {
    u8 a = *text;
    u8 b = (u8)*pattern;
    if (a == 0 || b == 0) return 1;
    if (a >= 'A' && a <= 'Z') a += 0x20;
    if (b >= 'A' && b <= 'Z') b += 0x20;
    if (a != b) return 0;
  }
}

#endif
