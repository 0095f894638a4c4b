/* The host's I/O object: a record of nine operation pointers, the whence values and the one
 * information query the filter makes of it. The filter reaches the slots only through its own
 * call wrappers; a host fills them. */
#ifndef MBOX_HOST_IO_H
#define MBOX_HOST_IO_H

#include <stddef.h>

#include "host/host_types.h"

typedef struct HostIO HostIO;

/* Every operation takes the object first and returns 0 on success. */
typedef i32 (*HostIoReadFn)(HostIO *io, u8 *buffer, u32 size, u32 *got);
typedef i32 (*HostIoWriteFn)(HostIO *io, const u8 *bytes, u32 length, u32 *written);
typedef i32 (*HostIoSeekFn)(HostIO *io, u32 whence, u32 offset);
typedef i32 (*HostIoTellFn)(HostIO *io, u32 *position);
typedef i32 (*HostIoGetInfoFn)(HostIO *io, u32 query, void *arg);
typedef i32 (*HostIoSeek64Fn)(HostIO *io, u32 whence, u64 offset);
typedef i32 (*HostIoTell64Fn)(HostIO *io, u64 *position);

/* Slots 0 and 6 belong to the host and are never touched by the filter. A host object may embed
 * this record first in a larger one of its own. */
struct HostIO {
  void *Reserved0;
  HostIoReadFn Read;
  HostIoWriteFn Write;
  HostIoSeekFn Seek;
  HostIoTellFn Tell;
  HostIoGetInfoFn GetInfo;
  void *Reserved6;
  HostIoSeek64Fn Seek64;
  HostIoTell64Fn Tell64;
};

MBOX_LAYOUT_CHECK(sizeof(HostIO) == 72, "HostIO is nine 8-byte slots");
MBOX_LAYOUT_CHECK(offsetof(HostIO, Read) == 8, "Read is slot 1");
MBOX_LAYOUT_CHECK(offsetof(HostIO, Write) == 16, "Write is slot 2");
MBOX_LAYOUT_CHECK(offsetof(HostIO, Seek) == 24, "Seek is slot 3");
MBOX_LAYOUT_CHECK(offsetof(HostIO, Tell) == 32, "Tell is slot 4");
MBOX_LAYOUT_CHECK(offsetof(HostIO, GetInfo) == 40, "GetInfo is slot 5");
MBOX_LAYOUT_CHECK(offsetof(HostIO, Seek64) == 56, "Seek64 is slot 7");
MBOX_LAYOUT_CHECK(offsetof(HostIO, Tell64) == 64, "Tell64 is slot 8");

/* Whence values the host understands; the filter never passes 1 to the host. */
enum { IO_SEEK_START = 0, IO_SEEK_END = 2 };

/* GetInfo query whose status 0 offers 64-bit positioning (with both 64-bit slots filled). The
 * filter asks it anew before every positioning and refill, since the host may change its mind. */
enum { IO_INFO_POSITION_64 = 24 };

#endif
