/* Emission of one encoded word's decoded bytes under its character set: UTF-8 decoded to code
 * points, ISO-2022-JP split into runs with JIS X 0208 converted to Shift_JIS, anything else
 * declared and emitted byte by byte with lead bytes joined. Called by the header decoder. */
#ifndef MBOX_CHARSET_EMIT_H
#define MBOX_CHARSET_EMIT_H

#include "filter/mbox_filter.h"

/* Host character-set codes the filter names. Their meaning is the host's. */
enum : u32 {
  CHARSET_SINGLE_BYTE = 0x00000100, /* flag: the set has no lead bytes */
  CHARSET_DEFAULT = 0x14B00000,
  CHARSET_UTF8 = 0x000B000B, /* chooses UTF-8 decoding; never handed to the host */
  CHARSET_UTF7 = 0x000B000C,
  CHARSET_ISO2022JP = 0x000B000D, /* chooses ISO-2022-JP runs; never handed to the host */
  CHARSET_ASCII = 0x10000100,
  CHARSET_JIS_ROMAN = 0x000A0102,
  CHARSET_SHIFT_JIS = 0x13A40000,
  CHARSET_GB2312 = 0x13A80000,
  CHARSET_KOREAN = 0x13B50000,
  CHARSET_BIG5 = 0x13B60000,
};

/* Emits length decoded bytes under code. UTF-8: SOSetCharset(CHARSET_DEFAULT) then one
 * SOEmitChar per character. ISO-2022-JP: SOEmitCharRun calls only; nothing at all when the unit
 * array cannot be had. Any other code: SOSetCharset(code) then one SOEmitChar per character. */
void EmitDecodedText(const u8 *decoded, u16 length, u32 code, MboxProc *inst);

#endif
