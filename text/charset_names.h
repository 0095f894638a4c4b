/* The charset-name table: an ordered chain of case-insensitive substring tests that maps an
 * encoded word's charset name to a host character-set code. */
#ifndef MBOX_CHARSET_NAMES_H
#define MBOX_CHARSET_NAMES_H

#include "text/charset_emit.h"

/* Position of the leftmost occurrence of needle in haystack (both NUL-terminated), A-Z folded to
 * a-z and nothing else, or -1 when there is none. */
i32 FindNoCase(const u8 *haystack, const char *needle);

/* The host code for a collected charset name (at most 31 bytes, NUL-terminated). */
u32 CharsetFromName(const u8 *name);

#endif
