/* Fuzz target: the header-text decoder on any field text.
 *
 * The last two bytes choose a scratch-memory fault; the rest is the field. The field is decoded
 * from a block of exactly its length, then again from the front of a longer block whose further
 * bytes would change the outcome if they were read: the traces must agree. The output never has
 * more characters than the field has bytes. With a fault, the trace must be the fault-free one
 * cut short where a word's scratch copy was refused, or missing the runs of an ISO-2022-JP word
 * whose unit array was refused; nothing else may change, and every scratch block goes back. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "harness/document_run.h"
#include "harness/host_memory.h"
#include "harness/recorder.h"
#include "text/encoded_word.h"

namespace {

std::vector<std::string> Decode(harness::Recorder &rec, MboxProc *inst, const u8 *text,
                                uint32_t length) {
  rec.Clear();
  EmitHeaderText(text, length, inst);
  if (rec.aborted) fuzz::Fail("the header decoder called the abort routine");
  if (rec.badUserWords != 0) fuzz::Fail("the header decoder passed wrong user words", rec.Trace());
  if (harness::MemoryLiveHandles() != 1)
    fuzz::Fail("a scratch block outlived the field", rec.Trace());
  return harness::TraceTokens(rec.lines);
}

/* Characters handed to the host: single characters and the units of runs. */
uint64_t CharactersIn(const std::vector<std::string> &tokens) {
  uint64_t n = 0;
  for (const std::string &t : tokens) {
    if (t[0] == 'c') n++;
    if (t.compare(0, 4, "run ") == 0)
      for (size_t i = 4; i < t.size(); i++) n += t[i] == ' ';
  }
  return n;
}

std::string Join(const std::vector<std::string> &tokens) {
  std::string s;
  for (const std::string &t : tokens) s += t + "\n";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::TailBytes tail(data, size);
  uint8_t faultMode = tail.Take() & 3;
  uint8_t faultPick = tail.Take();
  uint32_t length = static_cast<uint32_t>(tail.Left());

  harness::MemoryReset();
  harness::Recorder rec;
  MboxProc *inst = fuzz::NewRecordingInstance(rec);

  u8 *exact = static_cast<u8 *>(std::malloc(length));
  std::memcpy(exact, data, length);
  uint64_t allocsBefore = harness::MemoryGetCounters().allocs;
  std::vector<std::string> full = Decode(rec, inst, exact, length);
  uint64_t allocs = harness::MemoryGetCounters().allocs - allocsBefore;

  if (CharactersIn(full) > length) fuzz::Fail("more characters out than bytes in", Join(full));

  // Whatever follows the field must not matter: a closing "?=", a NUL, another word.
  static const char kAfter[] = "?=\0=?utf-8?B?QUJD?==?iso-2022-jp?q?=1B$B0!?=";
  std::string padded(reinterpret_cast<const char *>(data), length);
  padded.append(kAfter, sizeof kAfter);
  std::vector<std::string> again =
      Decode(rec, inst, reinterpret_cast<const u8 *>(padded.data()), length);
  if (again != full)
    fuzz::Fail("the decoder read past the field's length",
               "--- exact\n" + Join(full) + "--- padded\n" + Join(again));

  if ((faultMode == 1 || faultMode == 2) && allocs > 0) {
    bool persistent = faultMode == 2;
    harness::MemoryFailAt(harness::FAULT_ALLOC, 1 + faultPick % allocs, persistent);
    std::vector<std::string> faulted = Decode(rec, inst, exact, length);
    harness::MemoryFailAt(harness::FAULT_ALLOC, 0, false);
    if (!harness::IsShortenedForm(faulted, full))
      fuzz::Fail(std::string("a refused scratch block changed more than the field's rest") +
                     (persistent ? " (persistent)" : ""),
                 "--- full\n" + Join(full) + "--- faulted\n" + Join(faulted));
  }

  std::free(exact);
  fuzz::FreeRecordingInstance(inst);
  fuzz::CheckHostMemoryClean("the header decoder");
  return 0;
}
