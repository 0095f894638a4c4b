/* The recording output routines: one text line per call, in the forms listed in recorder.h. */
#include "harness/recorder.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/so_routines.h"

namespace harness {
namespace {

/* User2 is derived from User1 by a one-way mix (not a plain XOR, which a swap would pass), so a
 * swapped, stale or lost pair is noticed before User1 is taken as an address. */
constexpr uint64_t USER2_KEY = 0x6D626F7868617273ULL;
// The multiplier is odd, so multiplication modulo 2^64 loses nothing and two different User1
// values can't share a check word. The XOR keeps User1 of 0 from giving a check word of 0.
constexpr uint64_t CheckWord(uint64_t user1) { return (user1 * 0x9E3779B97F4A7C15ULL) ^ USER2_KEY; }
constexpr uint64_t LIVE_MAGIC = 0x5245434F52444552ULL;

// Counts over all threads and is atomic for that reason. Clear() leaves it alone, since it belongs
// to no single Recorder.
std::atomic<uint64_t> g_strayCalls{0};
// The Recorder that BindWith() last ran for on this thread. It receives calls whose user words
// fail the check, so that they show up in a trace.
thread_local Recorder *t_lastBound = nullptr;

std::string Dec(uint64_t v) { return std::to_string(v); }

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
  return text;
}

/* Renders one character unit the way "chars" lines show it. */
void AppendUnit(std::string *line, uint16_t ch) {
  if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
    line->push_back(static_cast<char>(ch));
    return;
  }
  char text[8];
  if (ch <= 0xFF) {
    std::snprintf(text, sizeof text, "\\x%02X", ch);
  } else {
    std::snprintf(text, sizeof text, "\\u%04X", ch);
  }
  line->append(text);
}

// BindWith() registers whatever Routine() returns for each id here, so an id added to this list
// needs a case there as well, or a null routine is registered.
const uint16_t BOUND_IDS[] = {
    RTN_EMIT_CHAR,
    RTN_EMIT_MARK,
    RTN_EMIT_BREAK,
    RTN_EMIT_REF,
    RTN_BEGIN_FIELD_DEFS,
    RTN_END_FIELD_DEFS,
    RTN_SET_SECTION_KIND,
    RTN_SET_SECTION_NAME,
    RTN_ABORT,
    RTN_OPEN_FIELD,
    RTN_CLOSE_FIELD,
    RTN_SET_CHARSET,
    RTN_DEFINE_FIELD_OPTION,
    RTN_DEFINE_FIELD,
    RTN_DEFINE_FIELD_FORMAT,
    RTN_MARK_FIELD_START,
    RTN_EMIT_CHAR_RUN,
};

}  // namespace

/* Finds the Recorder a call belongs to; sets bad when the user words were not a live pair. */
struct RecorderCheck {
  static Recorder *Find(uint64_t user1, uint64_t user2, bool *bad) {
    *bad = false;
    // The pair is compared before User1 is used as an address. Zero needs its own test because 0
    // has a matching check word like any other value.
    if (user1 != 0 && user2 == CheckWord(user1)) {
      Recorder *rec = reinterpret_cast<Recorder *>(user1);
      if (rec->magic_ == LIVE_MAGIC) return rec;
    }
    *bad = true;
    g_strayCalls++;
    return t_lastBound;
  }
};

namespace {

/* Records one line for the call; null when there is nobody to record to. */
Recorder *Record(uint64_t user1, uint64_t user2, const std::string &line) {
  bool bad;
  Recorder *rec = RecorderCheck::Find(user1, user2, &bad);
  if (rec == nullptr) return nullptr;
  if (bad) {
    rec->badUserWords++;
    // Pushed directly rather than through Add(), so the marked line stays on its own and the next
    // good character starts a new "chars" line.
    rec->lines.push_back("BAD USER WORDS " + line);
  } else {
    rec->Add(line);
  }
  return rec;
}

// Good characters gather on one "chars" line through AddChar(). Each one with bad user words gets
// its own marked line.
void RecEmitChar(u16 ch, u64 user1, u64 user2) {
  bool bad;
  Recorder *rec = RecorderCheck::Find(user1, user2, &bad);
  if (rec == nullptr) return;
  if (bad) {
    std::string line = "BAD USER WORDS chars ";
    AppendUnit(&line, ch);
    rec->badUserWords++;
    rec->lines.push_back(line);
    return;
  }
  rec->AddChar(ch);
}

void RecEmitMark(u32 mark, u64 user1, u64 user2) { Record(user1, user2, "mark " + Dec(mark)); }

i32 RecEmitBreak(u32 kind, u32 zero, u64 user1, u64 user2) {
  bool bad;
  Recorder *rec = RecorderCheck::Find(user1, user2, &bad);
  i32 answer = 0;
  if (rec != nullptr && kind == BREAK_END_OF_RECORD) {
    // The count before the increment picks the answer, and breakAnswer takes precedence over the
    // list. With breakAnswers holding 0, 0, 5 the third end of record answers 5 and the fourth,
    // past the end of the list, answers 0. A call with bad user words uses up an answer as well.
    uint64_t nth = rec->records++;
    if (rec->breakAnswer) {
      answer = rec->breakAnswer(nth);
    } else if (nth < rec->breakAnswers.size()) {
      answer = rec->breakAnswers[nth];
    }
    rec->lastAnswer = answer;
  } else if (rec != nullptr && kind == BREAK_END_OF_MAILBOX) {
    rec->mailboxEnds++;
  }
  if (rec == nullptr) return 0;
  // Built only after the answer is chosen, because the line shows what the filter was told.
  std::string line = "break " + Dec(kind) + " " + Dec(zero) + " -> " + std::to_string(answer);
  if (bad) {
    rec->badUserWords++;
    rec->lines.push_back("BAD USER WORDS " + line);
  } else {
    rec->Add(line);
  }
  return answer;
}

void RecEmitRef(const void *ref16, u64 user1, u64 user2) {
  if (ref16 == nullptr) {
    Record(user1, user2, "ref null");
    return;
  }
  // Copied out rather than read through a cast pointer, so ref16 needs no particular alignment,
  // but 16 bytes must be readable there.
  uint32_t w[4];
  std::memcpy(w, ref16, sizeof w);
  Record(user1, user2, "ref " + Dec(w[0]) + " " + Dec(w[1]) + " " + Dec(w[2]) + " " + Dec(w[3]));
}

void RecBeginFieldDefs(u64 user1, u64 user2) { Record(user1, user2, "begindefs"); }
void RecEndFieldDefs(u64 user1, u64 user2) { Record(user1, user2, "enddefs"); }
void RecMarkFieldStart(u64 user1, u64 user2) { Record(user1, user2, "markstart"); }

void RecSetSectionKind(u32 a, u32 b, u32 c, u64 user1, u64 user2) {
  Record(user1, user2, "kind " + Dec(a) + " " + Dec(b) + " " + Dec(c));
}

void RecSetSectionName(const char *name, u64 user1, u64 user2) {
  Record(user1, user2, std::string("name ") + (name ? name : "null"));
}

/* The host never returns from its abort: it unwinds to the Guarded() around the entry point.
 * The line is recorded (and its strings destroyed) before the jump; with nothing armed the
 * call only records. */
void RecAbort(u32 code, u64 user1, u64 user2) {
  Recorder *rec = Record(user1, user2, "abort " + Dec(code));
  if (rec != nullptr) rec->LandAbort(code);
}

void RecOpenField(u32 kind, u32 seq, const u32 *label, u64 user1, u64 user2) {
  Record(user1, user2,
         "open " + Hex(kind) + " " + Dec(seq) + " " + (label ? Hex(*label) : std::string("null")));
}

void RecCloseField(u32 kind, u32 seq, u64 user1, u64 user2) {
  Record(user1, user2, "close " + Hex(kind) + " " + Dec(seq));
}

void RecSetCharset(u32 code, u64 user1, u64 user2) { Record(user1, user2, "charset " + Hex(code)); }

void RecDefineFieldOption(u32 a, u32 b, u32 c, u32 d, u64 user1, u64 user2) {
  Record(user1, user2, "option " + Dec(a) + " " + Dec(b) + " " + Dec(c) + " " + Dec(d));
}

void RecDefineField(u32 a, u32 label, u32 c, u64 user1, u64 user2) {
  Record(user1, user2, "define " + Dec(a) + " " + Hex(label) + " " + Dec(c));
}

void RecDefineFieldFormat(u32 a, u32 b, u32 c, u64 user1, u64 user2) {
  Record(user1, user2, "format " + Dec(a) + " " + Hex(b) + " " + Hex(c));
}

// Units are written as four hex digits, not as text: 0x41 and 0x20AC add " 0041 20AC" after the
// code. A null pointer is marked only when count is not 0; an empty run shows just its code.
void RecEmitCharRun(const u16 *units, u16 count, u32 code, u64 user1, u64 user2) {
  std::string line = "run " + Hex(code);
  if (units == nullptr && count != 0) {
    line += " null";
  } else {
    char unit[8];
    for (u16 i = 0; i < count; i++) {
      std::snprintf(unit, sizeof unit, " %04X", units[i]);
      line += unit;
    }
  }
  Record(user1, user2, line);
}

template <typename Fn>
SoRoutine AsRoutine(Fn fn) {
  // The cast drops the signature, so a routine must be called through the exact type that belongs
  // to its id.
  return reinterpret_cast<SoRoutine>(fn);
}

}  // namespace

Recorder::Recorder() : magic_(LIVE_MAGIC) {}

Recorder::~Recorder() {
  magic_ = 0;
  // Later stray calls on this thread then find no Recorder: they are still counted but recorded
  // nowhere.
  if (t_lastBound == this) t_lastBound = nullptr;
}

std::string Recorder::Trace() const {
  std::string text;
  for (const std::string &line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// The scripted break answers are kept, and as records returns to 0 they are replayed from the
// first.
void Recorder::Clear() {
  lines.clear();
  badUserWords = 0;
  records = 0;
  mailboxEnds = 0;
  lastAnswer = 0;
  aborted = false;
  abortCode = 0;
}

// The object's own address travels through the filter, so a bound Recorder must stay where it is;
// a copy would not receive the calls.
uint64_t Recorder::User1() const { return reinterpret_cast<uint64_t>(this); }
uint64_t Recorder::User2() const { return CheckWord(User1()); }

SoRoutine Recorder::Routine(uint16_t id) {
  switch (id) {
    case RTN_EMIT_CHAR:
      return AsRoutine(RecEmitChar);
    case RTN_EMIT_MARK:
      return AsRoutine(RecEmitMark);
    case RTN_EMIT_BREAK:
      return AsRoutine(RecEmitBreak);
    case RTN_EMIT_REF:
      return AsRoutine(RecEmitRef);
    case RTN_BEGIN_FIELD_DEFS:
      return AsRoutine(RecBeginFieldDefs);
    case RTN_END_FIELD_DEFS:
      return AsRoutine(RecEndFieldDefs);
    case RTN_SET_SECTION_KIND:
      return AsRoutine(RecSetSectionKind);
    case RTN_SET_SECTION_NAME:
      return AsRoutine(RecSetSectionName);
    case RTN_ABORT:
      return AsRoutine(RecAbort);
    case RTN_OPEN_FIELD:
      return AsRoutine(RecOpenField);
    case RTN_CLOSE_FIELD:
      return AsRoutine(RecCloseField);
    case RTN_SET_CHARSET:
      return AsRoutine(RecSetCharset);
    case RTN_DEFINE_FIELD_OPTION:
      return AsRoutine(RecDefineFieldOption);
    case RTN_DEFINE_FIELD:
      return AsRoutine(RecDefineField);
    case RTN_DEFINE_FIELD_FORMAT:
      return AsRoutine(RecDefineFieldFormat);
    case RTN_MARK_FIELD_START:
      return AsRoutine(RecMarkFieldStart);
    case RTN_EMIT_CHAR_RUN:
      return AsRoutine(RecEmitCharRun);
    default:
      return nullptr;
  }
}

void Recorder::BindWith(MboxSetSoRtnFn setSoRtn, MboxProc *inst) {
  t_lastBound = this;
  for (uint16_t id : BOUND_IDS) setSoRtn(id, Routine(id), inst);
}

void Recorder::Add(const std::string &line) {
  if (line.compare(0, 6, "chars ") == 0 && !lines.empty() &&
      lines.back().compare(0, 6, "chars ") == 0) {
    // Joins the text after the six-character prefix: "chars ab" followed by "chars c" becomes
    // "chars abc".
    lines.back().append(line, 6, std::string::npos);
    return;
  }
  lines.push_back(line);
}

void Recorder::AddChar(uint16_t ch) {
  // Any other line in between ends the run, so the trace keeps the order of characters relative to
  // marks, breaks and fields.
  if (lines.empty() || lines.back().compare(0, 6, "chars ") != 0) lines.push_back("chars ");
  AppendUnit(&lines.back(), ch);
}

uint64_t RecorderStrayCalls() { return g_strayCalls; }

}  // namespace harness
