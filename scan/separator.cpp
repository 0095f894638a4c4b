/* The separator-line test. A real separator reads "From sender date": the sender word looks like
 * an address (one '@', or a dash as in daemon names) in the normal style, or begins with a dash
 * in the "From - date" style, and the date's time of day puts a ':' after it. */
#include "scan/separator.h"

#include <assert.h>

enum { SEPARATOR_PROBE_BYTES = 5 };

/* The line ended at a CR: an LF after it belongs to the same terminator, any other byte begins
 * the next line and is left for it. */
static i32 EndAtCr(MboxReader *reader) {
  i32 c = ReaderGetByte(reader);
  if (c != '\n' && c >= 0) ReaderUngetByte(reader);
  return 0;
}

/* Decides the line once "From " has been read: LINE_SEPARATOR with the reader anywhere, 0 with
 * the reader after the line (or where a rejected word stopped it), or LINE_EOF. */
static i32 TestEnvelope(MboxReader *reader, u16 dashMode) {
  bool atSeen = false;
  bool dashSeen = false;
  i32 prev = ' ';
  i32 c;
  for (;;) {
    c = ReaderGetByte(reader);
    if (c == ' ' || c == '\n' || c == '\r' || c < 0) break;
    if (c == '@' && !dashMode) {
      // Two at-signs make no address.
      if (atSeen) return SkipLine(reader);
      atSeen = true;
    } else if (c == '-' && !atSeen) {
      if (prev == ' ')
        dashSeen = true;
      else
        dashSeen = !dashMode;  // "From -" senders carry their dash in front only
    }
    prev = c;
  }

  if ((atSeen || dashSeen) && c == ' ') {
    for (;;) {
      c = ReaderGetByte(reader);
      if (c == ':') return LINE_SEPARATOR;
      if (c == '\n') return 0;
      if (c == '\r') return EndAtCr(reader);
      if (c < 0) return LINE_EOF;
    }
  }
  if (c == '\n') return 0;
  if (c == '\r') return EndAtCr(reader);
  if (c == ' ') return SkipLine(reader);
  return LINE_EOF;
}

i32 IsSeparatorLine(MboxReader *reader, u16 rewind, const MboxProc *inst) {
  assert(reader != nullptr && inst != nullptr);
  u64 start = ReaderPos(reader);
  u8 probe[SEPARATOR_PROBE_BYTES + 1];
  i32 result;
  u32 got = 0;
  for (; got < SEPARATOR_PROBE_BYTES; got++) {
    i32 c = ReaderGetByte(reader);
    if (c < 0) break;
    probe[got] = (u8)c;
  }
  if (got < SEPARATOR_PROBE_BYTES) {
    result = LINE_EOF;
  } else {
    probe[SEPARATOR_PROBE_BYTES] = 0;
    // As a C string: a NUL among the five bytes shortens the comparison.
    if (!PrefixEqualNoCase(probe, "From "))
      result = 0;
    else
      result = TestEnvelope(reader, inst->DashFromMode);
  }
  // A separator is read again as the next message's first line, so it always rewinds.
  if (result == LINE_SEPARATOR || rewind != 0) ReaderSeek(reader, (i64)start, READER_FROM_START);
  return result;
}
