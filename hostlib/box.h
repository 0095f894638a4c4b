/* One open mailbox behind the C interface: the file, the loaded filter, and up to two filter
 * instances over the file, each created when first needed. The text scan builds the records
 * that mbx_next hands out; the reference scan binds no text routines and serves counting and
 * extraction, so that neither pays for the other. A scan stops "for now" when a batch is full or
 * the caller cancels, and the next call resumes it. With jobs > 1 the records and the count come
 * from the parallel scan instead, which gives the same records: for mbx_next it runs on a thread
 * of the box's own, ahead of the caller by a bounded queue; extraction stays with the reference
 * scan.
 *
 * Every method returns an mbx_code and leaves the code and its message in the box. Methods may
 * throw std::bad_alloc; the C functions in capi.cpp catch it. One thread at a time, but for
 * Interrupt(). */
#ifndef MBOX_HOSTLIB_BOX_H
#define MBOX_HOSTLIB_BOX_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "harness/io.h"
#include "harness/loader.h"
#include "harness/parallel_scan.h"
#include "harness/records.h"
#include "harness/session.h"
#include "hostlib/mboxfilter_host.h"

namespace hostlib {

/* One filter instance over the box's file, with its own read position. */
struct Scan {
  Scan(const harness::Filter &filter, int fd, harness::RecordOptions options);
  harness::FileIo input; /* reads the box's descriptor, which the box owns */
  harness::RecordBuilder builder;
  harness::Session session;
  bool ended = false;      /* the end-of-mailbox break came */
  uint64_t nextReport = 0; /* the offset from which the scan next reports progress */
  int failure = MBX_OK;    /* a failure that ends this scan for good, with its message */
  std::string failureText;
};

class Box {
 public:
  /* One record's extra fields: the values, and the array the record points at. */
  struct Extras {
    std::vector<std::string> values;
    std::vector<mbx_field> fields;
  };

  Box();
  ~Box();
  Box(const Box &) = delete;
  Box &operator=(const Box &) = delete;

  int OpenPath(const char *path, const mbx_options *options);
  int OpenFd(int fd, const mbx_options *options);

  int Next(mbx_record *records, size_t capacity, size_t *filled);
  int Rewind();
  int Count(uint64_t *count);

  /* Extracts the message named by (by, key) to the output object out; the caller looks at the
   * object's own write failures afterwards. */
  int ExtractTo(int by, uint64_t key, HostIO *out);
  int ExtractToFd(int by, uint64_t key, int fd, uint64_t *written);
  int ExtractToMemory(int by, uint64_t key, std::string *bytes);

  void SetProgress(mbx_progress_fn progress, void *data);
  void Interrupt() { interrupt_.store(true); }

  int Code() const { return code_; }
  const char *Message() const { return message_; }
  uint64_t FileSize() const { return size_; }

  /* Sets the code and message (cut to fit; never allocates) and returns the code. */
  int Fail(int code, const std::string &message);
  int Fail(int code, const char *message);
  int Succeed();

  /* The last extraction's bytes (ExtractToMemory keeps them here for mbx_extract_bytes). */
  std::string extracted;

 private:
  int FinishOpen(int rc, const mbx_options *options);
  int OpenCommon(const mbx_options *options);
  int Acquire(int fd);
  int Spool(int from);
  bool MakeScan(std::unique_ptr<Scan> *slot, bool text);
  int RunScan(Scan &scan);
  int ScanFailure(Scan &scan);
  int32_t Answer(uint64_t *nextReport, uint64_t offset);
  void Take(harness::MessageRecord &rec);
  void EndRecords();
  int ReadRecords(size_t capacity);
  int ReadRecordsInParallel(size_t capacity);
  int CountInParallel(uint64_t *count);
  harness::ParallelOptions ParallelFor(bool text) const;
  int ParallelFailure(bool ok, const std::string &error, const harness::ParallelStats &stats);
  void StopFeed();
  int EnsureIndexed(uint64_t number);
  int ReadExtras(const harness::MessageRecord &rec, Extras *extras);
  int CheckReference(uint64_t offset);
  std::string NoSuchMessage(uint64_t number, uint64_t count) const;
  std::string ErrnoText(int err) const;
  bool Changed(std::string *why) const;
  static int32_t ExtractProgress(uint64_t data, int64_t percent);

  int code_ = MBX_OK;
  char message_[1024] = {};

  int openFailure_ = MBX_OK; /* set when opening failed: every later call answers it */
  std::string openFailureText_;
  const harness::Filter *filter_ = nullptr;
  int fd_ = -1;
  std::string shown_; /* the file as messages name it */
  uint64_t size_ = 0;
  bool spooled_ = false;          /* a copy of the box's own, which nothing else writes */
  struct timespec modified_ = {}; /* the file's modification time when it was opened */
  uint32_t flags_ = 0;
  uint32_t bufferKiB_ = 256;
  uint32_t jobs_ = 1;

  mbx_progress_fn progress_ = nullptr;
  void *progressData_ = nullptr;
  std::atomic<bool> interrupt_{false};
  bool cancelled_ = false;    /* the running call was cancelled */
  bool stopped_ = false;      /* the running scan was stopped for now by its record routine */
  bool recordFailed_ = false; /* the record routine ran out of memory */

  std::unique_ptr<Scan> text_, refs_;
  /* The text scan's records: held is the last one read, whose end comes with the next
   * message's start; ready have their end; delivered are those the caller's array points at. */
  harness::MessageRecord held_;
  bool haveHeld_ = false;
  std::deque<harness::MessageRecord> ready_;
  std::vector<harness::MessageRecord> delivered_;
  /* The delivered records' extra fields (MBX_OPEN_EXTRA_FIELDS), one per record. */
  std::vector<Extras> deliveredExtras_;
  size_t wanted_ = 0;   /* batch size of the running Next */
  uint64_t stopAt_ = 0; /* message number at which the reference scan stops for now */

  /* With jobs > 1: the parallel scan's records, made on the feed's thread and taken by Next in
   * order, and the count it gave. */
  struct Feed;
  std::unique_ptr<Feed> feed_;
  bool feedEnded_ = false;
  uint64_t feedRecords_ = 0;
  uint64_t feedNextReport_ = 0;
  int feedFailure_ = MBX_OK;
  std::string feedFailureText_;
  bool countKnown_ = false;
  uint64_t count_ = 0;
};

}  // namespace hostlib

/* The C interface's opaque box is the C++ object itself. */
struct mbx_box : hostlib::Box {};

#endif
