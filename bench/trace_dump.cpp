/* trace_dump: drives a given build of the filter over a fixed corpus of mailboxes under many
 * host conditions and prints one line per case with a hash of everything the host saw: every
 * output-routine call, every HostIO call (in order with the output calls), the host-memory
 * operation counts, and every extraction's result, progress reports and bytes. Two builds whose
 * dumps are equal made the same calls with the same arguments on that corpus.
 *
 *   trace_dump --library PATH [--quick] [--case NAME] [FILE...]
 *
 * --case NAME prints that case's whole trace instead, for a diff. FILEs join the corpus. The
 * corpus: generated realistic mailboxes (LF, CR LF, quoted, dash-style separators), the same
 * with seeded random damage (line ends, NUL bytes, long lines, fold and encoded-word fragments,
 * Content-Length lines, truncation), and hand-made edge files. The conditions: reader buffers
 * from the default to 256 KiB, hosts that hand out 1 to 1000 bytes per read, 32-bit-only
 * positioning, host answers that stop the scan every few records, failing host memory. */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/mailbox_gen.h"
#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/loader.h"
#include "harness/recorder.h"
#include "harness/session.h"

namespace {

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  uint32_t Below(uint32_t n) { return uint32_t((Next() >> 32) * n >> 32); }
};

// ---------------------------------------------------------------- the corpus

struct Mailbox {
  std::string name;
  std::string bytes;
};

std::string Generated(uint64_t seed, uint64_t bytes, bool crlf, bool quoteFrom) {
  mboxbench::GenOptions options;
  options.seed = seed;
  options.crlf = crlf;
  options.quoteFrom = quoteFrom;
  return mboxbench::GenerateMailbox(bytes, options);
}

/* Every separator "From <sender> <date>" becomes "From - <date>", as some mail programs write. */
std::string DashStyle(const std::string &box) {
  std::string out;
  out.reserve(box.size());
  size_t pos = 0;
  while (pos < box.size()) {
    bool separator = box.compare(pos, 5, "From ") == 0 &&
                     (pos == 0 || (pos >= 2 && box[pos - 1] == '\n' &&
                                   (box[pos - 2] == '\n' || box[pos - 2] == '\r')));
    if (separator) {
      size_t sender = box.find(' ', pos + 5);
      out += "From -";
      pos = sender;
    }
    size_t nl = box.find('\n', pos);
    size_t end = nl == std::string::npos ? box.size() : nl + 1;
    out.append(box, pos, end - pos);
    pos = end;
  }
  return out;
}

const char *const kTokens[] = {
    "From ",
    "\nFrom ",
    "\n\nFrom a@b.example Mon Jan  1 00:00:00 2000\n",
    "\n\nFrom - Mon Jan  1 00:00:00 2000\n",
    "\nFrom a-b x:y\n",
    "\nFrom @@ 10:00\n",
    ">From ",
    "\n>>From x\n",
    "\n>From\n",
    "\nContent-Length: 120\n",
    "\nContent-Length: 0\n",
    "\nContent-length:   4000000000\n",
    "\nContent-Length:\n",
    "\nSubject: =?utf-8?B?w5xiZXJwcsO8ZnVuZw==?=\n",
    "\nSubject: =?iso-2022-jp?B?GyRCMnE1RCROGyhC?= =?koi8-r?q?=F7=D3?=\n",
    "\nFrom: =?windows-1252?Q?Ren=E9e_O=92Brien?= <r@x>\n",
    "\nDate: =?utf-8?q?x?=\n",
    "=?",
    "?=",
    "=?utf-8?q?a?=\n =?utf-8?q?b?=",
    "\n\t",
    "\n ",
    "\n \n",
    "\r\n\r\n",
    "\r",
    "\n\r",
    "\nsubject:\n",
    "\nSUBJECT:",
    "\nDate:",
    "\nFrom:",
    "\ns\n",
    "\nF",
    "\n\n",
};
const char kBytes[] = {'\r', '\n', '\0', ' ', '\t', '>', '=', '?', '\x80', '\xff', ':', '-', '@'};

/* Seeded damage: tokens, stray bytes, deletions, long lines without an end, copies of a stretch,
 * and now and then a cut anywhere. */
std::string Damaged(std::string box, uint64_t seed) {
  Rng rng(seed);
  uint32_t edits = 4 + uint32_t(box.size() / 3000);
  for (uint32_t i = 0; i < edits && !box.empty(); ++i) {
    size_t pos = rng.Below(uint32_t(box.size()));
    switch (rng.Below(7)) {
      case 0:
      case 1:
        box.insert(pos, kTokens[rng.Below(sizeof(kTokens) / sizeof(kTokens[0]))]);
        break;
      case 2:
        box[pos] = kBytes[rng.Below(sizeof(kBytes))];
        break;
      case 3:
        box.erase(pos, 1 + rng.Below(60));
        break;
      case 4: {
        // Longer than the default reader buffer and than small host reads.
        std::string run(1000 + rng.Below(5000), 'x');
        if (rng.Below(2)) run[rng.Below(uint32_t(run.size()))] = '=';
        box.insert(pos, run);
        break;
      }
      case 5: {
        // A folded header of many continuation lines, some only blanks.
        std::string fold = "\nSubject: start";
        for (uint32_t k = rng.Below(40); k > 0; --k)
          fold += rng.Below(3) ? "\n\t=?utf-8?q?w?=" : "\n  ";
        box.insert(pos, fold);
        break;
      }
      default: {
        size_t len = rng.Below(400);
        if (pos + len <= box.size())
          box.insert(rng.Below(uint32_t(box.size())), box.substr(pos, len));
        break;
      }
    }
  }
  if (rng.Below(3) == 0) box.resize(rng.Below(uint32_t(box.size()) + 1));
  return box;
}

std::vector<Mailbox> Corpus(bool quick, const std::vector<std::string> &files) {
  std::vector<Mailbox> corpus;
  const uint32_t count = quick ? 6 : 40;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t seed = 100 + i;
    uint64_t size = 8 * 1024 + uint64_t(i % 8) * 48 * 1024;  // 8 KB to 344 KB
    bool crlf = i % 5 == 3;
    bool quoted = i % 7 == 2;
    std::string box = Generated(seed, size, crlf, quoted);
    std::string tag = std::to_string(seed) + (crlf ? "-crlf" : "") + (quoted ? "-quoted" : "");
    corpus.push_back({"gen-" + tag, box});
    corpus.push_back({"damaged-" + tag, Damaged(box, seed)});
    if (i % 4 == 1) corpus.push_back({"dash-" + tag, DashStyle(box)});
    if (i % 4 == 2) corpus.push_back({"dash-damaged-" + tag, Damaged(DashStyle(box), seed + 7)});
  }
  // Edge files: each names what it holds.
  corpus.push_back({"empty", ""});
  corpus.push_back({"one-line-no-end", "From a@b Mon Jan  1 00:00:00 2000"});
  corpus.push_back({"only-blank-lines", "\n\n\r\n\r\r\n"});
  corpus.push_back({"lone-cr-lines", "From a@b Mon Jan  1 00:00:00 2000\rSubject: x\r\rbody\r"});
  corpus.push_back({"nul-bytes", std::string("From a@b x:y\n\0Subject: \0x\n\n\0\n", 30)});
  corpus.push_back(
      {"header-runs-into-from", "From a@b 1:2\nSubject: a\nFrom b@c 3:4\nSubject: b\n\nx\n"});
  corpus.push_back({"content-length-past-end",
                    "From a@b 1:2\nContent-Length: 999999\n\nbody\n\nFrom c@d 1:2\n\nx\n"});
  corpus.push_back({"long-line", "From a@b 1:2\nSubject: " + std::string(70000, 'y') + "\n\n" +
                                     std::string(300000, 'z') + "\n"});
  for (const std::string &path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    corpus.push_back({"file-" + path, ss.str()});
  }
  return corpus;
}

// ---------------------------------------------------------------- the conditions

struct Condition {
  const char *name;
  int32_t bufferKiB; /* -1: option absent (2048 bytes) */
  uint32_t maxRead;  /* 0: whole buffer */
  bool only32;
  uint32_t stopEvery; /* answer 1 (stop for now) to every n-th record; 0 never */
  uint32_t failAlloc; /* fail the n-th host memory operation, persistently; 0 never */
  uint64_t maxBytes;  /* only for mailboxes up to this size (0 = any) */
};

const Condition kConditions[] = {
    {"default", -1, 0, false, 0, 0, 0},
    {"1k-read3", 1, 3, false, 0, 0, 400 * 1024},
    {"4k-read255-32bit", 4, 255, true, 0, 0, 0},
    {"64k", 64, 0, false, 0, 0, 0},
    {"256k-stop5", 256, 0, false, 5, 0, 0},
    {"default-read257", -1, 257, false, 3, 0, 0},
    {"1k-read1000-32bit", 1, 1000, true, 0, 0, 0},
    {"default-read1", -1, 1, false, 0, 0, 64 * 1024},
    {"2k-read7-stop2", 2, 7, false, 2, 0, 128 * 1024},
    {"default-failmem9", -1, 0, false, 0, 9, 0},
    {"default-failmem40", -1, 0, false, 0, 40, 0},
};

uint64_t Fnv(const std::string &s, uint64_t h = 0xCBF29CE484222325ull) {
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

/* The reference offsets of every record in a trace. */
std::vector<uint64_t> RefOffsets(const std::string &trace) {
  std::vector<uint64_t> offsets;
  size_t pos = 0;
  while ((pos = trace.find("\nref 16 0 ", pos)) != std::string::npos) {
    unsigned long long hi = 0, lo = 0;
    if (std::sscanf(trace.c_str() + pos + 10, "%llu %llu", &hi, &lo) == 2)
      offsets.push_back((uint64_t(hi) << 32) | lo);
    pos += 10;
  }
  return offsets;
}

std::string RunCase(const harness::Filter &filter, const Mailbox &box, const Condition &cond) {
  harness::MemoryReset();
  if (cond.bufferKiB < 0) {
    harness::OptionClearReadBuffer();
  } else {
    harness::OptionSetReadBufferKiB(uint32_t(cond.bufferKiB));
  }
  harness::IoKnobs knobs;
  knobs.maxRead = cond.maxRead;
  knobs.only32 = cond.only32;
  knobs.logCalls = true;
  harness::Recorder rec;
  harness::MemoryIo input(box.bytes, knobs);
  input.trace = &rec.lines;
  uint64_t breaks = 0;
  if (cond.stopEvery != 0)
    rec.breakAnswer = [&](uint64_t) { return ++breaks % cond.stopEvery == 0 ? 1 : 0; };
  if (cond.failAlloc != 0)
    harness::MemoryFailAt(harness::FAULT_ALLOC | harness::FAULT_REALLOC | harness::FAULT_LOCK,
                          cond.failAlloc, true);

  std::string out;
  {
    harness::Session doc(filter, input.Io(), rec);
    bool opened = doc.Open();
    bool scanned = opened && doc.ScanAll();
    out += "opened " + std::to_string(opened) + " scanned " + std::to_string(scanned) +
           " section " + std::to_string(doc.sectionResult) + "\n";
    if (opened) {
      std::array<uint8_t, 16> data = doc.GetData();
      uint32_t count = 0;
      std::memcpy(&count, data.data() + 8, 4);
      std::vector<uint32_t> numbers;
      for (uint32_t n = 0; n < count; ++n)
        if (count <= 40 || n < 8 || n + 8 >= count || n % 23 == 0) numbers.push_back(n);
      numbers.push_back(count);  // one past the end: no such message
      std::vector<uint64_t> refs = RefOffsets(rec.Trace());
      std::vector<uint64_t> offsets;
      for (size_t i = 0; i < refs.size(); ++i)
        if (refs.size() <= 40 || i < 8 || i + 8 >= refs.size() || i % 23 == 0)
          offsets.push_back(refs[i]);
      offsets.push_back(0);
      offsets.push_back(box.bytes.size() / 2);
      offsets.push_back(box.bytes.size() + 5);
      auto report = [&](const char *how, uint64_t which, const harness::ExtractResult &r,
                        const harness::SinkIo &sink) {
        out += std::string(how) + " " + std::to_string(which) + " returned " +
               std::to_string(r.returned) + " result " + std::to_string(r.result) + " status " +
               std::to_string(r.status) + " bytes " + std::to_string(sink.written.size()) +
               " hash " + std::to_string(Fnv(sink.written)) + " writes " +
               std::to_string(sink.writeLengths.size()) + " progress";
        for (int64_t p : r.percents) out += " " + std::to_string(p);
        out += "\n";
      };
      for (uint32_t n : numbers) {
        harness::SinkIo sink;
        harness::ExtractCall call;
        call.output = sink.Io();
        call.number = n;
        call.withProgress = true;
        report("number", n, doc.Extract(call), sink);
      }
      for (uint64_t offset : offsets) {
        harness::SinkIo sink;
        harness::ExtractCall call;
        call.output = sink.Io();
        call.byReference = true;
        call.offset = offset;
        call.withProgress = true;
        // Cancel halfway through now and then, so the cancel path is compared too.
        if (offset % 3 == 0) call.progress = [](int64_t percent) { return percent >= 50 ? 7 : 0; };
        report("ref", offset, doc.Extract(call), sink);
      }
    }
    doc.Close();
  }
  harness::MemoryCounters mem = harness::MemoryGetCounters();
  out += "memory allocs " + std::to_string(mem.allocs) + " reallocs " +
         std::to_string(mem.reallocs) + " locks " + std::to_string(mem.locks) + " unlocks " +
         std::to_string(mem.unlocks) + " frees " + std::to_string(mem.frees) + " live " +
         std::to_string(harness::MemoryLiveHandles()) + "\n";
  for (const std::string &problem : harness::MemoryProblems()) out += "problem " + problem + "\n";
  harness::MemoryFailAt(0, 0, false);
  return rec.Trace() + out;
}

}  // namespace

int main(int argc, char **argv) {
  std::string library, only;
  bool quick = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (arg == "--case" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--quick") {
      quick = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "usage: trace_dump --library PATH [--quick] [--case NAME] [FILE...]\n");
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  harness::Filter filter;
  std::string error;
  if (!harness::LoadFilter(&filter, &error, library)) {
    std::fprintf(stderr, "trace_dump: %s\n", error.c_str());
    return 1;
  }
  uint64_t cases = 0;
  for (const Mailbox &box : Corpus(quick, files)) {
    for (const Condition &cond : kConditions) {
      if (cond.maxBytes != 0 && box.bytes.size() > cond.maxBytes) continue;
      std::string name = box.name + "/" + cond.name;
      if (!only.empty() && name != only) continue;
      std::string trace = RunCase(filter, box, cond);
      if (!only.empty()) {
        std::fwrite(trace.data(), 1, trace.size(), stdout);
      } else {
        std::printf("%s\t%016llx\t%zu\n", name.c_str(), (unsigned long long)Fnv(trace),
                    trace.size());
      }
      cases++;
    }
  }
  std::fprintf(stderr, "trace_dump: %llu cases\n", (unsigned long long)cases);
  UnloadFilter(&filter);
  return 0;
}
