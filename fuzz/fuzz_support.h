/* What the fuzz targets share: failing loudly, reading configuration bytes, a recording
 * instance for the header decoder, and the memory checks every target ends with. */
#ifndef MBOX_FUZZ_SUPPORT_H
#define MBOX_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/mbox_filter.h"
#include "harness/recorder.h"

namespace fuzz {

/* Prints what went wrong and aborts, which libFuzzer reports as a crash and the replay driver
 * as a failed test. */
[[noreturn]] void Fail(const std::string &what, const std::string &detail = std::string());

/* Configuration bytes taken from the end of an input, so that the rest (the mailbox or the
 * field) keeps its beginning, where the format's interesting bytes sit. Past the start it gives
 * zeros. */
class TailBytes {
 public:
  TailBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t Take() { return size_ > 0 ? data_[--size_] : 0; }
  size_t Left() const { return size_; }

 private:
  const uint8_t *data_;
  size_t size_;
};

/* An instance block whose routine slots go to rec, without a reader: enough for the parts of
 * the filter that only emit. Released by FreeRecordingInstance. */
MboxProc *NewRecordingInstance(harness::Recorder &rec);
void FreeRecordingInstance(MboxProc *inst);

/* Fails unless no host memory handle is live and the host saw no contract breach. */
void CheckHostMemoryClean(const char *where);

/* Printable rendering of bytes for failure messages. */
std::string Printable(const std::string &bytes, size_t limit = 400);

}  // namespace fuzz

#endif
