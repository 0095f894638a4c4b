/* The bulk pass over plain lines: the scan's way past runs of lines that ClassifyLine would only
 * consume, working on the reader's buffered bytes with vector masks. Built on the reader and the
 * line classification; called by the scan's header and body loops. */
#ifndef MBOX_PLAIN_LINES_H
#define MBOX_PLAIN_LINES_H

#include "input/reader.h"

/* What SkipPlainLines consumed. */
struct PlainLineRun {
  bool Consumed;   /* at least one line */
  bool EndedEmpty; /* the last line consumed was an empty line */
  bool HadEmpty;   /* one of them was; LastEmpty is the offset of the last such */
  u64 LastEmpty;
};

/* Consumes the run of lines at the reader that ClassifyLine would report as LINE_OTHER, and with
 * empties also those it would report as LINE_EMPTY (one CR or LF byte each), exactly as that many
 * ClassifyLine calls would consume them. It works on the buffered bytes alone and makes no host
 * call: it stops before the first line that may classify otherwise, that is not wholly buffered,
 * or whose CR terminator needs a look past the buffer's end, leaving that line to ClassifyLine.
 * The scan calls it before ClassifyLine so that plain lines cost no call each. Uses AVX2 when
 * the reader's Avx2 says so, SSE2 otherwise; the result is the same. */
void SkipPlainLines(MboxReader *reader, bool empties, PlainLineRun *run);

#endif
