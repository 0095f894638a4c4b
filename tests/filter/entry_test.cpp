/* The entry table, the instance block's life, the user words, the routine bindings, the save
 * data and the entry points that do nothing, all through the loaded shared object. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/loader.h"
#include "harness/recorder.h"
#include "tests/support/host_test.h"

namespace {

class Entry : public HostTest {};

/* What VwGetRtns puts in each slot, by slot; null for the slots it zeroes or leaves alone. */
const char *const kEntryNames[ENTRY_TABLE_SLOTS] = {
    "VwStreamOpen", "VwStreamSection", "VwStreamRead",       "VwStreamTell", "VwStreamSeek",
    "VwGetInfo",    "VwGetData",       "VwSetData",          "VwLocalUp",    "VwLocalDown",
    "VwAllocProc",  "VwFreeProc",      "VwSetUser",          "VwSetSoRtn",   "VwStreamClose",
    nullptr,        nullptr,           "VwStreamReadRecord", "VwDoSpecial",
};

const uint64_t kUntouchedSlot = 0xA5A5A5A5A5A5A5A5u;

/* One letter per slot: E the right entry point, 0 zero, - left as the host had it, X else. */
std::string TableRendering(const harness::Filter &f, uint16_t version) {
  uint64_t table[ENTRY_TABLE_SLOTS + 4];
  for (uint64_t &slot : table) slot = kUntouchedSlot;
  f.VwGetRtns(table, version);
  std::string out;
  for (int slot = 0; slot < ENTRY_TABLE_SLOTS; slot++) {
    const char *name = kEntryNames[slot];
    void *expected = name ? ::dlsym(f.handle, name) : nullptr;
    if (table[slot] == kUntouchedSlot) {
      out += '-';
    } else if (table[slot] == 0) {
      out += '0';
    } else if (expected != nullptr && table[slot] == reinterpret_cast<uint64_t>(expected)) {
      out += 'E';
    } else {
      out += 'X';
    }
  }
  // Nothing past the 36 slots is written.
  for (int slot = ENTRY_TABLE_SLOTS; slot < ENTRY_TABLE_SLOTS + 4; slot++) {
    if (table[slot] != kUntouchedSlot) out += " overrun";
  }
  return out;
}

void RoutineA() {}
void RoutineB() {}

}  // namespace

// Each version boundary: a row written one version too early or too late, a slot outside the
// table written, slots 15 and 16 left holding the host's values, 34 and 35 not cleared for 0.
TEST_F(Entry, TableByVersion) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  struct Case {
    uint16_t version;
    const char *expected; /* slots 0..35 */
  } cases[] = {
      {0, "----------------------------------00"},
      {1, "EEEEEEEEEEEEEEE00E----------------00"},
      {18, "EEEEEEEEEEEEEEE00E----------------00"},
      {19, "EEEEEEEEEEEEEEE00EE---------------00"},
      {22, "EEEEEEEEEEEEEEE00EE---------------00"},
      {23, "EEEEEEEEEEEEEEE00EE0000-----------00"},
      {29, "EEEEEEEEEEEEEEE00EE0000-----------00"},
      {30, "EEEEEEEEEEEEEEE00EE00000000000000000"},
      {0x8000, "EEEEEEEEEEEEEEE00EE00000000000000000"},
      {0xFFFF, "EEEEEEEEEEEEEEE00EE00000000000000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    EXPECT_EQ(TableRendering(*f, c.version), c.expected);
  }
}

// The block comes from the host, zeroed although host memory is not; a failed lock gives the
// handle back; free releases exactly the block.
TEST_F(Entry, AllocProcZeroesAndFailsCleanly) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  MboxProc *inst = static_cast<MboxProc *>(f->AllocProc());
  ASSERT_NE(inst, nullptr);
  std::vector<uint8_t> zeros(offsetof(MboxProc, OwnHandle), 0);
  EXPECT_EQ(std::memcmp(inst, zeros.data(), zeros.size()), 0);
  EXPECT_EQ(inst->OwnHandle, reinterpret_cast<uint64_t>(inst));
  f->FreeProc(inst);
  EXPECT_EQ(harness::MemoryLiveHandles(), 0u);

  for (unsigned op : {harness::FAULT_ALLOC, harness::FAULT_LOCK}) {
    SCOPED_TRACE(op == harness::FAULT_ALLOC ? "allocation fails" : "lock fails");
    ResetHost();
    harness::MemoryFailAt(op, 1, false);
    EXPECT_EQ(f->AllocProc(), nullptr);
    EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
  }
  harness::MemoryFailAt(0, 0, false);
  f->FreeProc(nullptr);
}

// The 16 bytes are exactly NextPos, MessageCount, FieldSeq: a copy of the wrong length or from
// the wrong place, or save data that is not zero on a new instance.
TEST_F(Entry, SaveDataRoundTrip) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  MboxProc *inst = static_cast<MboxProc *>(f->AllocProc());
  ASSERT_NE(inst, nullptr);
  uint8_t area[20];
  std::memset(area, 0xEE, sizeof area);
  f->GetData(area, inst);
  const uint8_t zeros[16] = {};
  EXPECT_EQ(std::memcmp(area, zeros, 16), 0);
  EXPECT_EQ(area[16], 0xEE);

  uint8_t saved[20];
  for (int i = 0; i < 20; i++) saved[i] = static_cast<uint8_t>(0x10 + i);
  f->SetData(saved, inst);
  EXPECT_EQ(inst->NextPos, 0x1716151413121110u);
  EXPECT_EQ(inst->MessageCount, 0x1B1A1918u);
  EXPECT_EQ(inst->FieldSeq, 0x1F1E1D1Cu);
  EXPECT_EQ(inst->IndexHandle, 0u);
  std::memset(area, 0xEE, sizeof area);
  f->GetData(area, inst);
  EXPECT_EQ(std::memcmp(area, saved, 16), 0);
  EXPECT_EQ(area[16], 0xEE);
  f->FreeProc(inst);
}

// Bindings: a null routine left null (a later call would jump to 0), an unbindable id that
// writes a slot (ids 119 and 120 have none, 149 is past the table), a binding that spills into
// a neighbour, a second binding that does not replace the first, and bindings that survive
// VwLocalUp.
TEST_F(Entry, SetSoRtnBindsOneSlotPerId) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  void *const dummy = reinterpret_cast<void *>(f->SODummy);
  void *const a = reinterpret_cast<void *>(&RoutineA);
  void *const b = reinterpret_cast<void *>(&RoutineB);
  struct Bind {
    uint16_t id;
    void (*routine)(void);
  };
  struct Case {
    const char *name;
    std::vector<Bind> binds;
    const char *expected; /* the slots that are not SODummy afterwards */
  } cases[] = {
      {"nothing bound", {}, ""},
      {"id 1", {{1, RoutineA}}, "1=A"},
      {"id 118", {{118, RoutineA}}, "118=A"},
      {"id 121", {{121, RoutineA}}, "121=A"},
      {"id 148", {{148, RoutineB}}, "148=B"},
      {"null routine", {{5, RoutineA}, {5, nullptr}}, ""},
      {"unbindable ids",
       {{0, RoutineA}, {119, RoutineA}, {120, RoutineA}, {149, RoutineA}, {0xFFFF, RoutineA}},
       ""},
      {"second binding wins", {{20, RoutineA}, {20, RoutineB}}, "20=B"},
      {"several", {{129, RoutineB}, {1, RoutineA}, {90, RoutineB}}, "1=A 90=B 129=B"},
  };
  harness::MemoryIo io("");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MboxProc *inst = static_cast<MboxProc *>(f->AllocProc());
    ASSERT_NE(inst, nullptr);
    MboxReader *reader = nullptr;
    f->LocalUp(io.Io(), &reader, inst);
    ASSERT_NE(reader, nullptr);
    for (const Bind &bind : c.binds) f->SetSoRtn(bind.id, bind.routine, inst);
    std::string got;
    for (int id = 0; id < RTN_ID_LIMIT; id++) {
      void *slot = reinterpret_cast<void *>(inst->Out.Slots[id]);
      if (slot == dummy) continue;
      if (!got.empty()) got += " ";
      got += std::to_string(id) + "=" + (slot == a ? "A" : slot == b ? "B" : "?");
    }
    EXPECT_EQ(got, c.expected);

    // A new VwLocalUp forgets every binding.
    HostIO *back = nullptr;
    f->LocalDown(reader, &back);
    EXPECT_EQ(back, io.Io());
    f->LocalUp(io.Io(), &reader, inst);
    for (int id = 0; id < RTN_ID_LIMIT; id++) {
      EXPECT_EQ(reinterpret_cast<void *>(inst->Out.Slots[id]), dummy) << id;
    }
    f->LocalDown(reader, &back);
    f->FreeProc(inst);
  }
}

// The user words go to User1 and User2 in that order; every routine call then carries them.
TEST_F(Entry, UserWordsReachEveryCall) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  MboxProc *inst = static_cast<MboxProc *>(f->AllocProc());
  ASSERT_NE(inst, nullptr);
  f->SetUser(0x1111, 0x2222, inst);
  EXPECT_EQ(inst->Out.User1, 0x1111u);
  EXPECT_EQ(inst->Out.User2, 0x2222u);
  f->FreeProc(inst);
}

// The abort helper reaches the host's abort routine with 461 and the user words, and returns
// when the slot still holds the empty routine.
TEST_F(Entry, AbortNoMemoryCallsTheBoundAbort) {
  MboxProc inst;
  std::memset(&inst, 0, sizeof inst);
  harness::MemoryIo io("");
  MboxReader *reader = nullptr;
  VwLocalUp(io.Io(), &reader, &inst);
  AbortNoMemory(&inst);  // unbound: an empty call

  harness::Recorder rec;
  VwSetUser(rec.User1(), rec.User2(), &inst);
  rec.BindWith(&VwSetSoRtn, &inst);
  EXPECT_FALSE(harness::Guarded(rec, [&] { AbortNoMemory(&inst); }));
  EXPECT_EQ(rec.Trace(), "abort 461\n");
  EXPECT_EQ(rec.badUserWords, 0u);
  VwLocalDown(reader, nullptr);
}

// The entry points that do nothing answer as the host expects; the empty routine answers 0.
TEST_F(Entry, EmptyEntryPoints) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->StreamSeek(), 0);
  f->StreamReadRecord();
  auto get = reinterpret_cast<void (*)(void)>(::dlsym(f->handle, "VwGetSectionDataFunc"));
  auto set = reinterpret_cast<void (*)(void)>(::dlsym(f->handle, "VwSetSectionDataFunc"));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(set, nullptr);
  get();
  set();
  EXPECT_EQ(f->SODummy(), 0u);
}

// VwLocalUp without an object to read makes no reader but still resets the bindings; the host
// may hand the null reader back to VwLocalDown and gets a null object.
TEST_F(Entry, LocalUpAndDownAtTheBoundary) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  MboxProc *inst = static_cast<MboxProc *>(f->AllocProc());
  ASSERT_NE(inst, nullptr);
  f->SetSoRtn(5, RoutineA, inst);  // before VwLocalUp: lost
  MboxReader *reader = reinterpret_cast<MboxReader *>(1);
  f->LocalUp(nullptr, &reader, inst);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(reinterpret_cast<void *>(inst->Out.Slots[5]), reinterpret_cast<void *>(f->SODummy));
  harness::MemoryIo io("");
  HostIO *back = io.Io();
  f->LocalDown(nullptr, &back);
  EXPECT_EQ(back, nullptr);
  f->FreeProc(inst);
}
