/* The host's character-set codes, every one the filter can declare with SOSetCharset or give an
 * SOEmitCharRun. Their meaning is the host's: a host turns the units that follow a declaration
 * (or that a run carries) into text by the code. The codes are u32 values; some exceed INT_MAX,
 * so they are macros rather than enumerators. */
#ifndef MBOX_CHARSETS_H
#define MBOX_CHARSETS_H

/* Flag: the set has no lead bytes, so every unit is one byte. */
#define CHARSET_SINGLE_BYTE 0x00000100u

/* Units are code points (decoded UTF-8 and plain header text). Declared at the section start. */
#define CHARSET_DEFAULT 0x14B00000u
/* Choose the filter's UTF-8 and ISO-2022-JP decoding; never handed to the host. */
#define CHARSET_UTF8 0x000B000Bu
#define CHARSET_ISO2022JP 0x000B000Du
#define CHARSET_UTF7 0x000B000Cu

/* The three kinds of run an ISO-2022-JP word becomes. */
#define CHARSET_ASCII 0x10000100u
#define CHARSET_JIS_ROMAN 0x000A0102u
#define CHARSET_SHIFT_JIS 0x13A40000u /* also EUC-JP names */

/* Double-byte sets: a unit is a byte, or a lead byte times 256 plus its trail byte. */
#define CHARSET_GB2312 0x13A80000u
#define CHARSET_KOREAN 0x13B50000u
#define CHARSET_BIG5 0x13B60000u

#define CHARSET_WINDOWS_1250 0x14E20100u
#define CHARSET_WINDOWS_1251 0x14E30100u
#define CHARSET_WINDOWS_1252 0x14E40100u
#define CHARSET_WINDOWS_1253 0x14E50100u
#define CHARSET_WINDOWS_1254 0x14E60100u
#define CHARSET_WINDOWS_1255 0x14E70100u
#define CHARSET_WINDOWS_1256 0x14E80100u
#define CHARSET_WINDOWS_1257 0x14E90100u

#define CHARSET_MAC_ROMAN 0x80000100u
#define CHARSET_MAC_CROATIAN 0x80010100u
#define CHARSET_MAC_ROMANIAN 0x80020100u
#define CHARSET_MAC_TURKISH 0x80030100u
#define CHARSET_MAC_ICELAND 0x80040100u
#define CHARSET_MAC_CYRILLIC 0x80050100u
#define CHARSET_MAC_GREEK 0x80060100u
#define CHARSET_MAC_HEBREW 0x80090100u
#define CHARSET_MAC_ARABIC 0x800A0100u

#define CHARSET_ISO8859_1 0x00080101u
#define CHARSET_ISO8859_2 0x00080102u
#define CHARSET_ISO8859_3 0x00080103u
#define CHARSET_ISO8859_4 0x00080104u
#define CHARSET_ISO8859_5 0x00080105u
#define CHARSET_ISO8859_6 0x00080106u
#define CHARSET_ISO8859_7 0x00080107u
#define CHARSET_ISO8859_8 0x00080108u
#define CHARSET_ISO8859_9 0x00080109u

#define CHARSET_KOI8_R 0x436E0100u
#define CHARSET_CP866 0x13620100u
#define CHARSET_ROMAN8 0x201A0100u

#endif
