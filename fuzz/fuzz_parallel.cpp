/* Fuzz target: any bytes as a mailbox, scanned by the parallel plan with the cut points and the
 * worker count that the last bytes choose (every candidate line, every few bytes, small chunks),
 * against one session scanning from the start.
 *
 * Checked: the stitched records (numbers, separator-line starts, references, fields) and the
 * outcome (the end of the mailbox, or the abort after the same records) are the sequential ones,
 * with and without text; no crash, no handle left, no contract breach. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/loader.h"
#include "harness/parallel_scan.h"
#include "harness/records.h"

namespace {

/* A scan's records and whether it ended; the reasons for giving up are not compared. */
std::string Outcome(const harness::ScanRendering &r) {
  return r.records + (r.ok ? "end\n" : "gave up\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const harness::Filter *filter = harness::SharedFilter();
  if (filter == nullptr) fuzz::Fail("the filter library cannot be loaded");
  fuzz::TailBytes tail(data, size);
  uint8_t plan = tail.Take();
  uint8_t step = tail.Take();
  std::string bytes(reinterpret_cast<const char *>(data), tail.Left());

  harness::ParallelOptions options;
  options.workers = 1 + (plan & 7);
  options.records.text = (plan & 8) == 0;
  switch ((plan >> 4) & 3) {
    case 0:
      options.cutEveryCandidate = true;
      break;
    case 1:
      options.cutEvery = 1 + step;
      break;
    default:
      options.chunkBytes = 16 + step * 4;
      break;
  }

  harness::MemoryReset();
  int fd = memfd_create("mailbox", 0);
  if (fd < 0) fuzz::Fail("memfd_create failed");
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    fuzz::Fail("cannot write the mailbox");
  std::string expected = Outcome(harness::RenderSequentialScan(*filter, fd, options.records.text));
  std::string got =
      Outcome(harness::RenderParallelScan(*filter, fd, bytes.size(), options, nullptr));
  close(fd);
  if (got != expected) {
    fuzz::Fail("the stitched records differ from the sequential ones",
               "expected:\n" + fuzz::Printable(expected, 4000) + "\ngot:\n" +
                   fuzz::Printable(got, 4000) + "\ninput:\n" + fuzz::Printable(bytes));
  }
  fuzz::CheckHostMemoryClean("parallel scan");
  return 0;
}
