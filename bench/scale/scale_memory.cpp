/* Peak memory of the filter on mailboxes at scale: a 64 MiB header line, a 1 GiB message and a
 * million tiny messages. Each case writes its mailbox to a file, loads the filter's shared
 * object as the host does, scans the file and extracts one message, and reports the peak of the
 * host memory the filter held next to what it should be bounded by: the index (16 bytes per
 * message) plus the longest captured line, never the file size. Also the process's peak
 * resident size and the times, for information only.
 *
 *   scale_memory CASE [DIR] [LIBRARY]   CASE: header64m | message1g | million
 *
 * The host here is minimal on purpose: its memory handles are plain heap blocks that resize in
 * place where the C library can, as a production host's would, so that the figures are the
 * filter's and not a test host's. Of our host it takes only what needs no host services: the
 * entry table's decoding and the HostIO objects (a file, and a sink that counts). Exits 1 when
 * the peak exceeds the bound. */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/entry_table.h"
#include "harness/io.h"
#include "host/mboxfilter.h"

/* ---- The host's memory handles: a size header before each block ---- */

namespace {

struct HostMemory {
  uint64_t live = 0, peak = 0, handles = 0, reallocs = 0;
};
HostMemory g_memory;

constexpr size_t kHeader = 16;

void NoteBytes(int64_t delta) {
  g_memory.live += delta;
  if (g_memory.live > g_memory.peak) g_memory.peak = g_memory.live;
}

uint32_t SizeOf(u64 handle) {
  uint32_t size;
  std::memcpy(&size, reinterpret_cast<char *>(handle) - kHeader, sizeof size);
  return size;
}

}  // namespace

extern "C" u64 SYSNativeAlloc(u32 size) {
  char *base = static_cast<char *>(std::malloc(kHeader + size));
  if (base == nullptr) return 0;
  std::memcpy(base, &size, sizeof size);
  NoteBytes(size);
  g_memory.handles++;
  return reinterpret_cast<u64>(base + kHeader);
}
extern "C" void *SYSNativeLock(u64 handle) { return reinterpret_cast<void *>(handle); }
extern "C" i32 SYSNativeUnlock(u64) { return 0; }
extern "C" u64 SYSNativeReAlloc(u64 handle, u32 size) {
  uint32_t old = SizeOf(handle);
  char *base =
      static_cast<char *>(std::realloc(reinterpret_cast<char *>(handle) - kHeader, kHeader + size));
  if (base == nullptr) return 0;
  std::memcpy(base, &size, sizeof size);
  NoteBytes((int64_t)size - old);
  g_memory.reallocs++;
  return reinterpret_cast<u64>(base + kHeader);
}
extern "C" i32 SYSNativeFree(u64 handle) {
  if (handle == 0) return 0;
  NoteBytes(-(int64_t)SizeOf(handle));
  g_memory.handles--;
  std::free(reinterpret_cast<char *>(handle) - kHeader);
  return 0;
}
extern "C" i32 UTGetGlobalOption(u32, void *, u32 *) { return 1; }
extern "C" i32 UTIsLeadByte(u32, u8) { return 0; }

namespace {

/* ---- Output routines that only count ---- */

struct Output {
  uint64_t chars = 0, records = 0, ends = 0;
  bool aborted = false;
  std::jmp_buf jump;
} g_out;

void CountChar(u16, u64, u64) { g_out.chars++; }
i32 CountBreak(u32 kind, u32, u64, u64) {
  if (kind == BREAK_END_OF_RECORD) g_out.records++;
  if (kind == BREAK_END_OF_MAILBOX) g_out.ends++;
  return 0;
}
void CountRun(const u16 *, u16 count, u32, u64, u64) { g_out.chars += count; }
[[noreturn]] void Abort(u32, u64, u64) {
  g_out.aborted = true;
  std::longjmp(g_out.jump, 1);
}

/* ---- The mailboxes ---- */

struct Case {
  const char *name;
  uint64_t messages;
  uint64_t longestLine; /* the longest line the scan captures (or extraction copies) */
};

bool WriteAll(int fd, const std::string &s) {
  return write(fd, s.data(), s.size()) == (ssize_t)s.size();
}

const char kSeparator[] = "From someone@example.org Mon Jan  1 00:00:00 2000\n";

bool Generate(const std::string &name, const std::string &path, Case *c) {
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return false;
  bool ok = true;
  if (name == "header64m") {
    const uint64_t length = 64ull << 20;
    ok = WriteAll(fd, std::string(kSeparator) + "Subject: ");
    std::string chunk(1 << 20, 'x');
    for (uint64_t i = 0; ok && i < length / chunk.size(); i++) ok = WriteAll(fd, chunk);
    ok = ok && WriteAll(fd, "\nFrom: a@b\n\nbody\n");
    *c = {"header line of 64 MiB", 1, 9 + length};
  } else if (name == "message1g") {
    const uint64_t length = 1ull << 30;
    ok = WriteAll(fd, std::string(kSeparator) + "Subject: one big message\n\n");
    std::string line(99, 'b');
    line += '\n';
    std::string chunk;
    while (chunk.size() < (1u << 20)) chunk += line;
    for (uint64_t done = 0; ok && done < length; done += chunk.size()) ok = WriteAll(fd, chunk);
    *c = {"message of 1 GiB", 1, 100};
  } else if (name == "million") {
    const uint64_t count = 1000000;
    std::string one = std::string(kSeparator) + "Subject: tiny\n\nx\n\n";
    std::string chunk;
    for (int i = 0; i < 1000; i++) chunk += one;
    for (uint64_t i = 0; ok && i < count / 1000; i++) ok = WriteAll(fd, chunk);
    *c = {"a million tiny messages", count, sizeof kSeparator - 1};
  } else {
    ok = false;
  }
  close(fd);
  return ok;
}

long MaxRssKiB() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s header64m|message1g|million [DIR] [LIBRARY]\n", argv[0]);
    return 2;
  }
  std::string name = argv[1];
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  const char *library = argc > 3 ? argv[3] : std::getenv("MBOXFILTER_LIBRARY");
#ifdef MBOXFILTER_BUILD_LIBRARY
  if (library == nullptr) library = MBOXFILTER_BUILD_LIBRARY;
#endif
  if (library == nullptr) {
    std::fprintf(stderr,
                 "scale_memory: name the filter's library (argument or MBOXFILTER_LIBRARY)\n");
    return 2;
  }

  std::string path = dir + "/scale_" + name + ".mbox";
  Case c;
  if (!Generate(name, path, &c)) {
    std::fprintf(stderr, "scale_memory: cannot write %s for case %s\n", path.c_str(), name.c_str());
    return 2;
  }
  void *lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "scale_memory: %s\n", dlerror());
    return 2;
  }
  auto getRtns = reinterpret_cast<MboxGetRtnsFn>(dlsym(lib, MBOX_GET_RTNS_SYMBOL));
  harness::EntryTable e;
  std::string why;
  if (getRtns == nullptr || !harness::DecodeEntryTable(getRtns, &e, &why)) {
    std::fprintf(stderr, "scale_memory: %s: %s\n", library,
                 getRtns == nullptr ? "no VwGetRtns" : why.c_str());
    return 2;
  }

  long rssBefore = MaxRssKiB();
  harness::FileIo input(path);
  const uint64_t fileSize = input.DataSize();
  // Outside the jump's reach, since it has a destructor.
  harness::CountingSinkIo output;

  MboxProc *inst = e.AllocProc();
  MboxReader *reader = nullptr;
  e.LocalUp(input.Io(), &reader, inst);
  e.SetSoRtn(RTN_EMIT_CHAR, reinterpret_cast<SoRoutine>(&CountChar), inst);
  e.SetSoRtn(RTN_EMIT_BREAK, reinterpret_cast<SoRoutine>(&CountBreak), inst);
  e.SetSoRtn(RTN_EMIT_CHAR_RUN, reinterpret_cast<SoRoutine>(&CountRun), inst);
  e.SetSoRtn(RTN_ABORT, reinterpret_cast<SoRoutine>(&Abort), inst);
  e.StreamOpen(reader, 0, 0, 0, inst);

  auto start = std::chrono::steady_clock::now();
  // Set between the setjmp and a possible jump back to it.
  volatile double scanSeconds = 0, extractSeconds = 0;
  volatile uint64_t scanPeak = 0, extracted = 0;
  if (setjmp(g_out.jump) == 0) {
    e.StreamSection(reader, inst);
    e.StreamRead(reader, inst);
    scanSeconds = Seconds(start);
    scanPeak = g_memory.peak;

    // Copy out the last message, the one the case is about.
    u64 request = SYSNativeAlloc(sizeof(ExtractRequest));
    ExtractRequest r;
    std::memset(&r, 0, sizeof r);
    r.Output = output.Io();
    r.MessageNumber = (u32)(g_out.records - 1);
    std::memcpy(reinterpret_cast<void *>(request), &r, sizeof r);
    u16 status = 0;
    auto extractStart = std::chrono::steady_clock::now();
    e.DoSpecial(reader, request, nullptr, 0, &status, 0, inst);
    extractSeconds = Seconds(extractStart);
    extracted = output.DataSize();
    SYSNativeFree(request);
  }
  e.StreamClose(reader, inst);
  HostIO *back = nullptr;
  e.LocalDown(reader, &back);
  e.FreeProc(inst);
  std::remove(path.c_str());

  uint64_t indexBytes = 16 * (c.messages + 25);
  uint64_t bound = indexBytes + c.longestLine + 4096;
  // A growth may hold the old and the new block at once, so twice over at the very most.
  bool within = g_memory.peak <= 2 * bound;
  std::printf(
      "%-24s file %7.1f MiB, %7llu messages%s: host memory peak %9.1f KiB while scanning, "
      "%9.1f KiB with the extraction (index %.1f KiB + longest line %.1f KiB); peak RSS %.1f MiB "
      "(%.1f before); scan %.2f s, extraction %.2f s of %llu bytes; %s\n",
      c.name, fileSize / 1048576.0, (unsigned long long)g_out.records,
      g_out.aborted ? " ABORTED" : "", scanPeak / 1024.0, g_memory.peak / 1024.0,
      indexBytes / 1024.0, c.longestLine / 1024.0, MaxRssKiB() / 1024.0, rssBefore / 1024.0,
      (double)scanSeconds, (double)extractSeconds, (unsigned long long)extracted,
      within ? "within the bound" : "OVER THE BOUND");
  bool clean = g_memory.handles == 0 && g_out.records == c.messages && !g_out.aborted;
  if (!clean)
    std::printf("  %llu handles left, %llu records\n", (unsigned long long)g_memory.handles,
                (unsigned long long)g_out.records);
  return within && clean ? 0 : 1;
}
