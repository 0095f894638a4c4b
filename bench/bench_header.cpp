/* The header decoder alone: EmitHeaderText over the Subject and From lines of the benchmark
 * mailbox (about a third of the subjects and a fifth of the names are encoded words), with
 * output routines that only count. Each encoded word costs the decoder one host allocation,
 * which is part of what is measured. */
#include "bench/bench_support.h"
#include "text/encoded_word.h"

namespace mboxbench {
namespace {

/* Bytes of header name the record output passes over: "Subject: " and "From: ". */
enum { SUBJECT_NAME = 9, SENDER_NAME = 6 };

void EmitFields(const CapturedFields &fields, const std::vector<uint32_t> &starts,
                const std::vector<uint32_t> &lengths, uint32_t skip, MboxProc *inst,
                uint64_t *bytes) {
  const u8 *base = reinterpret_cast<const u8 *>(fields.bytes.data());
  uint64_t total = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    if (lengths[i] <= skip) continue;
    EmitHeaderText(base + starts[i] + skip, lengths[i] - skip, inst);
    total += lengths[i] - skip;
  }
  *bytes = total;
}

void BM_EmitHeaderText(benchmark::State &state) {
  const CapturedFields &fields = BenchFields();
  const bool subjects = state.range(0) == 0;
  const auto &starts = subjects ? fields.subjectStart : fields.senderStart;
  const auto &lengths = subjects ? fields.subjectLength : fields.senderLength;
  const uint32_t skip = subjects ? SUBJECT_NAME : SENDER_NAME;
  static CountingInstance inst;
  CountingInstanceInit(&inst);
  uint64_t bytes = 0;
  for (auto _ : state) EmitFields(fields, starts, lengths, skip, &inst.proc, &bytes);
  benchmark::DoNotOptimize(inst.host.checksum);
  state.SetLabel(subjects ? "subjects" : "senders");
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  state.counters["fields/s"] =
      benchmark::Counter(double(state.iterations() * starts.size()), benchmark::Counter::kIsRate);
  state.counters["chars/field"] =
      double(inst.host.chars + inst.host.runUnits) / double(state.iterations() * starts.size());
}
BENCHMARK(BM_EmitHeaderText)->Arg(0)->Arg(1);

}  // namespace
}  // namespace mboxbench

int main(int argc, char **argv) { return mboxbench::RunBenchmarks(argc, argv); }
