/* One whole document driven the way the host drives it, through the entry table: instance,
 * reader, bindings, open, section start, scans resumed after every "stop for now" answer, then
 * every message extracted by number and by reference, close, reader down, instance freed. The
 * fuzz targets and the reliability sweeps share it; header-only so that both the fuzz build and
 * the test program take it without a library of their own.
 *
 * It keeps what a check needs: the output trace, the save data, each extraction's result and
 * bytes, the host memory counters at the start of every phase (so a fault sweep knows which
 * phase its n-th operation fell in), and whether the filter ever returned from a scan without
 * progress. The host memory and the option are the process's (harness/host_memory.h). */
#ifndef MBOX_FUZZ_DOCUMENT_RUN_H
#define MBOX_FUZZ_DOCUMENT_RUN_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filter/mbox_filter.h"
#include "harness/entry_table.h"
#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/recorder.h"

namespace docrun {

typedef void (*GetRtnsFn)(u64 *table, u16 version);

/* How the host behaves. */
struct Options {
  bool setReadBuffer = false; /* option 112 present, with readBufferKiB */
  uint32_t readBufferKiB = 0;
  /* The answer to the n-th end-of-record break (0-based); null answers 0. */
  std::function<int32_t(uint64_t)> breakAnswer;
  /* After each "stop for now": save data out and back in, and extract the newest message. */
  bool saveRestore = false;
  bool extractBetweenReads = false;
  /* Extraction: every message by number (and one number past the last) and by reference. */
  bool extractByNumber = true;
  bool extractByReference = true;
  /* Which messages to extract (by their number; null: all). */
  std::function<bool(uint32_t)> extractWhich;
  /* Progress: none, or a routine that answers cancelAnswer at its cancelAt-th call (0 never). */
  bool progress = false;
  uint64_t cancelAt = 0;
  int32_t cancelAnswer = 0;
  harness::IoKnobs outputKnobs;
  /* Scans allowed beyond one per record, a guard against a filter that never ends. */
  uint64_t spareReads = 2;
};

struct Extraction {
  bool betweenScans = false; /* made while the scan was stopped for now */
  uint32_t number = 0;
  bool byReference = false;
  uint64_t offset = 0;
  int32_t result = -1;
  uint16_t status = 0;
  bool aborted = false;
  uint64_t progressCalls = 0;
  std::vector<int64_t> percents;
  std::string bytes;
};

struct Phase {
  std::string name;
  harness::MemoryCounters at; /* counters when the phase began */
};

struct Outcome {
  bool noInstance = false; /* VwAllocProc gave null */
  bool noReader = false;   /* VwLocalUp gave null */
  int32_t sectionResult = -1;
  bool aborted = false;      /* the filter called SOAbort */
  std::string abortedIn;     /* the phase it did so in */
  bool mailboxEnded = false; /* an end-of-mailbox break was seen */
  bool stalled = false;      /* a scan returned with neither a record nor the end */
  bool ioBack = true;        /* VwLocalDown gave back the object it was given */
  uint64_t scans = 0;
  uint32_t messageCount = 0;
  uint32_t fieldSeq = 0;
  std::vector<std::string> trace;
  std::vector<uint64_t> refOffsets; /* from the "ref" lines, in order */
  std::vector<Extraction> extractions;
  std::vector<Phase> phases;

  /* Everything a differential check compares, as one text. */
  std::string Rendering() const {
    std::string s;
    for (const std::string &line : trace) s += line + "\n";
    s += "count " + std::to_string(messageCount) + " seq " + std::to_string(fieldSeq) + "\n";
    for (const Extraction &x : extractions) {
      if (x.betweenScans) continue;
      s += (x.byReference ? "extract ref " + std::to_string(x.offset)
                          : "extract #" + std::to_string(x.number)) +
           " -> " + std::to_string(x.result) + " status " + std::to_string(x.status) +
           (x.aborted ? " aborted" : "") + " progress " + std::to_string(x.progressCalls) +
           " bytes " + std::to_string(x.bytes.size()) + "\n" + x.bytes + "\n";
      for (int64_t p : x.percents) s += std::to_string(p) + " ";
      s += "\n";
    }
    return s;
  }
};

namespace detail {

struct ProgressState {
  const Options *options;
  Extraction *extraction;
};

inline i32 Progress(u64 data, i64 percent) {
  ProgressState *state = reinterpret_cast<ProgressState *>(data);
  Extraction *x = state->extraction;
  x->progressCalls++;
  if (x->percents.size() < 64) x->percents.push_back(percent);
  if (state->options->cancelAt != 0 && x->progressCalls == state->options->cancelAt)
    return state->options->cancelAnswer;
  return 0;
}

/* "extract 3", "extract-ref 3", "extract-between 3": the phase of one extraction. */
inline std::string PhaseName(const Extraction &x) {
  return std::string(x.betweenScans  ? "extract-between "
                     : x.byReference ? "extract-ref "
                                     : "extract ") +
         std::to_string(x.number);
}

inline void NotePhase(Outcome &out, const std::string &name) {
  out.phases.push_back({name, harness::MemoryGetCounters()});
}

inline bool ParseRef(const std::string &line, uint64_t *offset) {
  unsigned size = 0, zero = 0, high = 0, low = 0;
  if (std::sscanf(line.c_str(), "ref %u %u %u %u", &size, &zero, &high, &low) != 4) return false;
  *offset = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

/* One extraction. The request is host memory the filter locks; it is the host's own, so it
 * counts toward no fault. Returns false when the filter aborted. */
inline bool Extract(const harness::EntryTable &e, MboxProc *inst, MboxReader *reader,
                    harness::Recorder &rec, const Options &options, Outcome &out, uint32_t number,
                    bool byReference, uint64_t offset, bool betweenScans = false) {
  out.extractions.emplace_back();
  Extraction &x = out.extractions.back();
  x.betweenScans = betweenScans;
  x.number = number;
  x.byReference = byReference;
  x.offset = offset;
  NotePhase(out, PhaseName(x));

  uint64_t handle = harness::MemoryAllocQuiet(sizeof(ExtractRequest));
  if (handle == 0) return true;
  harness::SinkIo sink(options.outputKnobs);
  ExtractRequest request;
  std::memset(&request, 0, sizeof request);
  request.Output = sink.Io();
  request.Flags = byReference ? EXTRACT_BY_REFERENCE : 0;
  request.MessageNumber = number;
  request.Ref.Size = 16;
  request.Ref.OffsetHigh = static_cast<u32>(offset >> 32);
  request.Ref.OffsetLow = static_cast<u32>(offset);
  // A handle of our host is the block's address.
  std::memcpy(reinterpret_cast<void *>(handle), &request, sizeof request);

  ProgressState state{&options, &x};
  u16 status = 0;
  i32 result = -1;
  bool returned = harness::Guarded(rec, [&] {
    result = e.DoSpecial(reader, handle, options.progress ? &Progress : nullptr,
                         reinterpret_cast<u64>(&state), &status, 0, inst);
  });
  x.result = result;
  x.status = status;
  x.aborted = !returned;
  x.bytes = sink.written;
  uint32_t size = 0;
  int locks = 0;
  if (harness::MemoryHandleInfo(handle, &size, &locks) && locks != 0)
    harness::MemoryAddProblem("extraction left its request locked");
  harness::MemoryFreeQuiet(handle);
  if (!returned) {
    out.aborted = true;
    out.abortedIn = out.phases.back().name;
  }
  return returned;
}

}  // namespace detail

/* The trace with every character of a "chars" line as a token of its own ("c" and its
 * rendering), so that traces compare token by token whatever joined the runs. */
inline std::vector<std::string> TraceTokens(const std::vector<std::string> &lines) {
  static const char kChars[] = "chars ";
  std::vector<std::string> tokens;
  for (const std::string &line : lines) {
    if (line.compare(0, sizeof kChars - 1, kChars) != 0) {
      tokens.push_back(line);
      continue;
    }
    size_t i = sizeof kChars - 1;
    while (i < line.size()) {
      size_t width = 1;
      if (line[i] == '\\' && i + 1 < line.size()) width = line[i + 1] == 'u' ? 6 : 4;
      tokens.push_back("c" + line.substr(i, width));
      i += width;
    }
  }
  return tokens;
}

/* True when the tokens of a field decoded under refused scratch memory are those of the full
 * decoding with the runs of some ISO-2022-JP words left out and everything from some point on
 * cut off: what the decoder may do when it cannot get a word's memory, and nothing more. */
inline bool IsShortenedForm(const std::vector<std::string> &faulted,
                            const std::vector<std::string> &full) {
  size_t i = 0, j = 0;
  while (i < full.size() && j < faulted.size()) {
    if (full[i] == faulted[j]) {
      i++;
      j++;
    } else if (full[i].compare(0, 4, "run ") == 0) {
      i++;
    } else {
      return false;
    }
  }
  return j == faulted.size();
}

/* Drives one document over input, recording into rec (whose answers it sets). */
inline Outcome Run(GetRtnsFn getRtns, harness::IoObject &input, harness::Recorder &rec,
                   const Options &options) {
  Outcome out;
  harness::EntryTable e;
  std::string why;
  harness::DecodeEntryTable(getRtns, &e, &why);
  rec.breakAnswer = options.breakAnswer;
  if (options.setReadBuffer) {
    harness::OptionSetReadBufferKiB(options.readBufferKiB);
  } else {
    harness::OptionClearReadBuffer();
  }

  detail::NotePhase(out, "allocproc");
  MboxProc *inst = e.AllocProc();
  if (inst == nullptr) {
    out.noInstance = true;
    return out;
  }
  e.SetUser(rec.User1(), rec.User2(), inst);
  MboxReader *reader = nullptr;
  e.LocalUp(input.Io(), &reader, inst);
  if (reader == nullptr) {
    out.noReader = true;
    e.FreeProc(inst);
    return out;
  }
  rec.BindAll(e, inst);
  e.StreamOpen(reader, 0, 0, 0, inst);

  detail::NotePhase(out, "section");
  int32_t section = -1;
  bool sectionReturned = harness::Guarded(rec, [&] { section = e.StreamSection(reader, inst); });
  out.sectionResult = section;
  if (!sectionReturned) {
    out.aborted = true;
    out.abortedIn = "section";
  }

  if (sectionReturned && section == RESULT_OK) {
    bool going = true;
    while (going) {
      detail::NotePhase(out, "scan " + std::to_string(out.scans));
      uint64_t recordsBefore = rec.records;
      out.scans++;
      bool returned = harness::Guarded(rec, [&] { e.StreamRead(reader, inst); });
      if (!returned) {
        out.aborted = true;
        out.abortedIn = out.phases.back().name;
        break;
      }
      if (rec.mailboxEnds > 0) {
        out.mailboxEnded = true;
        break;
      }
      if (rec.records == recordsBefore || out.scans > rec.records + options.spareReads) {
        out.stalled = true;
        break;
      }
      // Stopped for now: the host keeps the position and, maybe, the save data.
      e.StreamTell(reader, inst);
      if (options.saveRestore) {
        u8 area[16];
        e.GetData(area, inst);
        e.SetData(area, inst);
      }
      if (options.extractBetweenReads) {
        u8 area[16];
        e.GetData(area, inst);
        uint32_t count = 0;
        std::memcpy(&count, area + 8, 4);
        if (count > 0 &&
            !detail::Extract(e, inst, reader, rec, options, out, count - 1, false, 0, true))
          going = false;
      }
    }

    u8 area[16];
    e.GetData(area, inst);
    std::memcpy(&out.messageCount, area + 8, 4);
    std::memcpy(&out.fieldSeq, area + 12, 4);
    for (const std::string &line : rec.lines) {
      uint64_t offset;
      if (detail::ParseRef(line, &offset)) out.refOffsets.push_back(offset);
    }

    bool going2 = !out.aborted;
    if (going2 && options.extractByNumber) {
      for (uint32_t n = 0; n <= out.messageCount && going2; n++)
        if (!options.extractWhich || options.extractWhich(n))
          going2 = detail::Extract(e, inst, reader, rec, options, out, n, false, 0);
    }
    if (going2 && options.extractByReference) {
      for (size_t i = 0; i < out.refOffsets.size() && going2; i++)
        if (!options.extractWhich || options.extractWhich(static_cast<uint32_t>(i)))
          going2 = detail::Extract(e, inst, reader, rec, options, out, static_cast<uint32_t>(i),
                                   true, out.refOffsets[i]);
    }
  }

  detail::NotePhase(out, "close");
  e.StreamClose(reader, inst);
  HostIO *back = nullptr;
  e.LocalDown(reader, &back);
  out.ioBack = back == input.Io();
  e.FreeProc(inst);
  out.trace = rec.lines;
  return out;
}

}  // namespace docrun

#endif
