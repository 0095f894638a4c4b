/* The tool's side of a listing in isolation: the whole scan with the tool's record builder bound
 * (fields converted to UTF-8 as they close), the same with the builder counting only, then the
 * charset conversion and the JSON Lines formatting of ready records. The filter runs in process
 * over our host's memory HostIO, so the difference to bench_scan is the builder's cost. */
#include <cstring>

#include "bench/bench_support.h"
#include "harness/charset.h"
#include "harness/host_memory.h"
#include "harness/records.h"
#include "text/charset_emit.h"
#include "tool/format.h"

namespace mboxbench {
namespace {

/* range(0): 0 count only (no text routines), 1 records with UTF-8 fields, 2 the same formatted
 * as JSON Lines. */
void BM_ToolScan(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(false, &messages);
  harness::RecordOptions options;
  options.text = state.range(0) != 0;
  const bool format = state.range(0) == 2;
  harness::RecordBuilder builder(options);
  std::string out;
  out.reserve(1 << 20);
  builder.onRecord = [&](harness::MessageRecord &rec) {
    if (format) {
      if (out.size() > (1 << 20) - 4096) out.clear();
      tool::AppendRecord(tool::FORMAT_JSON, tool::TableLayout(), "bench.mbox", rec, out);
    }
    return 0;
  };
  BenchDocument doc(box, builder, 256);
  for (auto _ : state) {
    doc.Scan();
    doc.StreamClose();
  }
  ReportMailboxRates(state, box.size(), messages);
  state.SetLabel(state.range(0) == 0 ? "count" : state.range(0) == 1 ? "records" : "json lines");
}
BENCHMARK(BM_ToolScan)->Arg(0)->Arg(1)->Arg(2);

/* Units as the filter hands them over: code points under the default set, bytes of a table
 * set, undecoded header bytes. */
void BM_CharsetConvert(benchmark::State &state) {
  static const char kLatin[] =
      "Caf\xE9 r\xE9union \xE0 Gen\xE8ve, \xDC"
      "berpr\xFC"
      "fung f\xFCr J\xFCrgen";
  static const char kUtf8[] = "Caf\xC3\xA9 r\xC3\xA9union \xC3\xA0 Z\xC3\xBCrich \xE2\x80\x94 ok";
  std::vector<uint16_t> units;
  uint32_t code = CHARSET_DEFAULT;
  const int kind = int(state.range(0));
  const char *text = kind == 2 ? kUtf8 : kLatin;
  for (const char *p = text; *p; ++p) units.push_back(uint8_t(*p));
  if (kind == 1) code = 0x00080101;  // ISO 8859-1, read through iconv
  harness::CharsetConverter converter;
  std::string out;
  out.reserve(4096);
  for (auto _ : state) {
    out.clear();
    if (kind == 2) {
      converter.AppendGuessed(units.data(), units.size(), out);
    } else {
      converter.AppendUnits(code, units.data(), units.size(), out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * units.size()));
  state.SetLabel(kind == 0 ? "code points" : kind == 1 ? "iso-8859-1 (iconv)" : "8-bit guess");
}
BENCHMARK(BM_CharsetConvert)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace mboxbench

int main(int argc, char **argv) { return mboxbench::RunBenchmarks(argc, argv); }
