/* A recording host around one instance block, for driving the header-text functions directly:
 * the instance comes from VwAllocProc, the recorder's routines are bound with VwSetSoRtn and its
 * user words set with VwSetUser, as the host does before a scan. */
#ifndef MBOX_TESTS_TEXT_TEXT_HOST_H
#define MBOX_TESTS_TEXT_TEXT_HOST_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "filter/mbox_filter.h"
#include "harness/host_memory.h"
#include "harness/recorder.h"
#include "tests/support/host_test.h"

namespace texttest {

/* Bytes in a heap block of exactly their size, so that reading one byte past the end is caught
 * by the address sanitizer. */
class ExactBytes {
 public:
  explicit ExactBytes(const std::string &bytes)
      : size_(bytes.size()), data_(new uint8_t[bytes.size()]) {
    if (size_ != 0) std::memcpy(data_.get(), bytes.data(), size_);
  }
  const uint8_t *data() const { return data_.get(); }
  uint32_t size() const { return static_cast<uint32_t>(size_); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

/* Base of the text suites: a clean host, one bound instance, and at the end the checks every
 * test shares: no live handle, no misuse of memory, every call with our user words. */
class TextHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    inst = VwAllocProc();
    ASSERT_NE(inst, nullptr);
    VwSetUser(rec.User1(), rec.User2(), inst);
    rec.BindWith(&VwSetSoRtn, inst);
  }

  void TearDown() override {
    harness::MemoryFailAt(0, 0, false);
    VwFreeProc(inst);
    inst = nullptr;
    EXPECT_EQ(rec.badUserWords, 0u);
    HostTest::TearDown();
  }

  /* The recorder's trace of what f emits. */
  template <typename F>
  std::string TraceOf(F &&f) {
    rec.Clear();
    f();
    return rec.Trace();
  }

  harness::Recorder rec;
  MboxProc *inst = nullptr;
};

}  // namespace texttest

#endif
