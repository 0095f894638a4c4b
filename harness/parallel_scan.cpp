/* The parallel scan of one mailbox: cut points, one watched instance per chunk on worker
 * threads, and the stitch on the calling thread.
 *
 * Sections: cut points; a watched instance; chunks and workers; the stitch. */
#include "harness/parallel_scan.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "harness/host_memory.h"
#include "harness/io.h"
#include "host/mboxfilter.h"

namespace harness {

namespace {

const uint64_t NO_LIMIT = ~uint64_t{0};

/* The end-of-record answer that stops the scan for now, resumable from the next message. */
const int32_t ANSWER_STOP_FOR_NOW = 1;

// ---------------------------------------------------------------- cut points

/* Reads bytes [pos, pos + length) of the file, fewer at its end. */
size_t ReadAt(int fd, uint64_t pos, char *buf, size_t length) {
  size_t got = 0;
  while (got < length) {
    ssize_t r = pread(fd, buf + got, length - got, static_cast<off_t>(pos + got));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

/* The first line at or after from that begins "From " and follows an empty line, searched up to
 * limit; NO_LIMIT when there is none. Lines end in LF, CR LF or a lone CR. */
uint64_t FindCandidate(int fd, uint64_t from, uint64_t limit) {
  const size_t kWindow = 64 * 1024;
  const size_t kBack = 4; /* the empty line before: at most CR LF CR LF */
  std::vector<char> buf(kWindow + kBack + 5);
  uint64_t pos = from < kBack ? 0 : from - kBack;
  while (pos < limit) {
    size_t got = ReadAt(fd, pos, buf.data(), buf.size());
    if (got < 5 + kBack) return NO_LIMIT;
    const char *b = buf.data();
    for (size_t i = kBack; i + 5 <= got; ++i) {
      if (b[i] != 'F' || pos + i < from || std::memcmp(b + i, "From ", 5) != 0) continue;
      // The line before ends just before i; it is empty when its terminator follows another.
      size_t e = i;
      if (b[e - 1] != '\n' && b[e - 1] != '\r') continue;
      if (b[e - 1] == '\n' && b[e - 2] == '\r') e--;
      e--;
      if (pos + e == 0 || b[e - 1] == '\n' || b[e - 1] == '\r') return pos + i;
    }
    if (got < buf.size()) return NO_LIMIT;
    pos += got - 5 - kBack;
  }
  return NO_LIMIT;
}

// ---------------------------------------------------------------- a watched instance

struct Sizes {
  uint32_t b[TEXT_BUFFERS] = {};
  bool operator==(const Sizes &o) const { return std::memcmp(b, o.b, sizeof b) == 0; }
  bool operator!=(const Sizes &o) const { return !(*this == o); }
  /* Every buffer no larger than in o. */
  bool NoLarger(const Sizes &o) const {
    for (unsigned i = 0; i < TEXT_BUFFERS; i++) {
      if (b[i] > o.b[i]) return false;
    }
    return true;
  }
};

/* A record as a chunk keeps it: what the stitch needs to know of the instance at its end. */
struct ChunkRecord {
  MessageRecord rec;
  uint64_t start = 0; /* where its separator line begins */
  uint64_t next = 0;  /* where the next message's begins: the scan's tell at the break */
  Sizes after;        /* the text buffers at the break */
  uint32_t firstGrowth = 0, growths = 0; /* the buffer growths since the last break */
  bool untracked = false;                /* more growths came than the watch could log */
  uint32_t textAt = 0, textLength = 0;   /* what the caller's prepare made of it, in the chunk */
  uint64_t endFrom = 0;                  /* the offset its end was found from */
};

enum Outcome { SCAN_STOPPED, SCAN_ENDED, SCAN_ABORTED, SCAN_CANCELLED };

/* The file from from on, behind bytes of our own: what an instance scans to stand at a message
 * start with its text buffers grown to chosen sizes (WarmUpPrefix). Offsets past the prefix are
 * the file's, moved by from - prefix size. */
class PrefixedFileIo : public FileIo {
 public:
  PrefixedFileIo(int fd, std::string prefix, uint64_t from, uint64_t size)
      : FileIo(fd), prefix_(std::move(prefix)), from_(from), size_(size) {}
  uint64_t DataSize() const override { return prefix_.size() + (size_ - from_); }

 protected:
  bool ReadAt(uint64_t offset, uint8_t *buffer, uint32_t size, uint32_t *got) override {
    uint32_t done = 0;
    if (offset < prefix_.size()) {
      done = static_cast<uint32_t>(std::min<uint64_t>(size, prefix_.size() - offset));
      std::memcpy(buffer, prefix_.data() + offset, done);
    }
    uint32_t more = 0;
    bool ok = done == size || FileIo::ReadAt(from_ + (offset + done - prefix_.size()),
                                             buffer + done, size - done, &more);
    *got = done + more;
    return ok || done > 0;
  }

 private:
  std::string prefix_;
  uint64_t from_, size_;
};

/* The bytes an instance scans before the file's own from a message start on, so that it stands
 * there with its text buffers (date, sender, subject, line) at the sizes given, in the file's
 * separator style: the file's first line as the style probe reads it (at most 30 bytes, or up to
 * its line end), then a header line of each size that is above the first 256 bytes (a line
 * grows its buffer to its length), and for the line buffer a second message whose separator line
 * has that length, "From - " passing the separator test in both styles. The header block of the
 * last message runs into the message start, which ends it there. Empty when the file's first
 * bytes end before the probe does. */
std::string WarmUpPrefix(int fd, const uint32_t size[TEXT_BUFFERS]) {
  const size_t kProbe = 30;
  char head[kProbe];
  size_t got = ReadAt(fd, 0, head, kProbe);
  size_t m = 0;
  while (m < got && head[m] != '\n' && head[m] != '\r') m++;
  if (m == got && got < kProbe) return "";
  std::string prefix(head, m < got ? m + 1 : m);
  if (m == got) prefix += '\n';
  const uint32_t first = 256;
  static const char *const kNames[] = {"Date: ", "From: ", "Subject: "};
  for (int b : {2, 1, 0}) {
    size_t name = std::strlen(kNames[b]);
    if (size[b] > first) prefix += kNames[b] + std::string(size[b] - name, 'x') + "\n";
  }
  if (size[3] > first) {
    const std::string sep = "From - ", tail = " 0:00";
    prefix += "\n" + sep + std::string(size[3] - sep.size() - tail.size(), 'x') + tail + "\n";
  }
  return prefix;
}

/* One filter instance over the file: a session, its builder and HostIO, and the watch on its
 * text buffers, set on the thread that calls into it for the length of each call. */
class Scanner {
 public:
  typedef std::function<void(const MessageRecord &rec, std::string *text)> PrepareFn;
  Scanner(const EntryTable &filter, std::unique_ptr<FileIo> input, const RecordOptions &ro,
          const PrepareFn &prepare, int64_t shift = 0)
      : input_(std::move(input)),
        builder_(ro),
        session_(filter, input_->Io(), builder_),
        prepare_(prepare),
        shift_(shift) {}

  bool Open(std::string *error) {
    WatchTextBuffers(&watch_);
    bool ok = session_.Open(error);
    WatchTextBuffers(nullptr);
    tracked_ = ok && watch_.found == TEXT_BUFFERS;
    return ok;
  }

  /* The next scan reads the line at pos as a separator line. */
  void StartAt(uint64_t pos) { SessionRestartAt(session_, pos); }

  /* Scans on, appending each record to records (its growths to growths), until one ends at or
   * past stopAt, the mailbox ends, the filter gives up, or cancel is set. start is where the
   * first message's separator line begins. */
  Outcome ScanUntil(uint64_t start, uint64_t stopAt, std::vector<ChunkRecord> *records,
                    std::vector<TextBufferGrowth> *growths, std::string *texts,
                    const std::atomic<bool> *cancel) {
    bool cancelled = false, failed = false;
    uint64_t nextStart = start;
    builder_.onRecord = [&](MessageRecord &rec) -> int32_t {
      // Nothing may unwind through the filter's frames: a record we cannot keep ends the scan.
      try {
        records->emplace_back();
        ChunkRecord &cr = records->back();
        if (prepare_) {
          // The fields go into the text here and are not kept: the builder keeps its room.
          cr.textAt = static_cast<uint32_t>(texts->size());
          prepare_(rec, texts);
          cr.textLength = static_cast<uint32_t>(texts->size() - cr.textAt);
          cr.rec.offset = rec.offset;
        } else {
          cr.rec = std::move(rec);
        }
        cr.rec.offset += shift_;
        cr.start = nextStart;
        cr.next = nextStart = SessionNextPos(session_) + shift_;
        cr.firstGrowth = static_cast<uint32_t>(growths->size());
        cr.growths = watch_.logged;
        cr.untracked = watch_.overflowed || !tracked_;
        growths->insert(growths->end(), watch_.log, watch_.log + watch_.logged);
        watch_.logged = 0;
        watch_.overflowed = false;
        std::memcpy(cr.after.b, watch_.size, sizeof cr.after.b);
      } catch (const std::bad_alloc &) {
        failed = true;
        return ANSWER_END_MAILBOX;
      }
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        cancelled = true;
        return ANSWER_END_MAILBOX;
      }
      return nextStart >= stopAt ? ANSWER_STOP_FOR_NOW : ANSWER_GO_ON;
    };
    std::string error;
    uint64_t endsBefore = builder_.mailboxEnds;
    WatchTextBuffers(&watch_);
    bool ok = session_.Scan(&error);
    WatchTextBuffers(nullptr);
    builder_.onRecord = nullptr;
    if (!ok) return SCAN_ABORTED;
    if (failed) throw std::bad_alloc();
    if (cancelled) return SCAN_CANCELLED;
    return builder_.mailboxEnds != endsBefore ? SCAN_ENDED : SCAN_STOPPED;
  }

  Sizes Current() const {
    Sizes s;
    std::memcpy(s.b, watch_.size, sizeof s.b);
    return s;
  }
  bool Tracked() const { return tracked_; }
  int ReadError() const { return input_->ReadError(); }
  /* Past a warm-up prefix: offsets in the file are the instance's plus this. */
  void SetShift(int64_t shift) { shift_ = shift; }
  uint64_t ProtocolErrors() const { return builder_.protocolErrors; }

 private:
  std::unique_ptr<FileIo> input_;
  RecordBuilder builder_;
  Session session_;
  TextBufferWatch watch_;
  const PrepareFn &prepare_;
  int64_t shift_;
  bool tracked_ = false;
};

// ---------------------------------------------------------------- chunks and workers

struct Chunk {
  uint64_t start = 0;
  uint64_t stopAt = NO_LIMIT; /* the next chunk's start */
  std::unique_ptr<Scanner> scanner;
  Sizes startSizes;
  std::vector<ChunkRecord> records;
  std::vector<TextBufferGrowth> growths;
  std::string texts;
  Outcome outcome = SCAN_STOPPED;
  bool usable = false; /* opened, with its buffers watched */
  bool done = false;

  /* Message starts in the chunk's stream: boundary 0 is the chunk's start, boundary i + 1 the
   * start after record i; each with the buffer sizes there. */
  size_t Boundaries() const { return records.size() + 1; }
  uint64_t BoundaryAt(size_t i) const { return i == 0 ? start : records[i - 1].next; }
  const Sizes &SizesAt(size_t i) const { return i == 0 ? startSizes : records[i - 1].after; }
  /* The boundary at pos, or Boundaries() when pos is none of them. */
  size_t FindBoundary(uint64_t pos) const {
    if (pos == start) return 0;
    auto it = std::lower_bound(records.begin(), records.end(), pos,
                               [](const ChunkRecord &r, uint64_t p) { return r.next < p; });
    if (it == records.end() || it->next != pos) return Boundaries();
    return static_cast<size_t>(it - records.begin()) + 1;
  }
  void Release() {
    scanner.reset();
    std::vector<ChunkRecord>().swap(records);
    std::vector<TextBufferGrowth>().swap(growths);
    std::string().swap(texts);
  }
};

class ParallelScan {
 public:
  ParallelScan(const EntryTable &filter, int fd, uint64_t size, const ParallelOptions &options,
               const StitchedRecordFn &onRecord, ParallelStats *stats)
      : filter_(filter),
        fd_(fd),
        size_(size),
        options_(options),
        onRecord_(onRecord),
        stats_(stats) {}

  bool Run(std::string *error);

 private:
  void Worker();
  void ScanChunk(Chunk &c, const Sizes &known);
  Chunk &WaitFor(size_t i);
  void Advance(size_t next);
  void Drop(Chunk &c);
  void Park(std::unique_ptr<Scanner> scanner);
  void Note(const Scanner &s);

  bool Deliver(ChunkRecord &r, const Chunk &c);
  bool Emit(ChunkRecord &r, std::string_view text);
  void FindEnds(std::vector<ChunkRecord> &records);
  bool Accept(const ChunkRecord &r, const Chunk &c);
  bool TakeOver(uint64_t boundary, std::string *error);
  bool StandLive(std::unique_ptr<Chunk> live, uint64_t boundary);
  std::unique_ptr<Scanner> WarmUp(uint64_t boundary, const Sizes &sizes);
  bool Resume(uint64_t stopAt);

  const EntryTable &filter_;
  int fd_;
  uint64_t size_;
  const ParallelOptions &options_;
  const StitchedRecordFn &onRecord_;
  ParallelStats *stats_;

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t window_ = 1;
  size_t windowStart_ = 0; /* the first chunk the stitch may still take */
  Sizes published_;        /* seq_ as of the last Advance, for the workers */
  std::atomic<uint64_t> warmUps_{0};
  std::atomic<size_t> claim_{0};
  std::atomic<bool> cancel_{false};

  // The stitch: the stream delivered so far ends at boundary_, where the sequential scan's text
  // buffers have the sizes seq_. cur_ is the chunk whose records come next (pos_ the next one),
  // with its instance's sizes s_ there; exact_ when those are the sequential ones.
  uint64_t boundary_ = 0;
  Sizes seq_;
  Chunk *cur_ = nullptr;
  size_t pos_ = 0;
  Sizes s_;
  bool exact_ = true;
  size_t next_ = 1; /* the chunk to hand over to */
  /* An instance in the sequential state at parkedAt_, stopped there: it scans again where a
   * chunk cannot be trusted. The chunk it came from is the live one when it runs. */
  std::unique_ptr<Chunk> live_;
  std::unique_ptr<Scanner> parked_;
  uint64_t parkedAt_ = 0;
  bool endsWithLineEnd_ = true;
  bool stopped_ = false;
  /* With ends, the record delivered last waits for the next one, which gives its end. */
  ChunkRecord pending_;
  std::string pendingText_;
  bool havePending_ = false;
};

void ParallelScan::Note(const Scanner &s) {
  stats_->protocolErrors += s.ProtocolErrors();
  if (stats_->readError == 0) stats_->readError = s.ReadError();
}

/* known: the sequential sizes as far as the stitch has come, no larger than those at the chunk's
 * start (buffers only grow): an instance made to start with them has less to grow through. */
void ParallelScan::ScanChunk(Chunk &c, const Sizes &known) {
  bool grown = false;
  for (uint32_t b : known.b) grown = grown || b > 256;
  if (c.start != 0 && grown && options_.warmUp) c.scanner = WarmUp(c.start, known);
  if (!c.scanner) {
    c.scanner.reset(new Scanner(filter_, std::unique_ptr<FileIo>(new FileIo(fd_)), options_.records,
                                options_.prepare));
    std::string error;
    if (!c.scanner->Open(&error)) {
      // Unusable: the chunk's range is scanned by the instance before it.
      c.scanner.reset();
      return;
    }
    if (c.start != 0) c.scanner->StartAt(c.start);
  }
  c.startSizes = c.scanner->Current();
  c.usable = c.scanner->Tracked();
  c.outcome = c.scanner->ScanUntil(c.start, c.stopAt, &c.records, &c.growths, &c.texts, &cancel_);
  FindEnds(c.records);
}

/* Each record's end from the offset of the record after it, as the sequential listing finds it;
 * the last one's waits for its successor in the stitched stream. */
void ParallelScan::FindEnds(std::vector<ChunkRecord> &records) {
  if (!options_.ends) return;
  for (size_t i = 0; i + 1 < records.size(); i++) {
    ChunkRecord &r = records[i];
    r.endFrom = records[i + 1].rec.offset;
    r.rec.end = MessageEnd(fd_, r.endFrom, r.rec.offset);
  }
}

void ParallelScan::Worker() {
  for (;;) {
    size_t i = claim_.fetch_add(1);
    if (i >= chunks_.size()) return;
    Sizes known;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return cancel_.load() || i < windowStart_ + window_; });
      known = published_;
    }
    if (!cancel_.load()) {
      try {
        ScanChunk(*chunks_[i], known);
      } catch (const std::bad_alloc &) {
        chunks_[i]->Release();
        chunks_[i]->usable = false;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_[i]->done = true;
    cv_.notify_all();
  }
}

Chunk &ParallelScan::WaitFor(size_t i) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return chunks_[i]->done; });
  return *chunks_[i];
}

/* The stitch has moved on to chunk next: workers may start chunks further on. */
void ParallelScan::Advance(size_t next) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (next > windowStart_) windowStart_ = next;
  published_ = seq_;
  cv_.notify_all();
}

/* Gives back a chunk the stitch is done with (its instance, unless taken, and its records). */
void ParallelScan::Drop(Chunk &c) {
  if (c.scanner) Note(*c.scanner);
  c.Release();
}

// ---------------------------------------------------------------- the stitch

bool ParallelScan::Emit(ChunkRecord &r, std::string_view text) {
  r.rec.number = stats_->records++;
  if (!onRecord_(r.rec, r.start, text)) {
    stopped_ = true;
    return false;
  }
  return true;
}

bool ParallelScan::Deliver(ChunkRecord &r, const Chunk &c) {
  boundary_ = r.next;
  std::string_view text(c.texts.data() + r.textAt, r.textLength);
  if (!options_.ends) return Emit(r, text);
  bool goOn = true;
  if (havePending_) {
    if (pending_.endFrom != r.rec.offset) {
      pending_.endFrom = r.rec.offset;
      pending_.rec.end = MessageEnd(fd_, r.rec.offset, pending_.rec.offset);
    }
    goOn = Emit(pending_, pendingText_);
  }
  pending_ = std::move(r);
  pendingText_.assign(text.data(), text.size());
  havePending_ = true;
  return goOn;
}

/* Whether the record, from an instance whose buffers (s_) may be smaller than the sequential
 * ones (seq_), is the sequential record, and if so takes its growths into both. A line read
 * whole by a smaller buffer reads the same in a larger one, and one that made a smaller buffer
 * grow no further than the sequential size would have fitted there. A buffer of the sequential
 * size does what the sequential one does. Anything else could have gone otherwise. */
bool ParallelScan::Accept(const ChunkRecord &r, const Chunk &c) {
  if (exact_) {
    s_ = seq_ = r.after;
    return true;
  }
  if (r.untracked) return false;
  Sizes s = s_, seq = seq_;
  for (uint32_t k = 0; k < r.growths; k++) {
    const TextBufferGrowth &g = c.growths[r.firstGrowth + k];
    if (s.b[g.buffer] != g.from) return false;
    if (g.from == seq.b[g.buffer]) {
      seq.b[g.buffer] = g.to;
    } else if (g.to > seq.b[g.buffer]) {
      return false;
    }
    s.b[g.buffer] = g.to;
  }
  if (s != r.after) return false;
  // The last message may end inside a header line, captured only as far as the buffer reaches:
  // a file that ends in a line end has no such line.
  if (&r == &c.records.back() && c.outcome == SCAN_ENDED && !endsWithLineEnd_) {
    for (unsigned i = 0; i < TEXT_BUFFERS - 1; i++) {
      if (s_.b[i] != seq_.b[i]) return false;
    }
  }
  s_ = s;
  seq_ = seq;
  exact_ = s_ == seq_;
  return true;
}

/* Where a chunk cannot be trusted from boundary on: the parked instance, in the sequential state,
 * scans from where it stopped to boundary and becomes the live source. The chunk stays the one
 * to hand over to, since past the doubtful message its stream may still be the sequential one. */
bool ParallelScan::TakeOver(uint64_t boundary, std::string *error) {
  stats_->rescans++;
  for (size_t i = 0; i < chunks_.size(); i++) {
    if (chunks_[i].get() == cur_) next_ = i;
  }
  // An instance made to stand at boundary in the sequential state; failing that, the parked one
  // scans up to it.
  std::unique_ptr<Scanner> warm = options_.warmUp ? WarmUp(boundary, seq_) : nullptr;
  if (warm) {
    std::unique_ptr<Chunk> live(new Chunk);
    live->scanner = std::move(warm);
    live->usable = true;
    return StandLive(std::move(live), boundary);
  }
  if (!parked_) {
    *error = "the parallel scan lost its place";
    return false;
  }
  std::unique_ptr<Chunk> live(new Chunk);
  live->start = parkedAt_;
  live->scanner = std::move(parked_);
  live->usable = true;
  std::vector<ChunkRecord> skipped;
  std::vector<TextBufferGrowth> growths;
  uint64_t at = parkedAt_;
  while (at < boundary) {
    skipped.clear();
    growths.clear();
    std::string texts;
    live->outcome = live->scanner->ScanUntil(at, boundary, &skipped, &growths, &texts, &cancel_);
    if (!skipped.empty()) at = skipped.back().next;
    if (live->outcome != SCAN_STOPPED) break;
  }
  if (at != boundary || live->scanner->Current() != seq_) {
    if (live->outcome == SCAN_CANCELLED) return true;
    *error = "the parallel scan lost its place";
    return false;
  }
  live->outcome = SCAN_STOPPED;
  return StandLive(std::move(live), boundary);
}

/* live, standing at boundary in the sequential state, becomes the source in place of any live
 * one before; the doubtful message itself comes from it, before any hand-over. */
bool ParallelScan::StandLive(std::unique_ptr<Chunk> live, uint64_t boundary) {
  live->start = boundary;
  live->startSizes = seq_;
  if (live_) Drop(*live_);
  live_ = std::move(live);
  cur_ = live_.get();
  pos_ = 0;
  s_ = seq_;
  exact_ = true;
  return Resume(boundary + 1);
}

void ParallelScan::Park(std::unique_ptr<Scanner> scanner) {
  if (parked_) Note(*parked_);
  parked_ = std::move(scanner);
}

/* A fresh instance standing at boundary with its text buffers at sizes: it scans a warm-up
 * prefix and then the file from boundary on, and is kept only when the watch confirms the sizes
 * and the scan's tell confirms that the next message starts at boundary. Null otherwise (a file
 * too short for the probe, a message start that a header block does not end at). */
std::unique_ptr<Scanner> ParallelScan::WarmUp(uint64_t boundary, const Sizes &sizes) {
  if (boundary == 0 || boundary >= size_) return nullptr;
  std::string prefix = WarmUpPrefix(fd_, sizes.b);
  if (prefix.empty()) return nullptr;
  uint64_t at = prefix.size();
  std::unique_ptr<FileIo> io(new PrefixedFileIo(fd_, std::move(prefix), boundary, size_));
  std::unique_ptr<Scanner> s(
      new Scanner(filter_, std::move(io), options_.records, options_.prepare));
  std::string error;
  if (!s->Open(&error) || !s->Tracked()) return nullptr;
  std::vector<ChunkRecord> records;
  std::vector<TextBufferGrowth> growths;
  std::string texts;
  if (s->ScanUntil(0, at, &records, &growths, &texts, &cancel_) != SCAN_STOPPED ||
      records.empty() || records.back().next != at || s->Current() != sizes) {
    return nullptr;
  }
  s->SetShift(static_cast<int64_t>(boundary) - static_cast<int64_t>(at));
  warmUps_++;
  return s;
}

/* Scans the live source on from where its records end, until one ends at or past stopAt. */
bool ParallelScan::Resume(uint64_t stopAt) {
  Chunk &c = *cur_;
  c.records.clear();
  c.growths.clear();
  c.texts.clear();
  pos_ = 0;
  c.start = boundary_;
  c.outcome = c.scanner->ScanUntil(boundary_, stopAt, &c.records, &c.growths, &c.texts, &cancel_);
  FindEnds(c.records);
  return true;
}

bool ParallelScan::Run(std::string *error) {
  std::vector<uint64_t> cuts = PlanCuts(fd_, size_, options_);
  // Without the guess, raw header bytes are read under the set declared last, which may have
  // been declared in an earlier chunk: one instance scans the file.
  if (!options_.records.guess8Bit) cuts.resize(1);
  for (size_t i = 0; i < cuts.size(); i++) {
    chunks_.emplace_back(new Chunk);
    chunks_.back()->start = cuts[i];
    chunks_.back()->stopAt = i + 1 < cuts.size() ? cuts[i + 1] : NO_LIMIT;
  }
  stats_->chunks = chunks_.size();
  if (size_ > 0) {
    char last = 0;
    endsWithLineEnd_ = ReadAt(fd_, size_ - 1, &last, 1) == 1 && (last == '\n' || last == '\r');
  }

  // Threads that cannot be made leave fewer workers; with none, the whole file is one chunk.
  std::vector<std::thread> pool;
  unsigned wanted = chunks_.size() > 1 ? options_.workers : 0;
  // About two chunks a worker in flight, as parallel compressors keep.
  window_ = 2 * static_cast<size_t>(wanted) + 1;
  for (unsigned t = 0; t < wanted; t++) {
    try {
      pool.emplace_back([this] { Worker(); });
    } catch (const std::system_error &) {
      break;
    }
  }
  if (pool.empty()) {
    chunks_.resize(1);
    chunks_[0]->stopAt = NO_LIMIT;
    chunks_[0]->done = false;
    claim_ = 1;
    ScanChunk(*chunks_[0], Sizes());
    chunks_[0]->done = true;
  }

  bool ok = true;
  try {
    Chunk &first = WaitFor(0);
    if (!first.scanner) {
      *error = "the filter could not get memory for the mailbox";
      ok = false;
    } else {
      cur_ = &first;
      seq_ = s_ = first.startSizes;
      exact_ = true;
      if (!first.usable) {
        // Without the buffers' sizes nothing can be stitched: the first instance does it all.
        next_ = chunks_.size();
      }
    }
    while (ok && !stopped_) {
      Chunk &c = *cur_;
      if (pos_ < c.records.size()) {
        ChunkRecord &r = c.records[pos_];
        if (!Accept(r, c)) {
          ok = TakeOver(boundary_, error);
          continue;
        }
        pos_++;
        if (!Deliver(r, c)) break;
        continue;
      }
      // The chunk's records are used up: its instance stands at boundary_.
      if (c.outcome == SCAN_ENDED || c.outcome == SCAN_CANCELLED) break;
      if (c.outcome == SCAN_ABORTED) {
        if (exact_) {
          *error = "the filter ran out of memory while scanning";
          ok = false;
          break;
        }
        ok = TakeOver(boundary_, error);
        continue;
      }
      // Hand over to the next chunk whose stream meets this one here, with buffers no larger.
      uint64_t stopAt = NO_LIMIT;
      bool switched = false;
      while (next_ < chunks_.size()) {
        Chunk &n = WaitFor(next_);
        if (!n.usable) {
          Drop(n);
          Advance(++next_);
          continue;
        }
        if (boundary_ < n.start) {
          stopAt = n.start;
          break;
        }
        size_t j = n.FindBoundary(boundary_);
        if (j < n.Boundaries() && n.SizesAt(j).NoLarger(seq_)) {
          if (exact_) {
            Park(std::move(c.scanner));
            parkedAt_ = boundary_;
          }
          Drop(c);
          cur_ = &n;
          pos_ = j;
          s_ = n.SizesAt(j);
          exact_ = s_ == seq_;
          stats_->handovers++;
          Advance(++next_);
          switched = true;
          break;
        }
        uint64_t last = n.BoundaryAt(n.Boundaries() - 1);
        if (boundary_ >= last) {
          Drop(n);
          Advance(++next_);
          continue;
        }
        // Not met yet: scan on to this chunk's next message start.
        for (size_t b = 0; b < n.Boundaries(); b++) {
          if (n.BoundaryAt(b) > boundary_) {
            stopAt = n.BoundaryAt(b);
            break;
          }
        }
        break;
      }
      if (switched) continue;
      // Scanning on: with the stitch's own thread, and the chunk kept as the live source.
      if (cur_ != live_.get()) {
        std::unique_ptr<Chunk> live(new Chunk);
        live->scanner = std::move(c.scanner);
        live->usable = true;
        live->outcome = c.outcome;
        Drop(c);
        if (live_) Drop(*live_);
        live_ = std::move(live);
        cur_ = live_.get();
      }
      Resume(stopAt);
    }
    // The last record ends with the file.
    if (ok && !stopped_ && havePending_) {
      pending_.rec.end = size_;
      Emit(pending_, pendingText_);
    }
  } catch (const std::bad_alloc &) {
    *error = "out of memory";
    ok = false;
  }

  cancel_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
  }
  for (auto &t : pool) t.join();
  for (auto &c : chunks_) {
    if (c->scanner) Note(*c->scanner);
  }
  if (live_ && live_->scanner) Note(*live_->scanner);
  if (parked_) Note(*parked_);
  stats_->warmUps = warmUps_;
  return ok;
}

}  // namespace

uint64_t SessionNextPos(Session &session) {
  session.Tell();
  std::array<uint8_t, 16> data = session.GetData();
  MboxSaveData save;
  std::memcpy(&save, data.data(), sizeof save);
  return save.NextPos;
}

void SessionRestartAt(Session &session, uint64_t pos) {
  std::array<uint8_t, 16> data = session.GetData();
  MboxSaveData save;
  std::memcpy(&save, data.data(), sizeof save);
  save.NextPos = pos;
  save.MessageCount = 0;
  std::memcpy(data.data(), &save, sizeof save);
  session.SetData(data);
}

std::vector<uint64_t> PlanCuts(int fd, uint64_t size, const ParallelOptions &options) {
  std::vector<uint64_t> cuts{0};
  if (options.cutEvery != 0) {
    for (uint64_t p = options.cutEvery; p < size; p += options.cutEvery) cuts.push_back(p);
    return cuts;
  }
  uint64_t step = options.cutEveryCandidate ? 1 : std::max<uint64_t>(options.chunkBytes, 1);
  for (uint64_t target = step; target < size;) {
    // A guess needs no more than a short search: without a candidate near the target the
    // chunk just grows.
    uint64_t limit = options.cutEveryCandidate ? size : std::min(size, target + step);
    uint64_t cut = FindCandidate(fd, target, limit);
    if (cut == NO_LIMIT || cut >= size) break;
    if (cut > cuts.back()) cuts.push_back(cut);
    target = options.cutEveryCandidate ? cut + 1 : cut + step;
  }
  return cuts;
}

bool ScanInParallel(const EntryTable &filter, int fd, uint64_t size, const ParallelOptions &options,
                    const StitchedRecordFn &onRecord, ParallelStats *stats, std::string *error) {
  ParallelStats local;
  if (stats == nullptr) stats = &local;
  *stats = ParallelStats();
  ParallelScan scan(filter, fd, size, options, onRecord, stats);
  return scan.Run(error);
}

void RenderScanRecord(const MessageRecord &r, uint64_t start, std::string &out) {
  out += std::to_string(r.number) + " " + std::to_string(start) + " " + std::to_string(r.offset) +
         " | " + r.subject + " | " + r.from + " | " + r.date + "\n";
}

ScanRendering RenderSequentialScan(const EntryTable &filter, int fd, bool text) {
  FileIo input(fd);
  RecordOptions ro;
  ro.text = text;
  RecordBuilder builder(ro);
  Session session(filter, input.Io(), builder);
  ScanRendering r;
  uint64_t start = 0;
  builder.onRecord = [&](MessageRecord &rec) -> int32_t {
    RenderScanRecord(rec, start, r.records);
    start = SessionNextPos(session);
    return 0;
  };
  r.ok = session.Open(&r.error) && session.Scan(&r.error);
  return r;
}

ScanRendering RenderParallelScan(const EntryTable &filter, int fd, uint64_t size,
                                 const ParallelOptions &options, ParallelStats *stats) {
  ScanRendering r;
  r.ok = ScanInParallel(
      filter, fd, size, options,
      [&](MessageRecord &rec, uint64_t start, std::string_view) {
        RenderScanRecord(rec, start, r.records);
        return true;
      },
      stats, &r.error);
  return r;
}

}  // namespace harness
