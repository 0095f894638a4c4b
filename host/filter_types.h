/* The records the host and the filter exchange: the growable text buffer, the 16-byte save data,
 * the message reference, the extraction request; the entry points' result and status codes; the
 * information queries; the exported data objects' sizes. Each layout is checked where it is
 * declared, since the host is compiled against it. */
#ifndef MBOX_FILTER_TYPES_H
#define MBOX_FILTER_TYPES_H

#include <stddef.h>

#include "host/host_io.h"
#include "host/host_types.h"

/* The instance block and the reader: per-document objects the filter hands out and the host
 * passes back. Opaque to the host. */
typedef struct MboxProc MboxProc;
typedef struct MboxReader MboxReader;

/* Entry-point results. Callers compare the low 16 bits. */
enum { RESULT_OK = 0, RESULT_SECTION_FAILED = 13, RESULT_NO_SUCH_MESSAGE = 15 };

/* Status word written by extraction for a message number out of range. */
enum { STATUS_NO_SUCH_MESSAGE = 2 };

/* A growable byte buffer in host memory. While it holds memory (Handle nonzero) the handle stays
 * locked and Data is its address; Length counts the bytes in use from the start and no reader
 * relies on a terminator. An empty buffer has all four fields 0. */
typedef struct MBOXBuffer {
  u64 Handle;
  u8 *Data;
  u32 Size;
  u32 Length;
} MBOXBuffer;
MBOX_LAYOUT_CHECK(sizeof(MBOXBuffer) == 24, "MBOXBuffer is 24 bytes");
MBOX_LAYOUT_CHECK(offsetof(MBOXBuffer, Data) == 8 && offsetof(MBOXBuffer, Size) == 16 &&
                      offsetof(MBOXBuffer, Length) == 20,
                  "MBOXBuffer layout is fixed");

/* The 16 bytes the host may keep and hand back (VwGetData, VwSetData): where the next scan
 * resumes, how many index entries count, and the next field number. Native byte order. */
typedef struct MboxSaveData {
  u64 NextPos;
  u32 MessageCount;
  u32 FieldSeq;
} MboxSaveData;
MBOX_LAYOUT_CHECK(sizeof(MboxSaveData) == 16, "save data is 16 bytes");
MBOX_LAYOUT_CHECK(offsetof(MboxSaveData, MessageCount) == 8 &&
                      offsetof(MboxSaveData, FieldSeq) == 12,
                  "save data layout is fixed");

/* The reference emitted with each record and handed back in an extraction request: words 16, 0,
 * then the message's start offset, high and low halves, each in native byte order. The start is
 * the first byte after the message's separator line. */
typedef struct MessageRef {
  u32 Size;
  u32 Zero;
  u32 OffsetHigh;
  u32 OffsetLow;
} MessageRef;
MBOX_LAYOUT_CHECK(sizeof(MessageRef) == 16, "MessageRef is 16 bytes");
enum { MESSAGE_REF_SIZE = 16 };

/* The host's extraction request record, in a host memory handle passed to VwDoSpecial; only these
 * bytes are the filter's to read. */
typedef struct ExtractRequest {
  HostIO *Output; /* 0: where the message's bytes are written */
  u8 HostOwned[12];
  u8 Flags; /* 20: bit 0 = by reference */
  u8 HostOwned2[3];
  u32 MessageNumber; /* 24: 0-based, when not by reference */
  u8 HostOwned3[4];
  MessageRef Ref; /* 32: when by reference */
} ExtractRequest;
MBOX_LAYOUT_CHECK(sizeof(ExtractRequest) == 48, "the request record is 48 bytes");
MBOX_LAYOUT_CHECK(offsetof(ExtractRequest, Flags) == 20 &&
                      offsetof(ExtractRequest, MessageNumber) == 24 &&
                      offsetof(ExtractRequest, Ref) == 32 &&
                      offsetof(ExtractRequest, Ref) + offsetof(MessageRef, OffsetHigh) == 40 &&
                      offsetof(ExtractRequest, Ref) + offsetof(MessageRef, OffsetLow) == 44,
                  "request layout is fixed");
enum { EXTRACT_BY_REFERENCE = 1 };

/* Called by extraction after each line with the percentage done; a nonzero answer cancels, and
 * VwDoSpecial returns it. */
typedef i32 (*ExtractProgressFn)(u64 data, i64 percent);

/* Information queries answered by VwGetInfo (1 answered, 0 not). The numeric answers are u16
 * except INFO_BYTE_ORDER and INFO_RESERVED_13 (u32); their meaning beyond the names is the host's.
 */
enum {
  INFO_SAVE_DATA_SIZE = 1, /* u16 16 */
  INFO_FIXED_2 = 2,        /* u16 184 */
  INFO_INIT_DATA_SIZE = 3, /* u16 264, the size of MboxInit */
  INFO_FIXED_4 = 4,        /* u16 400 */
  INFO_FIXED_5 = 5,        /* u16 440 */
  INFO_FIXED_6 = 6,        /* u16 1 */
  INFO_FILTER_ID = 7,      /* u16 MBOX_FILTER_ID */
  INFO_BUILD_DATE = 8,     /* 12 bytes: "Mmm dd yyyy" and a NUL */
  INFO_BUILD_TIME = 9,     /* 9 bytes: "hh:mm:ss" and a NUL */
  INFO_FIXED_10 = 10,      /* u16 16 */
  INFO_FIXED_11 = 11,      /* u16 0 */
  INFO_BYTE_ORDER = 12,    /* u32 0x12345678 */
  INFO_RESERVED_13 = 13,   /* u32 0 */
  INFO_FIRST = INFO_SAVE_DATA_SIZE,
  INFO_LAST = INFO_RESERVED_13
};

/* The filter's identifier, answered by INFO_FILTER_ID and heading MboxOverlayId. */
enum { MBOX_FILTER_ID = 0x0719 };

/* The exported data objects: MboxOverlayId (the identifier, then "xmbox(RFC-822 mailbox)"),
 * MboxInit (three decoding tables back to back, at the offsets below) and version (a pointer to a
 * NUL directly followed by "ZEP_VER=" and the dotted version number). */
enum {
  MBOX_OVERLAY_ID_BYTES = 36,
  MBOX_INIT_BYTES = 264,
  MBOXINIT_BASE64 = 0,
  MBOXINIT_UTF8_MASK = 128,
  MBOXINIT_UTF8_LENGTH = 136
};

#endif
