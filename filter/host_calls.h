/* The filter's calls into the host: one thin wrapper per HostIO operation and per output routine,
 * so that no call site casts a slot, forgets the object argument or the two user words. Private
 * to the filter; a host sees only the records and signatures in host/. */
#ifndef MBOX_HOST_CALLS_H
#define MBOX_HOST_CALLS_H

#include "host/host_io.h"
#include "host/host_types.h"
#include "host/so_routines.h"

/* ---- HostIO ---- */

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

/* True when the host offers 64-bit positioning for this object: GetInfo(IO_INFO_POSITION_64)
 * answers 0 and both 64-bit slots are filled. Asked anew before every positioning and refill,
 * since the host may change its mind. A host without GetInfo offers only the 32-bit pair. */
static inline bool IoHas64(HostIO *io) {
  if (io->GetInfo == nullptr) return false;
  return io->GetInfo(io, IO_INFO_POSITION_64, nullptr) == 0 && io->Seek64 != nullptr &&
         io->Tell64 != nullptr;
}

/* ---- Output routines ---- */

/* The bound routines and the user words every call carries last. Kept together, in this order,
 * at the end of the instance block. The slot array is indexed by id, so it has RTN_ID_LIMIT
 * entries of which three are never used. */
struct SoTable {
  SoRoutine Slots[RTN_ID_LIMIT];
  u64 User1;
  u64 User2;
};

/* The routine bound to id, as its real type. */
template <typename Fn>
static inline Fn SoSlot(const SoTable *t, u16 id) {
  return reinterpret_cast<Fn>(t->Slots[id]);
}

static inline void OutEmitChar(const SoTable *t, u16 ch) {
  SoSlot<SoEmitCharFn>(t, RTN_EMIT_CHAR)(ch, t->User1, t->User2);
}
static inline void OutEmitMark(const SoTable *t, u32 mark) {
  SoSlot<SoEmitMarkFn>(t, RTN_EMIT_MARK)(mark, t->User1, t->User2);
}
static inline i32 OutEmitBreak(const SoTable *t, u32 kind) {
  return SoSlot<SoEmitBreakFn>(t, RTN_EMIT_BREAK)(kind, 0u, t->User1, t->User2);
}
static inline void OutEmitRef(const SoTable *t, const void *ref16) {
  SoSlot<SoEmitRefFn>(t, RTN_EMIT_REF)(ref16, t->User1, t->User2);
}
static inline void OutBeginFieldDefs(const SoTable *t) {
  SoSlot<SoNoArgFn>(t, RTN_BEGIN_FIELD_DEFS)(t->User1, t->User2);
}
static inline void OutEndFieldDefs(const SoTable *t) {
  SoSlot<SoNoArgFn>(t, RTN_END_FIELD_DEFS)(t->User1, t->User2);
}
static inline void OutSetSectionKind(const SoTable *t, u32 a, u32 b, u32 c) {
  SoSlot<SoSetSectionKindFn>(t, RTN_SET_SECTION_KIND)(a, b, c, t->User1, t->User2);
}
static inline void OutSetSectionName(const SoTable *t, const char *name) {
  SoSlot<SoSetSectionNameFn>(t, RTN_SET_SECTION_NAME)(name, t->User1, t->User2);
}
/* A conforming host does not return from its abort routine (it unwinds with longjmp). One that
 * does, or an unbound slot, returns here; callers then end their entry point at once. */
static inline void OutAbort(const SoTable *t, u32 code) {
  SoSlot<SoAbortFn>(t, RTN_ABORT)(code, t->User1, t->User2);
}
static inline void OutOpenField(const SoTable *t, u32 kind, u32 seq, const u32 *label) {
  SoSlot<SoOpenFieldFn>(t, RTN_OPEN_FIELD)(kind, seq, label, t->User1, t->User2);
}
static inline void OutCloseField(const SoTable *t, u32 kind, u32 seq) {
  SoSlot<SoCloseFieldFn>(t, RTN_CLOSE_FIELD)(kind, seq, t->User1, t->User2);
}
static inline void OutSetCharset(const SoTable *t, u32 code) {
  SoSlot<SoSetCharsetFn>(t, RTN_SET_CHARSET)(code, t->User1, t->User2);
}
static inline void OutDefineFieldOption(const SoTable *t, u32 a, u32 b, u32 c, u32 d) {
  SoSlot<SoDefineFieldOptionFn>(t, RTN_DEFINE_FIELD_OPTION)(a, b, c, d, t->User1, t->User2);
}
static inline void OutDefineField(const SoTable *t, u32 a, u32 label, u32 c) {
  SoSlot<SoDefineFieldFn>(t, RTN_DEFINE_FIELD)(a, label, c, t->User1, t->User2);
}
static inline void OutDefineFieldFormat(const SoTable *t, u32 a, u32 b, u32 c) {
  SoSlot<SoDefineFieldFormatFn>(t, RTN_DEFINE_FIELD_FORMAT)(a, b, c, t->User1, t->User2);
}
static inline void OutMarkFieldStart(const SoTable *t) {
  SoSlot<SoNoArgFn>(t, RTN_MARK_FIELD_START)(t->User1, t->User2);
}
static inline void OutEmitCharRun(const SoTable *t, const u16 *units, u16 count, u32 code) {
  SoSlot<SoEmitCharRunFn>(t, RTN_EMIT_CHAR_RUN)(units, count, code, t->User1, t->User2);
}

#endif
