/* Emission of one encoded word's decoded bytes under its character set: UTF-8 decoded to code
 * points, ISO-2022-JP split into runs with JIS X 0208 converted to Shift_JIS, anything else
 * declared and emitted byte by byte with lead bytes joined. Called by the header decoder. */
#ifndef MBOX_CHARSET_EMIT_H
#define MBOX_CHARSET_EMIT_H

#include "filter/mbox_filter.h"

/* Emits length decoded bytes under code. UTF-8: SOSetCharset(CHARSET_DEFAULT) then one
 * SOEmitChar per character. ISO-2022-JP: SOEmitCharRun calls only; nothing at all when the unit
 * array cannot be had. Any other code: SOSetCharset(code) then one SOEmitChar per character. */
void EmitDecodedText(const u8 *decoded, u16 length, u32 code, MboxProc *inst);

#endif
