/* The progress bar on standard error: bytes done, rate and time left (or a percentage and the
 * time so far), redrawn a few times a second by its own thread. By default it is drawn only when
 * standard error is a terminal and standard output is not that same terminal, and only once the
 * work has run for half a second, so short runs and pipelines stay clean, and it is cleared
 * when the work ends; forced, it is drawn from the start and its last state stays on a line of
 * its own. */
#ifndef MBOX_TOOL_PROGRESS_H
#define MBOX_TOOL_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tool/tool.h"

namespace tool {

/* Whether a bar should be drawn under mode, given where standard output goes. */
bool ProgressWanted(ProgressMode mode, bool stdoutUsed);

/* How long a bar waits before its first drawing: half a second, or nothing when forced. */
std::chrono::milliseconds ProgressDelay(ProgressMode mode);

class ProgressBar {
 public:
  /* total is in bytes when bytes is set, else a percentage (total 100). The bar is first drawn
   * after delay. No bar is drawn when no thread can be made for it. */
  ProgressBar(bool enabled, std::string label, uint64_t total, bool bytes = true,
              std::chrono::milliseconds delay = std::chrono::milliseconds(500));
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  void AddTotal(uint64_t n) { total_ += n; }
  void Add(uint64_t n) { done_ += n; }
  void Set(uint64_t done) { done_ = done; }
  /* Stops drawing and clears the bar's line. */
  void Finish();

 private:
  void Run();
  void Draw();

  bool enabled_;
  std::string label_;
  bool bytes_;
  std::chrono::milliseconds delay_;
  std::atomic<uint64_t> total_, done_{0};
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
  bool stop_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace tool

#endif
