/* The filter's chief header: the instance block with its save data, the growable text buffer,
 * the message index and reference, the extraction request, and every exported entry point.
 * Every module of the shared object includes it; it takes the host contract from host/. */
#ifndef MBOX_FILTER_H
#define MBOX_FILTER_H

#include <stddef.h>

#include "host/host_io.h"
#include "host/host_services.h"
#include "host/host_types.h"
#include "host/so_routines.h"

struct MboxReader;

/* Entry-point results. Callers compare the low 16 bits. */
enum { RESULT_OK = 0, RESULT_SECTION_FAILED = 13, RESULT_NO_SUCH_MESSAGE = 15 };

/* Status word written by extraction for a message number out of range. */
enum { STATUS_NO_SUCH_MESSAGE = 2 };

/* A growable byte buffer in host memory. While it holds memory (Handle nonzero) the handle stays
 * locked and Data is its address; Length counts the bytes in use from the start and no reader
 * relies on a terminator. An empty buffer has all four fields 0. */
struct MBOXBuffer {
  u64 Handle;
  u8 *Data;
  u32 Size;
  u32 Length;
};
static_assert(sizeof(MBOXBuffer) == 24, "MBOXBuffer is 24 bytes");
static_assert(offsetof(MBOXBuffer, Data) == 8 && offsetof(MBOXBuffer, Size) == 16 &&
                  offsetof(MBOXBuffer, Length) == 20,
              "MBOXBuffer layout is fixed");

/* One message: Start is the offset just after its separator line, End the exclusive offset
 * where it ends. */
struct MessageIndexEntry {
  u64 Start;
  u64 End;
};
static_assert(sizeof(MessageIndexEntry) == 16, "index entries are 16 bytes");

enum { INDEX_FIRST_ENTRIES = 25, INDEX_GROWTH_ENTRIES = 25 };
enum { TEXT_BUFFER_FIRST_SIZE = 256, TEXT_BUFFER_GROWTH = 256 };

/* The 16 bytes the host may keep and hand back: where the next scan resumes, how many index
 * entries count, and the next field number. */
struct MboxSaveData {
  u64 NextPos;
  u32 MessageCount;
  u32 FieldSeq;
};
static_assert(sizeof(MboxSaveData) == 16, "save data is 16 bytes");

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

/* The reference emitted with each record and handed back in an extraction request: words 16, 0,
 * then the start offset's high and low halves, each in native byte order. */
struct MessageRef {
  u32 Size;
  u32 Zero;
  u32 OffsetHigh;
  u32 OffsetLow;
};
static_assert(sizeof(MessageRef) == 16, "MessageRef is 16 bytes");

/* The host's extraction request record; only these bytes are the filter's to read. */
struct ExtractRequest {
  HostIO *Output; /* 0 */
  u8 HostOwned[12];
  u8 Flags; /* 20: bit 0 = by reference */
  u8 HostOwned2[3];
  u32 MessageNumber; /* 24 */
  u8 HostOwned3[4];
  MessageRef Ref; /* 32 */
};
static_assert(sizeof(ExtractRequest) == 48, "the request record is 48 bytes");
static_assert(offsetof(ExtractRequest, Flags) == 20 &&
                  offsetof(ExtractRequest, MessageNumber) == 24 &&
                  offsetof(ExtractRequest, Ref) == 32 &&
                  offsetof(ExtractRequest, Ref) + offsetof(MessageRef, OffsetHigh) == 40 &&
                  offsetof(ExtractRequest, Ref) + offsetof(MessageRef, OffsetLow) == 44,
              "request layout is fixed");
enum { EXTRACT_BY_REFERENCE = 1 };

typedef i32 (*ExtractProgressFn)(u64 data, i64 percent);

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
MBOX_EXPORT const u8 MboxOverlayId[36];
MBOX_EXPORT const u8 MboxInit[264];
MBOX_EXPORT const char *const version;

/* Offsets of the three tables inside MboxInit. */
enum { MBOXINIT_BASE64 = 0, MBOXINIT_UTF8_MASK = 128, MBOXINIT_UTF8_LENGTH = 136 };

/* The filter's identifier, also answered by information query 7. */
enum { MBOX_FILTER_ID = 0x0719 };

/* ---- Shared internal helpers ---- */

/* Requests the host's abort with 461. Returns only when the host's abort routine came back (a
 * host that breaks its contract, or one that never bound the routine); the caller must then end
 * its entry point at once without touching what failed. */
void AbortNoMemory(MboxProc *inst);

#endif
