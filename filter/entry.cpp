/* The entry table and the small entry points: the instance block's life, the user words, the
 * routine bindings, the save data, and the entry points that do nothing. */
#include <string.h>

#include "filter/mbox_filter.h"

template <typename Fn>
static inline u64 EntryWord(Fn *fn) {
  return reinterpret_cast<u64>(fn);
}

MBOX_EXPORT void VwGetRtns(u64 *table, u16 version) {
  if (table == nullptr) return;
  // Hosts of every table version expect these two cleared; older tables end before the rest.
  table[34] = 0;
  table[35] = 0;
  if (version == 0) return;
  table[0] = EntryWord(&VwStreamOpen);
  table[1] = EntryWord(&VwStreamSection);
  table[2] = EntryWord(&VwStreamRead);
  table[3] = EntryWord(&VwStreamTell);
  table[4] = EntryWord(&VwStreamSeek);
  table[5] = EntryWord(&VwGetInfo);
  table[6] = EntryWord(&VwGetData);
  table[7] = EntryWord(&VwSetData);
  table[8] = EntryWord(&VwLocalUp);
  table[9] = EntryWord(&VwLocalDown);
  table[10] = EntryWord(&VwAllocProc);
  table[11] = EntryWord(&VwFreeProc);
  table[12] = EntryWord(&VwSetUser);
  table[13] = EntryWord(&VwSetSoRtn);
  table[14] = EntryWord(&VwStreamClose);
  table[15] = 0;
  table[16] = 0;
  table[17] = EntryWord(&VwStreamReadRecord);
  if (version <= 18) return;
  table[18] = EntryWord(&VwDoSpecial);
  if (version <= 22) return;
  for (u32 slot = 19; slot <= 22; slot++) table[slot] = 0;
  if (version <= 29) return;
  for (u32 slot = 23; slot <= 33; slot++) table[slot] = 0;
}

MBOX_EXPORT MboxProc *VwAllocProc(void) {
  u64 handle = SYSNativeAlloc(sizeof(MboxProc));
  if (handle == 0) return nullptr;
  MboxProc *inst = static_cast<MboxProc *>(SYSNativeLock(handle));
  if (inst == nullptr) {
    SYSNativeFree(handle);
    return nullptr;
  }
  // Host memory arrives with whatever bytes it had; every field starts at 0.
  memset(inst, 0, sizeof(MboxProc));
  inst->OwnHandle = handle;
  return inst;
}

MBOX_EXPORT void VwFreeProc(MboxProc *inst) {
  if (inst == nullptr) return;
  // Read before unlocking: the block may move or vanish once unlocked.
  u64 handle = inst->OwnHandle;
  if (handle == 0) return;
  SYSNativeUnlock(handle);
  SYSNativeFree(handle);
}

MBOX_EXPORT void VwSetUser(u64 user1, u64 user2, MboxProc *inst) {
  if (inst == nullptr) return;
  inst->Out.User1 = user1;
  inst->Out.User2 = user2;
}

MBOX_EXPORT void VwSetSoRtn(u16 id, SoRoutine routine, MboxProc *inst) {
  if (inst == nullptr) return;
  if (routine == nullptr) routine = reinterpret_cast<SoRoutine>(&SODummy);
  if (!IsBindableRoutineId(id)) return;
  inst->Out.Slots[id] = routine;
}

MBOX_EXPORT void VwGetData(void *area16, MboxProc *inst) {
  if (area16 == nullptr || inst == nullptr) return;
  memcpy(area16, inst, sizeof(MboxSaveData));
}

MBOX_EXPORT void VwSetData(const void *area16, MboxProc *inst) {
  if (area16 == nullptr || inst == nullptr) return;
  memcpy(inst, area16, sizeof(MboxSaveData));
}

/* The host positions through the save data, never through this entry. */
MBOX_EXPORT i32 VwStreamSeek(void) { return 0; }

MBOX_EXPORT void VwStreamReadRecord(void) {}
MBOX_EXPORT void VwGetSectionDataFunc(void) {}
MBOX_EXPORT void VwSetSectionDataFunc(void) {}

MBOX_EXPORT u64 SODummy(void) { return 0; }

void AbortNoMemory(MboxProc *inst) { OutAbort(&inst->Out, ABORT_NO_MEMORY); }
