/* One whole document driven through a Session the way the fuzz targets and the reliability
 * sweeps want it: instance, reader, bindings, open, section start, scans resumed after every
 * "stop for now" answer (with save data round trips and copies between them, when asked), then
 * every message extracted by number and by reference, close, reader down, instance freed.
 *
 * It keeps what a check needs: the output trace, the save data, each extraction's result and
 * bytes, the host memory counters at the start of every phase (so a fault sweep knows which
 * phase its n-th operation fell in), and whether the filter ever returned from a scan without
 * progress. The host memory and the option are the process's (harness/host_memory.h). Also the
 * comparisons of traces that a faulted run needs: tokens and shortened forms. */
#ifndef MBOX_HARNESS_DOCUMENT_RUN_H
#define MBOX_HARNESS_DOCUMENT_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness/entry_table.h"
#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/recorder.h"

namespace harness {

/* How the host behaves. */
struct RunOptions {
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
  IoKnobs outputKnobs;
  /* Scans allowed beyond one per record, a guard against a filter that never ends. */
  uint64_t spareReads = 2;
};

struct RunExtraction {
  bool betweenScans = false; /* made while the scan was stopped for now */
  uint32_t number = 0;
  bool byReference = false;
  uint64_t offset = 0;
  int32_t result = -1; /* -1 when the filter aborted */
  uint16_t status = 0;
  bool aborted = false;
  uint64_t progressCalls = 0;
  std::vector<int64_t> percents; /* the first 64 progress reports */
  std::string bytes;
};

struct RunPhase {
  std::string name;
  MemoryCounters at; /* counters when the phase began */
};

struct RunOutcome {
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
  std::vector<RunExtraction> extractions;
  std::vector<RunPhase> phases;

  /* Everything a differential check compares, as one text. */
  std::string Rendering() const;
};

/* The phases a run notes, in order: "allocproc", "section", "scan N" (from 0), "extract N",
 * "extract-ref N" or "extract-between N" for each extraction, "close". This is an
 * extraction's. */
std::string ExtractionPhaseName(const RunExtraction &x);

/* Drives one document over input through filter, recording into rec (whose answers it
 * sets). */
RunOutcome RunDocument(const EntryTable &filter, IoObject &input, Recorder &rec,
                       const RunOptions &options);

/* The trace with every character of a "chars" line as a token of its own ("c" and its
 * rendering), so that traces compare token by token whatever joined the runs. */
std::vector<std::string> TraceTokens(const std::vector<std::string> &lines);

/* True when the tokens of a field decoded under refused scratch memory are those of the full
 * decoding with the runs of some ISO-2022-JP words left out and everything from some point on
 * cut off: what the decoder may do when it cannot get a word's memory, and nothing more. */
bool IsShortenedForm(const std::vector<std::string> &faulted, const std::vector<std::string> &full);

}  // namespace harness

#endif
