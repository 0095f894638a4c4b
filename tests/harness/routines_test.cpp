/* The one landing point of the abort, shared by both sets of output routines: the recorder of
 * the tests and the record builder of the tool. */
#include "harness/routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "filter/host_calls.h"
#include "harness/recorder.h"
#include "harness/records.h"
#include "tests/support/host_test.h"

namespace {

/* Stands in for VwSetSoRtn, with the routine table itself as the instance. */
void BindIntoTable(u16 id, SoRoutine routine, MboxProc *inst) {
  reinterpret_cast<SoTable *>(inst)->Slots[id] = routine;
}

class Routines : public HostTest {};

/* Catches an abort that returns into the filter, lands at the outer of two Guarded calls, or
 * leaves the outer one disarmed when the inner one ends. */
TEST_F(Routines, AbortLandsAtTheInnermostGuardedCall) {
  struct Set {
    const char *name;
    std::function<std::unique_ptr<harness::Routines>()> make;
  };
  const Set sets[] = {
      {"recorder", [] { return std::unique_ptr<harness::Routines>(new harness::Recorder); }},
      {"record builder",
       [] { return std::unique_ptr<harness::Routines>(new harness::RecordBuilder); }},
  };
  for (const Set &set : sets) {
    SCOPED_TRACE(set.name);
    std::unique_ptr<harness::Routines> routines = set.make();
    SoTable table;
    std::memset(&table, 0, sizeof table);
    routines->BindWith(BindIntoTable, reinterpret_cast<MboxProc *>(&table));
    table.User1 = routines->User1();
    table.User2 = routines->User2();
    const SoTable *t = &table;
    volatile int reached = 0;
    bool inner = true;
    bool outer = harness::Guarded(*routines, [&] {
      inner = harness::Guarded(*routines, [&] {
        OutAbort(t, ABORT_NO_MEMORY);
        reached = 1;
      });
      reached = 2;
      OutAbort(t, ABORT_NO_MEMORY);
      reached = 3;
    });
    EXPECT_FALSE(inner);
    EXPECT_FALSE(outer);
    EXPECT_EQ(reached, 2);
    EXPECT_TRUE(routines->aborted);
    EXPECT_EQ(routines->abortCode, static_cast<uint32_t>(ABORT_NO_MEMORY));
    EXPECT_FALSE(routines->jumpArmed);
    EXPECT_TRUE(harness::Guarded(*routines, [] {}));
  }
}

}  // namespace
