/* Loading the shared object as the host does: the services it binds to are ours, the entry
 * table is complete, and an instance comes and goes without leaving a handle. */
#include "harness/loader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "harness/host_memory.h"
#include "tests/support/host_test.h"

namespace {

class Loader : public HostTest {};

/* Catches a library whose undefined host services resolve elsewhere than to this executable
 * (the instance block would not show up in our accounting) and a leak on free. */
TEST_F(Loader, InstanceComesFromOurHostAndGoesBack) {
  const harness::Filter *lib = TestFilter();
  ASSERT_TRUE(lib);
  const harness::Filter &f = *lib;
  for (int slot : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18})
    EXPECT_NE(f.slots[slot], 0u) << "slot " << slot;
  EXPECT_EQ(f.slots[34], 0u);
  EXPECT_EQ(f.slots[35], 0u);
  MboxProc *inst = f.AllocProc();
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(harness::MemoryLiveHandles(), 1u);
  int locks = 0;
  EXPECT_TRUE(harness::MemoryHandleInfo(reinterpret_cast<uint64_t>(inst), nullptr, &locks));
  EXPECT_EQ(locks, 1);
  f.FreeProc(inst);
  EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
}

/* The named exports are the same functions the table hands out. */
TEST_F(Loader, NamedExportsMatchTheTable) {
  const harness::Filter *lib = TestFilter();
  ASSERT_TRUE(lib);
  const harness::Filter &f = *lib;
  EXPECT_EQ(reinterpret_cast<uint64_t>(f.VwGetInfo), f.slots[ENTRY_GET_INFO]);
  ASSERT_NE(f.MboxOverlayId, nullptr);
  EXPECT_EQ(f.MboxOverlayId[0], 0x19);
  EXPECT_EQ(f.MboxOverlayId[1], 0x07);
  ASSERT_NE(f.version, nullptr);
  EXPECT_STREQ(f.version, "");
  EXPECT_EQ(std::strncmp(f.version + 1, "ZEP_VER=", 8), 0);
}

/* A wrong path must be a clear failure that leaves nothing open. */
TEST_F(Loader, MissingLibraryIsReported) {
  harness::Filter f;
  std::string error;
  EXPECT_FALSE(harness::LoadFilter(&f, &error, "/nonexistent/libmboxfilter.so"));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(f.handle, nullptr);
}

/* Loading a second time (as a second host component would) gives a working table too. */
TEST_F(Loader, LoadsAgainIndependently) {
  harness::Filter f;
  std::string error;
  const harness::Filter *lib = TestFilter();
  ASSERT_TRUE(lib);
  ASSERT_TRUE(harness::LoadFilter(&f, &error, lib->path)) << error;
  MboxProc *inst = f.AllocProc();
  ASSERT_NE(inst, nullptr);
  f.FreeProc(inst);
  harness::UnloadFilter(&f);
  EXPECT_EQ(f.handle, nullptr);
}

}  // namespace
