/* Helpers shared by the fuzz targets. */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "harness/host_memory.h"

namespace fuzz {

// Ends a failing fuzz input by aborting the process, and sets up and checks the state that targets
// share. The instance builder and the memory check both report through Fail, which does not
// return, so their callers have no result to test.
void Fail(const std::string &what, const std::string &detail) {
  std::fprintf(stderr, "FUZZ FAILURE: %s\n%s\n", what.c_str(), detail.c_str());
  std::fflush(stderr);
  std::abort();
}

MboxProc *NewRecordingInstance(harness::Recorder &rec) {
  MboxProc *inst = VwAllocProc();
  if (inst == nullptr) Fail("VwAllocProc failed without any injected fault");
  // A null routine binds the empty one, as VwLocalUp would have done.
  for (uint16_t id = 0; id < RTN_ID_LIMIT; id++) VwSetSoRtn(id, nullptr, inst);
  VwSetUser(rec.User1(), rec.User2(), inst);
  // Comes after the loop, whose null pass covers each slot below RTN_ID_LIMIT and would replace
  // the recorder's routines if it ran later.
  rec.BindWith(&VwSetSoRtn, inst);
  return inst;
}

void FreeRecordingInstance(MboxProc *inst) { VwFreeProc(inst); }

void CheckHostMemoryClean(const char *where) {
  size_t live = harness::MemoryLiveHandles();
  std::vector<std::string> problems = harness::MemoryProblems();
  if (live == 0 && problems.empty()) return;
  std::string detail = std::to_string(live) + " handles live";
  for (const std::string &p : problems) detail += "\n" + p;
  Fail(std::string("host memory not clean after ") + where, detail);
}

std::string Printable(const std::string &bytes, size_t limit) {
  std::string out;
  // The limit counts input bytes: an escaped one takes four characters, so 400 bytes can print as
  // 1600 and the dots.
  for (size_t i = 0; i < bytes.size() && i < limit; i++) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

}  // namespace fuzz
