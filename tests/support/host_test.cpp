/* The shared host fixture: reset before a test, leak and breach check after it. */
#include "tests/support/host_test.h"

#include "harness/host_memory.h"

void ResetHost() {
  // Every mode and knob back to the start, so that a test that failed half-way (before it
  // turned plain mode off, say) leaves nothing to the tests after it.
  harness::MemorySetPlain(false);
  harness::MemoryReset();
  harness::OptionClearReadBuffer();
}

void ExpectHostClean() {
  EXPECT_EQ(harness::MemoryLiveHandles(), 0u) << "host memory handles left";
  for (const std::string &problem : harness::MemoryProblems()) ADD_FAILURE() << problem;
}

std::string Lines(std::initializer_list<const char *> lines) {
  std::string text;
  for (const char *line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

const harness::Filter *TestFilter() {
  std::string error;
  const harness::Filter *filter = harness::SharedFilter(&error);
  if (filter == nullptr) ADD_FAILURE() << "cannot load the filter: " << error;
  return filter;
}
