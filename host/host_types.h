/* Fixed-width integer names shared by the filter and everything that talks to it, and the two
 * helpers every host header uses: C linkage brackets and a compile-time layout check that works
 * in C99, C11 and C++. */
#ifndef MBOX_HOST_TYPES_H
#define MBOX_HOST_TYPES_H

#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;

#ifdef __cplusplus
#define MBOX_C_BEGIN extern "C" {
#define MBOX_C_END }
#else
#define MBOX_C_BEGIN
#define MBOX_C_END
#endif

/* MBOX_LAYOUT_CHECK(condition, message): a layout the host relies on, checked when compiling. C99
 * has no static assertion, so there a false condition declares an array of negative size. */
#if defined(__cplusplus)
#define MBOX_LAYOUT_CHECK(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MBOX_LAYOUT_CHECK(cond, msg) _Static_assert(cond, msg)
#else
#define MBOX_LAYOUT_CAT2(a, b) a##b
#define MBOX_LAYOUT_CAT(a, b) MBOX_LAYOUT_CAT2(a, b)
#define MBOX_LAYOUT_CHECK(cond, msg) \
  typedef char MBOX_LAYOUT_CAT(mbox_layout_check_, __COUNTER__)[(cond) ? 1 : -1]
#endif

#endif
