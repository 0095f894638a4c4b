/* One mailbox scanned by several filter instances at once, its records stitched into exactly the
 * sequence one instance gives from the start of the file.
 *
 * A message's scan depends only on where its separator line starts and on how far the instance's
 * four text buffers have grown, so an instance started at a line that begins "From " scans as
 * the sequential one does from the first message start the two have in common. The file is cut
 * into chunks at such lines (guesses: they need not be real separators), one instance per chunk
 * scans on worker threads, and the calling thread stitches: it takes a chunk's records until
 * its message starts meet one of the next chunk's with buffers no larger than the sequential
 * ones, then that chunk's. Every buffer growth is watched through the host's memory services;
 * where a smaller buffer could read a line otherwise than the sequential one (it grows past the
 * sequential size, the scan aborts, the data ends inside a header line), an instance known to
 * be in the sequential state scans that part again. Nothing depends on a guess being right: the
 * worst case is the sequential scan.
 *
 * One loaded filter serves every instance; each has its own HostIO, record builder and thread. */
#ifndef MBOX_HARNESS_PARALLEL_SCAN_H
#define MBOX_HARNESS_PARALLEL_SCAN_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/entry_table.h"
#include "harness/records.h"
#include "harness/session.h"

namespace harness {

struct ParallelOptions {
  unsigned workers = 1;          /* scanning threads besides the caller's */
  uint64_t chunkBytes = 8 << 20; /* a cut at the first candidate line after every this many */
  /* Test knobs for the cut points. cutEveryCandidate: at every line that begins "From " after
   * an empty line. cutEvery (bytes): at every multiple of it, wherever that falls. */
  bool cutEveryCandidate = false;
  uint64_t cutEvery = 0;
  /* Start chunks' instances, and those that take over a doubtful message, with their text
   * buffers grown to the sequential sizes known (a warm-up). Off for tests: every chunk's
   * instance then starts fresh and the parked instance scans again. */
  bool warmUp = true;
  RecordOptions records;
  /* Each record's end found as the listing finds it (MessageEnd() of the next record's offset,
   * the file's size for the last), on the worker threads where the next record is known there.
   * Records are then handed over one behind: a record whose end is not known when the filter
   * gives up is not handed over. */
  bool ends = false;
  /* When set, runs on the worker thread as each record comes, before its number and end are
   * known, and appends what it makes of the record to text, which comes with the record; the
   * record's text fields are then not kept (onRecord sees them empty). */
  std::function<void(const MessageRecord &rec, std::string *text)> prepare;
};

/* A record of the stitched stream, numbered in the file, its end set with ends; start is where
 * its separator line begins; text is what prepare made of it. Returns false to end the scan
 * there. */
typedef std::function<bool(MessageRecord &rec, uint64_t start, std::string_view text)>
    StitchedRecordFn;

struct ParallelStats {
  uint64_t records = 0;        /* delivered */
  uint64_t protocolErrors = 0; /* the record builders' count over every instance used */
  int readError = 0;           /* errno of the first failed read of any instance */
  uint64_t chunks = 0;         /* how the work went, for tests and benchmarks */
  uint64_t handovers = 0;      /* chunks whose records were taken */
  uint64_t rescans = 0;        /* times an instance in the sequential state took over */
  uint64_t warmUps = 0;        /* instances started by a warm-up, for chunks or to take over */
};

/* Scans the mailbox open on fd, size bytes long, and calls onRecord on the calling thread for
 * every record in file order, exactly as one session scanning from the start would deliver
 * them. True when the scan reached the end of the mailbox or onRecord ended it. False with a
 * reason in *error when the filter could not start or gave up (its abort): onRecord has then
 * seen exactly the records the sequential scan delivers before it gives up. */
bool ScanInParallel(const EntryTable &filter, int fd, uint64_t size, const ParallelOptions &options,
                    const StitchedRecordFn &onRecord, ParallelStats *stats, std::string *error);

/* The two scans side by side, as the tests and the fuzzer compare them: each record as one line
 * ("number start offset | subject | from | date", start where its separator line began), and
 * whether the scan ended well, with the reason when it did not. */
struct ScanRendering {
  std::string records;
  bool ok = false;
  std::string error;
};

/* Appends one record's line, start where its separator line began. */
void RenderScanRecord(const MessageRecord &r, uint64_t start, std::string &out);

/* One session scanning fd from the start, fields in UTF-8 when text. */
ScanRendering RenderSequentialScan(const EntryTable &filter, int fd, bool text);

/* ScanInParallel's stitched records and outcome. */
ScanRendering RenderParallelScan(const EntryTable &filter, int fd, uint64_t size,
                                 const ParallelOptions &options, ParallelStats *stats);

/* The session's place, through the save data: where its next scan starts (the filter's tell;
 * inside an end-of-record break, where the next message's separator line begins, or the end of
 * the data after the last message). */
uint64_t SessionNextPos(Session &session);

/* Makes the session's next scan start at pos with an empty index, as a host that hands back save
 * data does: the line at pos is read as a separator line and that message is number 0. */
void SessionRestartAt(Session &session, uint64_t pos);

/* The chunk starts the options give for the file (the first is 0). */
std::vector<uint64_t> PlanCuts(int fd, uint64_t size, const ParallelOptions &options);

}  // namespace harness

#endif
