/* Shared pieces of the Google Benchmark programs: the cached mailbox, the counting output
 * routines, the captured header fields and the main. */
#include "bench/bench_support.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "bench/mailbox_gen.h"
#include "harness/host_memory.h"

namespace mboxbench {

namespace {

// BenchMailboxBytes turns this into bytes. RunBenchmarks sets it before a benchmark runs, and it
// has to stay put from then on: BenchMailbox caches by line ending alone and would keep returning
// the old size.
uint64_t gMailboxMib = 64;

// ---------------------------------------------------------------- counting routines

CountingHost *Host(u64 user1) { return reinterpret_cast<CountingHost *>(user1); }

void CountChar(u16 ch, u64 user1, u64) {
  CountingHost *h = Host(user1);
  h->chars++;
  // The multiply makes the checksum depend on order as well as content. CountRun folds its units
  // in the same way, so a text gives the same checksum whether it arrives as single characters or
  // as runs.
  h->checksum = h->checksum * 31 + ch;
}
void CountRun(const u16 *units, u16 count, u32, u64 user1, u64) {
  CountingHost *h = Host(user1);
  h->runUnits += count;
  for (u16 i = 0; i < count; ++i) h->checksum = h->checksum * 31 + units[i];
}
void CountCharset(u32 code, u64 user1, u64) {
  CountingHost *h = Host(user1);
  h->charsets++;
  h->checksum ^= code;
}
void CountOpen(u32, u32, const u32 *, u64 user1, u64) { Host(user1)->fields++; }
void CountRef(const void *, u64 user1, u64) { Host(user1)->refs++; }
i32 CountBreak(u32 kind, u32, u64 user1, u64) {
  CountingHost *h = Host(user1);
  h->breaks++;
  if (kind == BREAK_END_OF_RECORD) h->records++;
  if (kind == BREAK_END_OF_MAILBOX) h->mailboxEnds++;
  return 0;
}
void CountAbort(u32 code, u64 user1, u64) { Host(user1)->LandAbort(code); }

// ---------------------------------------------------------------- captured fields

void CaptureFields(const std::string &box, CapturedFields &out) {
  // Walk header blocks: a block starts after a separator line and ends at the first empty line.
  size_t pos = 0;
  const size_t size = box.size();
  // Gives the end of the text when the last line has no newline. The callers then step to end + 1,
  // which can be one past the size, so each loop tests pos against size before it reads.
  auto lineEnd = [&](size_t at) {
    size_t nl = box.find('\n', at);
    return nl == std::string::npos ? size : nl;
  };
  while (pos < size) {
    size_t end = lineEnd(pos);
    bool separator = box.compare(pos, 5, "From ") == 0;
    pos = end + 1;
    if (!separator) continue;
    for (;;) {
      if (pos >= size) break;
      end = lineEnd(pos);
      // The CR of a CR LF ending is left out of the text, so an empty line is recognised and a
      // field captured alike in both mailbox forms.
      size_t textEnd = end > pos && box[end - 1] == '\r' ? end - 1 : end;
      if (textEnd == pos) {
        pos = end + 1;
        break;
      }
      bool subject = box.compare(pos, 8, "Subject:") == 0;
      bool from = box.compare(pos, 5, "From:") == 0;
      if (!subject && !from) {
        pos = end + 1;
        continue;
      }
      // Fields are recorded as offsets, not pointers, because the appends below can move the
      // buffer.
      uint32_t start = uint32_t(out.bytes.size());
      out.bytes.append(box, pos, textEnd - pos);
      pos = end + 1;
      // Each continuation line loses its leading blanks and tabs and is joined with a single
      // space. "Subject: a", then a tab and "b", becomes "Subject: a b" with length 12.
      while (pos < size && (box[pos] == ' ' || box[pos] == '\t')) {
        end = lineEnd(pos);
        textEnd = end > pos && box[end - 1] == '\r' ? end - 1 : end;
        size_t text = pos;
        while (text < textEnd && (box[text] == ' ' || box[text] == '\t')) ++text;
        out.bytes.push_back(' ');
        out.bytes.append(box, text, textEnd - text);
        pos = end + 1;
      }
      uint32_t length = uint32_t(out.bytes.size()) - start;
      (subject ? out.subjectStart : out.senderStart).push_back(start);
      (subject ? out.subjectLength : out.senderLength).push_back(length);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- public

uint64_t BenchMailboxBytes() { return gMailboxMib << 20; }

const std::string &BenchMailbox(bool crlf, uint64_t *messages) {
  struct Entry {
    std::string bytes;
    uint64_t messages = 0;
  };
  // Map nodes do not move when another key is added, so a reference handed out for the LF mailbox
  // stays valid after the CR LF one is made.
  static std::map<bool, Entry> cache;
  Entry &e = cache[crlf];
  if (e.bytes.empty()) {
    GenOptions options;
    options.crlf = crlf;
    e.bytes = GenerateMailbox(BenchMailboxBytes(), options, &e.messages);
  }
  if (messages) *messages = e.messages;
  return e.bytes;
}

const CapturedFields &BenchFields() {
  static CapturedFields fields;
  static bool made = false;
  if (!made) {
    CaptureFields(BenchMailbox(), fields);
    made = true;
  }
  return fields;
}

// The reader and its buffer are two separate malloc blocks, both owned by the caller, who gives
// them back through FreeReader. The block is sized by ReaderBufferBytes, while ReaderInit is told
// the plain size.
MboxReader *NewReader(HostIO *io, uint32_t size) {
  MboxReader *reader = static_cast<MboxReader *>(std::malloc(sizeof(MboxReader)));
  ReaderInit(reader, io, static_cast<u8 *>(std::malloc(ReaderBufferBytes(size))), size);
  return reader;
}

void FreeReader(MboxReader *reader) {
  // The buffer goes first because its address is held inside the reader.
  std::free(reader->Buffer);
  std::free(reader);
}

void CountingHost::BindWith(MboxSetSoRtnFn setSoRtn, MboxProc *inst) {
  // The casts hide the signatures from the compiler, so a routine here must be matched to its id
  // by hand. Ids that are not listed keep whatever their slot held before.
  setSoRtn(RTN_EMIT_CHAR, reinterpret_cast<SoRoutine>(&CountChar), inst);
  setSoRtn(RTN_EMIT_CHAR_RUN, reinterpret_cast<SoRoutine>(&CountRun), inst);
  setSoRtn(RTN_SET_CHARSET, reinterpret_cast<SoRoutine>(&CountCharset), inst);
  setSoRtn(RTN_OPEN_FIELD, reinterpret_cast<SoRoutine>(&CountOpen), inst);
  setSoRtn(RTN_EMIT_REF, reinterpret_cast<SoRoutine>(&CountRef), inst);
  setSoRtn(RTN_EMIT_BREAK, reinterpret_cast<SoRoutine>(&CountBreak), inst);
  setSoRtn(RTN_ABORT, reinterpret_cast<SoRoutine>(&CountAbort), inst);
}

void CountingHost::Reset() {
  chars = runUnits = charsets = fields = refs = breaks = checksum = 0;
  records = mailboxEnds = 0;
  aborted = false;
}

BenchDocument::BenchDocument(const std::string &box, harness::Routines &routines,
                             uint32_t bufferKiB)
    : io(box.data(), box.size()),
      session(harness::LinkedEntryTable(&VwGetRtns), io.Io(), routines) {
  // The option must be set before the session allocates and brings up the instance, since that is
  // when the reader buffer is sized. The mailbox text is borrowed and has to outlive this object.
  harness::OptionSetReadBufferKiB(bufferKiB);
  session.Alloc();
  session.LocalUp();
}

BenchDocument::~BenchDocument() {
  session.Close();
  harness::OptionClearReadBuffer();
}

void BenchDocument::Scan() {
  // The stream is left open at the end, so a caller pairs each Scan with StreamClose before the
  // next one.
  session.StreamOpen();
  session.StreamSection();
  session.Read();
}

void CountingInstanceInit(CountingInstance *inst) {
  std::memset(&inst->proc, 0, sizeof(inst->proc));
  inst->host.Reset();
  // Every slot first gets the dummy, then BindWith replaces the ones it counts, so a slot it does
  // not bind still holds a callable routine. The memset has to precede both, as it wipes the
  // table.
  for (uint32_t id = 0; id < RTN_ID_LIMIT; ++id)
    inst->proc.Out.Slots[id] = reinterpret_cast<SoRoutine>(&SODummy);
  VwSetUser(inst->host.User1(), inst->host.User2(), &inst->proc);
  inst->host.BindWith(&VwSetSoRtn, &inst->proc);
}

void ReportMailboxRates(benchmark::State &state, uint64_t bytes, uint64_t messages) {
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  state.counters["messages/s"] =
      benchmark::Counter(double(state.iterations() * messages), benchmark::Counter::kIsRate);
}

int RunBenchmarks(int argc, char **argv) {
  // Our own option is taken out before the library sees the list, because
  // ReportUnrecognizedArguments would reject it and end the run.
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mailbox-mib=", 14) == 0) {
      gMailboxMib = std::strtoull(argv[i] + 14, nullptr, 10);
      // Text that is not a number also parses as 0, so it ends up as 1 MiB.
      if (gMailboxMib == 0) gMailboxMib = 1;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = int(args.size());
  // The terminating null mirrors argv and is added after the count is taken, so it is not counted
  // as an argument.
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace mboxbench
