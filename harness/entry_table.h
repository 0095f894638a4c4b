/* The filter's entry table as our host reads it: VwGetRtns asked once for every slot, and each
 * entry point taken from its named slot (host/entry_table.h) as its real type. The loader, the
 * session and the fuzz targets all decode the table here. */
#ifndef MBOX_HARNESS_ENTRY_TABLE_H
#define MBOX_HARNESS_ENTRY_TABLE_H

#include <string>

#include "host/mboxfilter.h"

namespace harness {

struct EntryTable {
  u64 slots[ENTRY_TABLE_SLOTS] = {}; /* as VwGetRtns wrote them */
  MboxStreamOpenFn StreamOpen = nullptr;
  MboxStreamSectionFn StreamSection = nullptr;
  MboxStreamReadFn StreamRead = nullptr;
  MboxStreamTellFn StreamTell = nullptr;
  MboxStreamSeekFn StreamSeek = nullptr;
  MboxGetInfoFn GetInfo = nullptr;
  MboxGetDataFn GetData = nullptr;
  MboxSetDataFn SetData = nullptr;
  MboxLocalUpFn LocalUp = nullptr;
  MboxLocalDownFn LocalDown = nullptr;
  MboxAllocProcFn AllocProc = nullptr;
  MboxFreeProcFn FreeProc = nullptr;
  MboxSetUserFn SetUser = nullptr;
  MboxSetSoRtnFn SetSoRtn = nullptr;
  MboxStreamCloseFn StreamClose = nullptr;
  MboxStreamReadRecordFn StreamReadRecord = nullptr;
  MboxDoSpecialFn DoSpecial = nullptr;
};

/* Asks getRtns for every slot (ENTRY_TABLE_VERSION_ALL) and fills *table. False, with the
 * first empty slot that a host needs named in *error, when the table is incomplete; the entry
 * points found are filled all the same. */
bool DecodeEntryTable(MboxGetRtnsFn getRtns, EntryTable *table, std::string *error);

/* The table of the one filter linked into the executable (getRtns is its VwGetRtns, the same at
 * every call), decoded at the first call. An incomplete table ends the process with the reason:
 * nothing could be driven through it. */
const EntryTable &LinkedEntryTable(MboxGetRtnsFn getRtns);

}  // namespace harness

#endif
