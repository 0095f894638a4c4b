/* Test fixture and checks shared by every test that uses our host: a clean host before the test
 * (no handles, no faults, option 112 absent) and, after it, no handle left and no contract
 * breach seen. */
#ifndef MBOX_TESTS_SUPPORT_HOST_TEST_H
#define MBOX_TESTS_SUPPORT_HOST_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "filter/mbox_filter.h"
#include "harness/loader.h"

/* Resets the host's memory mode (accounting, not plain), its handles, faults and limit, and the
 * option. */
void ResetHost();

/* Fails the current test (non-fatally) when a handle is still live or a problem was recorded. */
void ExpectHostClean();

/* ResetHost before each test, ExpectHostClean after it. */
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetHost(); }
  void TearDown() override { ExpectHostClean(); }
};

/* The shared object loaded once for the test program; null (and a test failure saying why)
 * when it cannot be loaded. Use as: const harness::Filter *f = TestFilter(); ASSERT_TRUE(f); */
const harness::Filter *TestFilter();

/* A multi-line expected trace from lines written one per array element. */
std::string Lines(std::initializer_list<const char *> lines);

#endif
