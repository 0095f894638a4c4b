/* Decoding of one header field's text: plain bytes go out one by one, RFC 2047 encoded words are
 * decoded (Q or base64) and handed to the charset emission. Called by the record output. */
#ifndef MBOX_ENCODED_WORD_H
#define MBOX_ENCODED_WORD_H

#include "filter/mbox_filter.h"

/* Emits the field's length bytes at text (may be null; nothing at or beyond text + length is
 * read). Stops early, silently, only when an encoded word's scratch copy cannot be obtained. A
 * word whose encoded text exceeds 65535 bytes is not decoded: its bytes go out as plain text. */
void EmitHeaderText(const u8 *text, u32 length, MboxProc *inst);

#endif
