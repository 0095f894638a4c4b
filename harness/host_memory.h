/* Our host's memory handles (SYSNativeAlloc and friends, defined in host_services.cpp and
 * exported from every executable that links the harness): accounting of live handles, checks
 * for double and unknown frees and for resizing a locked handle, 0xA5 fill of new bytes, and
 * fault injection. Thread-safe: the tool runs one instance per thread.
 *
 * A handle is the block's address, so the filter may use a block without locking it. A resize
 * always moves the block, so code that keeps a pointer across a resize reads freed memory (and
 * AddressSanitizer says so). */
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
  uint64_t faultsInjected = 0; /* failures made by MemoryFailAt */
  uint64_t limitRefusals = 0;  /* failures made by MemorySetSizeLimit */
  uint64_t bytesLive = 0, bytesPeak = 0;
};

/* Forgets every handle (freeing their memory), clears counters, problems, faults and the size
 * limit. The option of OptionSetReadBufferKiB is kept. */
void MemoryReset();

/* Makes the n-th (1-based, counted from now over the operations in ops) operation fail; with
 * persistent, that one and every later one in ops. n = 0 turns injection off. A failed
 * operation changes nothing: a failed resize leaves the old handle valid. */
void MemoryFailAt(unsigned ops, uint64_t n, bool persistent);

/* Makes every allocation or resize larger than limit bytes fail (0 = no limit). */
void MemorySetSizeLimit(uint32_t limit);

MemoryCounters MemoryGetCounters();
/* Plain mode serves handles straight from the C heap: no accounting but a live count, no
 * fills, no faults, resizes in place where the heap can. Set it before the first allocation
 * and leave it: a handle must go back to the mode that gave it out. For the tool. */
void MemorySetPlain(bool plain);

size_t MemoryLiveHandles();

/* Allocations and resizes refused on the calling thread so far, in either mode (a fault, the
 * size limit or the heap itself). The filter reports a refusal during a scan through its abort,
 * but during extraction a line it cannot grow its buffer for only ends the copy: the host that
 * refused learns of it here. One instance runs on one thread, so a count taken before and
 * after a call says whether that instance was refused. */
uint64_t MemoryRefusalsOnThisThread();

/* Contract breaches seen so far: double or unknown free, lock or unlock of an unknown handle,
 * unlock of a handle that is not locked, resize of a locked or unknown handle. Empty when all
 * is well. Freeing handle 0 is allowed and does nothing. */
std::vector<std::string> MemoryProblems();

/* Adds a problem of the host's own finding (for instance a request left locked). */
void MemoryAddProblem(const std::string &problem);

/* Size and lock count of a live handle; false when the handle is unknown. */
bool MemoryHandleInfo(uint64_t handle, uint32_t *size, int *locks);

/* A handle for the host's own records (the extraction request): tracked like any other, so
 * the filter can lock it, but neither counted nor subject to faults or the size limit. In plain
 * mode too, where locking any handle gives its address. Give it back with MemoryFreeQuiet. 0 on
 * failure. */
uint64_t MemoryAllocQuiet(uint32_t size);
void MemoryFreeQuiet(uint64_t handle);

/* ---- Watching one instance's text buffers ----
 * The section start allocates the instance's four text buffers (date, sender, subject, line),
 * 256 bytes each and in that order, and the scan only ever grows them by resizing their handles.
 * A watch set on a thread sees the memory calls made on that thread: it takes the first four
 * 256-byte allocations after it was set as the four buffers and then logs every resize of one of
 * them. The parallel scan sets one around each call into its instances, so it knows each
 * instance's buffer sizes without looking inside the filter. Memory calls are rare, so the watch
 * costs nothing on the filter's byte path. */

enum { TEXT_BUFFERS = 4, TEXT_BUFFER_WATCH_LOG = 32 };

struct TextBufferGrowth {
  uint8_t buffer; /* 0 date, 1 sender, 2 subject, 3 line */
  uint32_t from, to;
};

struct TextBufferWatch {
  uint64_t handle[TEXT_BUFFERS] = {};
  uint32_t size[TEXT_BUFFERS] = {};
  unsigned found = 0; /* buffers identified so far */
  /* Resizes since the owner last emptied the log; overflowed when more came than it holds. */
  TextBufferGrowth log[TEXT_BUFFER_WATCH_LOG];
  unsigned logged = 0;
  bool overflowed = false;
};

/* Sets the calling thread's watch (null: none). */
void WatchTextBuffers(TextBufferWatch *watch);

/* The global option 112 (reader buffer KiB): absent makes UTGetGlobalOption fail. Absent at
 * start. */
void OptionSetReadBufferKiB(uint32_t kib);
void OptionClearReadBuffer();
uint64_t OptionQueries(); /* UTGetGlobalOption calls so far */

}  // namespace harness

#endif
