/* Emission of one encoded word's decoded bytes: UTF-8 decoded to code points, ISO-2022-JP cut
 * into runs at its escapes with JIS X 0208 turned into Shift_JIS, and every other set declared
 * to the host and emitted byte by byte with its lead bytes joined. */
#include "text/charset_emit.h"

enum : u8 { BYTE_ESC = 0x1B };

enum : u16 { UNICODE_REPLACEMENT = 0xFFFD };

/* ---- UTF-8 ---- */

/* The host takes 16-bit characters, so sequences of four bytes or more (beyond the BMP, or not
 * UTF-8 at all) become the replacement character. Continuation bytes are taken without a test:
 * a broken sequence still yields one character rather than losing its neighbours. */
static void EmitUtf8(const u8 *decoded, u16 length, const SoTable *out) {
  OutSetCharset(out, CHARSET_DEFAULT);
  u16 i = 0;
  while (i < length) {
    u8 b = decoded[i++];
    if (b < 0x80) {
      OutEmitChar(out, b);
      continue;
    }
    u8 n = MboxInit[MBOXINIT_UTF8_LENGTH + (b - 0x80)];
    if (n == 0) continue;  // a stray continuation byte, 0xFE or 0xFF
    u32 value = b & MboxInit[MBOXINIT_UTF8_MASK + n];
    for (u8 taken = 1; taken < n && i < length; taken++) value = value * 64 + (decoded[i++] & 0x3F);
    OutEmitChar(out, n >= 4 ? (u16)UNICODE_REPLACEMENT : (u16)value);
  }
}

/* ---- ISO-2022-JP ---- */

/* The set an escape sequence switches to, or 0 when the bytes are no escape we know. */
static u32 Iso2022JpEscapeSet(u8 first, u8 second) {
  if (first == 0x28 && second == 0x42) return CHARSET_ASCII;
  if (first == 0x28 && second == 0x4A) return CHARSET_JIS_ROMAN;
  if (first == 0x24 && (second == 0x42 || second == 0x40)) return CHARSET_SHIFT_JIS;
  return 0;
}

/* The Shift_JIS code of a JIS X 0208 pair. Pairs outside 0x21..0x7E go through the same
 * arithmetic; the host shows whatever character that gives. */
static u16 ShiftJisFromJis(u8 c1, u8 c2) {
  u32 high = 0;
  if (c1 >= 0x21 && c1 <= 0x5E) {
    high = (c1 + 1u) / 2 + 0x70;
  } else if (c1 >= 0x5F && c1 <= 0x7E) {
    high = (c1 + 1u) / 2 + 0xB0;
  }
  u32 low;
  if (c1 & 1) {
    low = c2 < 0x60 ? c2 + 0x1Fu : c2 + 0x20u;
  } else {
    low = c2 + 0x7Eu;
  }
  return (u16)(high * 256 + (low & 0xFF));
}

/* Each run carries its own set, so no declaration is made and the one in force stays. */
static void EmitIso2022Jp(const u8 *decoded, u16 length, const SoTable *out) {
  // An empty text has nothing to hand over, and the host need not be asked for no bytes.
  if (length == 0) return;
  // One unit per byte at most: 2 * 65535 bytes cannot overflow.
  u64 handle = SYSNativeAlloc(2u * length);
  if (handle == 0) return;  // the word is dropped; the host hears nothing of it
  u16 *units = reinterpret_cast<u16 *>(handle);

  u32 runSet = CHARSET_ASCII;
  u16 pending = 0;
  u16 i = 0;
  while (i < length) {
    if (decoded[i] == BYTE_ESC && i + 2 < length) {
      u32 set = Iso2022JpEscapeSet(decoded[i + 1], decoded[i + 2]);
      if (set != 0) {
        if (set != runSet && pending != 0) {
          OutEmitCharRun(out, units, pending, runSet);
          pending = 0;
        }
        runSet = set;
        i += 3;
        continue;
      }
    }
    u16 unit;
    if ((runSet & CHARSET_SINGLE_BYTE) || i + 1 == length) {
      unit = decoded[i];  // a lone last byte of a pair goes out as it is
      i += 1;
    } else {
      unit = ShiftJisFromJis(decoded[i], decoded[i + 1]);
      i += 2;
    }
    units[pending++] = unit;
  }
  if (pending != 0) OutEmitCharRun(out, units, pending, runSet);
  SYSNativeFree(handle);
}

/* ---- Every other set ---- */

static void EmitInCharset(const u8 *decoded, u16 length, u32 code, const SoTable *out) {
  OutSetCharset(out, code);
  bool mayHaveLeadBytes = (code & CHARSET_SINGLE_BYTE) == 0;
  u16 i = 0;
  while (i < length) {
    u8 b = decoded[i++];
    u16 ch = b;
    if (mayHaveLeadBytes && (UTIsLeadByte(code, b) & 0xFFFF) != 0) {
      // A lead byte at the very end has no trail: it goes out with 0. The index stops at the
      // length, so it cannot wrap on a text of 65535 bytes.
      u8 trail = 0;
      if (i < length) trail = decoded[i++];
      ch = (u16)(b * 256 + trail);
    }
    OutEmitChar(out, ch);
  }
}

void EmitDecodedText(const u8 *decoded, u16 length, u32 code, MboxProc *inst) {
  const SoTable *out = &inst->Out;
  if (code == CHARSET_UTF8) {
    EmitUtf8(decoded, length, out);
  } else if (code == CHARSET_ISO2022JP) {
    EmitIso2022Jp(decoded, length, out);
  } else {
    EmitInCharset(decoded, length, code, out);
  }
}
