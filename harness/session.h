/* One document driven through the filter in the host's order of calls, the one driver of that
 * order for the tests, the tool, the fuzzers, the reliability sweeps and the benchmarks:
 * instance, user words, reader, routine binding, open, section; then scans (read, and tell after
 * a "stop for now"), save data and extractions; then close, reader down, instance freed. Every
 * call that may abort runs under Guarded(), so an abort ends that call and leaves the document
 * closable.
 *
 * Sessions share nothing but the entry table, so several threads may each drive their own
 * Session with their own routines and HostIO at the same time. */
#ifndef MBOX_HARNESS_SESSION_H
#define MBOX_HARNESS_SESSION_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness/entry_table.h"
#include "harness/routines.h"

namespace harness {

/* One extraction request. */
struct ExtractCall {
  HostIO *output = nullptr;
  bool byReference = false;
  uint32_t number = 0;    /* by number */
  uint64_t offset = 0;    /* by reference: the offset in the MessageRef */
  uint8_t otherFlags = 0; /* set besides bit 0 in the flag byte; the filter must ignore them */
  /* Progress: with progress set (or withProgress) the filter gets a progress routine that
   * records each percentage and answers progress(percent), or 0 without progress. */
  std::function<int32_t(int64_t percent)> progress;
  bool withProgress = false;
  /* Or a plain routine and its data word, passed through as given (used when set). */
  ExtractProgressFn rawProgress = nullptr;
  uint64_t rawData = 0;
  uint16_t statusBefore = 0xA5A5; /* the status word's value before the call */
  /* A host memory handle of at least 48 bytes to build the request in, kept by the caller
   * across calls (a benchmark allocates nothing in its loop); 0: one for this call alone. */
  uint64_t request = 0;
};

struct ExtractResult {
  bool returned = false; /* false: the filter aborted, or the request could not be made */
  int32_t result = 0;
  uint16_t status = 0;
  std::vector<int64_t> percents; /* every progress report, in order */
};

class Session {
 public:
  Session(const EntryTable &filter, HostIO *input, Routines &routines);
  ~Session(); /* closes whatever is still open */
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  /* The opening steps, in order; each returns false when it failed (the later ones then do
   * nothing). Open() runs all four and is true when the section start returned 0; otherwise it
   * says why in *error (when given), in the words the tool shows. */
  bool Alloc();         /* VwAllocProc, VwSetUser(routines.User1(), routines.User2()) */
  bool LocalUp();       /* VwLocalUp(input), then the routines' BindAll */
  bool StreamOpen();    /* VwStreamOpen; result in openResult */
  bool StreamSection(); /* VwStreamSection; result in sectionResult (0 or 13) */
  bool Open(std::string *error = nullptr);

  /* One VwStreamRead; false when it aborted. Its result is in readResult. */
  bool Read();
  /* VwStreamTell; its result. */
  int32_t Tell();
  /* One read and, when it ended without the end-of-mailbox break (the routines' answer stopped
   * it for now), the tell that keeps the position for the next scan. False, with the reason in
   * *error, when the filter aborted. */
  bool Scan(std::string *error = nullptr);
  /* Reads until the end-of-mailbox break: after a read that stopped for now (last answer
   * neither 0 nor 2 in its low 16 bits) calls Tell and reads again. False on an abort, on a
   * read that ended without a break of either kind, or after maxReads reads. */
  bool ScanAll(uint64_t maxReads = 1000000);

  std::array<uint8_t, 16> GetData() const;
  void SetData(const std::array<uint8_t, 16> &data);

  /* Builds the 48-byte request in a host memory handle of the host's own (call.request, or one
   * from MemoryAllocQuiet: counted by no fault loop, freed after the call), calls VwDoSpecial
   * under Guarded; a request left locked is recorded as a memory problem. When the call did not
   * return, *error (when given) says why. */
  ExtractResult Extract(const ExtractCall &call, std::string *error = nullptr);
  ExtractResult ExtractNumber(uint32_t number, HostIO *output);
  ExtractResult ExtractReference(uint64_t offset, HostIO *output);

  /* VwStreamClose when the stream is open, and only then: the instance and the reader stay,
   * so that StreamOpen and StreamSection may start the next file in them. */
  void StreamClose();
  /* StreamClose, VwLocalDown, VwFreeProc; each only once. */
  void Close();

  MboxProc *Inst() const { return inst_; }
  MboxReader *Reader() const { return reader_; }
  /* The instance block, for tests that look at its fields. */
  MboxProc *Proc() const { return inst_; }
  /* The HostIO that VwLocalDown handed back (null before). */
  HostIO *ReturnedIo() const { return returnedIo_; }

  int32_t openResult = -1;
  int32_t sectionResult = -1;
  int32_t readResult = -1;

 private:
  bool Fail(const char *why);

  const EntryTable &filter_;
  HostIO *input_;
  Routines &routines_;
  MboxProc *inst_ = nullptr;
  MboxReader *reader_ = nullptr;
  HostIO *returnedIo_ = nullptr;
  bool localUp_ = false;
  bool streamOpened_ = false;
  bool failed_ = false;
  const char *failure_ = ""; /* why the last step failed */
};

}  // namespace harness

#endif
