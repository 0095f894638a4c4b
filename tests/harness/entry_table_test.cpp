/* Decoding the entry table: every entry point from its named slot, and an incomplete table
 * refused with the slot named. */
#include "harness/entry_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filter/mbox_filter.h"
#include "tests/support/host_test.h"

namespace {

/* A stand-in for VwGetRtns: slot n holds the marker 0x1000 + n, except the one left empty. */
int g_emptySlot = -1;
u16 g_versionAsked = 0;

void FakeGetRtns(u64 *table, u16 version) {
  g_versionAsked = version;
  for (int slot = 0; slot < ENTRY_TABLE_SLOTS; slot++)
    table[slot] = slot == g_emptySlot ? 0 : 0x1000u + static_cast<u64>(slot);
}

template <typename Fn>
u64 AddressOf(Fn fn) {
  u64 word = 0;
  std::memcpy(&word, &fn, sizeof fn);
  return word;
}

class EntryTable : public HostTest {};

/* Catches an entry point taken from the wrong slot, and a host that asks for fewer slots than
 * all of them. */
TEST_F(EntryTable, EachEntryPointComesFromItsNamedSlot) {
  g_emptySlot = -1;
  harness::EntryTable t;
  std::string error;
  ASSERT_TRUE(harness::DecodeEntryTable(FakeGetRtns, &t, &error)) << error;
  EXPECT_EQ(g_versionAsked, ENTRY_TABLE_VERSION_ALL);
  const struct {
    const char *name;
    u64 address;
    int slot;
  } entries[] = {
      {"StreamOpen", AddressOf(t.StreamOpen), ENTRY_STREAM_OPEN},
      {"StreamSection", AddressOf(t.StreamSection), ENTRY_STREAM_SECTION},
      {"StreamRead", AddressOf(t.StreamRead), ENTRY_STREAM_READ},
      {"StreamTell", AddressOf(t.StreamTell), ENTRY_STREAM_TELL},
      {"StreamSeek", AddressOf(t.StreamSeek), ENTRY_STREAM_SEEK},
      {"GetInfo", AddressOf(t.GetInfo), ENTRY_GET_INFO},
      {"GetData", AddressOf(t.GetData), ENTRY_GET_DATA},
      {"SetData", AddressOf(t.SetData), ENTRY_SET_DATA},
      {"LocalUp", AddressOf(t.LocalUp), ENTRY_LOCAL_UP},
      {"LocalDown", AddressOf(t.LocalDown), ENTRY_LOCAL_DOWN},
      {"AllocProc", AddressOf(t.AllocProc), ENTRY_ALLOC_PROC},
      {"FreeProc", AddressOf(t.FreeProc), ENTRY_FREE_PROC},
      {"SetUser", AddressOf(t.SetUser), ENTRY_SET_USER},
      {"SetSoRtn", AddressOf(t.SetSoRtn), ENTRY_SET_SO_RTN},
      {"StreamClose", AddressOf(t.StreamClose), ENTRY_STREAM_CLOSE},
      {"StreamReadRecord", AddressOf(t.StreamReadRecord), ENTRY_STREAM_READ_RECORD},
      {"DoSpecial", AddressOf(t.DoSpecial), ENTRY_DO_SPECIAL},
  };
  for (const auto &e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.address, 0x1000u + static_cast<u64>(e.slot));
    EXPECT_EQ(t.slots[e.slot], e.address);
  }
}

/* Catches a table with an empty entry a host calls taken as complete; the slots no entry point
 * comes from may be empty. */
TEST_F(EntryTable, AnEmptyNeededSlotIsNamed) {
  for (int slot = 0; slot < ENTRY_TABLE_SLOTS; slot++) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    g_emptySlot = slot;
    harness::EntryTable t;
    std::string error;
    bool needed =
        slot <= ENTRY_STREAM_CLOSE || slot == ENTRY_STREAM_READ_RECORD || slot == ENTRY_DO_SPECIAL;
    EXPECT_EQ(harness::DecodeEntryTable(FakeGetRtns, &t, &error), !needed);
    EXPECT_EQ(error, needed ? "entry table slot " + std::to_string(slot) + " is empty" : "");
  }
  g_emptySlot = -1;
}

/* The fuzz targets and the benchmarks drive the filter linked into them through this table. */
TEST_F(EntryTable, TheLinkedFilterIsDecodedOnce) {
  const harness::EntryTable &t = harness::LinkedEntryTable(&VwGetRtns);
  EXPECT_EQ(&harness::LinkedEntryTable(&VwGetRtns), &t);
  EXPECT_EQ(t.AllocProc, &VwAllocProc);
  EXPECT_EQ(t.SetSoRtn, &VwSetSoRtn);
  EXPECT_EQ(t.DoSpecial, &VwDoSpecial);
}

}  // namespace
