/* The line readers alone, over the whole benchmark mailbox: skipping, the classify-then-skip
 * pattern of the scan's body loop, raw lines as extraction reads them, and unfolded header
 * lines over the header blocks only. */
#include <cstring>

#include "bench/bench_support.h"
#include "input/lines.h"
#include "input/plain_lines.h"

namespace mboxbench {
namespace {

struct ReaderFixture {
  harness::MemoryIo io;
  MboxReader *reader;
  ReaderFixture(const std::string &bytes, uint32_t size) : io(bytes.data(), bytes.size()) {
    reader = NewReader(io.Io(), size);
  }
  ~ReaderFixture() { FreeReader(reader); }
};

void BM_SkipLine(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(state.range(1) != 0, &messages);
  ReaderFixture f(box, uint32_t(state.range(0)) * 1024);
  uint64_t lines = 0;
  for (auto _ : state) {
    ReaderSeek(f.reader, 0, READER_FROM_START);
    lines = 0;
    while (!IsLineEof(SkipLine(f.reader))) lines++;
  }
  ReportMailboxRates(state, box.size(), messages);
  state.counters["lines"] = double(lines);
}
BENCHMARK(BM_SkipLine)->Args({2, 0})->Args({64, 0})->Args({64, 1});

/* Every line classified; the ones classification leaves unread are skipped, as the body loop
 * does with header-like body lines. */
void BM_ClassifyLine(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(state.range(1) != 0, &messages);
  ReaderFixture f(box, uint32_t(state.range(0)) * 1024);
  uint64_t lines = 0, kept = 0;
  for (auto _ : state) {
    ReaderSeek(f.reader, 0, READER_FROM_START);
    lines = kept = 0;
    for (;;) {
      i32 code = ClassifyLine(f.reader);
      if (IsLineEof(code)) break;
      lines++;
      if ((u16)code >= LINE_SUBJECT) {
        kept++;
        if (IsLineEof(SkipLine(f.reader))) break;
      }
    }
  }
  ReportMailboxRates(state, box.size(), messages);
  state.counters["lines"] = double(lines);
  state.counters["header-like"] = double(kept);
}
BENCHMARK(BM_ClassifyLine)->Args({2, 0})->Args({64, 0})->Args({64, 1});

/* The scan's body pattern with plain lines in bulk: runs of plain and empty lines at once,
 * every other line classified (and skipped when classification leaves it unread). */
void BM_SkipPlainLines(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(state.range(1) != 0, &messages);
  ReaderFixture f(box, uint32_t(state.range(0)) * 1024);
  uint64_t runs = 0;
  for (auto _ : state) {
    ReaderSeek(f.reader, 0, READER_FROM_START);
    runs = 0;
    for (;;) {
      PlainLineRun run;
      SkipPlainLines(f.reader, true, &run);
      runs += run.Consumed;
      i32 code = ClassifyLine(f.reader);
      if (IsLineEof(code)) break;
      if ((u16)code >= LINE_SUBJECT && IsLineEof(SkipLine(f.reader))) break;
    }
  }
  ReportMailboxRates(state, box.size(), messages);
  state.counters["runs"] = double(runs);
}
BENCHMARK(BM_SkipPlainLines)->Args({64, 0})->Args({256, 0})->Args({64, 1});

void BM_ReadRawLine(benchmark::State &state) {
  uint64_t messages = 0;
  const std::string &box = BenchMailbox(false, &messages);
  ReaderFixture f(box, uint32_t(state.range(0)) * 1024);
  static u8 line[64 * 1024];
  for (auto _ : state) {
    ReaderSeek(f.reader, 0, READER_FROM_START);
    u32 count = 0;
    while (ReadRawLine(f.reader, line, sizeof(line), &count) != READ_LINE_DATA_ENDED) {
    }
    benchmark::DoNotOptimize(line[0]);
  }
  ReportMailboxRates(state, box.size(), messages);
}
BENCHMARK(BM_ReadRawLine)->Arg(2)->Arg(64);

/* The header blocks of the mailbox laid end to end, each closed by its blank line. */
const std::string &HeaderBlocks(uint64_t *blocks) {
  static std::string headers;
  static uint64_t count = 0;
  if (headers.empty()) {
    // Every separator of the generated mailbox follows a blank line; none of its body lines
    // that begin "From " does.
    const std::string &box = BenchMailbox();
    for (size_t separator = 0; separator != std::string::npos;) {
      size_t start = box.find('\n', separator);
      if (start == std::string::npos) break;
      size_t end = box.find("\n\n", start);
      if (end == std::string::npos) break;
      headers.append(box, start + 1, end + 1 - start);
      count++;
      separator = box.find("\n\nFrom ", end);
      if (separator != std::string::npos) separator += 2;
    }
  }
  *blocks = count;
  return headers;
}

void BM_ReadHeaderLine(benchmark::State &state) {
  uint64_t blocks = 0;
  const std::string &headers = HeaderBlocks(&blocks);
  ReaderFixture f(headers, 64 * 1024);
  static u8 line[64 * 1024];
  uint64_t lines = 0;
  for (auto _ : state) {
    ReaderSeek(f.reader, 0, READER_FROM_START);
    lines = 0;
    u32 count = 0;
    while (ReadHeaderLine(f.reader, line, sizeof(line), &count) == READ_LINE_WHOLE) lines++;
    benchmark::DoNotOptimize(line[0]);
  }
  ReportMailboxRates(state, headers.size(), blocks);
  state.counters["lines"] = double(lines);
}
BENCHMARK(BM_ReadHeaderLine);

}  // namespace
}  // namespace mboxbench

int main(int argc, char **argv) { return mboxbench::RunBenchmarks(argc, argv); }
