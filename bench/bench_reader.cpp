/* The buffered reader alone: every byte of the mailbox through ReaderGetByte, for several buffer
 * sizes (the host's option 112), so the inline byte path and the refill cost show apart. */
#include "bench/bench_support.h"
#include "input/reader.h"

namespace mboxbench {
namespace {

void BM_ReaderGetByte(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(false, &messages);
  harness::MemoryIo io(box.data(), box.size());
  MboxReader *reader = NewReader(io.Io(), uint32_t(state.range(0)) * 1024);
  for (auto _ : state) {
    ReaderSeek(reader, 0, READER_FROM_START);
    uint64_t sum = 0;
    for (i32 c; (c = ReaderGetByte(reader)) >= 0;) sum += uint32_t(c);
    benchmark::DoNotOptimize(sum);
  }
  ReportMailboxRates(state, box.size(), messages);
  state.counters["reads"] = double(io.calls[harness::IO_READ]) / double(state.iterations());
  FreeReader(reader);
}
BENCHMARK(BM_ReaderGetByte)->Arg(2)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);

/* The put-back and the in-buffer seek are what the line readers use to look ahead. */
void BM_ReaderUngetEveryByte(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(false, &messages);
  harness::MemoryIo io(box.data(), box.size());
  MboxReader *reader = NewReader(io.Io(), 64 * 1024);
  for (auto _ : state) {
    ReaderSeek(reader, 0, READER_FROM_START);
    uint64_t sum = 0;
    for (i32 c; (c = ReaderGetByte(reader)) >= 0;) {
      ReaderUngetByte(reader);
      sum += uint32_t(ReaderGetByte(reader));
    }
    benchmark::DoNotOptimize(sum);
  }
  ReportMailboxRates(state, box.size(), messages);
  FreeReader(reader);
}
BENCHMARK(BM_ReaderUngetEveryByte);

}  // namespace
}  // namespace mboxbench

int main(int argc, char **argv) { return mboxbench::RunBenchmarks(argc, argv); }
