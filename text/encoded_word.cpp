/* Decoding of one header field: the scan for RFC 2047 encoded words, reading a word's parts
 * inside the field, Q and base64 decoding in one scratch block, and handing the decoded bytes
 * to the charset emission. */
#include "text/encoded_word.h"

#include <string.h>

#include "text/charset_emit.h"
#include "text/charset_names.h"

/* The host takes a word's byte counts in 16 bits. */
enum : u32 { ENCODED_TEXT_LIMIT = 0xFFFF };

enum { CHARSET_NAME_AREA = 32 }; /* 31 bytes of name and its NUL */

/* Where the parts of one encoded word lie in the field. */
struct EncodedWord {
  u8 Name[CHARSET_NAME_AREA];
  u8 Letter;
  u32 TextStart;  /* first byte of the encoded text */
  u32 TextLength; /* up to "?=", a NUL or the end of the field; may exceed the 16-bit limit */
};

/* Reads the word whose "=?" is at p (p + 1 < length). Every byte looked at lies inside the
 * field; false when the word is malformed or cut short before its encoded text. */
static bool ReadEncodedWord(const u8 *text, u32 length, u32 p, EncodedWord *word) {
  u32 pos = p + 2;
  u32 nameLength = 0;
  for (;;) {
    if (pos >= length) return false;
    u8 c = text[pos];
    if (c == '?') break;
    if (c == 0 || nameLength == CHARSET_NAME_AREA - 1) return false;
    word->Name[nameLength++] = c;
    pos++;
  }
  word->Name[nameLength] = 0;

  pos++;
  if (pos >= length) return false;
  u8 letter = text[pos];
  if (letter != 'Q' && letter != 'q' && letter != 'B' && letter != 'b') return false;
  word->Letter = letter;

  pos++;
  if (pos >= length || text[pos] != '?') return false;

  // The closing "?=" is optional: a NUL or the end of the field also ends the text.
  u32 start = pos + 1;
  u32 end = start;
  while (end < length) {
    u8 c = text[end];
    if (c == 0) break;
    if (c == '?' && end + 1 < length && text[end + 1] == '=') break;
    end++;
  }
  word->TextStart = start;
  word->TextLength = end - start;
  return true;
}

static inline u8 HexDigitValue(u8 c) {
  if (c >= '0' && c <= '9') return (u8)(c - '0');
  if (c >= 'A' && c <= 'F') return (u8)(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return (u8)(c - 'a' + 10);
  return 0;
}

/* Q decoding in place; returns the number of bytes written. Header text has no soft line breaks,
 * so "=" is always an escape, and a digit missing at the end of the text counts as 0. */
static u16 DecodeQ(u8 *s, u16 length) {
  u16 out = 0;
  u32 i = 0;
  while (i < length) {
    u8 c = s[i];
    if (c == '_') {
      s[out++] = 0x20;
      i += 1;
    } else if (c == '=') {
      u8 high = i + 1 < length ? HexDigitValue(s[i + 1]) : 0;
      u8 low = i + 2 < length ? HexDigitValue(s[i + 2]) : 0;
      s[out++] = (u8)(high * 16 + low);
      i += 3;
    } else {
      s[out++] = c;
      i += 1;
    }
  }
  return out;
}

/* Base64 decoding in place; returns the number of bytes written. Characters outside the
 * alphabet are not skipped but decode as 63, and the group after a short one starts five
 * characters on. Both are kept on purpose: the text of a mailbox's records must not change
 * from one version of the filter to the next. */
static u16 DecodeBase64(u8 *s, u16 length) {
  u16 out = 0;
  u32 i = 0;
  while (i < length) {
    u8 x[4] = {0, 0, 0, 0};
    u32 n = 0;
    while (n < 4 && i + n < length && s[i + n] != '=') {
      u8 c = s[i + n];
      u8 value = c < 128 ? MboxInit[MBOXINIT_BASE64 + c] : 0xFF;
      x[n] = value & 0x3F;
      n++;
    }
    // The group's characters are all read before its bytes overwrite them; writing never
    // overtakes reading because three bytes come from at least four characters.
    u8 b0 = (u8)(x[0] * 4 + x[1] / 16);
    u8 b1 = (u8)((x[1] % 16) * 16 + x[2] / 4);
    u8 b2 = (u8)((x[2] % 4) * 64 + x[3]);
    if (n == 4) {
      s[out++] = b0;
      s[out++] = b1;
      s[out++] = b2;
      i += 4;
    } else {
      if (n >= 2) s[out++] = b0;
      if (n == 3) s[out++] = b1;
      i += 5;
    }
  }
  return out;
}

/* A decoded zero byte ends the word's text for the host. */
static u16 TextLengthBeforeNul(const u8 *s, u16 count) {
  u16 n = 0;
  while (n < count && s[n] != 0) n++;
  return n;
}

void EmitHeaderText(const u8 *text, u32 length, MboxProc *inst) {
  if (text == nullptr || length == 0) return;
  const SoTable *out = &inst->Out;
  u32 p = 0;
  while (p < length) {
    EncodedWord word;
    if (length - p < 2 || text[p] != '=' || text[p + 1] != '?' ||
        !ReadEncodedWord(text, length, p, &word)) {
      OutEmitChar(out, text[p]);
      p++;
      continue;
    }

    u32 textEnd = word.TextStart + word.TextLength;
    if (word.TextLength > ENCODED_TEXT_LIMIT) {
      // No writer makes a word this long and the host cannot take its counts, so it is not a
      // word: its bytes go out as they stand. They are not scanned again for "=?", which keeps
      // the scan linear in the field's length; what follows the text is scanned as usual.
      while (p < textEnd) OutEmitChar(out, text[p++]);
      continue;
    }

    u32 code = CharsetFromName(word.Name);
    u16 encodedLength = (u16)word.TextLength;
    u64 handle = SYSNativeAlloc((u32)encodedLength + 1);
    if (handle == 0) return;  // the rest of the field is dropped; the record goes on
    u8 *scratch = reinterpret_cast<u8 *>(handle);
    memcpy(scratch, text + word.TextStart, encodedLength);
    scratch[encodedLength] = 0;

    bool base64 = word.Letter == 'B' || word.Letter == 'b';
    u16 written = base64 ? DecodeBase64(scratch, encodedLength) : DecodeQ(scratch, encodedLength);
    scratch[written] = 0;
    EmitDecodedText(scratch, TextLengthBeforeNul(scratch, written), code, inst);
    SYSNativeFree(handle);

    // Past "?=", or past a NUL and the byte after it, or beyond the end of the field.
    u64 resume = (u64)textEnd + 2;
    p = resume < length ? (u32)resume : length;
  }
}
