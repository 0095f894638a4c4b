/* The whole filter in process, through its entry points as the host drives them: open, section,
 * one scan of the benchmark mailbox with output routines that only count, close; and the
 * extraction of the last message by its reference. Host memory comes from our host layer; the
 * input is its memory HostIO over the mailbox. */
#include <cstring>

#include "bench/bench_support.h"
#include "harness/host_memory.h"

namespace mboxbench {
namespace {

struct Document {
  harness::MemoryIo io;
  MboxProc *inst = nullptr;
  MboxReader *reader = nullptr;
  CountingHost host;

  Document(const std::string &box, uint32_t bufferKiB) : io(box.data(), box.size()) {
    harness::OptionSetReadBufferKiB(bufferKiB);
    inst = VwAllocProc();
    VwLocalUp(io.Io(), &reader, inst);
    BindCounting(inst, &host);
  }
  ~Document() {
    HostIO *back = nullptr;
    VwLocalDown(reader, &back);
    VwFreeProc(inst);
    harness::OptionClearReadBuffer();
  }
  void Scan() {
    VwStreamOpen(reader, 0, 0, 0, inst);
    VwStreamSection(reader, inst);
    VwStreamRead(reader, inst);
  }
  void Close() { VwStreamClose(reader, inst); }
};

void BM_Scan(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(state.range(1) != 0, &messages);
  Document doc(box, uint32_t(state.range(0)));
  for (auto _ : state) {
    doc.Scan();
    doc.Close();
  }
  benchmark::DoNotOptimize(doc.host.checksum);
  ReportMailboxRates(state, box.size(), messages);
  state.counters["records"] = double(doc.host.breaks) / double(state.iterations()) - 1;
}
BENCHMARK(BM_Scan)->Args({2, 0})->Args({16, 0})->Args({64, 0})->Args({256, 0})->Args({64, 1});

/* The last message, by the reference its record carried. */
void BM_ExtractLast(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(false, &messages);
  Document doc(box, uint32_t(state.range(0)));
  doc.Scan();
  const MessageIndexEntry last = doc.inst->Index[doc.inst->MessageCount - 1];

  harness::CountingSinkIo sink;
  u64 handle = SYSNativeAlloc(sizeof(ExtractRequest));
  auto *request = static_cast<ExtractRequest *>(SYSNativeLock(handle));
  std::memset(request, 0, sizeof(*request));
  request->Output = sink.Io();
  request->Flags = EXTRACT_BY_REFERENCE;
  request->Ref.Size = 16;
  request->Ref.OffsetHigh = u32(last.Start >> 32);
  request->Ref.OffsetLow = u32(last.Start);
  SYSNativeUnlock(handle);
  u16 status = 0;
  for (auto _ : state) {
    VwDoSpecial(doc.reader, handle, nullptr, 0, &status, 0, doc.inst);
  }
  SYSNativeFree(handle);
  doc.Close();
  const uint64_t bytes = sink.DataSize() / state.iterations();
  state.SetBytesProcessed(int64_t(sink.DataSize()));
  state.counters["message bytes"] = double(bytes);
}
BENCHMARK(BM_ExtractLast)->Arg(2)->Arg(64);

}  // namespace
}  // namespace mboxbench

int main(int argc, char **argv) { return mboxbench::RunBenchmarks(argc, argv); }
