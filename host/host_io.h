/* The host's I/O object: a record of nine operation pointers, and one thin wrapper per operation
 * so that no call site casts a slot or forgets the object argument. */
#ifndef MBOX_HOST_IO_H
#define MBOX_HOST_IO_H

#include <stddef.h>

#include "host/host_types.h"

struct HostIO;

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

static_assert(sizeof(HostIO) == 72, "HostIO is nine 8-byte slots");
static_assert(offsetof(HostIO, Read) == 8, "Read is slot 1");
static_assert(offsetof(HostIO, Write) == 16, "Write is slot 2");
static_assert(offsetof(HostIO, Seek) == 24, "Seek is slot 3");
static_assert(offsetof(HostIO, Tell) == 32, "Tell is slot 4");
static_assert(offsetof(HostIO, GetInfo) == 40, "GetInfo is slot 5");
static_assert(offsetof(HostIO, Seek64) == 56, "Seek64 is slot 7");
static_assert(offsetof(HostIO, Tell64) == 64, "Tell64 is slot 8");

/* Whence values the host understands; the filter never passes 1 to the host. */
enum { IO_SEEK_START = 0, IO_SEEK_END = 2 };

/* GetInfo query whose status 0 offers 64-bit positioning. */
enum { IO_INFO_POSITION_64 = 24 };

static inline i32 IoRead(HostIO *io, u8 *buffer, u32 size, u32 *got) {
  return io->Read(io, buffer, size, got);
}
static inline i32 IoWrite(HostIO *io, const u8 *bytes, u32 length, u32 *written) {
  return io->Write(io, bytes, length, written);
}
static inline i32 IoSeek(HostIO *io, u32 whence, u32 offset) {
  return io->Seek(io, whence, offset);
}
static inline i32 IoTell(HostIO *io, u32 *position) { return io->Tell(io, position); }
static inline i32 IoSeek64(HostIO *io, u32 whence, u64 offset) {
  return io->Seek64(io, whence, offset);
}
static inline i32 IoTell64(HostIO *io, u64 *position) { return io->Tell64(io, position); }

/* True when the host offers 64-bit positioning for this object: GetInfo(24) answers 0 and both
 * 64-bit slots are filled. Asked anew before every positioning and refill, since the host may
 * change its mind. A host without GetInfo offers only the 32-bit pair. */
static inline bool IoHas64(HostIO *io) {
  if (io->GetInfo == nullptr) return false;
  return io->GetInfo(io, IO_INFO_POSITION_64, nullptr) == 0 && io->Seek64 != nullptr &&
         io->Tell64 != nullptr;
}

#endif
