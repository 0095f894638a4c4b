/* The tool's output routines: records built from the filter's calls, fields converted to UTF-8
 * when they close, and the message ends found in the file. */
#include "harness/records.h"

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
    if (kind == BREAK_END_OF_MAILBOX) b->mailboxEnds++;
    return 0;
  }
  static void SetSectionName(const char *name, u64 user1, u64 user2) {
    if (RecordBuilder *b = Self(user1, user2)) b->sectionName = name ? name : "";
  }
  /* The filter cannot go on: unwind to the entry point's caller. A call we cannot trust the
   * user words of, or one outside any Guarded() call, has nowhere to go back to. */
  static void Abort(u32 code, u64 user1, u64 user2) {
    RecordBuilder *b = Self(user1, user2);
    if (b != nullptr) b->LandAbort(code);
    std::abort();
  }
};

RecordBuilder::RecordBuilder(RecordOptions options)
    : options_(options), declared_(CHARSET_DEFAULT) {
  units_.reserve(1024);
  segments_.reserve(16);
}

uint64_t RecordBuilder::User1() const { return reinterpret_cast<uint64_t>(this); }
uint64_t RecordBuilder::User2() const { return kCheckWord; }

void RecordBuilder::BindWith(MboxSetSoRtnFn setSoRtn, MboxProc *inst) {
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
  lastAnswer = answer;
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

}  // namespace harness
