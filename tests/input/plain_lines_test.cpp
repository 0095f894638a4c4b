/* The bulk pass over plain lines: SkipPlainLines followed by ClassifyLine must see the same
 * lines, leave the same state and make the same host calls as ClassifyLine alone, the way the
 * scan's header and body loops use them. Each input runs under every buffer size and I/O mode
 * and with hosts that hand out a few bytes per read, so runs end at every kind of buffer edge,
 * and through both mask paths: 16 bytes at a time, and 32 where the CPU offers AVX2. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/io.h"
#include "input/cpu.h"
#include "input/lines.h"
#include "input/plain_lines.h"
#include "tests/support/reader_fixture.h"

using testsupport::AllReaderModes;
using testsupport::ReaderMode;
using testsupport::TestReader;

namespace {

/* Walks the input as the scan's loops do and renders every line that is not plain (and, for
 * the header loop, not empty) with the state the body loop keeps: after-blank and the last
 * blank line's offset. Keyword lines are skipped after classification. */
std::string Walk(const std::string &bytes, uint32_t bufferSize, bool only32, uint32_t maxRead,
                 bool bulk, bool empties, bool avx2, std::vector<std::string> *io) {
  harness::IoKnobs knobs;
  knobs.maxRead = maxRead;
  knobs.logCalls = true;
  TestReader r(bytes, bufferSize, only32, knobs);
  MboxReader *reader = r.get();
  reader->Avx2 = avx2 ? 1 : 0;
  bool afterBlank = true;
  uint64_t lastBlank = 0;
  std::string out;
  for (int guard = 0; guard < 1000000; guard++) {
    if (bulk) {
      PlainLineRun run;
      SkipPlainLines(reader, empties, &run);
      if (run.Consumed) {
        if (run.HadEmpty) lastBlank = run.LastEmpty;
        afterBlank = run.EndedEmpty;
      }
    }
    uint64_t start = ReaderPos(reader);
    int32_t code = ClassifyLine(reader);
    if ((uint16_t)code == (uint16_t)LINE_OTHER) {
      afterBlank = false;
      continue;
    }
    if ((uint16_t)code == (uint16_t)LINE_EMPTY && empties) {
      lastBlank = start;
      afterBlank = true;
      continue;
    }
    out += std::to_string(code) + "@" + std::to_string(start) + (afterBlank ? " after" : "") +
           " blank=" + std::to_string(lastBlank) + "\n";
    if (IsLineEof(code)) break;
    if ((uint16_t)code != (uint16_t)LINE_EMPTY) SkipLine(reader);
    afterBlank = false;
  }
  out += "end@" + std::to_string(ReaderPos(reader)) + "\n";
  *io = r.io().log;
  return out;
}

/* A seeded soup of the lines a mailbox holds and the bytes that make line ends awkward. */
std::string Soup(uint32_t seed, size_t lines) {
  static const std::vector<std::string> kPieces = {
      "plain text of a body line",
      "Should we meet",
      "Subject: hello",
      "Sub",
      "S",
      "From a@b Mon Jan  1 00:00:00 2000",
      "From what I hear",
      "Fr",
      "Content-Type: text/plain",
      "Content-Length: 12",
      "Could be",
      "Date: today",
      "Da",
      "DKIM-Signature: v=1",
      "d",
      "every day",
      "\tcontinued",
      " folded",
      ">From quoted",
      "",
      "",
      std::string(200, 'x'),
      "x",
  };
  static const char *const kEnds[] = {"\n", "\n", "\n", "\r\n", "\r", "\n\r", "\r\r\n"};
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 7;
  auto next = [&s](uint32_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)((s >> 32) % n);
  };
  std::string out;
  for (size_t i = 0; i < lines; i++) {
    out += kPieces[next((uint32_t)kPieces.size())];
    if (next(40) == 0) out += std::string(1, '\0');
    out += kEnds[next(sizeof(kEnds) / sizeof(kEnds[0]))];
  }
  if (next(2) == 0) out.resize(out.size() - next(4));  // end inside a line, or after a CR
  return out;
}

struct Case {
  const char *name;
  std::string input;
};

// Faults these catch: a run that ends past a line ClassifyLine would have stopped at (a keyword,
// a line needing a refill or a look past a CR), an empty line miscounted in CR LF, LF CR or
// CR CR LF, a last blank offset or after-blank flag that differs, a host read made early.
std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"empty", ""},
      {"only-blank-lines", "\n\n\r\n\r\r\n\n\r"},
      {"plain-then-keyword", "a\nb\nc\nSubject: x\nd\n"},
      {"blank-before-separator", "text\n\nFrom a@b Mon Jan  1 00:00:00 2000\n"},
      {"short-keyword-lines", "s\nS\nf\nF\nc\nd\nD\n\0\nx\n"},
      {"letter-at-end", "abc\nS"},
      {"cr-at-end", "abc\r"},
      {"crlf-blank-lines", "a\r\n\r\n\r\nb\r\n"},
      {"lone-cr-inside", "ab\rcd\rFrom x\r\r\n"},
      {"nul-first", std::string("a\n\0b\nc\n", 7)},
      {"long-line", std::string(5000, 'y') + "\nSubject: z\n" + std::string(300, 'q')},
  };
  for (uint32_t seed = 1; seed <= 12; seed++) {
    cases.push_back({"soup", Soup(seed, 40 + seed * 25)});
  }
  return cases;
}

// The AVX2 masks are checked only where the CPU runs them; the SSE2 ones everywhere.
std::vector<bool> MaskPaths() {
  std::vector<bool> paths = {false};
  if (CpuHasAvx2() != 0) paths.push_back(true);
  return paths;
}

TEST(PlainLines, SameLinesStateAndHostCallsAsClassifyAlone) {
  const std::vector<bool> paths = MaskPaths();
  if (paths.size() < 2) std::printf("note: no AVX2 on this CPU, only the SSE2 masks are checked\n");
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    for (const ReaderMode &mode : AllReaderModes()) {
      for (uint32_t maxRead : {0u, 1u, 3u, 70u}) {
        for (bool empties : {true, false}) {
          SCOPED_TRACE(mode.Name() + " maxRead=" + std::to_string(maxRead) +
                       (empties ? " body" : " header"));
          std::vector<std::string> ioAlone;
          std::string alone =
              Walk(c.input, mode.bufferSize, mode.only32, maxRead, false, empties, false, &ioAlone);
          for (bool avx2 : paths) {
            SCOPED_TRACE(avx2 ? "avx2" : "sse2");
            std::vector<std::string> ioBulk;
            std::string bulk =
                Walk(c.input, mode.bufferSize, mode.only32, maxRead, true, empties, avx2, &ioBulk);
            ASSERT_EQ(alone, bulk);
            ASSERT_EQ(ioAlone, ioBulk);
          }
        }
      }
    }
  }
}

}  // namespace
