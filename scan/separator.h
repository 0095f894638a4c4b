/* The separator-line test: tells a real "From " separator from a body line that merely begins
 * with those five bytes, in the normal and the "from -" style. Used by the scan and extraction. */
#ifndef MBOX_SEPARATOR_H
#define MBOX_SEPARATOR_H

#include "input/lines.h"

/* Tests the line at the reader. LINE_SEPARATOR: a separator, and the reader is back at the
 * line's start whatever rewind says. 0: not a separator. LINE_EOF: the data ended before the test
 * could decide. For results other than LINE_SEPARATOR a nonzero rewind puts the reader back at
 * the line's start; with 0 it stays where the test stopped. Reads DashFromMode only. */
i32 IsSeparatorLine(MboxReader *reader, u16 rewind, const MboxProc *inst);

#endif
