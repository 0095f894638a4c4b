/* Scanning in batches and copying messages out through the filter's extraction. */
#include "tool/reading_source.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "host/mboxfilter.h"

namespace tool {

namespace {

/* The scan stops after this many records, so that they can be copied out before it goes on:
 * memory stays bounded whatever the mailbox's size. */
const size_t kBatch = 4096;

harness::RecordOptions RecordOptionsOf(const SourceOptions &o) {
  harness::RecordOptions ro;
  ro.text = o.text;
  ro.guess8Bit = o.guess8Bit;
  return ro;
}

/* What the extraction's progress routine watches while a header block is copied. */
struct HeaderWatch {
  harness::SinkIo *sink;
  // May be null, in which case nothing can interrupt the copy.
  const std::atomic<bool> *stop;
};

/* Called after every line the filter copied: the line is in the sink already, so an empty one
 * means the header block is complete and the copy can stop there. */
int32_t OnHeaderLine(uint64_t data, int64_t) {
  auto *w = reinterpret_cast<HeaderWatch *>(data);
  if (w->stop != nullptr && *w->stop) return 1;
  const std::string &bytes = w->sink->written;
  // Bounds the copy when no empty line turns up. The check comes after the write, so the block can
  // exceed the limit by part of its last line.
  if (bytes.size() >= ReadingSource::kHeaderBlockLimit) return 1;
  if (w->sink->writeLengths.empty()) return 0;
  uint32_t last = w->sink->writeLengths.back();
  // This relies on each line arriving as one write: a lone LF or CR has length 1, CRLF length 2.
  // The line "a\n" also has length 2 but fails the comparison, so the copy goes on.
  bool emptyLine = (last == 1 && (bytes.back() == '\n' || bytes.back() == '\r')) ||
                   (last == 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0);
  return emptyLine ? 1 : 0;
}

// Here data is the stop flag's own address, or 0 when there is none, not a HeaderWatch.
int32_t OnCopyLine(uint64_t data, int64_t) {
  auto *stop = reinterpret_cast<const std::atomic<bool> *>(data);
  return stop != nullptr && *stop ? 1 : 0;
}

}  // namespace

ReadingSource::ReadingSource(const Library &lib, int fd, uint64_t size, SourceOptions options)
    : lib_(lib),
      fd_(fd),
      size_(size),
      options_(options),
      input_(fd),
      builder_(RecordOptionsOf(options)) {}

ReadingSource::~ReadingSource() = default;

bool ReadingSource::Open(std::string *error) {
  session_.reset(new harness::Session(lib_.filter, input_.Io(), builder_));
  return session_->Open(error);
}

uint64_t ReadingSource::Count() const { return builder_.records; }

// Alternates between scanning a batch into pending and visiting it. An entry lives only until its
// batch is erased, so visit must copy or move out what it wants to keep. A visit that returns
// false ends the walk, and Each still returns true. Since scanEnded_ is a member, a further call
// after a finished scan visits nothing.
bool ReadingSource::Each(const std::function<bool(MessageEntry &)> &visit, std::string *error) {
  std::vector<MessageEntry> pending;
  builder_.onRecord = [&](harness::MessageRecord &rec) -> int32_t {
    if (options_.stop != nullptr && *options_.stop) return ANSWER_END_MAILBOX;
    MessageEntry entry;
    entry.record = std::move(rec);
    pending.push_back(std::move(entry));
    // Pauses at 4097 pending records: 4096 can be visited and the last waits for its end. The next
    // batch begins with that one and needs 4096 more to pause again.
    return pending.size() > kBatch ? 1 : ANSWER_GO_ON;
  };
  // Kept outside the loop because the first record of a later batch needs the end of the last one
  // visited in the batch before.
  uint64_t separatorStart = 0;
  bool visiting = true;
  while (visiting && !scanEnded_) {
    if (!session_->Scan(error)) return false;
    scanEnded_ = builder_.MailboxEnded() || (options_.stop != nullptr && *options_.stop);
    if (input_.ReadError() != 0) {
      *error = strerror(input_.ReadError());
      return false;
    }
    if (builder_.protocolErrors != 0) {
      *error = "the filter's record calls came out of order";
      return false;
    }
    // The last record's end is the next one's separator, unknown until the scan goes on.
    size_t ready = scanEnded_ || pending.empty() ? pending.size() : pending.size() - 1;
    for (size_t i = 0; i < ready && visiting; ++i) {
      MessageEntry &e = pending[i];
      e.record.end = i + 1 < pending.size()
                         ? harness::MessageEnd(fd_, pending[i + 1].record.offset, e.record.offset)
                         : size_;
      e.separatorStart = separatorStart;
      // The mailbox's first record has no predecessor to supply this value, so it is searched for
      // between the start of the file and the record's offset.
      if (i == 0 && e.record.number == 0) {
        e.separatorStart = harness::MessageEnd(fd_, e.record.offset, 0);
      }
      // With records at offsets 42 and 542 and an end found at 500, the first message ends at 500
      // and the second's separator occupies bytes 500 to 541.
      separatorStart = e.record.end;
      visiting = visit(e);
      if (options_.stop != nullptr && *options_.stop) visiting = false;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(ready));
  }
  builder_.onRecord = nullptr;
  return true;
}

// Returns the filter's result, or -1 when the call did not return or the number does not fit.
// Extraction by reference passes the offset instead, so the 32-bit limit on numbers does not apply
// to it.
int32_t ReadingSource::Extract(const MessageEntry &entry, HostIO *out,
                               int32_t (*progress)(uint64_t, int64_t), uint64_t data,
                               std::string *error) {
  uint64_t number = entry.record.number;
  harness::ExtractCall call;
  if (options_.byReference) {
    call.byReference = true;
    call.offset = entry.record.offset;
  } else if (number > UINT32_MAX) {
    *error = "message " + std::to_string(number) + " is beyond what extraction can number";
    return -1;
  } else {
    call.number = static_cast<uint32_t>(number);
  }
  call.output = out;
  call.rawProgress = progress;
  call.rawData = data;
  harness::ExtractResult r = session_->Extract(call, error);
  return r.returned ? r.result : -1;
}

// A negative rc leaves error as Extract left it. The stop flag has to be tested even after a good
// result, since the progress routines end a copy early when it is set and the output may then be
// cut short.
bool ReadingSource::CheckCopy(int32_t rc, uint64_t number, std::string *error) {
  if (rc < 0) return false;
  if ((rc & 0xFFFF) == RESULT_NO_SUCH_MESSAGE) {
    *error = "no message " + std::to_string(number);
    return false;
  }
  if (input_.ReadError() != 0) {
    *error = strerror(input_.ReadError());
    return false;
  }
  if (options_.stop != nullptr && *options_.stop) {
    *error = "interrupted";
    return false;
  }
  return true;
}

// The block includes its closing empty line. It is assigned only on success, so a failed call
// leaves the caller's string alone.
bool ReadingSource::HeaderBlock(const MessageEntry &entry, std::string *block, std::string *error) {
  harness::SinkIo sink;
  HeaderWatch watch{&sink, options_.stop};
  int32_t rc = Extract(entry, sink.Io(), OnHeaderLine, reinterpret_cast<uint64_t>(&watch), error);
  if (!CheckCopy(rc, entry.record.number, error)) return false;
  *block = std::move(sink.written);
  return true;
}

bool ReadingSource::CopyToString(const MessageEntry &entry, std::string *bytes,
                                 std::string *error) {
  harness::SinkIo sink;
  int32_t rc =
      Extract(entry, sink.Io(), OnCopyLine, reinterpret_cast<uint64_t>(options_.stop), error);
  if (!CheckCopy(rc, entry.record.number, error)) return false;
  *bytes = std::move(sink.written);
  return true;
}

// Bytes already written to fd stay there on failure; the caller has to deal with a partial
// message.
bool ReadingSource::CopyToFd(const MessageEntry &entry, int fd, std::string *error) {
  harness::FileSinkIo output(fd);
  int32_t rc =
      Extract(entry, output.Io(), OnCopyLine, reinterpret_cast<uint64_t>(options_.stop), error);
  if (!CheckCopy(rc, entry.record.number, error)) return false;
  if (output.WriteError() != 0) {
    *error = strerror(output.WriteError());
    return false;
  }
  return true;
}

bool ReadingSource::SeparatorLine(const MessageEntry &entry, std::string *line,
                                  std::string *error) {
  uint64_t start = entry.separatorStart, end = entry.record.offset;
  // The guard keeps the unsigned subtraction from wrapping and yields an empty line when nothing
  // precedes the message.
  line->assign(end > start ? end - start : 0, '\0');
  size_t done = 0;
  while (done < line->size()) {
    // pread leaves the descriptor's file position where it was. It may return fewer bytes than
    // asked for, hence the loop; 0 means the end of the file came before the separator was
    // complete.
    ssize_t n = pread(fd_, &(*line)[done], line->size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? strerror(errno) : "the mailbox ended early";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tool
