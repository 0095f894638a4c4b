/* The host's output routines: their ids, their real signatures and one call wrapper each. A
 * wrapper fetches the slot, casts it to the routine's type and appends the two user words, so no
 * call site can forget them or get a cast wrong. */
#ifndef MBOX_SO_ROUTINES_H
#define MBOX_SO_ROUTINES_H

#include "host/host_types.h"

/* Routine ids the filter calls. */
enum {
  RTN_EMIT_CHAR = 1,
  RTN_EMIT_MARK = 2,
  RTN_EMIT_BREAK = 5,
  RTN_EMIT_REF = 9,
  RTN_BEGIN_FIELD_DEFS = 13,
  RTN_END_FIELD_DEFS = 17,
  RTN_SET_SECTION_KIND = 18,
  RTN_SET_SECTION_NAME = 19,
  RTN_ABORT = 20,
  RTN_OPEN_FIELD = 49,
  RTN_CLOSE_FIELD = 50,
  RTN_SET_CHARSET = 90,
  RTN_DEFINE_FIELD_OPTION = 99,
  RTN_DEFINE_FIELD = 100,
  RTN_DEFINE_FIELD_FORMAT = 101,
  RTN_MARK_FIELD_START = 103,
  RTN_EMIT_CHAR_RUN = 129,
};

/* Ids 1 to 118 and 121 to 148 can be bound; 0, 119, 120 and everything above 148 cannot. The
 * slot array is indexed by id, so it has 149 entries of which three are never used. */
enum { RTN_ID_LIMIT = 149 };

static inline bool IsBindableRoutineId(u16 id) {
  return id != 0 && id != 119 && id != 120 && id < RTN_ID_LIMIT;
}

/* Break kinds and the host's answers to the end-of-record break (low 16 bits). */
enum { BREAK_END_OF_RECORD = 5, BREAK_END_OF_MAILBOX = 2 };
enum { ANSWER_GO_ON = 0, ANSWER_END_MAILBOX = 2 };

/* The one abort code: memory could not be obtained, grown or locked. */
enum { ABORT_NO_MEMORY = 461 };

typedef void (*SoRoutine)(void);

typedef void (*SoEmitCharFn)(u16 ch, u64 user1, u64 user2);
typedef void (*SoEmitMarkFn)(u32 mark, u64 user1, u64 user2);
typedef i32 (*SoEmitBreakFn)(u32 kind, u32 zero, u64 user1, u64 user2);
typedef void (*SoEmitRefFn)(const void *ref16, u64 user1, u64 user2);
typedef void (*SoNoArgFn)(u64 user1, u64 user2);
typedef void (*SoSetSectionKindFn)(u32 a, u32 b, u32 c, u64 user1, u64 user2);
typedef void (*SoSetSectionNameFn)(const char *name, u64 user1, u64 user2);
typedef void (*SoAbortFn)(u32 code, u64 user1, u64 user2);
typedef void (*SoOpenFieldFn)(u32 kind, u32 seq, const u32 *label, u64 user1, u64 user2);
typedef void (*SoCloseFieldFn)(u32 kind, u32 seq, u64 user1, u64 user2);
typedef void (*SoSetCharsetFn)(u32 code, u64 user1, u64 user2);
typedef void (*SoDefineFieldOptionFn)(u32 a, u32 b, u32 c, u32 d, u64 user1, u64 user2);
typedef void (*SoDefineFieldFn)(u32 a, u32 label, u32 c, u64 user1, u64 user2);
typedef void (*SoDefineFieldFormatFn)(u32 a, u32 b, u32 c, u64 user1, u64 user2);
typedef void (*SoEmitCharRunFn)(const u16 *units, u16 count, u32 code, u64 user1, u64 user2);

/* The bound routines and the user words every call carries last. Kept together, in this order,
 * at the end of the instance block. */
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
