/* The host's output routines: their ids, their real signatures, the break kinds and answers, and
 * the abort code. A host binds its routines by id with VwSetSoRtn; every routine receives the two
 * user words given to VwSetUser as its last two arguments. */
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
  RTN_EMIT_CHAR_RUN = 129
};

/* Ids 1 to 118 and 121 to 148 can be bound; 0, 119, 120 and everything above 148 cannot. */
enum { RTN_ID_LIMIT = 149 };

static inline int IsBindableRoutineId(u16 id) {
  return id != 0 && id != 119 && id != 120 && id < RTN_ID_LIMIT;
}

/* Break kinds and the host's answers to the end-of-record break (low 16 bits). Any answer other
 * than these two stops the scan for now: the host may resume it later. */
enum { BREAK_END_OF_RECORD = 5, BREAK_END_OF_MAILBOX = 2 };
enum { ANSWER_GO_ON = 0, ANSWER_END_MAILBOX = 2 };

/* The one abort code: memory could not be obtained, grown or locked. */
enum { ABORT_NO_MEMORY = 461 };

/* The type VwSetSoRtn takes; each routine is called as its real type below. */
typedef void (*SoRoutine)(void);

typedef void (*SoEmitCharFn)(u16 ch, u64 user1, u64 user2);
typedef void (*SoEmitMarkFn)(u32 mark, u64 user1, u64 user2);
typedef i32 (*SoEmitBreakFn)(u32 kind, u32 zero, u64 user1, u64 user2);
typedef void (*SoEmitRefFn)(const void *ref16, u64 user1, u64 user2);
typedef void (*SoNoArgFn)(u64 user1, u64 user2);
typedef void (*SoSetSectionKindFn)(u32 a, u32 b, u32 c, u64 user1, u64 user2);
typedef void (*SoSetSectionNameFn)(const char *name, u64 user1, u64 user2);
/* Never returns to the filter: the host unwinds with longjmp. */
typedef void (*SoAbortFn)(u32 code, u64 user1, u64 user2);
typedef void (*SoOpenFieldFn)(u32 kind, u32 seq, const u32 *label, u64 user1, u64 user2);
typedef void (*SoCloseFieldFn)(u32 kind, u32 seq, u64 user1, u64 user2);
typedef void (*SoSetCharsetFn)(u32 code, u64 user1, u64 user2);
typedef void (*SoDefineFieldOptionFn)(u32 a, u32 b, u32 c, u32 d, u64 user1, u64 user2);
typedef void (*SoDefineFieldFn)(u32 a, u32 label, u32 c, u64 user1, u64 user2);
typedef void (*SoDefineFieldFormatFn)(u32 a, u32 b, u32 c, u64 user1, u64 user2);
typedef void (*SoEmitCharRunFn)(const u16 *units, u16 count, u32 code, u64 user1, u64 user2);

#endif
