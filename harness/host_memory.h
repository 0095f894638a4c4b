/* Our host's memory handles (SYSNativeAlloc and friends, defined in host_services.cpp and
 * exported from every executable that links the harness): accounting of live handles, checks
 * for double and unknown frees and for resizing a locked handle, 0xA5 fill of new bytes, and
 * fault injection. Thread-safe: the tool runs one instance per thread. */
#ifndef MBOX_HARNESS_HOST_MEMORY_H
#define MBOX_HARNESS_HOST_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harness {

/* Which operations a fault applies to; combine with |. */
enum FaultOp : unsigned { FAULT_ALLOC = 1, FAULT_REALLOC = 2, FAULT_LOCK = 4 };

struct MemoryCounters {
  uint64_t allocs = 0, reallocs = 0, locks = 0, unlocks = 0, frees = 0;
  uint64_t faultsInjected = 0;
  uint64_t bytesLive = 0, bytesPeak = 0;
};

/* Forgets every handle (freeing their memory), clears counters, problems and faults. */
void MemoryReset();

/* Makes the n-th (1-based, counted from now over the operations in ops) operation fail; with
 * persistent, that one and every later one. n = 0 turns injection off. */
void MemoryFailAt(unsigned ops, uint64_t n, bool persistent);

/* Makes every allocation or resize larger than limit bytes fail (0 = no limit). */
void MemorySetSizeLimit(uint32_t limit);

MemoryCounters MemoryGetCounters();
size_t MemoryLiveHandles();

/* Contract breaches seen so far: double or unknown free, unknown lock/unlock, resize of a locked
 * handle. Empty when all is well. */
std::vector<std::string> MemoryProblems();

/* Size and lock count of a live handle; false when the handle is unknown. */
bool MemoryHandleInfo(uint64_t handle, uint32_t *size, int *locks);

/* The global option 112 (reader buffer KiB): absent makes UTGetGlobalOption fail. */
void OptionSetReadBufferKiB(uint32_t kib);
void OptionClearReadBuffer();

}  // namespace harness

#endif
