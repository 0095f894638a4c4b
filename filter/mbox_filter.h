/* The filter's chief header, private to the shared object: the instance block, the message
 * index, the declarations of every exported entry point and data object, and the helpers the
 * modules share. The records a host sees are in host/; this header adds what only the filter's
 * own code may touch. */
#ifndef MBOX_FILTER_H
#define MBOX_FILTER_H

#include <stddef.h>

#include "filter/host_calls.h"
#include "host/mboxfilter.h"

/* Marks a name the shared object exports; everything else is hidden. */
#if defined(MBOX_BUILDING_FILTER)
#define MBOX_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define MBOX_EXPORT extern "C"
#endif

/* One message: Start is the offset just after its separator line, End the exclusive offset
 * where it ends. */
struct MessageIndexEntry {
  u64 Start;
  u64 End;
};
static_assert(sizeof(MessageIndexEntry) == 16, "index entries are 16 bytes");

enum { INDEX_FIRST_ENTRIES = 25, INDEX_GROWTH_ENTRIES = 25 };
enum { TEXT_BUFFER_FIRST_SIZE = 256, TEXT_BUFFER_GROWTH = 256 };

/* The per-document instance block, one host memory block locked from VwAllocProc to VwFreeProc.
 * The fields from NextPos to DashFromMode are per-file state that VwStreamOpen clears; the
 * routine table and OwnHandle survive from file to file. The index always has one free entry
 * after a running scan: MessageCount < IndexCapacity. */
struct MboxProc {
  u64 NextPos;
  u32 MessageCount;
  u32 FieldSeq;
  u64 IndexHandle;
  MessageIndexEntry *Index;
  u32 IndexCapacity;
  MBOXBuffer SenderBuf;
  MBOXBuffer DateBuf;
  u16 DateFromHeader;
  u16 SenderFromHeader;
  MBOXBuffer SubjectBuf;
  MBOXBuffer LineBuf;
  u64 FileSize;
  u16 DashFromMode;
  SoTable Out; /* routine slots, then User1 and User2 */
  u64 OwnHandle;
};
static_assert(offsetof(MboxProc, NextPos) == 0 && offsetof(MboxProc, MessageCount) == 8 &&
                  offsetof(MboxProc, FieldSeq) == 12,
              "the save data heads the instance block");

/* Bytes of the instance block that VwStreamOpen clears. */
#define MBOX_PER_FILE_BYTES offsetof(MboxProc, Out)

/* ---- Entry points (filter/entry.cpp unless noted) ---- */

MBOX_EXPORT void VwGetRtns(u64 *table, u16 version);
MBOX_EXPORT i32 VwGetInfo(void *result, u16 query);
MBOX_EXPORT MboxProc *VwAllocProc(void);
MBOX_EXPORT void VwFreeProc(MboxProc *inst);
MBOX_EXPORT void VwSetUser(u64 user1, u64 user2, MboxProc *inst);
MBOX_EXPORT void VwSetSoRtn(u16 id, SoRoutine routine, MboxProc *inst);
MBOX_EXPORT void VwGetData(void *area16, MboxProc *inst);
MBOX_EXPORT void VwSetData(const void *area16, MboxProc *inst);
MBOX_EXPORT i32 VwStreamSeek(void);
MBOX_EXPORT void VwStreamReadRecord(void);
MBOX_EXPORT void VwGetSectionDataFunc(void);
MBOX_EXPORT void VwSetSectionDataFunc(void);

/* input/reader.cpp */
MBOX_EXPORT void VwLocalUp(HostIO *io, MboxReader **out, MboxProc *inst);
MBOX_EXPORT void VwLocalDown(MboxReader *reader, HostIO **out);
MBOX_EXPORT i32 VwStreamTell(MboxReader *reader, MboxProc *inst);

/* scan/section.cpp */
MBOX_EXPORT i32 VwStreamOpen(MboxReader *reader, u64 unused1, u64 unused2, u64 unused3,
                             MboxProc *inst);
MBOX_EXPORT i32 VwStreamSection(MboxReader *reader, MboxProc *inst);
MBOX_EXPORT void VwStreamClose(MboxReader *reader, MboxProc *inst);

/* scan/scan.cpp */
MBOX_EXPORT i32 VwStreamRead(MboxReader *reader, MboxProc *inst);

/* extract/extract.cpp */
MBOX_EXPORT i32 VwDoSpecial(MboxReader *reader, u64 request, ExtractProgressFn progress,
                            u64 progressData, u16 *status, u64 unused, MboxProc *inst);

/* Buffer operations (filter/buffer.cpp). AllocateMBOXBuffer gives an empty buffer its first
 * memory or resizes one that holds memory, keeping the bytes that fit and never touching
 * Length; 1 on success. On any failure the buffer ends up holding no memory (handle 0; once memory
 * was given back also data null and size 0) and 0 is returned. FreeMBOXBuffer gives the memory back
 * and sets all four fields to 0; safe on an empty buffer. The instance argument is not consulted.
 */
MBOX_EXPORT u16 AllocateMBOXBuffer(MBOXBuffer *buf, u32 size, MboxProc *inst);
MBOX_EXPORT void FreeMBOXBuffer(MBOXBuffer *buf, MboxProc *inst);

/* The empty routine every slot holds until the host binds one. It answers 0, so an unbound
 * end-of-record break reads as "go on". Declared here without arguments; it ignores whatever it
 * is called with. */
MBOX_EXPORT u64 SODummy(void);

/* Exported data (filter/data.cpp). */
MBOX_EXPORT const u8 MboxOverlayId[MBOX_OVERLAY_ID_BYTES];
MBOX_EXPORT const u8 MboxInit[MBOX_INIT_BYTES];
MBOX_EXPORT const char *const version;

/* ---- Shared internal helpers ---- */

/* Requests the host's abort with 461. Returns only when the host's abort routine came back (a
 * host that breaks its contract, or one that never bound the routine); the caller must then end
 * its entry point at once without touching what failed. */
void AbortNoMemory(MboxProc *inst);

#endif
