/* Driving one document through the filter in the host's order. */
#include "harness/session.h"

#include <cstring>

#include "harness/host_memory.h"

namespace harness {
namespace {

// Hands RecordProgress its two targets through the filter's single data word. It holds only
// pointers, into the caller's ExtractCall and the ExtractResult being filled, so it is valid only
// while Extract runs.
struct ProgressContext {
  const std::function<int32_t(int64_t)> *answer;
  std::vector<int64_t> *percents;
};

// Notes the percentage before asking for an answer, so a call that gets a stopping answer is still
// in the list. With an empty answer function it returns 0.
i32 RecordProgress(u64 data, i64 percent) {
  ProgressContext *ctx = reinterpret_cast<ProgressContext *>(data);
  ctx->percents->push_back(percent);
  return *ctx->answer ? (*ctx->answer)(percent) : 0;
}

// Only the low 16 bits of the answer count: 0x10001 is judged as 1, which is neither go on nor
// end, so the scan is to be resumed.
bool StopsForNow(int32_t answer) {
  uint16_t low = static_cast<uint16_t>(answer);
  return low != ANSWER_GO_ON && low != ANSWER_END_MAILBOX;
}

const char NOT_OPEN[] = "the mailbox is not open";

}  // namespace

// The routines object must outlive the session, since the destructor may still call the filter
// through it.
Session::Session(const EntryTable &filter, HostIO *input, Routines &routines)
    : filter_(filter), input_(input), routines_(routines) {}

Session::~Session() { Close(); }

// The failure is sticky: every opening step tests failed_ first, so nothing goes on after one has
// failed.
bool Session::Fail(const char *why) {
  failure_ = why;
  failed_ = true;
  return false;
}

// Calling it again with an instance in hand succeeds and allocates nothing.
bool Session::Alloc() {
  if (failed_ || inst_ != nullptr) return !failed_;
  inst_ = filter_.AllocProc();
  if (inst_ == nullptr) return Fail("the filter could not get memory for its instance");
  filter_.SetUser(routines_.User1(), routines_.User2(), inst_);
  return true;
}

bool Session::LocalUp() {
  if (failed_ || inst_ == nullptr) return false;
  filter_.LocalUp(input_, &reader_, inst_);
  // Set even when no reader came back; Close() tests reader_ separately.
  localUp_ = true;
  // Routines bound before VwLocalUp are lost: it resets every slot.
  routines_.BindAll(filter_, inst_);
  if (reader_ == nullptr) return Fail("the filter could not get memory for its reader");
  return true;
}

bool Session::StreamOpen() {
  if (failed_ || reader_ == nullptr) return false;
  // Set before the call, so that an open ended by the abort is still closed by StreamClose().
  streamOpened_ = true;
  if (!Guarded(routines_, [&] { openResult = filter_.StreamOpen(reader_, 0, 0, 0, inst_); }))
    return Fail("the filter gave up opening the mailbox");
  return true;
}

bool Session::StreamSection() {
  if (failed_ || !streamOpened_) return false;
  if (!Guarded(routines_, [&] { sectionResult = filter_.StreamSection(reader_, inst_); }))
    return Fail("the filter gave up opening the mailbox");
  // Only the low 16 bits hold the result.
  if ((sectionResult & 0xFFFF) != RESULT_OK)
    return Fail("the filter could not get memory for the mailbox");
  return true;
}

// The first step that fails ends the chain. A step refused without a Fail() leaves no reason,
// hence the general text. What was obtained stays until Close().
bool Session::Open(std::string *error) {
  bool opened = Alloc() && LocalUp() && StreamOpen() && StreamSection();
  if (!opened && error != nullptr) *error = *failure_ != '\0' ? failure_ : NOT_OPEN;
  return opened;
}

// False means either no reader or an abort; Scan() tells them apart by reader_.
bool Session::Read() {
  if (reader_ == nullptr) return false;
  return Guarded(routines_, [&] { readResult = filter_.StreamRead(reader_, inst_); });
}

int32_t Session::Tell() {
  if (reader_ == nullptr) return -1;
  return filter_.StreamTell(reader_, inst_);
}

bool Session::Scan(std::string *error) {
  if (!Read()) {
    if (error != nullptr)
      *error = reader_ == nullptr ? NOT_OPEN : "the filter ran out of memory while scanning";
    return false;
  }
  if (!routines_.MailboxEnded()) Tell();
  return true;
}

// Reads again as long as each read ends at a record answered "stop for now". True only when a read
// brings the end-of-mailbox break; an abort, a read without a new record, or maxReads used up
// gives false.
bool Session::ScanAll(uint64_t maxReads) {
  for (uint64_t i = 0; i < maxReads; i++) {
    // The counts run on across reads, so only a change during this read says anything about it.
    uint64_t recordsBefore = routines_.records;
    uint64_t endsBefore = routines_.mailboxEnds;
    if (!Read()) return false;
    if (routines_.mailboxEnds != endsBefore) return true;
    if (routines_.records == recordsBefore || !StopsForNow(routines_.lastAnswer)) return false;
    Tell();
  }
  return false;
}

std::array<uint8_t, 16> Session::GetData() const {
  std::array<uint8_t, 16> data{};
  if (inst_ != nullptr) filter_.GetData(data.data(), inst_);
  return data;
}

void Session::SetData(const std::array<uint8_t, 16> &data) {
  if (inst_ != nullptr) filter_.SetData(data.data(), inst_);
}

ExtractResult Session::Extract(const ExtractCall &call, std::string *error) {
  ExtractResult out;
  out.status = call.statusBefore;
  if (reader_ == nullptr) {
    if (error != nullptr) *error = NOT_OPEN;
    return out;
  }
  // The host's own record: counted by no fault loop, so those see only the filter's operations.
  uint64_t handle = call.request != 0 ? call.request : MemoryAllocQuiet(sizeof(ExtractRequest));
  if (handle == 0) {
    if (error != nullptr) *error = "out of memory for the extraction request";
    return out;
  }
  // A handle of our host is the block's address. The bytes that are the host's own keep a
  // pattern, so a filter that read them would go wrong visibly.
  ExtractRequest *req = reinterpret_cast<ExtractRequest *>(handle);
  std::memset(req, 0xA5, sizeof *req);
  req->Output = call.output;
  req->Flags =
      static_cast<uint8_t>(call.otherFlags | (call.byReference ? EXTRACT_BY_REFERENCE : 0));
  req->MessageNumber = call.number;
  req->Ref.Size = MESSAGE_REF_SIZE;
  req->Ref.Zero = 0;
  // An offset of 0x100000200 goes in as OffsetHigh 1 and OffsetLow 0x200.
  req->Ref.OffsetHigh = static_cast<uint32_t>(call.offset >> 32);
  req->Ref.OffsetLow = static_cast<uint32_t>(call.offset);

  ExtractProgressFn progress = nullptr;
  uint64_t progressData = 0;
  ProgressContext ctx{&call.progress, &out.percents};
  // A raw callback takes precedence, and then percents stays empty.
  if (call.rawProgress != nullptr) {
    progress = call.rawProgress;
    progressData = call.rawData;
  } else if (call.progress || call.withProgress) {
    progress = RecordProgress;
    progressData = reinterpret_cast<uint64_t>(&ctx);
  }
  // Starts from the caller's value, so a status the filter never wrote can be recognised.
  uint16_t status = call.statusBefore;
  int32_t result = 0;
  out.returned = Guarded(routines_, [&] {
    result = filter_.DoSpecial(reader_, handle, progress, progressData, &status, 0, inst_);
  });
  out.result = result;
  out.status = status;
  // Only an abort fills error here; a failure the filter reports itself is in status and result.
  if (!out.returned && error != nullptr) *error = "the filter gave up extracting the message";
  int locks = 0;
  if (MemoryHandleInfo(handle, nullptr, &locks) && locks != 0)
    MemoryAddProblem(out.returned ? "extraction request left locked"
                                  : "extraction request left locked by the abort");
  // A request block supplied by the caller stays the caller's.
  if (handle != call.request) MemoryFreeQuiet(handle);
  return out;
}

ExtractResult Session::ExtractNumber(uint32_t number, HostIO *output) {
  ExtractCall call;
  call.output = output;
  call.number = number;
  return Extract(call);
}

ExtractResult Session::ExtractReference(uint64_t offset, HostIO *output) {
  ExtractCall call;
  call.output = output;
  call.byReference = true;
  call.offset = offset;
  return Extract(call);
}

void Session::StreamClose() {
  if (!streamOpened_) return;
  // Cleared first, so the close is tried once even if it aborts.
  streamOpened_ = false;
  Guarded(routines_, [&] { filter_.StreamClose(reader_, inst_); });
}

// Releases in reverse order of opening: stream, reader, instance. Each step clears its own mark,
// so a second call, such as the destructor's, does nothing.
void Session::Close() {
  StreamClose();
  if (localUp_) {
    localUp_ = false;
    // A null reader (VwLocalUp failed) owns nothing; the host does not pass it back.
    if (reader_ != nullptr) filter_.LocalDown(reader_, &returnedIo_);
    reader_ = nullptr;
  }
  if (inst_ != nullptr) {
    filter_.FreeProc(inst_);
    inst_ = nullptr;
  }
}

}  // namespace harness
