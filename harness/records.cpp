/* The tool's output routines: records built from the filter's calls, fields converted to UTF-8
 * when they close, and the message ends found in the file. */
#include "harness/records.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/mboxfilter.h"

namespace harness {

namespace {

const uint64_t kCheckWord = 0x5245434F52445321ull; /* "RECORDS!" */

std::atomic<uint64_t> gBadUserWords{0};

}  // namespace

uint64_t RecordBadUserWords() { return gBadUserWords.load(); }

/* The routines themselves, with the filter's real signatures. */
struct RecordRoutines {
  static RecordBuilder *Self(u64 user1, u64 user2) {
    if (user2 != kCheckWord || user1 == 0) {
      gBadUserWords.fetch_add(1);
      return nullptr;
    }
    return reinterpret_cast<RecordBuilder *>(user1);
  }

  /* The routines that build text allocate: a std::bad_alloc (or any other exception) must not
   * unwind through the filter's frames, which have no unwind tables. It is caught here and the
   * scan given up through the abort landing, as the filter gives it up when its own memory runs
   * out. The landing is reached after the catch block, so no exception is left in flight. */
  template <typename F>
  static void Building(u64 user1, u64 user2, F &&f) {
    bool failed = false;
    try {
      f();
    } catch (...) {
      failed = true;
    }
    if (failed) Abort(ABORT_NO_MEMORY, user1, user2);
  }

  static void EmitChar(u16 ch, u64 user1, u64 user2) {
    if (RecordBuilder *b = Self(user1, user2)) {
      Building(user1, user2, [&] { b->units_.push_back(ch); });
    }
  }
  static void EmitCharRun(const u16 *units, u16 count, u32 code, u64 user1, u64 user2) {
    if (RecordBuilder *b = Self(user1, user2)) {
      Building(user1, user2, [&] { b->AddRun(units, count, code); });
    }
  }
  static void SetCharset(u32 code, u64 user1, u64 user2) {
    if (RecordBuilder *b = Self(user1, user2)) {
      Building(user1, user2, [&] { b->SetCharset(code); });
    }
  }
  static void OpenField(u32 kind, u32 seq, const u32 *label, u64 user1, u64 user2) {
    RecordBuilder *b = Self(user1, user2);
    if (b == nullptr) return;
    if (kind != FIELD_KIND) ++b->protocolErrors;
    Building(user1, user2, [&] { b->OpenField(seq, label ? *label : 0); });
  }
  static void CloseField(u32 kind, u32 seq, u64 user1, u64 user2) {
    RecordBuilder *b = Self(user1, user2);
    if (b == nullptr) return;
    if (kind != FIELD_KIND) ++b->protocolErrors;
    Building(user1, user2, [&] { b->CloseField(seq); });
  }
  static void MarkFieldStart(u64 user1, u64 user2) { Self(user1, user2); }
  static void EmitMark(u32, u64 user1, u64 user2) { Self(user1, user2); }
  static void EmitRef(const void *ref16, u64 user1, u64 user2) {
    RecordBuilder *b = Self(user1, user2);
    if (b == nullptr) return;
    if (ref16 == nullptr) {
      ++b->protocolErrors;
      return;
    }
    u32 words[4];
    std::memcpy(words, ref16, sizeof words);
    if (words[0] != 16 || words[1] != 0) ++b->protocolErrors;
    b->current_.offset = (static_cast<uint64_t>(words[2]) << 32) | words[3];
  }
  static i32 EmitBreak(u32 kind, u32, u64 user1, u64 user2) {
    RecordBuilder *b = Self(user1, user2);
    if (b == nullptr) return 0;
    if (kind == BREAK_END_OF_RECORD) {
      // The tool's handler builds its rows here, and may run out of memory too.
      i32 answer = 0;
      Building(user1, user2, [&] { answer = b->EndRecord(); });
      return answer;
    }
    if (kind == BREAK_END_OF_MAILBOX) b->endOfMailbox = true;
    return 0;
  }
  static void SetSectionName(const char *name, u64 user1, u64 user2) {
    if (RecordBuilder *b = Self(user1, user2)) b->sectionName = name ? name : "";
  }
  /* The filter cannot go on: unwind to the entry point's caller. A call we cannot trust the
   * user words of has nowhere to go back to. */
  static void Abort(u32 code, u64 user1, u64 user2) {
    RecordBuilder *b = Self(user1, user2);
    if (b == nullptr || !b->jumpArmed) std::abort();
    b->aborted = true;
    b->abortCode = code;
    std::longjmp(b->jump, 1);
  }
};

RecordBuilder::RecordBuilder(RecordOptions options)
    : options_(options), declared_(CHARSET_DEFAULT) {
  units_.reserve(1024);
  segments_.reserve(16);
}

uint64_t RecordBuilder::User1() const { return reinterpret_cast<uint64_t>(this); }
uint64_t RecordBuilder::User2() const { return kCheckWord; }

void RecordBuilder::BindAll(void (*setSoRtn)(uint16_t, void (*)(void), void *), void *inst) {
  auto bind = [&](uint16_t id, auto fn) { setSoRtn(id, reinterpret_cast<SoRoutine>(fn), inst); };
  bind(RTN_EMIT_REF, &RecordRoutines::EmitRef);
  bind(RTN_EMIT_BREAK, &RecordRoutines::EmitBreak);
  bind(RTN_ABORT, &RecordRoutines::Abort);
  bind(RTN_SET_SECTION_NAME, &RecordRoutines::SetSectionName);
  if (!options_.text) return;
  bind(RTN_EMIT_CHAR, &RecordRoutines::EmitChar);
  bind(RTN_EMIT_CHAR_RUN, &RecordRoutines::EmitCharRun);
  bind(RTN_SET_CHARSET, &RecordRoutines::SetCharset);
  bind(RTN_OPEN_FIELD, &RecordRoutines::OpenField);
  bind(RTN_CLOSE_FIELD, &RecordRoutines::CloseField);
  bind(RTN_MARK_FIELD_START, &RecordRoutines::MarkFieldStart);
  bind(RTN_EMIT_MARK, &RecordRoutines::EmitMark);
}

void RecordBuilder::OpenField(uint32_t seq, uint32_t label) {
  if (inField_) ++protocolErrors;
  inField_ = true;
  fieldSeq_ = seq;
  fieldLabel_ = label;
  units_.clear();
  segments_.clear();
  textKind_ = SEG_CARRIED;
  segments_.push_back({0, declared_, SEG_CARRIED});
}

void RecordBuilder::SetCharset(uint32_t code) {
  declared_ = code;
  if (!inField_) return;
  textKind_ = SEG_DECLARED;
  segments_.push_back({units_.size(), code, SEG_DECLARED});
}

void RecordBuilder::AddRun(const uint16_t *units, uint16_t count, uint32_t code) {
  if (!inField_ || (units == nullptr && count != 0)) {
    ++protocolErrors;
    return;
  }
  // A run carries its own code and leaves the declaration as it was for what follows.
  segments_.push_back({units_.size(), code, SEG_RUN});
  units_.insert(units_.end(), units, units + count);
  segments_.push_back({units_.size(), declared_, textKind_});
}

void RecordBuilder::CloseField(uint32_t seq) {
  if (!inField_ || seq != fieldSeq_) ++protocolErrors;
  if (!inField_) {
    units_.clear();
    return;
  }
  inField_ = false;
  std::string *target = nullptr;
  if (fieldLabel_ == LABEL_SUBJECT) {
    target = &current_.subject;
  } else if (fieldLabel_ == LABEL_SENDER) {
    target = &current_.from;
  } else if (fieldLabel_ == LABEL_DATE) {
    target = &current_.date;
  } else {
    ++protocolErrors;
    return;
  }
  target->clear();
  for (size_t i = 0; i < segments_.size(); ++i) {
    const Segment &s = segments_[i];
    size_t end = i + 1 < segments_.size() ? segments_[i + 1].start : units_.size();
    if (end <= s.start) continue;
    const uint16_t *p = units_.data() + s.start;
    if (s.kind == SEG_CARRIED && options_.guess8Bit) {
      converter_.AppendGuessed(p, end - s.start, *target);
    } else {
      converter_.AppendUnits(s.code, p, end - s.start, *target);
    }
  }
}

int32_t RecordBuilder::EndRecord() {
  if (inField_) ++protocolErrors;
  current_.number = records++;
  int32_t answer = onRecord ? onRecord(current_) : 0;
  current_.subject.clear();
  current_.from.clear();
  current_.date.clear();
  current_.offset = current_.end = 0;
  return answer;
}

uint64_t MessageEnd(int fd, uint64_t nextOffset, uint64_t floor) {
  if (nextOffset <= floor) return nextOffset;
  // Separator lines are short; a window this size holds one with its line end, and a longer
  // one (or one with continuations) is followed window by window.
  const size_t kWindow = 512;
  char buf[kWindow];
  uint64_t bufStart = 0;
  size_t bufLen = 0;
  auto byteAt = [&](uint64_t pos, int *c) -> bool {
    if (pos < bufStart || pos >= bufStart + bufLen) {
      uint64_t start = pos + 1 >= kWindow ? pos + 1 - kWindow : 0;
      if (start < floor) start = floor;
      ssize_t got = pread(fd, buf, static_cast<size_t>(pos + 1 - start), static_cast<off_t>(start));
      if (got <= 0 || static_cast<uint64_t>(got) < pos + 1 - start) return false;
      bufStart = start;
      bufLen = static_cast<size_t>(got);
    }
    *c = static_cast<unsigned char>(buf[pos - bufStart]);
    return true;
  };
  // Backwards over one line terminator (LF, CR LF or a lone CR) ending at pos.
  auto skipTerminator = [&](uint64_t pos) -> uint64_t {
    int c;
    if (pos > floor && byteAt(pos - 1, &c) && c == '\n') --pos;
    if (pos > floor && byteAt(pos - 1, &c) && c == '\r') --pos;
    return pos;
  };
  uint64_t pos = skipTerminator(nextOffset);
  for (;;) {
    uint64_t lineStart = pos;
    int c;
    while (lineStart > floor) {
      if (!byteAt(lineStart - 1, &c)) return nextOffset;
      if (c == '\n' || c == '\r') break;
      --lineStart;
    }
    if (!byteAt(lineStart, &c)) return nextOffset;
    // A separator line unfolds like a header: lines that begin with a blank or a tab belong to
    // it, so its start is the last line above that does not.
    if ((c != ' ' && c != '\t') || lineStart == floor) return lineStart;
    pos = skipTerminator(lineStart);
  }
}

// ---------------------------------------------------------------- HostIO over descriptors

namespace {

FdInput *InputOf(HostIO *io) { return reinterpret_cast<FdInput *>(io); }
FdOutput *OutputOf(HostIO *io) { return reinterpret_cast<FdOutput *>(io); }

i32 InputRead(HostIO *io, u8 *buffer, u32 size, u32 *got) {
  FdInput *in = InputOf(io);
  u32 total = 0;
  while (total < size) {
    ssize_t r = pread(in->fd, buffer + total, size - total, static_cast<off_t>(in->pos + total));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      if (in->readError == 0) in->readError = errno;
      break;
    }
    if (r == 0) break;
    total += static_cast<u32>(r);
  }
  in->pos += total;
  *got = total;
  return total == 0 && in->readError != 0 ? 1 : 0;
}

i32 InputSeek64(HostIO *io, u32 whence, u64 offset) {
  FdInput *in = InputOf(io);
  if (whence == IO_SEEK_START) {
    in->pos = offset;
    return 0;
  }
  if (whence != IO_SEEK_END) return 1;
  struct stat st;
  if (fstat(in->fd, &st) != 0) return 1;
  in->pos = static_cast<uint64_t>(st.st_size) + offset;
  return 0;
}

i32 InputSeek(HostIO *io, u32 whence, u32 offset) { return InputSeek64(io, whence, offset); }

i32 InputTell64(HostIO *io, u64 *position) {
  *position = InputOf(io)->pos;
  return 0;
}

i32 InputTell(HostIO *io, u32 *position) {
  uint64_t pos = InputOf(io)->pos;
  *position = static_cast<u32>(pos);
  return pos > 0xFFFFFFFFull ? 1 : 0;
}

i32 InfoOffers64(HostIO *, u32 query, void *) { return query == IO_INFO_POSITION_64 ? 0 : 1; }

i32 OutputWrite(HostIO *io, const u8 *bytes, u32 length, u32 *written) {
  FdOutput *out = OutputOf(io);
  u32 total = 0;
  while (total < length && out->writeError == 0) {
    ssize_t r = write(out->fd, bytes + total, length - total);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      out->writeError = r < 0 ? errno : EIO;
      break;
    }
    total += static_cast<u32>(r);
  }
  out->bytes += total;
  *written = total;
  return total == length ? 0 : 1;
}

i32 NoRead(HostIO *, u8 *, u32, u32 *got) {
  *got = 0;
  return 1;
}
i32 NoWrite(HostIO *, const u8 *, u32, u32 *written) {
  *written = 0;
  return 1;
}
i32 NoSeek(HostIO *, u32, u32) { return 1; }
i32 NoTell(HostIO *, u32 *) { return 1; }
i32 NoInfo(HostIO *, u32, void *) { return 1; }

}  // namespace

FdInput::FdInput(int fd) : fd(fd) {
  std::memset(&io, 0, sizeof io);
  io.Read = InputRead;
  io.Write = NoWrite;
  io.Seek = InputSeek;
  io.Tell = InputTell;
  io.GetInfo = InfoOffers64;
  io.Seek64 = InputSeek64;
  io.Tell64 = InputTell64;
}

FdOutput::FdOutput(int fd) : fd(fd) {
  std::memset(&io, 0, sizeof io);
  io.Read = NoRead;
  io.Write = OutputWrite;
  io.Seek = NoSeek;
  io.Tell = NoTell;
  io.GetInfo = NoInfo;
}

static_assert(offsetof(FdInput, io) == 0 && offsetof(FdOutput, io) == 0,
              "the HostIO heads our objects");

// ---------------------------------------------------------------- the session

MailboxSession::MailboxSession(const Filter &filter, HostIO *input, RecordBuilder &builder)
    : e_(filter), input_(input), builder_(builder) {}

MailboxSession::~MailboxSession() {
  if (opened_) e_.StreamClose(reader_, inst_);
  if (reader_ != nullptr) {
    HostIO *io = nullptr;
    e_.LocalDown(reader_, &io);
  }
  if (inst_ != nullptr) e_.FreeProc(inst_);
}

bool MailboxSession::Open(std::string *error) {
  inst_ = e_.AllocProc();
  if (inst_ == nullptr) {
    *error = "the filter could not get memory for its instance";
    return false;
  }
  e_.SetUser(builder_.User1(), builder_.User2(), inst_);
  e_.LocalUp(input_, &reader_, inst_);
  if (reader_ == nullptr) {
    *error = "the filter could not get memory for its reader";
    return false;
  }
  // VwLocalUp has just reset every routine slot; bindings made before it would be lost.
  builder_.BindAll(e_.SetSoRtn, inst_);
  e_.StreamOpen(reader_, 0, 0, 0, inst_);
  opened_ = true;
  if ((e_.StreamSection(reader_, inst_) & 0xFFFF) != 0) {
    *error = "the filter could not get memory for the mailbox";
    return false;
  }
  return true;
}

bool MailboxSession::Scan(std::string *error) {
  const Filter &e = e_;
  void *reader = reader_, *inst = inst_;
  if (!GuardedRecords(builder_, [&] { e.StreamRead(reader, inst); })) {
    *error = "the filter ran out of memory while scanning";
    return false;
  }
  // Stopped for now: keep the position, so that the next scan goes on from the next message.
  if (!builder_.endOfMailbox) e_.StreamTell(reader_, inst_);
  return true;
}

int32_t MailboxSession::Extract(bool byReference, uint32_t number, uint64_t offset, HostIO *out,
                                int32_t (*progress)(uint64_t, int64_t), uint64_t progressData,
                                std::string *error) {
  uint64_t handle = SYSNativeAlloc(sizeof(ExtractRequest));
  ExtractRequest *req = handle ? static_cast<ExtractRequest *>(SYSNativeLock(handle)) : nullptr;
  if (req == nullptr) {
    if (handle) SYSNativeFree(handle);
    *error = "out of memory for the extraction request";
    return -1;
  }
  std::memset(req, 0, sizeof *req);
  req->Output = out;
  req->Flags = byReference ? EXTRACT_BY_REFERENCE : 0;
  req->MessageNumber = number;
  req->Ref.Size = sizeof(MessageRef);
  req->Ref.OffsetHigh = static_cast<uint32_t>(offset >> 32);
  req->Ref.OffsetLow = static_cast<uint32_t>(offset);
  SYSNativeUnlock(handle);

  const Filter &e = e_;
  void *reader = reader_, *inst = inst_;
  volatile int32_t rc = 0;
  uint16_t status = 0;
  bool ok = GuardedRecords(builder_, [&] {
    rc = e.DoSpecial(reader, handle, progress, progressData, &status, 0, inst);
  });
  SYSNativeFree(handle);
  if (!ok) {
    *error = "the filter gave up extracting the message";
    return -1;
  }
  return rc;
}

}  // namespace harness
