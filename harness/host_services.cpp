/* The host services the filter leaves undefined (memory handles, the global option, the
 * lead-byte test), with the accounting and fault injection of host_memory.h.
 *
 * Sections: handle table and faults; SYSNative* services; UTGetGlobalOption and UTIsLeadByte. */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "harness/host_memory.h"
#include "host/charsets.h"
#include "host/host_services.h"

namespace harness {
namespace {

/* ---- Handle table and faults ---- */

/* New bytes get this pattern so code that assumes zeroed memory goes wrong visibly; freed
 * bytes get the other one before they go back to the heap. */
constexpr unsigned char FILL_NEW = 0xA5;
constexpr unsigned char FILL_FREED = 0xDD;

struct Block {
  uint32_t size;
  int locks;
  bool quiet;
};

struct Memory {
  std::mutex mutex;
  std::unordered_map<uint64_t, Block> live;
  /* Handles given back and not handed out again, to tell a double free from a stray one. */
  std::unordered_set<uint64_t> freed;
  MemoryCounters counters;
  std::vector<std::string> problems;
  unsigned faultOps = 0;
  uint64_t faultAt = 0;
  uint64_t faultSeen = 0;
  bool faultPersistent = false;
  uint32_t sizeLimit = 0;
};

/* Never destroyed: other static destructors and late threads may still free handles. */
Memory &M() {
  static Memory *memory = new Memory;
  return *memory;
}

/* Plain mode: the C heap and nothing else, for the tool, where the accounting's lock, fills and
 * always-moving resizes would cost more than the filter's own work. Only a live count is kept. */
std::atomic<bool> g_plain{false};
std::atomic<uint64_t> g_plainLive{0};

thread_local uint64_t t_refusals = 0;

std::atomic<bool> g_optionSet{false};
std::atomic<uint32_t> g_optionKiB{0};
std::atomic<uint64_t> g_optionQueries{0};

thread_local TextBufferWatch *t_watch = nullptr;

void WatchAlloc(uint64_t handle, uint32_t size) {
  TextBufferWatch *w = t_watch;
  if (w == nullptr || handle == 0 || size != 256 || w->found >= TEXT_BUFFERS) return;
  w->handle[w->found] = handle;
  w->size[w->found] = size;
  w->found++;
}

void WatchReAlloc(uint64_t handle, uint64_t moved, uint32_t size) {
  TextBufferWatch *w = t_watch;
  if (w == nullptr || moved == 0) return;
  for (unsigned b = 0; b < w->found; b++) {
    if (w->handle[b] != handle) continue;
    if (w->logged < TEXT_BUFFER_WATCH_LOG) {
      w->log[w->logged++] = TextBufferGrowth{static_cast<uint8_t>(b), w->size[b], size};
    } else {
      w->overflowed = true;
    }
    w->handle[b] = moved;
    w->size[b] = size;
    return;
  }
}

std::string Hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
  return text;
}

/* Counts one operation of kind op against the armed fault; true when it must fail. Called with
 * the mutex held. */
bool FaultHits(Memory &m, unsigned op) {
  if (m.faultAt == 0 || (m.faultOps & op) == 0) return false;
  m.faultSeen++;
  bool hit = m.faultPersistent ? m.faultSeen >= m.faultAt : m.faultSeen == m.faultAt;
  if (hit) m.counters.faultsInjected++;
  return hit;
}

bool OverLimit(Memory &m, uint32_t size) {
  if (m.sizeLimit == 0 || size <= m.sizeLimit) return false;
  m.counters.limitRefusals++;
  return true;
}

void NoteLive(Memory &m, uint64_t handle, uint32_t size, bool quiet) {
  m.live[handle] = Block{size, 0, quiet};
  m.freed.erase(handle);
  m.counters.bytesLive += size;
  if (m.counters.bytesLive > m.counters.bytesPeak) m.counters.bytesPeak = m.counters.bytesLive;
}

void ReleaseBlock(Memory &m, std::unordered_map<uint64_t, Block>::iterator it) {
  void *p = reinterpret_cast<void *>(it->first);
  std::memset(p, FILL_FREED, it->second.size);
  m.counters.bytesLive -= it->second.size;
  m.freed.insert(it->first);
  m.live.erase(it);
  std::free(p);
}

/* malloc(0) may give null; a zero-size handle still needs a distinct address. */
void *RawAlloc(uint32_t size) { return std::malloc(size ? size : 1); }

/* Plain blocks carry their capacity in front and grow at least twofold, so that the filter's
 * steady growth (the index by 25 entries, a buffer by 256 bytes) costs amortised constant time
 * instead of a copy of the whole block each time. The handle is the address after the header. */
constexpr uint64_t PLAIN_HEADER = 16;

uint64_t PlainAlloc(uint32_t size) {
  void *base = std::malloc(PLAIN_HEADER + (size ? size : 1));
  if (base == nullptr) return 0;
  uint64_t capacity = size;
  std::memcpy(base, &capacity, sizeof capacity);
  g_plainLive++;
  return reinterpret_cast<uint64_t>(base) + PLAIN_HEADER;
}

uint64_t PlainReAlloc(uint64_t handle, uint32_t size) {
  if (handle == 0) return 0;
  void *base = reinterpret_cast<void *>(handle - PLAIN_HEADER);
  uint64_t capacity;
  std::memcpy(&capacity, base, sizeof capacity);
  if (size <= capacity) return handle;
  uint64_t grown = capacity * 2 > size ? capacity * 2 : size;
  if (grown > UINT32_MAX) grown = size;
  void *moved = std::realloc(base, PLAIN_HEADER + grown);
  if (moved == nullptr) return 0;
  std::memcpy(moved, &grown, sizeof grown);
  return reinterpret_cast<uint64_t>(moved) + PLAIN_HEADER;
}

void PlainFree(uint64_t handle) {
  std::free(reinterpret_cast<void *>(handle - PLAIN_HEADER));
  g_plainLive--;
}

}  // namespace

void MemoryReset() {
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  for (auto &entry : m.live) std::free(reinterpret_cast<void *>(entry.first));
  m.live.clear();
  m.freed.clear();
  m.counters = MemoryCounters();
  m.problems.clear();
  m.faultOps = 0;
  m.faultAt = 0;
  m.faultSeen = 0;
  m.faultPersistent = false;
  m.sizeLimit = 0;
}

void MemoryFailAt(unsigned ops, uint64_t n, bool persistent) {
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.faultOps = ops;
  m.faultAt = n;
  m.faultSeen = 0;
  m.faultPersistent = persistent;
}

void MemorySetSizeLimit(uint32_t limit) {
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.sizeLimit = limit;
}

MemoryCounters MemoryGetCounters() {
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.counters;
}

void MemorySetPlain(bool plain) { g_plain = plain; }

uint64_t MemoryRefusalsOnThisThread() { return t_refusals; }

void WatchTextBuffers(TextBufferWatch *watch) { t_watch = watch; }

size_t MemoryLiveHandles() {
  if (g_plain.load(std::memory_order_relaxed)) return g_plainLive;
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.live.size();
}

std::vector<std::string> MemoryProblems() {
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.problems;
}

void MemoryAddProblem(const std::string &problem) {
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.problems.push_back(problem);
}

bool MemoryHandleInfo(uint64_t handle, uint32_t *size, int *locks) {
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.live.find(handle);
  if (it == m.live.end()) return false;
  if (size) *size = it->second.size;
  if (locks) *locks = it->second.locks;
  return true;
}

uint64_t MemoryAllocQuiet(uint32_t size) {
  void *p = RawAlloc(size);
  if (p == nullptr) return 0;
  std::memset(p, FILL_NEW, size);
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  uint64_t handle = reinterpret_cast<uint64_t>(p);
  NoteLive(m, handle, size, true);
  return handle;
}

void MemoryFreeQuiet(uint64_t handle) {
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.live.find(handle);
  if (it == m.live.end()) {
    m.problems.push_back("quiet free of unknown handle " + Hex(handle));
    return;
  }
  ReleaseBlock(m, it);
}

void OptionSetReadBufferKiB(uint32_t kib) {
  g_optionKiB = kib;
  g_optionSet = true;
}

void OptionClearReadBuffer() { g_optionSet = false; }

uint64_t OptionQueries() { return g_optionQueries; }

}  // namespace harness

using harness::M;
using harness::Memory;

/* ---- SYSNative* services ---- */

static u64 Allocate(u32 size);
static u64 Resize(u64 handle, u32 size);

extern "C" u64 SYSNativeAlloc(u32 size) {
  u64 handle = Allocate(size);
  if (handle == 0) harness::t_refusals++;
  harness::WatchAlloc(handle, size);
  return handle;
}

extern "C" u64 SYSNativeReAlloc(u64 handle, u32 size) {
  u64 moved = Resize(handle, size);
  if (moved == 0) harness::t_refusals++;
  harness::WatchReAlloc(handle, moved, size);
  return moved;
}

static u64 Allocate(u32 size) {
  if (harness::g_plain.load(std::memory_order_relaxed)) return harness::PlainAlloc(size);
  Memory &m = M();
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    m.counters.allocs++;
    if (harness::FaultHits(m, harness::FAULT_ALLOC) || harness::OverLimit(m, size)) return 0;
  }
  void *p = harness::RawAlloc(size);
  if (p == nullptr) return 0;
  std::memset(p, harness::FILL_NEW, size);
  std::lock_guard<std::mutex> lock(m.mutex);
  u64 handle = reinterpret_cast<u64>(p);
  harness::NoteLive(m, handle, size, false);
  return handle;
}

extern "C" void *SYSNativeLock(u64 handle) {
  if (harness::g_plain.load(std::memory_order_relaxed)) return reinterpret_cast<void *>(handle);
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.counters.locks++;
  auto it = m.live.find(handle);
  if (it == m.live.end()) {
    m.problems.push_back("lock of unknown handle " + harness::Hex(handle));
    return nullptr;
  }
  if (harness::FaultHits(m, harness::FAULT_LOCK)) return nullptr;
  it->second.locks++;
  return reinterpret_cast<void *>(handle);
}

extern "C" i32 SYSNativeUnlock(u64 handle) {
  if (harness::g_plain.load(std::memory_order_relaxed)) return handle != 0 ? 0 : 1;
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.counters.unlocks++;
  auto it = m.live.find(handle);
  if (it == m.live.end()) {
    m.problems.push_back("unlock of unknown handle " + harness::Hex(handle));
    return 1;
  }
  if (it->second.locks == 0) {
    m.problems.push_back("unlock of unlocked handle " + harness::Hex(handle));
    return 1;
  }
  it->second.locks--;
  return 0;
}

/* Always moves the block: a real host compacts its heap, and a stale pointer must not keep
 * working by luck. */
static u64 Resize(u64 handle, u32 size) {
  if (harness::g_plain.load(std::memory_order_relaxed)) return harness::PlainReAlloc(handle, size);
  Memory &m = M();
  uint32_t oldSize;
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    m.counters.reallocs++;
    auto it = m.live.find(handle);
    if (it == m.live.end()) {
      m.problems.push_back("resize of unknown handle " + harness::Hex(handle));
      return 0;
    }
    if (it->second.locks != 0) {
      m.problems.push_back("resize of locked handle " + harness::Hex(handle));
      return 0;
    }
    if (harness::FaultHits(m, harness::FAULT_REALLOC) || harness::OverLimit(m, size)) return 0;
    oldSize = it->second.size;
  }
  void *p = harness::RawAlloc(size);
  if (p == nullptr) return 0;
  std::memcpy(p, reinterpret_cast<void *>(handle), oldSize < size ? oldSize : size);
  if (size > oldSize)
    std::memset(static_cast<char *>(p) + oldSize, harness::FILL_NEW, size - oldSize);
  std::lock_guard<std::mutex> lock(m.mutex);
  auto it = m.live.find(handle);
  if (it == m.live.end()) {  // freed by another thread meanwhile
    std::free(p);
    m.problems.push_back("handle " + harness::Hex(handle) + " freed during its resize");
    return 0;
  }
  bool quiet = it->second.quiet;
  harness::ReleaseBlock(m, it);
  u64 moved = reinterpret_cast<u64>(p);
  harness::NoteLive(m, moved, size, quiet);
  return moved;
}

/* A locked handle may be freed: the host unlocks it first. */
extern "C" i32 SYSNativeFree(u64 handle) {
  if (handle == 0) return 0;
  if (harness::g_plain.load(std::memory_order_relaxed)) {
    harness::PlainFree(handle);
    return 0;
  }
  Memory &m = M();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.counters.frees++;
  auto it = m.live.find(handle);
  if (it == m.live.end()) {
    bool twice = m.freed.count(handle) != 0;
    m.problems.push_back((twice ? "double free of handle " : "free of unknown handle ") +
                         harness::Hex(handle));
    return 1;
  }
  harness::ReleaseBlock(m, it);
  return 0;
}

/* ---- UTGetGlobalOption and UTIsLeadByte ---- */

extern "C" i32 UTGetGlobalOption(u32 option, void *value, u32 *size) {
  harness::g_optionQueries++;
  if (option != OPTION_READ_BUFFER_KIB || !harness::g_optionSet) return 1;
  if (value == nullptr || size == nullptr || *size < 4) return 1;
  // The value area is 16 bytes; only its first word carries the KiB.
  unsigned char area[16] = {};
  uint32_t kib = harness::g_optionKiB;
  std::memcpy(area, &kib, 4);
  std::memcpy(value, area, *size < 16 ? *size : 16);
  return 0;
}

/* Lead bytes of the double-byte code pages the filter declares. */
extern "C" i32 UTIsLeadByte(u32 charset, u8 byte) {
  switch (charset) {
    case CHARSET_SHIFT_JIS:  // read as CP932
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case CHARSET_GB2312:  // read as GBK / GB18030
    case CHARSET_KOREAN:  // read as CP949
    case CHARSET_BIG5:    // read as CP950
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return 0;
  }
}
