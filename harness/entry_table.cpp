/* Decoding the entry table from its named slots. */
#include "harness/entry_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace harness {
namespace {

/* A slot holds the entry point's address as a 64-bit word. */
template <typename Fn>
void Take(Fn *entry, u64 slot) {
  static_assert(sizeof(Fn) == sizeof(u64), "an entry point fills its slot");
  // Copying the bytes fits every function pointer type with no cast for each; Fn is deduced from
  // the field passed in.
  std::memcpy(entry, &slot, sizeof slot);
}

}  // namespace

bool DecodeEntryTable(MboxGetRtnsFn getRtns, EntryTable *table, std::string *error) {
  *table = EntryTable();
  // The table was cleared just before, so a slot that getRtns leaves unwritten is still 0 and the
  // check below finds it.
  getRtns(table->slots, ENTRY_TABLE_VERSION_ALL);
  const u64 *s = table->slots;
  Take(&table->StreamOpen, s[ENTRY_STREAM_OPEN]);
  Take(&table->StreamSection, s[ENTRY_STREAM_SECTION]);
  Take(&table->StreamRead, s[ENTRY_STREAM_READ]);
  Take(&table->StreamTell, s[ENTRY_STREAM_TELL]);
  Take(&table->StreamSeek, s[ENTRY_STREAM_SEEK]);
  Take(&table->GetInfo, s[ENTRY_GET_INFO]);
  Take(&table->GetData, s[ENTRY_GET_DATA]);
  Take(&table->SetData, s[ENTRY_SET_DATA]);
  Take(&table->LocalUp, s[ENTRY_LOCAL_UP]);
  Take(&table->LocalDown, s[ENTRY_LOCAL_DOWN]);
  Take(&table->AllocProc, s[ENTRY_ALLOC_PROC]);
  Take(&table->FreeProc, s[ENTRY_FREE_PROC]);
  Take(&table->SetUser, s[ENTRY_SET_USER]);
  Take(&table->SetSoRtn, s[ENTRY_SET_SO_RTN]);
  Take(&table->StreamClose, s[ENTRY_STREAM_CLOSE]);
  Take(&table->StreamReadRecord, s[ENTRY_STREAM_READ_RECORD]);
  Take(&table->DoSpecial, s[ENTRY_DO_SPECIAL]);
  // These are the same slots that are taken above. An entry point added there must be listed here
  // too, or its absence goes unreported and the caller gets a null pointer.
  static const int kNeeded[] = {ENTRY_STREAM_OPEN,        ENTRY_STREAM_SECTION, ENTRY_STREAM_READ,
                                ENTRY_STREAM_TELL,        ENTRY_STREAM_SEEK,    ENTRY_GET_INFO,
                                ENTRY_GET_DATA,           ENTRY_SET_DATA,       ENTRY_LOCAL_UP,
                                ENTRY_LOCAL_DOWN,         ENTRY_ALLOC_PROC,     ENTRY_FREE_PROC,
                                ENTRY_SET_USER,           ENTRY_SET_SO_RTN,     ENTRY_STREAM_CLOSE,
                                ENTRY_STREAM_READ_RECORD, ENTRY_DO_SPECIAL};
  // Runs after the last Take, so a failure here costs none of the decoded pointers. The order of
  // kNeeded, not the slot number, decides which empty slot is named, and *error is written only on
  // failure.
  for (int slot : kNeeded) {
    if (s[slot] == 0) {
      *error = "entry table slot " + std::to_string(slot) + " is empty";
      return false;
    }
  }
  return true;
}

const EntryTable &LinkedEntryTable(MboxGetRtnsFn getRtns) {
  // A function-local static is initialised once, even when several threads arrive together. Later
  // calls return the same table and ignore their getRtns argument.
  static const EntryTable table = [getRtns] {
    EntryTable t;
    std::string error;
    if (!DecodeEntryTable(getRtns, &t, &error)) {
      std::fprintf(stderr, "the linked filter: %s\n", error.c_str());
      std::abort();
    }
    return t;
  }();
  return table;
}

}  // namespace harness
