/* Fixed-width integer names shared by the filter and everything that talks to it. */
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

/* Marks a name the shared object exports; everything else is hidden. */
#if defined(MBOX_BUILDING_FILTER)
#define MBOX_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define MBOX_EXPORT extern "C"
#endif

#endif
