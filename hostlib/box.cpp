/* One open mailbox: opening and spooling, the two scans, records in batches, counting and
 * extraction.
 *
 * Sections: messages and codes; opening; scans; records; counting; extraction. */
#include "hostlib/box.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "harness/host_memory.h"
#include "hostlib/filter_loading.h"
#ifdef MBOX_HOSTLIB_EXTRA_FIELDS
#include "tool/mail_headers.h"
#endif

namespace hostlib {

namespace {

/* The filter reads the read-buffer size from a global option when its reader is made, so the
 * option is set and the reader made under one lock: boxes with different sizes may open at the
 * same time on different threads. */
std::mutex gReaderSetUp;

const uint32_t kMaxBufferKiB = 1048576;
const uint32_t kMaxJobs = 1024;

/* Records the parallel scan's thread may hold ready before Next takes them. */
const size_t kFeedQueue = 4096;

/* Whether offset is one the filter hands out as a message's reference: the first byte after a
 * separator line, which is a line that begins "From " (any case) or else the file's first line
 * (with its continuation lines), since the filter takes that line as the first separator
 * whatever it holds. An offset anywhere else names no message. */
bool IsReferenceOffset(int fd, uint64_t offset, uint64_t size) {
  if (offset == 0 || offset > size) return false;
  // A line starts there: after a line end, and not between the CR and the LF of one.
  if (offset < size) {
    char pair[2];
    if (pread(fd, pair, 2, static_cast<off_t>(offset - 1)) != 2) return false;
    if (pair[0] != '\n' && pair[0] != '\r') return false;
    if (pair[0] == '\r' && pair[1] == '\n') return false;
  }
  uint64_t lineStart = harness::MessageEnd(fd, offset, 0);
  if (lineStart == 0) return true;
  char head[5];
  if (lineStart >= offset || pread(fd, head, sizeof head, static_cast<off_t>(lineStart)) != 5)
    return false;
  return strncasecmp(head, "From ", sizeof head) == 0;
}

}  // namespace

// ---------------------------------------------------------------- messages and codes

Box::Box() {}

Box::~Box() {
  // The scans end before the file they read goes.
  StopFeed();
  text_.reset();
  refs_.reset();
  if (fd_ >= 0) close(fd_);
}

int Box::Fail(int code, const char *message) {
  code_ = code;
  size_t n = std::strlen(message);
  if (n >= sizeof message_) n = sizeof message_ - 1;
  std::memcpy(message_, message, n);
  message_[n] = '\0';
  return code;
}

int Box::Fail(int code, const std::string &message) { return Fail(code, message.c_str()); }

int Box::Succeed() {
  code_ = MBX_OK;
  message_[0] = '\0';
  return MBX_OK;
}

std::string Box::ErrnoText(int err) const {
  char buf[256];
  // The GNU strerror_r returns its text, which need not be in buf.
  const char *text = strerror_r(err, buf, sizeof buf);
  return shown_ + ": " + text;
}

std::string Box::NoSuchMessage(uint64_t number, uint64_t count) const {
  std::string text = shown_ + ": no message " + std::to_string(number);
  if (count == 0) return text + " (it holds no messages)";
  if (count == 1) return text + " (it holds 1 message, number 0)";
  return text + " (it holds " + std::to_string(count) + " messages, numbered 0 to " +
         std::to_string(count - 1) + ")";
}

void Box::SetProgress(mbx_progress_fn progress, void *data) {
  progress_ = progress;
  progressData_ = data;
}

// ---------------------------------------------------------------- opening

/* The end of both openings: the options once the file is held (rc 0), and a failure kept so
 * that later calls on the box report it. */
int Box::FinishOpen(int rc, const mbx_options *options) {
  if (rc == MBX_OK) rc = OpenCommon(options);
  if (rc != MBX_OK) {
    openFailure_ = rc;
    openFailureText_ = message_;
    return rc;
  }
  return Succeed();
}

int Box::OpenCommon(const mbx_options *options) {
  mbx_options o;
  mbx_options_init(&o);
  if (options != nullptr) {
    // An older caller's smaller record keeps the defaults for the fields it does not have.
    if (options->size < offsetof(mbx_options, flags) + sizeof(uint32_t))
      return Fail(MBX_E_INVALID, "mbx_options.size is not set (use mbx_options_init)");
    size_t n = options->size < sizeof o ? options->size : sizeof o;
    std::memcpy(&o, options, n);
  }
  if (o.read_buffer_kib > kMaxBufferKiB)
    return Fail(MBX_E_INVALID, "read_buffer_kib must be from 1 to 1048576 (or 0)");
  if (o.jobs > kMaxJobs) return Fail(MBX_E_INVALID, "jobs must be from 1 to 1024 (or 0)");
  const uint32_t known = MBX_OPEN_RAW_8BIT | MBX_OPEN_EXTRA_FIELDS;
  if ((o.flags & ~known) != 0) return Fail(MBX_E_INVALID, "unknown bits in mbx_options.flags");
  flags_ = o.flags;
  bufferKiB_ = o.read_buffer_kib ? o.read_buffer_kib : 256;
  jobs_ = o.jobs ? o.jobs : 1;
  progress_ = o.progress;
  progressData_ = o.progress_data;
  std::string error;
  filter_ = LoadedFilter(o.filter_library ? o.filter_library : "", &error);
  if (filter_ == nullptr) return Fail(MBX_E_LIBRARY, error);
  return MBX_OK;
}

int Box::OpenPath(const char *path, const mbx_options *options) {
  int rc = MBX_OK;
  if (path == nullptr) {
    rc = Fail(MBX_E_INVALID, "no path given");
  } else {
    shown_ = path;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      int code = err == ENOENT || err == ENOTDIR ? MBX_E_NOT_FOUND
                 : err == EACCES || err == EPERM ? MBX_E_ACCESS
                 : err == EISDIR                 ? MBX_E_IS_DIRECTORY
                 : err == ENOMEM                 ? MBX_E_NO_MEMORY
                                                 : MBX_E_READ;
      rc = Fail(code, ErrnoText(err));
    } else {
      rc = Acquire(fd);
    }
  }
  return FinishOpen(rc, options);
}

int Box::OpenFd(int fd, const mbx_options *options) {
  shown_ = "descriptor " + std::to_string(fd);
  int rc = MBX_OK;
  int own = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (own < 0) {
    rc = Fail(MBX_E_INVALID, fd < 0 ? shown_ + ": not a descriptor" : ErrnoText(errno));
  } else {
    rc = Acquire(own);
  }
  return FinishOpen(rc, options);
}

/* Takes fd (which the box now owns): a regular file is read as it is, a directory refused, and
 * anything else copied to a temporary file first, since the filter seeks. */
int Box::Acquire(int fd) {
  fd_ = fd;
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(MBX_E_READ, ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return Fail(MBX_E_IS_DIRECTORY, ErrnoText(EISDIR));
  if (S_ISREG(st.st_mode)) {
    size_ = static_cast<uint64_t>(st.st_size);
    modified_ = st.st_mtim;
    return MBX_OK;
  }
  spooled_ = true;
  return Spool(fd);
}

/* Whether the file is no longer as it was opened: another size, or written to since. Records
 * and copies made meanwhile may mix the two versions. */
bool Box::Changed(std::string *why) const {
  if (spooled_ || fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  uint64_t now = static_cast<uint64_t>(st.st_size);
  if (now != size_) {
    *why = shown_ + ": the file changed while it was read (" + std::to_string(size_) +
           " bytes when opened, " + std::to_string(now) + " now)";
    return true;
  }
  if (st.st_mtim.tv_sec != modified_.tv_sec || st.st_mtim.tv_nsec != modified_.tv_nsec) {
    *why = shown_ + ": the file was written to while it was read";
    return true;
  }
  return false;
}

int Box::Spool(int from) {
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/mboxfilter-spool-XXXXXX";
  int tmp = mkostemp(&path[0], O_CLOEXEC);
  if (tmp < 0) {
    int err = errno;
    char buf[256];
    return Fail(MBX_E_READ, "cannot make a spool file in " + path.substr(0, path.rfind('/')) +
                                ": " + strerror_r(err, buf, sizeof buf));
  }
  // Unlinked at once: nothing is left behind, whatever ends the program.
  unlink(path.c_str());
  std::vector<char> buf(1 << 16);
  uint64_t total = 0;
  int rc = MBX_OK;
  for (;;) {
    if (interrupt_.exchange(false)) {
      rc = Fail(MBX_E_CANCELLED, shown_ + ": cancelled while copying the input");
      break;
    }
    ssize_t n = read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = Fail(MBX_E_READ, ErrnoText(errno));
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(tmp, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        char text[256];
        rc = Fail(MBX_E_READ, shown_ + ": cannot copy the input to a spool file: " +
                                  strerror_r(w < 0 ? errno : ENOSPC, text, sizeof text));
        break;
      }
      done += w;
    }
    if (rc != MBX_OK) break;
    total += static_cast<uint64_t>(n);
  }
  close(fd_);
  fd_ = tmp;
  size_ = total;
  return rc;
}

// ---------------------------------------------------------------- scans

Scan::Scan(const harness::Filter &filter, int fd, harness::RecordOptions options)
    : input(fd), builder(options), session(filter, input.Io(), builder) {}

/* Creates and opens a scan in *slot. False (the scan's failure set) when the filter could not
 * open the mailbox; the scan stays, so that its failure is answered again. */
bool Box::MakeScan(std::unique_ptr<Scan> *slot, bool text) {
  harness::RecordOptions options;
  options.text = text;
  options.guess8Bit = (flags_ & MBX_OPEN_RAW_8BIT) == 0;
  slot->reset(new Scan(*filter_, fd_, options));
  Scan &scan = **slot;
  std::string error;
  bool opened;
  {
    std::lock_guard<std::mutex> lock(gReaderSetUp);
    harness::OptionSetReadBufferKiB(bufferKiB_);
    opened = scan.session.Open(&error);
  }
  if (!opened) {
    scan.failure = MBX_E_NO_MEMORY;
    scan.failureText = shown_ + ": " + error;
    return false;
  }
  return true;
}

/* The answer to the filter at a message start at offset: stop for now when the caller cancels,
 * else go on; progress is reported on the way. */
int32_t Box::Answer(uint64_t *nextReport, uint64_t offset) {
  if (interrupt_.exchange(false)) {
    cancelled_ = true;
    return 1;
  }
  if (progress_ != nullptr && offset >= *nextReport) {
    uint64_t step = size_ / 1024 > 65536 ? size_ / 1024 : 65536;
    *nextReport = offset + step;
    if (progress_(progressData_, MBX_PHASE_SCAN, offset, size_) != 0) {
      cancelled_ = true;
      return 1;
    }
  }
  return ANSWER_GO_ON;
}

/* A failure the scan has met, made its own for good, as the code of this call. */
int Box::ScanFailure(Scan &scan) { return Fail(scan.failure, scan.failureText); }

/* One read of the filter, until the end of the mailbox or until the record routine stops it;
 * the builder's onRecord must be set. Meets read errors and out-of-order calls too. */
int Box::RunScan(Scan &scan) {
  stopped_ = false;
  recordFailed_ = false;
  std::string error;
  if (!scan.session.Scan(&error)) {
    scan.failure = MBX_E_NO_MEMORY;
    scan.failureText = shown_ + ": " + error;
  } else if (recordFailed_) {
    scan.failure = MBX_E_NO_MEMORY;
    scan.failureText = shown_ + ": out of memory for the records";
  } else if (scan.input.ReadError() != 0) {
    scan.failure = MBX_E_READ;
    scan.failureText = ErrnoText(scan.input.ReadError());
  } else if (scan.builder.protocolErrors != 0) {
    scan.failure = MBX_E_FILTER;
    scan.failureText = shown_ + ": the filter's record calls came out of order (" +
                       std::to_string(scan.builder.protocolErrors) + " times)";
  } else if (scan.builder.MailboxEnded() && Changed(&scan.failureText)) {
    scan.failure = MBX_E_CHANGED;
  } else if (scan.builder.MailboxEnded()) {
    scan.ended = true;
    if (progress_ != nullptr && !cancelled_ &&
        progress_(progressData_, MBX_PHASE_SCAN, size_, size_) != 0) {
      cancelled_ = true;
    }
  } else if (!stopped_) {
    scan.failure = MBX_E_FILTER;
    scan.failureText = shown_ + ": the filter's scan ended before the end of the mailbox";
  }
  if (scan.failure != MBX_OK) return ScanFailure(scan);
  if (cancelled_) return Fail(MBX_E_CANCELLED, shown_ + ": cancelled");
  return MBX_OK;
}

// ---------------------------------------------------------------- records

/* Takes the record just read: the one held before it now has its end, which is where this one's
 * separator line begins. */
void Box::Take(harness::MessageRecord &rec) {
  if (haveHeld_) {
    held_.end = harness::MessageEnd(fd_, rec.offset, held_.offset);
    ready_.push_back(std::move(held_));
  }
  held_ = std::move(rec);
  haveHeld_ = true;
}

/* The mailbox has ended: the last record ends with the file. */
void Box::EndRecords() {
  if (!haveHeld_) return;
  held_.end = size_;
  ready_.push_back(std::move(held_));
  haveHeld_ = false;
}

/* Reads records until capacity are ready or the mailbox ends. */
int Box::ReadRecords(size_t capacity) {
  if (!text_ && !MakeScan(&text_, true)) return ScanFailure(*text_);
  Scan &scan = *text_;
  if (scan.failure != MBX_OK) return ScanFailure(scan);
  wanted_ = capacity;
  scan.builder.onRecord = [this, &scan](harness::MessageRecord &rec) -> int32_t {
    // Called from inside the filter, which no exception may cross: a record that finds no
    // memory stops the scan, and RunScan reports it.
    try {
      Take(rec);
    } catch (...) {
      recordFailed_ = true;
      stopped_ = true;
      return 1;
    }
    int32_t answer = Answer(&scan.nextReport, held_.offset);
    if (answer == ANSWER_GO_ON && ready_.size() >= wanted_) answer = 1;
    if (answer != ANSWER_GO_ON) stopped_ = true;
    return answer;
  };
  while (ready_.size() < capacity && !scan.ended) {
    int rc = RunScan(scan);
    if (scan.ended) EndRecords();
    if (rc != MBX_OK) return rc;
  }
  return MBX_OK;
}

// ---------------------------------------------------------------- the parallel scan

struct Box::Feed {
  std::mutex m;
  std::condition_variable cv;
  std::deque<harness::MessageRecord> queue; /* at most kFeedQueue, each with its end */
  bool stop = false; /* the box wants no more: the scan ends at its next record */
  bool done = false; /* the scan has returned; ok, error and stats say how */
  bool ok = false;
  std::string error;
  harness::ParallelStats stats;
  std::thread thread;
};

/* The parallel scan's set-up: jobs threads, and chunks small enough that each thread gets
 * several, but not so small that the instances' start and the stitch dominate. The records'
 * ends are found on the worker threads. */
harness::ParallelOptions Box::ParallelFor(bool text) const {
  harness::ParallelOptions po;
  po.workers = jobs_;
  uint64_t chunk = size_ / (4u * jobs_);
  if (chunk < (256u << 10)) chunk = 256u << 10;
  if (chunk > (8u << 20)) chunk = 8u << 20;
  po.chunkBytes = chunk;
  po.records.text = text;
  po.records.guess8Bit = (flags_ & MBX_OPEN_RAW_8BIT) == 0;
  po.ends = true;
  return po;
}

/* The failure a parallel scan that returned had met, as a code of this call; MBX_OK for none. */
int Box::ParallelFailure(bool ok, const std::string &error, const harness::ParallelStats &stats) {
  std::string why;
  if (!ok) return Fail(MBX_E_NO_MEMORY, shown_ + ": " + error);
  if (stats.readError != 0) return Fail(MBX_E_READ, ErrnoText(stats.readError));
  if (stats.protocolErrors != 0) {
    return Fail(MBX_E_FILTER, shown_ + ": the filter's record calls came out of order (" +
                                  std::to_string(stats.protocolErrors) + " times)");
  }
  if (Changed(&why)) return Fail(MBX_E_CHANGED, why);
  return MBX_OK;
}

void Box::StopFeed() {
  if (!feed_) return;
  {
    std::lock_guard<std::mutex> lock(feed_->m);
    feed_->stop = true;
  }
  feed_->cv.notify_all();
  if (feed_->thread.joinable()) feed_->thread.join();
  feed_.reset();
}

/* The records through the parallel scan: its thread stitches them and waits while the queue is
 * full; this thread takes them, so that progress, cancelling and the caller's memory stay on
 * the caller's thread. A thread that cannot be made leaves the sequential scan. */
int Box::ReadRecordsInParallel(size_t capacity) {
  if (feedFailure_ != MBX_OK) return Fail(feedFailure_, feedFailureText_);
  if (!feed_ && !feedEnded_) {
    std::unique_ptr<Feed> feed(new Feed);
    Feed *f = feed.get();
    const harness::Filter *filter = filter_;
    int fd = fd_;
    uint64_t size = size_;
    harness::ParallelOptions po = ParallelFor(true);
    {
      // The instances read the option when they are made, on the scan's threads.
      std::lock_guard<std::mutex> lock(gReaderSetUp);
      harness::OptionSetReadBufferKiB(bufferKiB_);
    }
    try {
      f->thread = std::thread([f, filter, fd, size, po] {
        std::string error;
        bool ok = false;
        try {
          ok = harness::ScanInParallel(
              *filter, fd, size, po,
              [f](harness::MessageRecord &rec, uint64_t, std::string_view) {
                std::unique_lock<std::mutex> lock(f->m);
                f->cv.wait(lock, [f] { return f->stop || f->queue.size() < kFeedQueue; });
                if (f->stop) return false;
                f->queue.push_back(std::move(rec));
                f->cv.notify_all();
                return true;
              },
              &f->stats, &error);
        } catch (...) {
          ok = false;
          error = "out of memory for the records";
        }
        std::lock_guard<std::mutex> lock(f->m);
        f->done = true;
        f->ok = ok;
        f->error.swap(error);
        f->cv.notify_all();
      });
    } catch (const std::system_error &) {
      jobs_ = 1;
      return ReadRecords(capacity);
    }
    feed_ = std::move(feed);
  }
  while (ready_.size() < capacity && !feedEnded_) {
    Feed &f = *feed_;
    harness::MessageRecord rec;
    bool have = false;
    {
      std::unique_lock<std::mutex> lock(f.m);
      f.cv.wait(lock, [&f] { return !f.queue.empty() || f.done; });
      if (!f.queue.empty()) {
        rec = std::move(f.queue.front());
        f.queue.pop_front();
        have = true;
      }
    }
    if (have) {
      f.cv.notify_all();
      ++feedRecords_;
      uint64_t offset = rec.offset;
      ready_.push_back(std::move(rec));
      if (Answer(&feedNextReport_, offset) != ANSWER_GO_ON)
        return Fail(MBX_E_CANCELLED, shown_ + ": cancelled");
      continue;
    }
    // The scan has returned and every record it gave is taken.
    int rc = ParallelFailure(f.ok, f.error, f.stats);
    StopFeed();
    if (rc != MBX_OK) {
      feedFailure_ = rc;
      feedFailureText_ = message_;
      return rc;
    }
    feedEnded_ = true;
    if (progress_ != nullptr && progress_(progressData_, MBX_PHASE_SCAN, size_, size_) != 0)
      return Fail(MBX_E_CANCELLED, shown_ + ": cancelled");
  }
  return MBX_OK;
}

/* The count through the parallel scan, on the calling thread; a cancelled count starts again at
 * the next call. */
int Box::CountInParallel(uint64_t *count) {
  uint64_t nextReport = 0;
  uint64_t n = 0;
  harness::ParallelStats stats;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(gReaderSetUp);
    harness::OptionSetReadBufferKiB(bufferKiB_);
  }
  harness::ParallelOptions po = ParallelFor(false);
  po.ends = false;
  bool ok = harness::ScanInParallel(
      *filter_, fd_, size_, po,
      [&](harness::MessageRecord &rec, uint64_t, std::string_view) {
        if (Answer(&nextReport, rec.offset) != ANSWER_GO_ON) return false;
        ++n;
        return true;
      },
      &stats, &error);
  int rc = ParallelFailure(ok, error, stats);
  if (rc != MBX_OK) return rc;
  if (cancelled_) return Fail(MBX_E_CANCELLED, shown_ + ": cancelled");
  if (progress_ != nullptr && progress_(progressData_, MBX_PHASE_SCAN, size_, size_) != 0)
    return Fail(MBX_E_CANCELLED, shown_ + ": cancelled");
  countKnown_ = true;
  count_ = n;
  *count = n;
  return Succeed();
}

int Box::Next(mbx_record *records, size_t capacity, size_t *filled) {
  *filled = 0;
  if (openFailure_ != MBX_OK) return Fail(openFailure_, openFailureText_);
  delivered_.clear();
  cancelled_ = false;
  int rc = jobs_ > 1 ? ReadRecordsInParallel(capacity) : ReadRecords(capacity);
  if (rc != MBX_OK) return rc;
  size_t n = ready_.size() < capacity ? ready_.size() : capacity;
  // The extra fields first: a failure there leaves the records ready for the next call.
  deliveredExtras_.clear();
  if ((flags_ & MBX_OPEN_EXTRA_FIELDS) != 0 && (mbx_features() & MBX_FEATURE_EXTRA_FIELDS) != 0) {
    deliveredExtras_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      rc = ReadExtras(ready_[i], &deliveredExtras_[i]);
      if (rc != MBX_OK) {
        deliveredExtras_.clear();
        return rc;
      }
    }
  }
  delivered_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    delivered_.push_back(std::move(ready_.front()));
    ready_.pop_front();
  }
  for (size_t i = 0; i < n; ++i) {
    const harness::MessageRecord &rec = delivered_[i];
    mbx_record &out = records[i];
    out.number = rec.number;
    out.offset = rec.offset;
    out.end = rec.end;
    out.subject = rec.subject.c_str();
    out.subject_size = rec.subject.size();
    out.from = rec.from.c_str();
    out.from_size = rec.from.size();
    out.date = rec.date.c_str();
    out.date_size = rec.date.size();
    out.extra = nullptr;
    out.extra_count = 0;
    if (i < deliveredExtras_.size() && !deliveredExtras_[i].fields.empty()) {
      out.extra = deliveredExtras_[i].fields.data();
      out.extra_count = deliveredExtras_[i].fields.size();
    }
  }
  *filled = n;
  return Succeed();
}

// ---------------------------------------------------------------- extra fields

namespace {

/* A message's header block is cut at this size, as the reading commands cut it. */
const size_t kHeaderBlockLimit = 1 << 20;

}  // namespace

#ifdef MBOX_HOSTLIB_EXTRA_FIELDS

namespace {

/* An output object that keeps what extraction copies, and the length of the last write: the
 * filter writes a line at a time and reports progress after each, so the copy can be cancelled
 * once the empty line that ends the header block has come. */
class HeaderSinkIo : public harness::IoObject {
 public:
  HeaderSinkIo() { SyncSlots(); }
  std::string bytes;
  uint32_t lastLength = 0;
  bool failed = false;
  uint64_t DataSize() const override { return bytes.size(); }

 protected:
  bool Take(const uint8_t *data, uint32_t length, uint32_t *taken) override {
    *taken = 0;
    if (failed) return false;
    try {
      bytes.append(reinterpret_cast<const char *>(data), length);
    } catch (...) {
      failed = true;
      return false;
    }
    lastLength = length;
    *taken = length;
    return true;
  }
};

int32_t OnHeaderLine(uint64_t data, int64_t) {
  const HeaderSinkIo *sink = reinterpret_cast<const HeaderSinkIo *>(data);
  const std::string &b = sink->bytes;
  if (b.size() >= kHeaderBlockLimit) return 1;
  uint32_t last = sink->lastLength;
  bool emptyLine = (last == 1 && (b.back() == '\n' || b.back() == '\r')) ||
                   (last == 2 && b.compare(b.size() - 2, 2, "\r\n") == 0);
  return emptyLine ? 1 : 0;
}

}  // namespace

/* The extra fields of one record: its header block copied out by its offset (no scan needed)
 * and read by GMime as the tool's list --fields reads it. A field the message does not have is
 * left out; an empty message has none. */
int Box::ReadExtras(const harness::MessageRecord &rec, Extras *extras) {
  extras->values.clear();
  extras->fields.clear();
  if (rec.end <= rec.offset) return MBX_OK;
  if (!refs_ && !MakeScan(&refs_, false)) return ScanFailure(*refs_);
  Scan &scan = *refs_;
  if (scan.failure != MBX_OK) return ScanFailure(scan);
  HeaderSinkIo sink;
  harness::ExtractCall call;
  call.output = sink.Io();
  call.byReference = true;
  call.offset = rec.offset;
  call.rawProgress = OnHeaderLine;
  call.rawData = reinterpret_cast<uint64_t>(&sink);
  std::string error;
  uint64_t refusals = harness::MemoryRefusalsOnThisThread();
  harness::ExtractResult copied = scan.session.Extract(call, &error);
  if (!copied.returned) {
    scan.failure = MBX_E_NO_MEMORY;
    scan.failureText = shown_ + ": " + error;
    return ScanFailure(scan);
  }
  if (sink.failed || harness::MemoryRefusalsOnThisThread() != refusals) {
    return Fail(MBX_E_NO_MEMORY, shown_ + ": message " + std::to_string(rec.number) +
                                     ": memory ran out for its header block");
  }
  if (scan.input.ReadError() != 0) return Fail(MBX_E_READ, ErrnoText(scan.input.ReadError()));

  tool::MailHeaders headers;
  headers.Parse(sink.bytes);
  static const char *const kNames[] = {"to", "cc", "message-id", "in-reply-to", "labels"};
  std::string value;
  bool has[5] = {headers.Addresses("To", &value), false, false, false, false};
  std::string values[5];
  values[0] = value;
  has[1] = headers.Addresses("Cc", &values[1]);
  has[2] = headers.Text("Message-ID", &values[2]);
  has[3] = headers.Text("In-Reply-To", &values[3]);
  if (headers.Has("X-Gmail-Labels")) {
    has[4] = true;
    for (const std::string &label : headers.Labels())
      values[4] += (values[4].empty() ? "" : ",") + label;
  }
  for (int k = 0; k < 5; ++k) {
    if (has[k]) extras->values.push_back(values[k]);
  }
  // The values are in place: the array may point into them now.
  size_t v = 0;
  for (int k = 0; k < 5; ++k) {
    if (!has[k]) continue;
    const std::string &text = extras->values[v++];
    extras->fields.push_back(mbx_field{kNames[k], text.c_str(), text.size()});
  }
  return MBX_OK;
}

#else

int Box::ReadExtras(const harness::MessageRecord &, Extras *extras) {
  extras->values.clear();
  extras->fields.clear();
  return MBX_OK;
}

#endif

int Box::Rewind() {
  if (openFailure_ != MBX_OK) return Fail(openFailure_, openFailureText_);
  StopFeed();
  feedEnded_ = false;
  feedRecords_ = 0;
  feedNextReport_ = 0;
  text_.reset();
  haveHeld_ = false;
  ready_.clear();
  delivered_.clear();
  return Succeed();
}

// ---------------------------------------------------------------- counting

/* Runs the reference scan until message number is indexed (stopAt_) or the mailbox ends. */
int Box::EnsureIndexed(uint64_t number) {
  if (!refs_ && !MakeScan(&refs_, false)) return ScanFailure(*refs_);
  Scan &scan = *refs_;
  if (scan.failure != MBX_OK) return ScanFailure(scan);
  cancelled_ = false;
  stopAt_ = number;
  scan.builder.onRecord = [this, &scan](harness::MessageRecord &rec) -> int32_t {
    int32_t answer = Answer(&scan.nextReport, rec.offset);
    if (answer == ANSWER_GO_ON && rec.number == stopAt_) answer = 1;
    if (answer != ANSWER_GO_ON) stopped_ = true;
    return answer;
  };
  while (!scan.ended && scan.builder.records <= number) {
    int rc = RunScan(scan);
    if (rc != MBX_OK) return rc;
  }
  return MBX_OK;
}

int Box::Count(uint64_t *count) {
  *count = 0;
  if (openFailure_ != MBX_OK) return Fail(openFailure_, openFailureText_);
  if (text_ && text_->ended && text_->failure == MBX_OK) {
    *count = text_->builder.records;
    return Succeed();
  }
  if (feedEnded_ || countKnown_) {
    *count = feedEnded_ ? feedRecords_ : count_;
    return Succeed();
  }
  cancelled_ = false;
  if (jobs_ > 1) return CountInParallel(count);
  int rc = EnsureIndexed(UINT64_MAX);
  if (rc != MBX_OK) return rc;
  *count = refs_->builder.records;
  return Succeed();
}

// ---------------------------------------------------------------- extraction

int Box::CheckReference(uint64_t offset) {
  if (!IsReferenceOffset(fd_, offset, size_)) {
    return Fail(MBX_E_NO_MESSAGE, shown_ + ": no message at offset " + std::to_string(offset) +
                                      " (use an offset that a record gives)");
  }
  if (!refs_ && !MakeScan(&refs_, false)) return ScanFailure(*refs_);
  if (refs_->failure != MBX_OK) return ScanFailure(*refs_);
  return MBX_OK;
}

struct ExtractContext {
  std::atomic<bool> *interrupt;
  mbx_progress_fn progress;
  void *data;
};

/* The filter's progress routine: a percentage after every line; any answer but 0 cancels. */
int32_t Box::ExtractProgress(uint64_t data, int64_t percent) {
  ExtractContext *ctx = reinterpret_cast<ExtractContext *>(data);
  if (ctx->interrupt->exchange(false)) return 1;
  if (ctx->progress == nullptr) return 0;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  return ctx->progress(ctx->data, MBX_PHASE_EXTRACT, static_cast<uint64_t>(percent), 100) != 0;
}

int Box::ExtractTo(int by, uint64_t key, HostIO *out) {
  if (openFailure_ != MBX_OK) return Fail(openFailure_, openFailureText_);
  if (by != MBX_BY_NUMBER && by != MBX_BY_OFFSET)
    return Fail(MBX_E_INVALID, "by must be MBX_BY_NUMBER or MBX_BY_OFFSET");
  int rc;
  if (by == MBX_BY_OFFSET) {
    rc = CheckReference(key);
  } else {
    rc = EnsureIndexed(key);
    if (rc == MBX_OK && (key > UINT32_MAX || refs_->builder.records <= key))
      rc = Fail(MBX_E_NO_MESSAGE, NoSuchMessage(key, refs_->builder.records));
  }
  if (rc != MBX_OK) return rc;

  Scan &scan = *refs_;
  ExtractContext ctx{&interrupt_, progress_, progressData_};
  harness::ExtractCall call;
  call.output = out;
  call.byReference = by == MBX_BY_OFFSET;
  call.number = static_cast<uint32_t>(key);
  call.offset = key;
  call.rawProgress = ExtractProgress;
  call.rawData = reinterpret_cast<uint64_t>(&ctx);
  std::string error;
  // The filter runs on this thread, so the memory it was refused here is its own.
  uint64_t refusals = harness::MemoryRefusalsOnThisThread();
  harness::ExtractResult extracted = scan.session.Extract(call, &error);
  if (!extracted.returned) {
    scan.failure = MBX_E_NO_MEMORY;
    scan.failureText = shown_ + ": " + error;
    return ScanFailure(scan);
  }
  int32_t result = extracted.result;
  if (scan.input.ReadError() != 0) return Fail(MBX_E_READ, ErrnoText(scan.input.ReadError()));
  if ((result & 0xFFFF) == RESULT_NO_SUCH_MESSAGE) {
    return Fail(MBX_E_NO_MESSAGE, by == MBX_BY_OFFSET
                                      ? shown_ + ": no message at offset " + std::to_string(key)
                                      : NoSuchMessage(key, scan.builder.records));
  }
  if (result != 0) return Fail(MBX_E_CANCELLED, shown_ + ": extraction cancelled");
  // A line the filter found no memory for ends its copy early, with a result of 0.
  if (harness::MemoryRefusalsOnThisThread() != refusals) {
    return Fail(MBX_E_NO_MEMORY, shown_ +
                                     ": the message could not be copied whole: memory ran "
                                     "out for one of its lines");
  }
  if (Changed(&error)) return Fail(MBX_E_CHANGED, error);
  return Succeed();
}

int Box::ExtractToFd(int by, uint64_t key, int fd, uint64_t *written) {
  *written = 0;
  if (fd < 0 && openFailure_ == MBX_OK) return Fail(MBX_E_INVALID, "not a descriptor");
  harness::FileSinkIo output(fd);
  int rc = ExtractTo(by, key, output.Io());
  *written = output.DataSize();
  // Only the filter writes, so a failed write is the cause of whatever the filter did then.
  if (output.WriteError() != 0) {
    char buf[256];
    return Fail(MBX_E_WRITE, std::string("writing the message: ") +
                                 strerror_r(output.WriteError(), buf, sizeof buf));
  }
  return rc;
}

namespace {

/* An output object that appends what extraction copies to a string. Memory that runs out is a
 * failed write, so the filter stops copying; no exception crosses the filter's frames. */
class MemorySinkIo : public harness::IoObject {
 public:
  explicit MemorySinkIo(std::string *bytes) : bytes_(bytes) { SyncSlots(); }
  bool failed = false;
  uint64_t DataSize() const override { return bytes_->size(); }

 protected:
  bool Take(const uint8_t *data, uint32_t length, uint32_t *taken) override {
    *taken = 0;
    if (failed) return false;
    try {
      bytes_->append(reinterpret_cast<const char *>(data), length);
    } catch (...) {
      failed = true;
      return false;
    }
    *taken = length;
    return true;
  }

 private:
  std::string *bytes_;
};

}  // namespace

int Box::ExtractToMemory(int by, uint64_t key, std::string *bytes) {
  bytes->clear();
  MemorySinkIo output(bytes);
  int rc = ExtractTo(by, key, output.Io());
  if (output.failed) {
    bytes->clear();
    return Fail(MBX_E_NO_MEMORY, shown_ + ": out of memory for the extracted message");
  }
  if (rc != MBX_OK) bytes->clear();
  return rc;
}

}  // namespace hostlib
