/* The growable text buffer's two exported operations, through the loaded shared object, with
 * the host's fault injection. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness/host_memory.h"
#include "harness/loader.h"
#include "tests/support/host_test.h"

namespace {

class MboxBufferOps : public HostTest {};

/* The record, the handle's state at the host and how many handles are live. */
std::string BufferRendering(const MBOXBuffer &buf) {
  std::string out = "handle " + std::string(buf.Handle ? "set" : "0");
  out += " size " + std::to_string(buf.Size) + " length " + std::to_string(buf.Length);
  if (buf.Handle != 0) {
    uint32_t size = 0;
    int locks = 0;
    if (!harness::MemoryHandleInfo(buf.Handle, &size, &locks)) return out + " UNKNOWN HANDLE";
    out += " host " + std::to_string(size) + " locks " + std::to_string(locks);
    if (buf.Data != reinterpret_cast<uint8_t *>(buf.Handle)) out += " DATA NOT THE BLOCK";
  } else if (buf.Data != nullptr) {
    out += " data set";
  }
  return out + " live " + std::to_string(harness::MemoryLiveHandles());
}

}  // namespace

// First memory and growth: a size stored before success, a length touched, bytes lost in the
// resize, a handle left unlocked, a resize of a locked handle (the host reports it).
TEST_F(MboxBufferOps, AllocateAndGrowKeepBytesAndLength) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  MBOXBuffer buf = {0, nullptr, 0, 7};
  EXPECT_EQ(f->AllocateMBOXBuffer(&buf, 256, nullptr), 1);
  EXPECT_EQ(BufferRendering(buf), "handle set size 256 length 7 host 256 locks 1 live 1");
  std::memcpy(buf.Data, "abc", 3);
  buf.Length = 3;
  EXPECT_EQ(f->AllocateMBOXBuffer(&buf, 512, nullptr), 1);
  EXPECT_EQ(BufferRendering(buf), "handle set size 512 length 3 host 512 locks 1 live 1");
  EXPECT_EQ(std::memcmp(buf.Data, "abc", 3), 0);
  f->FreeMBOXBuffer(&buf, nullptr);
  EXPECT_EQ(BufferRendering(buf), "handle 0 size 0 length 0 live 0");
}

// The three failures: each must leave the record holding no memory and nothing live at the
// host (a freed handle still recorded would be freed twice by the section close).
TEST_F(MboxBufferOps, EachFailureLeavesNoMemory) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  struct Case {
    const char *name;
    bool grow; /* the failure hits the second call, a resize of a 256-byte buffer */
    unsigned op;
    const char *expected;
  } cases[] = {
      {"first allocation", false, harness::FAULT_ALLOC, "0 handle 0 size 0 length 5 live 0"},
      {"lock after the first allocation", false, harness::FAULT_LOCK,
       "0 handle 0 size 0 length 5 live 0"},
      {"resize", true, harness::FAULT_REALLOC, "0 handle 0 size 0 length 5 live 0"},
      {"lock after the resize", true, harness::FAULT_LOCK, "0 handle 0 size 0 length 5 live 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetHost();
    MBOXBuffer buf = {0, nullptr, 0, 5};
    if (c.grow) {
      ASSERT_EQ(f->AllocateMBOXBuffer(&buf, 256, nullptr), 1);
    }
    harness::MemoryFailAt(c.op, 1, false);
    uint16_t result = f->AllocateMBOXBuffer(&buf, 512, nullptr);
    harness::MemoryFailAt(0, 0, false);
    EXPECT_EQ(std::to_string(result) + " " + BufferRendering(buf), c.expected);
    f->FreeMBOXBuffer(&buf, nullptr);
    EXPECT_EQ(BufferRendering(buf), "handle 0 size 0 length 0 live 0");
  }
}

// Fault loop over the way the scan uses a buffer (first memory, then two growths): every
// failure point, once and from then on, ends in a record that FreeMBOXBuffer clears, with no
// handle left and no breach of the host's rules.
TEST_F(MboxBufferOps, FaultLoopLeavesNothingBehind) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  for (bool persistent : {false, true}) {
    for (uint64_t n = 1;; n++) {
      SCOPED_TRACE((persistent ? "persistent fault " : "fault ") + std::to_string(n));
      ResetHost();
      harness::MemoryFailAt(harness::FAULT_ALLOC | harness::FAULT_REALLOC | harness::FAULT_LOCK, n,
                            persistent);
      MBOXBuffer buf = {0, nullptr, 0, 0};
      for (uint32_t size : {256u, 512u, 1024u}) {
        if (f->AllocateMBOXBuffer(&buf, size, nullptr) == 0) {
          EXPECT_EQ(buf.Handle, 0u);
          break;
        }
        EXPECT_EQ(buf.Size, size);
        std::memset(buf.Data, 'x', size);
      }
      f->FreeMBOXBuffer(&buf, nullptr);
      bool injected = harness::MemoryGetCounters().faultsInjected != 0;
      harness::MemoryFailAt(0, 0, false);
      EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
      EXPECT_TRUE(harness::MemoryProblems().empty());
      if (!injected) break;
      ASSERT_LT(n, 100u);
    }
  }
}

// Freeing an empty buffer calls no host service; freeing clears the length too.
TEST_F(MboxBufferOps, FreeOnEmptyAndOnUsedBuffers) {
  const harness::Filter *f = TestFilter();
  ASSERT_TRUE(f);
  MBOXBuffer empty = {0, nullptr, 0, 0};
  harness::MemoryCounters before = harness::MemoryGetCounters();
  f->FreeMBOXBuffer(&empty, nullptr);
  harness::MemoryCounters after = harness::MemoryGetCounters();
  EXPECT_EQ(after.unlocks, before.unlocks);
  EXPECT_EQ(after.frees, before.frees);
  EXPECT_EQ(BufferRendering(empty), "handle 0 size 0 length 0 live 0");

  MBOXBuffer used = {0, nullptr, 0, 0};
  ASSERT_EQ(f->AllocateMBOXBuffer(&used, 256, nullptr), 1);
  used.Length = 10;
  f->FreeMBOXBuffer(&used, nullptr);
  EXPECT_EQ(BufferRendering(used), "handle 0 size 0 length 0 live 0");
}
