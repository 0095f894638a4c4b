/* The progress bar. */
#include "tool/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tool/ordered_output.h"

namespace tool {

bool ProgressWanted(ProgressMode mode, bool stdoutUsed) {
  if (mode != PROGRESS_AUTO) return mode == PROGRESS_ALWAYS;
  if (!isatty(STDERR_FILENO)) return false;
  if (!stdoutUsed || !isatty(STDOUT_FILENO)) return true;
  // Rows on the terminal already show the progress, and a bar would tear them.
  struct stat out, err;
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  // Both are terminals here, so st_rdev tells which one each is: equal numbers mean the rows and
  // the bar would share a screen.
  return out.st_rdev != err.st_rdev;
}

std::chrono::milliseconds ProgressDelay(ProgressMode mode) {
  // Finish also reads a zero delay as the mark of a forced bar, whose last state it keeps.
  return std::chrono::milliseconds(mode == PROGRESS_ALWAYS ? 0 : 500);
}

ProgressBar::ProgressBar(bool enabled, std::string label, uint64_t total, bool bytes,
                         std::chrono::milliseconds delay)
    : enabled_(enabled), label_(std::move(label)), bytes_(bytes), delay_(delay), total_(total) {
  start_ = std::chrono::steady_clock::now();
  // The bar's thread takes none of the run's signals: they belong to the thread that acts.
  if (enabled_ && !StartThreadWithoutSignals(&thread_, [this] { Run(); })) enabled_ = false;
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Finish() {
  // Nothing to join when the bar is disabled, its thread could not be made, or an earlier Finish
  // already ran, so the destructor may call this again.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_);
    // Set under m_ so that Run cannot miss the wakeup between testing stop_ and going to sleep.
    // The lock is dropped before join, since Run needs it to wake.
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  if (delay_.count() == 0) {
    // A forced bar ends with its last state on a line of its own, so that even a run too short
    // to see is shown.
    Draw();
    WriteAll(STDERR_FILENO, "\n", 1);
    gBarVisible = false;
  } else if (drawn_) {
    const char clear[] = "\r\033[K";
    WriteAll(STDERR_FILENO, clear, sizeof clear - 1);
    gBarVisible = false;
  }
}

void ProgressBar::Run() {
  std::unique_lock<std::mutex> lock(m_);
  // True when stop_ was set before the delay ran out: a short run ends with nothing drawn.
  if (cv_.wait_for(lock, delay_, [this] { return stop_; })) return;
  while (!stop_) {
    Draw();
    cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; });
  }
}

namespace {

std::string Size(double bytes) {
  const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) bytes /= 1024, ++u;
  char buf[32];
  snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return buf;
}

// Rounds to the nearest second: 59.6 gives "1:00", 3725 gives "1:02:05".
std::string Clock(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

}  // namespace

void ProgressBar::Draw() {
  uint64_t total = total_, done = done_;
  // Keeps the unsigned total - done below from wrapping and the filled part within the bar.
  if (done > total) done = total;
  double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 0;
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string tail;
  if (bytes_) {
    // The average since start_, not the current speed: 300 of 1200 MiB after 10 s is 30 MiB/s, so
    // "0:30 left".
    double rate = elapsed > 0 ? done / elapsed : 0;
    tail = Size(done) + " / " + Size(total) + "  " + Size(rate) + "/s";
    if (rate > 0 && total > done) tail += "  " + Clock((total - done) / rate) + " left";
  } else {
    tail = Clock(elapsed);
  }
  int columns = 80;
  struct winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
  char head[64];
  snprintf(head, sizeof head, "%s %3d%% ", label_.c_str(), static_cast<int>(fraction * 100));
  if (static_cast<int>(std::string(head).size() + tail.size()) + 1 > columns) tail.clear();
  // The 4 is the brackets, the space after them and one spare column. With 80 columns, a head of
  // 13 and a tail of 40, the bar gets 23; at 25% that is 5 '#' and 18 '.'.
  int barWidth = columns - static_cast<int>(std::string(head).size() + tail.size()) - 4;
  if (barWidth > 40) barWidth = 40;
  std::string line = "\r\033[K";
  line += head;
  // On a narrow terminal barWidth can be negative, which must not reach the string lengths below.
  if (barWidth >= 10) {
    int filled = static_cast<int>(fraction * barWidth);
    line += "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] ";
  }
  line += tail;
  WriteAll(STDERR_FILENO, line.data(), line.size());
  drawn_ = true;
  gBarVisible = true;
}

}  // namespace tool
