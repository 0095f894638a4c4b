/* Ordered output of file jobs over a bounded queue. */
#include "tool/ordered_output.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <system_error>

namespace tool {

// Runs a list of jobs on worker threads and writes their output in list order, whichever finishes
// first. Workers claim jobs from a shared counter and push chunks into per-job queues, waiting
// when there is no room; the thread that called Run empties one job's queue at a time, then
// reports that job's errors. One mutex guards the queues, byte counts and error lists. If no
// worker starts, the calling thread does the jobs itself and chunks go straight out. A failed
// write sets a stop flag that wakes waiting workers and discards later chunks.
bool StartThreadWithoutSignals(std::thread *thread, std::function<void()> f) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // A new thread inherits its creator's signal mask, so the signals are blocked before the thread
  // is created and the old mask is restored afterwards.
  pthread_sigmask(SIG_BLOCK, &set, &old);
  bool started = true;
  try {
    *thread = std::thread(std::move(f));
  } catch (const std::system_error &) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

void Job::Push(std::string &&chunk) {
  if (!chunk.empty()) run_->Push(*this, std::move(chunk));
}

void Job::Fail(const std::string &error) {
  std::lock_guard<std::mutex> lock(run_->m_);
  errors_.push_back(error);
  failed_ = true;
}

// Reported in the same list as failures, but failed_ stays as it was.
void Job::Warn(const std::string &warning) {
  std::lock_guard<std::mutex> lock(run_->m_);
  errors_.push_back(warning);
}

bool Job::ShouldStop() const {
  return run_->stop_ || (run_->options_.interrupted && *run_->options_.interrupted);
}

OrderedRun::OrderedRun(OrderedOptions options) : options_(std::move(options)) {}

void OrderedRun::Push(Job &job, std::string &&chunk) {
  if (direct_) {
    // The calling thread does the work: the chunk goes out now.
    if (!stop_) WriteOut(chunk);
    return;
  }
  std::unique_lock<std::mutex> lock(m_);
  workers_.wait(lock, [&] {
    if (stop_) return true;
    // The job that is written next may always fill its own share, so it never waits on the
    // others; the others wait for room in the whole queue.
    if (job.index == head_) return job.bytes_ < options_.jobLimit;
    // Room is tested before the chunk is added, so a limit can be passed by one chunk: with
    // queueLimit 100 and 90 queued, a chunk of 50 still goes in and makes 140.
    return queued_ < options_.queueLimit;
  });
  if (stop_) return;
  job.bytes_ += chunk.size();
  queued_ += chunk.size();
  if (queued_ > peak_) peak_ = queued_;
  job.chunks_.push_back(std::move(chunk));
  writer_.notify_one();
}

void OrderedRun::Finish(Job &job) {
  std::lock_guard<std::mutex> lock(m_);
  job.done_ = true;
  writer_.notify_one();
}

bool OrderedRun::WriteOut(const std::string &chunk) {
  if (!result_.outputOk) return false;
  if (chunk.empty() || options_.write(chunk.data(), chunk.size())) return true;
  result_.outputOk = false;
  // Saved at once, since the interrupt callback or a later call could overwrite errno.
  result_.outputErrno = errno;
  CheckInterrupt();
  // m_ is taken here, so callers must not hold it.
  std::lock_guard<std::mutex> lock(m_);
  stop_ = true;
  workers_.notify_all();
  return false;
}

void OrderedRun::CheckInterrupt() {
  if (options_.interrupted && *options_.interrupted && options_.onInterrupt) options_.onInterrupt();
}

OrderedResult OrderedRun::Run(std::vector<std::unique_ptr<Job>> &jobs, unsigned threads,
                              const std::function<void(Job &)> &work, const std::string &prologue) {
  for (auto &job : jobs) job->run_ = this;
  if (threads > jobs.size()) threads = static_cast<unsigned>(jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool = StartWorkers(jobs, threads, work, next);
  result_.threads = static_cast<unsigned>(pool.size());
  direct_ = pool.empty();

  WriteOut(prologue);
  if (direct_) {
    WorkOnCallingThread(jobs, work);
  } else {
    WriteInOrder(jobs);
  }
  // The workers use jobs, work and the local counter by reference, so they must end before Run
  // returns.
  for (auto &t : pool) t.join();
  result_.peakQueued = peak_;
  CheckInterrupt();
  if (!result_.outputOk) {
    options_.report(options_.outputName + ": " + strerror(result_.outputErrno));
  }
  return result_;
}

std::vector<std::thread> OrderedRun::StartWorkers(std::vector<std::unique_ptr<Job>> &jobs,
                                                  unsigned threads,
                                                  const std::function<void(Job &)> &work,
                                                  std::atomic<size_t> &next) {
  auto worker = [this, &jobs, &work, &next] {
    // Indexes are claimed in ascending order, so the job being written next is already claimed
    // whenever a later one waits for room.
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      work(*jobs[i]);
      Finish(*jobs[i]);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    std::thread thread;
    // Fewer threads than asked for are enough; the remaining workers share all the jobs.
    if (!StartThreadWithoutSignals(&thread, worker)) break;
    pool.push_back(std::move(thread));
  }
  return pool;
}

void OrderedRun::WorkOnCallingThread(std::vector<std::unique_ptr<Job>> &jobs,
                                     const std::function<void(Job &)> &work) {
  for (auto &job : jobs) {
    CheckInterrupt();
    work(*job);
    ReportErrors(*job);
  }
}

void OrderedRun::WriteInOrder(std::vector<std::unique_ptr<Job>> &jobs) {
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job &job = *jobs[i];
    {
      std::lock_guard<std::mutex> lock(m_);
      head_ = i;
    }
    // The new head job's worker may be waiting on the full queue; it must wake to test its own
    // share instead.
    workers_.notify_all();
    for (std::string chunk; TakeChunk(job, &chunk);) {
      workers_.notify_all();
      WriteOut(chunk);
    }
    ReportErrors(job);
  }
}

bool OrderedRun::TakeChunk(Job &job, std::string *chunk) {
  std::unique_lock<std::mutex> lock(m_);
  while (job.chunks_.empty() && !job.done_) {
    // The interrupted flag changes without a notify, so the wait ends at least every 100 ms to
    // look at it. The lock is released around the callback.
    writer_.wait_for(lock, std::chrono::milliseconds(100));
    if (options_.interrupted && *options_.interrupted) {
      lock.unlock();
      CheckInterrupt();
      lock.lock();
    }
  }
  // The loop above ends with no chunks only when the job is done, so false means its output is
  // complete.
  if (job.chunks_.empty()) return false;
  *chunk = std::move(job.chunks_.front());
  job.chunks_.pop_front();
  job.bytes_ -= chunk->size();
  queued_ -= chunk->size();
  return true;
}

void OrderedRun::ReportErrors(Job &job) {
  std::vector<std::string> errors;
  {
    std::lock_guard<std::mutex> lock(m_);
    // The list is taken under the lock and reported outside it, so a slow report does not hold up
    // the workers.
    errors.swap(job.errors_);
  }
  CheckInterrupt();
  for (const std::string &e : errors) options_.report(e);
}

}  // namespace tool
