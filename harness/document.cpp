/* Driving one document through the filter in the host's order. */
#include "harness/document.h"

#include <cstring>

#include "harness/host_memory.h"

namespace harness {
namespace {

// Takes one document through the filter's entry points and remembers how far it got, so that Close
// undoes just the steps that were reached. The first opening step to fail sets failed_, which
// stops the later opening steps, while Read, Tell and Extract look only at reader_. A false return
// from Guarded means that the filter aborted inside the call. The progress helpers serve Extract
// and point into its locals and its argument, so they are valid only during that call.
struct ProgressContext {
  const std::function<int32_t(int64_t)> *answer;
  std::vector<int64_t> *percents;
};

i32 RecordProgress(u64 data, i64 percent) {
  ProgressContext *ctx = reinterpret_cast<ProgressContext *>(data);
  ctx->percents->push_back(percent);
  return *ctx->answer ? (*ctx->answer)(percent) : 0;
}

// Only the low 16 bits decide: 0x10000 counts as 0 and goes on, 0x20002 counts as 2 and ends the
// mailbox, and 0x30007 counts as 7 and stops for now.
bool StopsForNow(int32_t answer) {
  uint16_t low = static_cast<uint16_t>(answer);
  return low != ANSWER_GO_ON && low != ANSWER_END_MAILBOX;
}

}  // namespace

Document::Document(const Filter &filter, Recorder &rec, HostIO *input)
    : filter_(filter), rec_(rec), input_(input) {}

Document::~Document() { Close(); }

bool Document::Alloc() {
  // A repeated call keeps the existing instance and returns true; after a failure it stays false
  // without trying again.
  if (failed_ || inst_ != nullptr) return !failed_;
  inst_ = filter_.AllocProc();
  if (inst_ == nullptr) {
    failed_ = true;
    return false;
  }
  filter_.SetUser(rec_.User1(), rec_.User2(), inst_);
  return true;
}

bool Document::LocalUp() {
  if (failed_ || inst_ == nullptr) return false;
  filter_.LocalUp(input_, &reader_, inst_);
  localUp_ = true;
  // Routines bound before VwLocalUp are lost: it resets every slot.
  rec_.BindAll(filter_, inst_);
  if (reader_ == nullptr) failed_ = true;
  return reader_ != nullptr;
}

bool Document::StreamOpen() {
  if (failed_ || reader_ == nullptr) return false;
  // Set before the call, so that Close still sends StreamClose after an open that aborted.
  streamOpened_ = true;
  bool returned = Guarded(rec_, [&] { openResult = filter_.StreamOpen(reader_, 0, 0, 0, inst_); });
  // Only an abort counts as failure here; a nonzero openResult is left for the caller to judge.
  if (!returned) failed_ = true;
  return returned;
}

bool Document::StreamSection() {
  if (failed_ || !streamOpened_) return false;
  bool returned = Guarded(rec_, [&] { sectionResult = filter_.StreamSection(reader_, inst_); });
  if (!returned || (sectionResult & 0xFFFF) != 0) failed_ = true;
  return returned && (sectionResult & 0xFFFF) == 0;
}

bool Document::Open() { return Alloc() && LocalUp() && StreamOpen() && StreamSection(); }

bool Document::Read() {
  if (reader_ == nullptr) return false;
  return Guarded(rec_, [&] { readResult = filter_.StreamRead(reader_, inst_); });
}

int32_t Document::Tell() {
  if (reader_ == nullptr) return -1;
  return filter_.StreamTell(reader_, inst_);
}

bool Document::ScanAll(uint64_t maxReads) {
  for (uint64_t i = 0; i < maxReads; i++) {
    uint64_t recordsBefore = rec_.records;
    // Both counters are compared with their values before the read, so an end or a record from an
    // earlier read is not taken for this one's. The record test also keeps a stale lastAnswer from
    // being used.
    uint64_t endsBefore = rec_.mailboxEnds;
    if (!Read()) return false;
    if (rec_.mailboxEnds != endsBefore) return true;
    if (rec_.records == recordsBefore || !StopsForNow(rec_.lastAnswer)) return false;
    Tell();
  }
  return false;
}

std::array<uint8_t, 16> Document::GetData() const {
  std::array<uint8_t, 16> data{};
  if (inst_ != nullptr) filter_.GetData(data.data(), inst_);
  return data;
}

void Document::SetData(const std::array<uint8_t, 16> &data) {
  if (inst_ != nullptr) filter_.SetData(data.data(), inst_);
}

ExtractResult Document::Extract(const ExtractCall &call) {
  ExtractResult out;
  out.status = call.statusBefore;
  if (reader_ == nullptr) return out;
  // The host's own record: not counted, so fault loops see only the filter's operations.
  uint64_t handle = MemoryAllocQuiet(sizeof(ExtractRequest));
  if (handle == 0) return out;
  ExtractRequest *req = reinterpret_cast<ExtractRequest *>(handle);
  req->Output = call.output;
  req->Flags =
      static_cast<uint8_t>(call.otherFlags | (call.byReference ? EXTRACT_BY_REFERENCE : 0));
  req->MessageNumber = call.number;
  req->Ref.Size = 16;
  req->Ref.Zero = 0;
  // The 64-bit offset travels as two halves: 0x100000002 becomes OffsetHigh 1 and OffsetLow 2.
  req->Ref.OffsetHigh = static_cast<uint32_t>(call.offset >> 32);
  req->Ref.OffsetLow = static_cast<uint32_t>(call.offset);

  ExtractProgressFn progress = nullptr;
  uint64_t progressData = 0;
  ProgressContext ctx{&call.progress, &out.percents};
  // A raw routine takes precedence over the recording one, and percents then stays empty.
  if (call.rawProgress != nullptr) {
    progress = call.rawProgress;
    progressData = call.rawData;
  } else if (call.progress || call.withProgress) {
    progress = RecordProgress;
    progressData = reinterpret_cast<uint64_t>(&ctx);
  }
  uint16_t status = call.statusBefore;
  int32_t result = 0;
  out.returned = Guarded(rec_, [&] {
    result = filter_.DoSpecial(reader_, handle, progress, progressData, &status, 0, inst_);
  });
  // After an abort result is still 0, which looks like success, so callers must test returned
  // first.
  out.result = result;
  out.status = status;
  int locks = 0;
  // The lock count has to be read before the free below, while the handle still exists.
  if (MemoryHandleInfo(handle, nullptr, &locks) && locks != 0)
    MemoryAddProblem(out.returned ? "extraction request left locked"
                                  : "extraction request left locked by the abort");
  MemoryFreeQuiet(handle);
  return out;
}

ExtractResult Document::ExtractNumber(uint32_t number, HostIO *output) {
  ExtractCall call;
  call.output = output;
  call.number = number;
  return Extract(call);
}

ExtractResult Document::ExtractReference(uint64_t offset, HostIO *output) {
  ExtractCall call;
  call.output = output;
  call.byReference = true;
  call.offset = offset;
  return Extract(call);
}

void Document::Close() {
  // Each flag is cleared before its call, so the destructor can run Close again after an explicit
  // one. The stream goes first because it needs the reader, and the instance last because
  // StreamClose takes it too.
  if (streamOpened_) {
    streamOpened_ = false;
    Guarded(rec_, [&] { filter_.StreamClose(reader_, inst_); });
  }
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
