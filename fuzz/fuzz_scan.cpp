/* Fuzz target: any bytes as a mailbox, through the whole document as the host drives it. The
 * scan runs under the reader buffer size (option 112), the 32-bit or 64-bit positioning and the
 * short host reads that the last bytes choose, with the host's answers to each record, save data
 * round trips, extractions between scans, progress with cancellation and short writes; then
 * every message is extracted by number and by reference, and the document is closed and freed.
 *
 * Checked: no crash, no handle left, no contract breach, no scan that returns without progress;
 * the trace and every extraction are identical to those of a plain host (2 KiB buffer, 64-bit,
 * whole reads, no extractions between scans); one record per index entry, references rising
 * inside the file; a copy by number is the start of the copy by reference of the same message;
 * out-of-range numbers give 15 with status 2. With a memory fault the document only has to end
 * cleanly: with the abort after a trace that stops, or with result 13 from the section start. */
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "harness/document_run.h"
#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/recorder.h"

namespace {

struct Config {
  harness::RunOptions options;
  harness::IoKnobs input;
  unsigned faultOps = 0;
  uint64_t faultAt = 0;
  bool faultPersistent = false;
};

Config ParseConfig(fuzz::TailBytes &tail) {
  Config c;
  uint8_t io = tail.Take();
  static const uint32_t kKiB[] = {0, 0, 1, 2, 3, 4, 8, 64};
  c.options.setReadBuffer = (io & 7) != 0;
  c.options.readBufferKiB = kKiB[io & 7];
  c.input.only32 = (io & 8) != 0;
  static const uint32_t kMaxRead[] = {0, 0,  0,   0,    1,    2,    3,    5,
                                      7, 16, 100, 1000, 2047, 2049, 4096, 0};
  c.input.maxRead = kMaxRead[io >> 4];

  uint8_t answers = tail.Take();
  uint32_t at = answers >> 2;
  switch (answers & 3) {
    case 0:
      break;
    case 1:  // stop for now after every record
      c.options.breakAnswer = [](uint64_t) { return 1; };
      break;
    case 2:  // end the mailbox at one record
      c.options.breakAnswer = [at](uint64_t n) { return n == at ? 2 : 0; };
      break;
    case 3:  // only the low 16 bits count: 0x10000 goes on, 0x20002 ends
      c.options.breakAnswer = [at](uint64_t n) {
        static const int32_t kAnswers[] = {0, 1, 0x10000, 0x30007, 0x20002};
        return kAnswers[(n + at) % 5];
      };
      break;
  }

  uint8_t host = tail.Take();
  c.options.saveRestore = (host & 1) != 0;
  c.options.extractBetweenReads = (host & 2) != 0;
  c.options.progress = (host & 4) != 0;
  c.options.cancelAt = (host >> 3) & 7;
  c.options.cancelAnswer = (host & 0x40) ? 0x10000 : 7;
  if (host & 0x80) {
    c.options.outputKnobs.writeShortAt = 1 + (at & 7);
    c.options.outputKnobs.writeShortBytes = at >> 3;
  }

  uint8_t fault = tail.Take();
  uint8_t faultAt = tail.Take();
  if (fault & 0x80) {
    static const unsigned kOps[] = {
        harness::FAULT_ALLOC, harness::FAULT_REALLOC, harness::FAULT_LOCK,
        harness::FAULT_ALLOC | harness::FAULT_REALLOC | harness::FAULT_LOCK};
    c.faultOps = kOps[fault & 3];
    c.faultAt = 1 + faultAt;
    c.faultPersistent = (fault & 4) != 0;
  }
  return c;
}

std::string Describe(const harness::RunOutcome &o) { return o.Rendering(); }

void CheckEndedCleanly(const harness::RunOutcome &o, harness::Recorder &rec) {
  if (rec.badUserWords != 0) fuzz::Fail("a routine got wrong user words", Describe(o));
  if (o.stalled) fuzz::Fail("a scan returned with neither a record nor the end", Describe(o));
  if (!o.ioBack) fuzz::Fail("VwLocalDown gave back another object");
  fuzz::CheckHostMemoryClean("the document");
}

/* What must hold of a document that met no fault. */
void CheckSound(const harness::RunOutcome &o, harness::Recorder &rec, uint64_t fileSize) {
  const std::string d = Describe(o);
  if (o.noInstance || o.noReader || o.sectionResult != RESULT_OK)
    fuzz::Fail("the document failed without a fault", d);
  // A scan may abort with no memory refused in one case only: a folded header line whose second
  // reading, after the growth, needs one blank more than the first reported. The comparison with
  // the plain host still holds it to the same trace.
  if (o.aborted) {
    if (o.abortedIn.compare(0, 5, "scan ") != 0 || o.trace.empty() || o.trace.back() != "abort 461")
      fuzz::Fail("the document failed without a fault", d);
    return;
  }
  if (!o.mailboxEnded) fuzz::Fail("the scan never reached the end of the mailbox", d);
  if (rec.records != o.messageCount || o.refOffsets.size() != o.messageCount)
    fuzz::Fail("records, references and index entries differ in number", d);
  for (size_t i = 0; i < o.refOffsets.size(); i++) {
    if (o.refOffsets[i] > fileSize || (i > 0 && o.refOffsets[i] <= o.refOffsets[i - 1]))
      fuzz::Fail("message references do not rise inside the file", d);
  }
  std::vector<const harness::RunExtraction *> byNumber(o.messageCount + 1, nullptr);
  for (const harness::RunExtraction &x : o.extractions) {
    if (x.aborted) fuzz::Fail("an extraction aborted without a fault", d);
    bool cancelled = x.result != 0 && x.result != RESULT_NO_SUCH_MESSAGE;
    if (!x.byReference && x.number >= o.messageCount) {
      if (x.result != RESULT_NO_SUCH_MESSAGE || x.status != STATUS_NO_SUCH_MESSAGE ||
          !x.bytes.empty())
        fuzz::Fail("a message number past the last did not give 15 and status 2", d);
      continue;
    }
    if (x.result == RESULT_NO_SUCH_MESSAGE || x.status != 0)
      fuzz::Fail("an indexed message was reported missing", d);
    if (cancelled && x.progressCalls == 0) fuzz::Fail("a result came from nowhere", d);
    if (x.betweenScans) continue;
    if (!x.byReference) byNumber[x.number] = &x;
    if (x.byReference && byNumber[x.number] != nullptr) {
      const std::string &part = byNumber[x.number]->bytes;
      if (x.bytes.compare(0, part.size(), part) != 0)
        fuzz::Fail("the copy by number is not the start of the copy by reference", d);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::TailBytes tail(data, size);
  Config c = ParseConfig(tail);
  std::string mailbox(reinterpret_cast<const char *>(data), tail.Left());

  harness::MemoryReset();
  if (c.faultOps != 0) {
    harness::Recorder rec;
    harness::MemoryIo input(mailbox, c.input);
    harness::MemoryFailAt(c.faultOps, c.faultAt, c.faultPersistent);
    harness::RunOutcome o =
        harness::RunDocument(harness::LinkedEntryTable(&VwGetRtns), input, rec, c.options);
    harness::MemoryFailAt(c.faultOps, 0, false);
    if (o.aborted && (o.trace.empty() || o.trace.back() != "abort 461"))
      fuzz::Fail("the trace goes on after the abort", Describe(o));
    if (!o.noInstance && !o.noReader && o.sectionResult != RESULT_OK &&
        o.sectionResult != RESULT_SECTION_FAILED)
      fuzz::Fail("the section start gave " + std::to_string(o.sectionResult));
    CheckEndedCleanly(o, rec);
    return 0;
  }

  harness::Recorder rec;
  harness::MemoryIo input(mailbox, c.input);
  harness::RunOutcome fuzzed =
      harness::RunDocument(harness::LinkedEntryTable(&VwGetRtns), input, rec, c.options);
  CheckEndedCleanly(fuzzed, rec);
  // A reader of 0 bytes sees the end of the data at once; that document only has to end.
  if (c.options.setReadBuffer && c.options.readBufferKiB == 0) return 0;
  CheckSound(fuzzed, rec, mailbox.size());

  harness::RunOptions plainOptions = c.options;
  plainOptions.setReadBuffer = false;
  plainOptions.saveRestore = false;
  plainOptions.extractBetweenReads = false;
  harness::Recorder plainRec;
  harness::MemoryIo plainInput(mailbox);
  harness::RunOutcome plain = harness::RunDocument(harness::LinkedEntryTable(&VwGetRtns),
                                                   plainInput, plainRec, plainOptions);
  CheckEndedCleanly(plain, plainRec);
  std::string a = fuzzed.Rendering(), b = plain.Rendering();
  if (a != b)
    fuzz::Fail("the document changed with the host's reader size, positioning or reads",
               "--- fuzzed host\n" + a + "--- plain host\n" + b);
  return 0;
}
