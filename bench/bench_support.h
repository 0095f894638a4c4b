/* What the Google Benchmark programs share: the generated mailbox (made once per size), output
 * routines that only count, and a main that takes the mailbox size from the command line. The
 * input is our host's memory HostIO over the mailbox, borrowed, with no log; these routines keep
 * nothing, so the figures are the filter's. */
#ifndef MBOX_BENCH_SUPPORT_H
#define MBOX_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter/mbox_filter.h"
#include "harness/entry_table.h"
#include "harness/io.h"
#include "harness/routines.h"
#include "harness/session.h"
#include "input/reader.h"

namespace mboxbench {

/* The benchmark mailbox: --mailbox-mib=N (default 64) of generated messages, LF or CR LF.
 * Made on first use and kept; messages is its message count. */
const std::string &BenchMailbox(bool crlf = false, uint64_t *messages = nullptr);
uint64_t BenchMailboxBytes();

/* A reader over io with a buffer of size bytes, built the way VwLocalUp builds one but without
 * asking the host's option, so a benchmark can sweep sizes. */
MboxReader *NewReader(HostIO *io, uint32_t size);
void FreeReader(MboxReader *reader);

/* Output routines that count what they are given and answer every break with 0; User1 is the
 * object itself and User2 is 0. */
class CountingHost : public harness::Routines {
 public:
  uint64_t chars = 0, runUnits = 0, charsets = 0, fields = 0, refs = 0, breaks = 0;
  uint64_t checksum = 0; /* mixes every character, so no call can be dropped unseen */

  uint64_t User1() const override { return reinterpret_cast<uint64_t>(this); }
  uint64_t User2() const override { return 0; }
  void BindWith(MboxSetSoRtnFn setSoRtn, MboxProc *inst) override;
  /* Forgets every count. */
  void Reset();
};
/* One instance and reader over a mailbox in memory, with routines bound, driven through our
 * host's session under the reader buffer bufferKiB (option 112). Each Scan opens the stream
 * anew in them and reads to the end; StreamClose closes it alone. */
class BenchDocument {
 public:
  BenchDocument(const std::string &box, harness::Routines &routines, uint32_t bufferKiB);
  ~BenchDocument();
  void Scan();
  void StreamClose() { session.StreamClose(); }

  harness::MemoryIo io;
  harness::Session session;
};

/* An instance block of our own (no host memory) whose routines are the counting ones; enough
 * for the header decoder and the record output, which use only the routine table. */
struct CountingInstance {
  MboxProc proc;
  CountingHost host;
};
void CountingInstanceInit(CountingInstance *inst);

/* Header fields of the benchmark mailbox as the scan captures them: each Subject and From line
 * unfolded (continuations joined with one blank), header name included. */
struct CapturedFields {
  std::string bytes;
  std::vector<uint32_t> subjectStart, subjectLength, senderStart, senderLength;
};
const CapturedFields &BenchFields();

/* Strips --mailbox-mib=N, then runs the registered benchmarks. */
int RunBenchmarks(int argc, char **argv);

/* Sets bytes and messages per second on state for one pass over a mailbox. */
void ReportMailboxRates(benchmark::State &state, uint64_t bytes, uint64_t messages);

}  // namespace mboxbench

#endif
