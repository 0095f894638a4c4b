/* The whole filter in process, through its entry points as the host drives them (our host's
 * session): open, section, one scan of the benchmark mailbox with output routines that only
 * count, close; and the extraction of the last message by its reference. Host memory comes from
 * our host layer; the input is its memory HostIO over the mailbox. */
#include "bench/bench_support.h"
#include "harness/host_memory.h"

namespace mboxbench {
namespace {

void BM_Scan(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(state.range(1) != 0, &messages);
  CountingHost host;
  BenchDocument doc(box, host, uint32_t(state.range(0)));
  for (auto _ : state) {
    doc.Scan();
    doc.StreamClose();
  }
  benchmark::DoNotOptimize(host.checksum);
  ReportMailboxRates(state, box.size(), messages);
  state.counters["records"] = double(host.breaks) / double(state.iterations()) - 1;
}
BENCHMARK(BM_Scan)->Args({2, 0})->Args({16, 0})->Args({64, 0})->Args({256, 0})->Args({64, 1});

/* The last message, by the reference its record carried; the request record is made once. */
void BM_ExtractLast(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(false, &messages);
  CountingHost host;
  BenchDocument doc(box, host, uint32_t(state.range(0)));
  doc.Scan();
  const MboxProc *proc = doc.session.Proc();
  const MessageIndexEntry last = proc->Index[proc->MessageCount - 1];

  harness::CountingSinkIo sink;
  harness::ExtractCall call;
  call.output = sink.Io();
  call.byReference = true;
  call.offset = last.Start;
  call.request = harness::MemoryAllocQuiet(sizeof(ExtractRequest));
  for (auto _ : state) doc.session.Extract(call);
  harness::MemoryFreeQuiet(call.request);
  doc.StreamClose();
  const uint64_t bytes = sink.DataSize() / state.iterations();
  state.SetBytesProcessed(int64_t(sink.DataSize()));
  state.counters["message bytes"] = double(bytes);
}
BENCHMARK(BM_ExtractLast)->Arg(2)->Arg(64);

}  // namespace
}  // namespace mboxbench

int main(int argc, char **argv) { return mboxbench::RunBenchmarks(argc, argv); }
