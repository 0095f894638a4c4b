/* Our host's memory handles, option 112 and lead-byte test, called as the filter calls them. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness/host_memory.h"
#include "host/host_services.h"
#include "tests/support/host_test.h"

namespace {

using harness::FAULT_ALLOC;
using harness::FAULT_LOCK;
using harness::FAULT_REALLOC;

class HostMemory : public HostTest {};

bool AllBytes(const void *p, size_t n, unsigned char v) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != v) return false;
  return true;
}

/* Catches a host that hands out zeroed memory (hiding reads of unset fields) or whose handle
 * is not the address the scratch blocks rely on. */
TEST_F(HostMemory, NewBytesAreFilledAndHandleIsAddress) {
  u64 h = SYSNativeAlloc(40);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(AllBytes(reinterpret_cast<void *>(h), 40, 0xA5));
  EXPECT_EQ(SYSNativeLock(h), reinterpret_cast<void *>(h));
  uint32_t size;
  int locks;
  ASSERT_TRUE(harness::MemoryHandleInfo(h, &size, &locks));
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(locks, 1);
  SYSNativeUnlock(h);
  EXPECT_EQ(harness::MemoryLiveHandles(), 1u);
  SYSNativeFree(h);
  EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
}

/* Catches a resize that loses the kept bytes, leaves the grown part zeroed, or stays in place
 * (so a stale pointer would keep working by luck). */
TEST_F(HostMemory, ResizeKeepsBytesFillsGrowthAndMoves) {
  u64 h = SYSNativeAlloc(4);
  std::memcpy(reinterpret_cast<void *>(h), "abcd", 4);
  u64 g = SYSNativeReAlloc(h, 10);
  ASSERT_NE(g, 0u);
  EXPECT_NE(g, h);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(g), "abcd", 4), 0);
  EXPECT_TRUE(AllBytes(reinterpret_cast<char *>(g) + 4, 6, 0xA5));
  EXPECT_FALSE(harness::MemoryHandleInfo(h, nullptr, nullptr));
  u64 s = SYSNativeReAlloc(g, 2);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(s), "ab", 2), 0);
  SYSNativeFree(s);
  EXPECT_EQ(harness::MemoryGetCounters().bytesLive, 0u);
}

/* Each row is a breach the filter must never commit; the host must notice it, not crash. */
TEST_F(HostMemory, ContractBreachesAreRecorded) {
  struct Case {
    const char *name;
    void (*act)();
    const char *problemStart;
  };
  static const Case cases[] = {
      {"double free",
       [] {
         u64 h = SYSNativeAlloc(8);
         SYSNativeFree(h);
         SYSNativeFree(h);
       },
       "double free"},
      {"unknown free", [] { SYSNativeFree(0x1234); }, "free of unknown"},
      {"resize locked",
       [] {
         u64 h = SYSNativeAlloc(8);
         SYSNativeLock(h);
         EXPECT_EQ(SYSNativeReAlloc(h, 16), 0u);
         EXPECT_TRUE(harness::MemoryHandleInfo(h, nullptr, nullptr));
         SYSNativeFree(h);
       },
       "resize of locked"},
      {"unlock unlocked",
       [] {
         u64 h = SYSNativeAlloc(8);
         SYSNativeUnlock(h);
         SYSNativeFree(h);
       },
       "unlock of unlocked"},
      {"lock unknown", [] { EXPECT_EQ(SYSNativeLock(0x5678), nullptr); }, "lock of unknown"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::MemoryReset();
    c.act();
    std::vector<std::string> problems = harness::MemoryProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind(c.problemStart, 0), 0u) << problems[0];
    EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
  }
  harness::MemoryReset();
}

/* Freeing a locked handle is the host's habit (it unlocks first), and freeing 0 is a no-op. */
// The tool's plain mode: catches a resize that loses bytes or leaves the live count wrong, and
// steady growth in small steps that moves the block every time (the index grows so).
TEST_F(HostMemory, PlainModeKeepsBytesAndGrowsInPlaceMostly) {
  harness::MemorySetPlain(true);
  u64 h = SYSNativeAlloc(400);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(SYSNativeLock(h), reinterpret_cast<void *>(h));
  std::memset(reinterpret_cast<void *>(h), 0x5A, 400);
  int moves = 0;
  for (u32 size = 800; size <= 400 * 1000; size += 400) {
    SYSNativeUnlock(h);
    u64 grown = SYSNativeReAlloc(h, size);
    ASSERT_NE(grown, 0u);
    if (grown != h) moves++;
    h = grown;
  }
  const unsigned char *bytes = static_cast<const unsigned char *>(SYSNativeLock(h));
  EXPECT_TRUE(std::all_of(bytes, bytes + 400, [](unsigned char b) { return b == 0x5A; }));
  EXPECT_LT(moves, 20);  // about log2(1000) doublings, not a thousand copies
  EXPECT_EQ(harness::MemoryLiveHandles(), 1u);
  SYSNativeFree(h);
  EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
  harness::MemorySetPlain(false);
}

/* A test that fails while plain mode is on must not turn accounting off for the tests after it:
 * the fixture's reset restores the accounting mode. */
TEST_F(HostMemory, ResetHostRestoresAccounting) {
  harness::MemorySetPlain(true);
  ResetHost();
  u64 h = SYSNativeAlloc(8);
  ASSERT_NE(h, 0u);
  uint32_t size = 0;
  EXPECT_TRUE(harness::MemoryHandleInfo(h, &size, nullptr));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(harness::MemoryGetCounters().allocs, 1u);
  SYSNativeFree(h);
}

/* Refusals are counted for the thread that was refused, in both modes, so that the tool learns
 * of a copy the filter ended for want of memory. */
TEST_F(HostMemory, RefusalsAreCountedPerThread) {
  uint64_t before = harness::MemoryRefusalsOnThisThread();
  harness::MemoryFailAt(harness::FAULT_ALLOC | harness::FAULT_REALLOC, 1, true);
  EXPECT_EQ(SYSNativeAlloc(8), 0u);
  EXPECT_EQ(harness::MemoryRefusalsOnThisThread(), before + 1);
  harness::MemoryFailAt(0, 0, false);
  u64 h = SYSNativeAlloc(8);
  harness::MemorySetSizeLimit(16);
  EXPECT_EQ(SYSNativeReAlloc(h, 32), 0u);
  EXPECT_EQ(harness::MemoryRefusalsOnThisThread(), before + 2);
  uint64_t elsewhere = 0;
  std::thread([&] { elsewhere = harness::MemoryRefusalsOnThisThread(); }).join();
  EXPECT_EQ(elsewhere, 0u);
  SYSNativeFree(h);
}

TEST_F(HostMemory, FreeOfLockedHandleAndOfZeroAreAllowed) {
  u64 h = SYSNativeAlloc(8);
  SYSNativeLock(h);
  SYSNativeLock(h);
  SYSNativeFree(h);
  SYSNativeFree(0);
  EXPECT_TRUE(harness::MemoryProblems().empty());
}

/* A fault loop depends on the n-th operation failing exactly once (or from then on) and on
 * operations outside the mask not counting. Each step is one operation; 'x' marks a failure. */
TEST_F(HostMemory, FaultInjectionCountsOnlyMaskedOperations) {
  struct Case {
    const char *name;
    unsigned ops;
    uint64_t n;
    bool persistent;
    const char *steps;  // a = alloc, r = resize, l = lock
    const char *expected;
  };
  static const Case cases[] = {
      {"second alloc once", FAULT_ALLOC, 2, false, "aaaa", ".x.."},
      {"second alloc on", FAULT_ALLOC, 2, true, "aaaa", ".xxx"},
      {"resize skips allocs", FAULT_REALLOC, 1, false, "aarr", "..x."},
      {"lock", FAULT_LOCK, 2, false, "llll", ".x.."},
      {"mixed mask", FAULT_ALLOC | FAULT_LOCK, 3, false, "alral", "...x."},
      {"off", FAULT_ALLOC, 0, true, "aaa", "..."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    harness::MemoryReset();
    u64 base = SYSNativeAlloc(16);
    harness::MemoryFailAt(c.ops, c.n, c.persistent);
    std::vector<u64> extra;
    std::string got;
    for (const char *s = c.steps; *s; s++) {
      bool ok = false;
      if (*s == 'a') {
        u64 h = SYSNativeAlloc(8);
        ok = h != 0;
        if (ok) extra.push_back(h);
      } else if (*s == 'r') {
        u64 h = SYSNativeReAlloc(base, 32);
        ok = h != 0;
        if (ok) base = h;
      } else if (*s == 'l') {
        ok = SYSNativeLock(base) != nullptr;
        if (ok) SYSNativeUnlock(base);
      }
      got += ok ? '.' : 'x';
    }
    EXPECT_EQ(got, c.expected);
    size_t failures = std::count(got.begin(), got.end(), 'x');
    EXPECT_EQ(harness::MemoryGetCounters().faultsInjected, failures);
    for (u64 h : extra) SYSNativeFree(h);
    SYSNativeFree(base);
    EXPECT_EQ(harness::MemoryLiveHandles(), 0u);
  }
  harness::MemoryReset();
}

/* The limit makes large requests fail while small ones pass, and counts the refusals apart. */
TEST_F(HostMemory, SizeLimitRefusesLargeRequests) {
  harness::MemorySetSizeLimit(100);
  EXPECT_EQ(SYSNativeAlloc(101), 0u);
  u64 h = SYSNativeAlloc(100);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(SYSNativeReAlloc(h, 200), 0u);
  EXPECT_TRUE(harness::MemoryHandleInfo(h, nullptr, nullptr));
  SYSNativeFree(h);
  EXPECT_EQ(harness::MemoryGetCounters().limitRefusals, 2u);
  EXPECT_EQ(harness::MemoryGetCounters().faultsInjected, 0u);
}

/* The quiet handles of the host's own records must neither count nor meet faults. */
TEST_F(HostMemory, QuietHandlesEscapeFaultsAndCounters) {
  harness::MemoryFailAt(FAULT_ALLOC, 1, true);
  u64 h = harness::MemoryAllocQuiet(48);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(SYSNativeLock(h), reinterpret_cast<void *>(h));
  SYSNativeUnlock(h);
  harness::MemoryFreeQuiet(h);
  EXPECT_EQ(harness::MemoryGetCounters().allocs, 0u);
  EXPECT_EQ(harness::MemoryGetCounters().faultsInjected, 0u);
}

/* The tool runs one document per thread; the table must stay consistent under that. */
TEST_F(HostMemory, ThreadsShareTheAccountingSafely) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; i++) {
        u64 h = SYSNativeAlloc(16 + i % 64);
        SYSNativeLock(h);
        SYSNativeUnlock(h);
        h = SYSNativeReAlloc(h, 200);
        SYSNativeFree(h);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(harness::MemoryGetCounters().allocs, 16000u);
  EXPECT_EQ(harness::MemoryGetCounters().bytesLive, 0u);
}

/* Option 112 is the reader's buffer size: absent must read as failure, present as the KiB in
 * the first word of the 16-byte area. */
TEST_F(HostMemory, ReadBufferOption) {
  unsigned char area[16];
  u32 size = 16;
  EXPECT_NE(UTGetGlobalOption(OPTION_READ_BUFFER_KIB, area, &size), 0);
  harness::OptionSetReadBufferKiB(4);
  std::memset(area, 0xEE, sizeof area);
  ASSERT_EQ(UTGetGlobalOption(OPTION_READ_BUFFER_KIB, area, &size), 0);
  u32 kib;
  std::memcpy(&kib, area, 4);
  EXPECT_EQ(kib, 4u);
  EXPECT_NE(UTGetGlobalOption(111, area, &size), 0);
  harness::OptionClearReadBuffer();
  EXPECT_NE(UTGetGlobalOption(OPTION_READ_BUFFER_KIB, area, &size), 0);
}

/* Lead bytes decide how the filter pairs bytes of the double-byte code pages; a wrong range
 * splits or glues characters. */
TEST_F(HostMemory, LeadBytesOfDoubleByteCodePages) {
  struct Case {
    uint32_t charset;
    const char *name;
    const char *leads;  // one char per byte 0x80..0xFF: 'L' lead, '.' not
  };
  std::string sjis, wide;
  for (int b = 0x80; b <= 0xFF; b++) {
    sjis += ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 'L' : '.';
    wide += (b >= 0x81 && b <= 0xFE) ? 'L' : '.';
  }
  std::string none(128, '.');
  const Case cases[] = {
      {0x13A40000, "Shift_JIS", sjis.c_str()}, {0x13A80000, "GBK", wide.c_str()},
      {0x13B50000, "CP949", wide.c_str()},     {0x13B60000, "Big5", wide.c_str()},
      {0x14B00000, "other", none.c_str()},     {0, "zero", none.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    for (int b = 0x80; b <= 0xFF; b++) got += UTIsLeadByte(c.charset, (u8)b) & 0xFFFF ? 'L' : '.';
    EXPECT_EQ(got, c.leads);
    for (int b = 0; b < 0x80; b++) EXPECT_EQ(UTIsLeadByte(c.charset, (u8)b), 0);
  }
}

}  // namespace
