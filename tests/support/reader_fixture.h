/* Readers over in-memory bytes with any buffer size (option 112 only offers whole KiB), the
 * sweep of buffer sizes and I/O modes, and a byte rendering for expected values. */
#ifndef MBOX_TESTS_READER_FIXTURE_H
#define MBOX_TESTS_READER_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "harness/io.h"
#include "input/reader.h"

namespace testsupport {

/* Buffer sizes around the boundaries the line readers and refills care about. */
extern const std::vector<uint32_t> kReaderBufferSizes;

/* One point of a sweep: buffer size and whether the host offers only 32-bit positioning. */
struct ReaderMode {
  uint32_t bufferSize;
  bool only32;
  std::string Name() const;
};
std::vector<ReaderMode> AllReaderModes();

/* A reader as VwLocalUp makes it, but with the buffer size chosen by the test. The buffer is the
 * fixture's, so the reader is never given to VwLocalDown. */
class TestReader {
 public:
  TestReader(std::string bytes, uint32_t bufferSize, bool only32,
             harness::IoKnobs knobs = harness::IoKnobs());
  TestReader(std::string bytes, const ReaderMode &mode)
      : TestReader(bytes, mode.bufferSize, mode.only32) {}
  TestReader(const TestReader &) = delete;
  TestReader &operator=(const TestReader &) = delete;

  MboxReader *get() { return &reader_; }
  harness::MemoryIo &io() { return io_; }
  /* Host seeks of either width since the last ResetCounts. */
  uint64_t HostSeeks() const;

 private:
  harness::MemoryIo io_;
  std::vector<uint8_t> storage_;
  MboxReader reader_;
};

/* Bytes as C-like text: \n \r \t \0 and \xHH for other non-printables and for '\' and '"'. */
std::string Escape(const std::string &bytes);
std::string Escape(const uint8_t *bytes, size_t length);

/* What the reader delivers next, without consuming it for good: 'x', '\n' or EOF. */
std::string PeekRendering(MboxReader *reader);

}  // namespace testsupport

#endif
