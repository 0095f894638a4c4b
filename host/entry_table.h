/* The entry table: what VwGetRtns writes into the host's table of 64-bit words, slot by slot, and
 * the real type of each entry point, so a host that loads the filter with dlopen reaches every
 * entry through one dlsym of VwGetRtns. */
#ifndef MBOX_ENTRY_TABLE_H
#define MBOX_ENTRY_TABLE_H

#include "host/filter_types.h"
#include "host/host_io.h"
#include "host/host_types.h"
#include "host/so_routines.h"

/* The exported name a host looks up first. */
#define MBOX_GET_RTNS_SYMBOL "VwGetRtns"

/* The host's table must have room for 36 slots. Version 0 writes only slots 34 and 35 (0);
 * any other version writes slots 0 to 17; above 18 also ENTRY_DO_SPECIAL; above 22 slots 19 to
 * 22 (0); above 29 slots 23 to 33 (0). ENTRY_TABLE_VERSION_ALL asks for every slot. */
enum { ENTRY_TABLE_SLOTS = 36, ENTRY_TABLE_VERSION_ALL = 0xFFFF };

enum {
  ENTRY_STREAM_OPEN = 0,
  ENTRY_STREAM_SECTION = 1,
  ENTRY_STREAM_READ = 2,
  ENTRY_STREAM_TELL = 3,
  ENTRY_STREAM_SEEK = 4,
  ENTRY_GET_INFO = 5,
  ENTRY_GET_DATA = 6,
  ENTRY_SET_DATA = 7,
  ENTRY_LOCAL_UP = 8,
  ENTRY_LOCAL_DOWN = 9,
  ENTRY_ALLOC_PROC = 10,
  ENTRY_FREE_PROC = 11,
  ENTRY_SET_USER = 12,
  ENTRY_SET_SO_RTN = 13,
  ENTRY_STREAM_CLOSE = 14,
  ENTRY_STREAM_READ_RECORD = 17,
  ENTRY_DO_SPECIAL = 18
};

typedef void (*MboxGetRtnsFn)(u64 *table, u16 version);
typedef i32 (*MboxStreamOpenFn)(MboxReader *reader, u64 unused1, u64 unused2, u64 unused3,
                                MboxProc *inst);
typedef i32 (*MboxStreamSectionFn)(MboxReader *reader, MboxProc *inst); /* 0 or 13 */
typedef i32 (*MboxStreamReadFn)(MboxReader *reader, MboxProc *inst);
typedef i32 (*MboxStreamTellFn)(MboxReader *reader, MboxProc *inst);
typedef i32 (*MboxStreamSeekFn)(void);
typedef i32 (*MboxGetInfoFn)(void *result, u16 query);
typedef void (*MboxGetDataFn)(void *area16, MboxProc *inst);
typedef void (*MboxSetDataFn)(const void *area16, MboxProc *inst);
typedef void (*MboxLocalUpFn)(HostIO *io, MboxReader **reader, MboxProc *inst);
typedef void (*MboxLocalDownFn)(MboxReader *reader, HostIO **io);
typedef MboxProc *(*MboxAllocProcFn)(void);
typedef void (*MboxFreeProcFn)(MboxProc *inst);
typedef void (*MboxSetUserFn)(u64 user1, u64 user2, MboxProc *inst);
typedef void (*MboxSetSoRtnFn)(u16 id, SoRoutine routine, MboxProc *inst);
typedef void (*MboxStreamCloseFn)(MboxReader *reader, MboxProc *inst);
typedef void (*MboxStreamReadRecordFn)(void);
/* request is a host memory handle holding an ExtractRequest. */
typedef i32 (*MboxDoSpecialFn)(MboxReader *reader, u64 request, ExtractProgressFn progress,
                               u64 progressData, u16 *status, u64 unused, MboxProc *inst);

/* Exported by name besides the table. */
typedef u16 (*MboxAllocateBufferFn)(MBOXBuffer *buf, u32 size, MboxProc *inst);
typedef void (*MboxFreeBufferFn)(MBOXBuffer *buf, MboxProc *inst);

#endif
