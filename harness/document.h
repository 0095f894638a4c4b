/* One document driven through the loaded filter in the host's order of calls: instance, user
 * words, reader, routine binding, open, section; then scans, save data and extractions; then
 * close, reader down, instance freed. Every call that may abort runs under Guarded(), so an
 * abort ends the call and leaves the document closable.
 *
 * Documents share nothing but the Filter, so several threads may each drive their own Document
 * with their own Recorder and HostIO at the same time. */
#ifndef MBOX_HARNESS_DOCUMENT_H
#define MBOX_HARNESS_DOCUMENT_H

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "harness/loader.h"
#include "harness/recorder.h"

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
};

struct ExtractResult {
  bool returned = false; /* false: the filter aborted, or the request could not be made */
  int32_t result = 0;
  uint16_t status = 0;
  std::vector<int64_t> percents; /* every progress report, in order */
};

class Document {
 public:
  Document(const Filter &filter, Recorder &rec, HostIO *input);
  ~Document(); /* closes whatever is still open */
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;

  /* The opening steps, in order; each returns false when it failed (the later ones then do
   * nothing). Open() runs all four and is true when the section start returned 0. */
  bool Alloc();         /* VwAllocProc, VwSetUser(rec.User1(), rec.User2()) */
  bool LocalUp();       /* VwLocalUp(input), then the recorder's BindAll */
  bool StreamOpen();    /* VwStreamOpen; result in openResult */
  bool StreamSection(); /* VwStreamSection; result in sectionResult (0 or 13) */
  bool Open();

  /* One VwStreamRead; false when it aborted. Its result is in readResult. */
  bool Read();
  /* VwStreamTell; its result. */
  int32_t Tell();
  /* Reads until the end-of-mailbox break: after a read that stopped for now (last answer
   * neither 0 nor 2 in its low 16 bits) calls Tell and reads again. False on an abort, on a
   * read that ended without a break of either kind, or after maxReads reads. */
  bool ScanAll(uint64_t maxReads = 1000000);

  std::array<uint8_t, 16> GetData() const;
  void SetData(const std::array<uint8_t, 16> &data);

  /* Builds the 48-byte request in a host memory handle, calls VwDoSpecial under Guarded, and
   * frees the handle; a request left locked is recorded as a memory problem. */
  ExtractResult Extract(const ExtractCall &call);
  ExtractResult ExtractNumber(uint32_t number, HostIO *output);
  ExtractResult ExtractReference(uint64_t offset, HostIO *output);

  /* VwStreamClose (when the stream was opened), VwLocalDown, VwFreeProc; each only once. */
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
  const Filter &filter_;
  Recorder &rec_;
  HostIO *input_;
  MboxProc *inst_ = nullptr;
  MboxReader *reader_ = nullptr;
  HostIO *returnedIo_ = nullptr;
  bool localUp_ = false;
  bool streamOpened_ = false;
  bool failed_ = false;
};

}  // namespace harness

#endif
