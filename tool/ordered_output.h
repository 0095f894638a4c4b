/* Several files' work on worker threads, their output written in command-line order while later
 * files are already being read. The output waiting to be written is bounded: a worker whose
 * output is not next waits once the queue holds its limit, and the one whose output is next
 * waits once its own share is full, so a slow reader of standard output holds up the workers
 * instead of filling memory with the whole output.
 *
 * Signals meant for the whole run (SIGINT, SIGTERM, SIGHUP) reach the thread that writes, never
 * a worker: a worker may block for ever in open() or read() on a FIFO or terminal, and the
 * writing thread, which waits with a timeout, sees the interrupt at once and hands it to the
 * caller's onInterrupt. When no thread can be made (too little address space, too many
 * processes), the calling thread does the work itself, file after file. */
#ifndef MBOX_TOOL_ORDERED_OUTPUT_H
#define MBOX_TOOL_ORDERED_OUTPUT_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tool {

/* Starts f on a new thread in *thread with SIGINT, SIGTERM and SIGHUP blocked in it, so that
 * those signals go to the threads that act on them. false when no thread could be made. */
bool StartThreadWithoutSignals(std::thread *thread, std::function<void()> f);

class OrderedRun;

/* One file's work. */
class Job {
 public:
  Job(std::string name, size_t index) : name(std::move(name)), index(index) {}

  const std::string name;
  const size_t index; /* place on the command line */
  uint64_t count = 0; /* the worker's result, read after the run */

  /* Queues a chunk of output (an empty one is ignored); waits while the queue is full. Once the
   * output has failed, chunks are dropped at once. */
  void Push(std::string &&chunk);
  /* An error line for this file, reported after its output. */
  void Fail(const std::string &error);
  /* A warning line, reported like an error but leaving Failed() false. */
  void Warn(const std::string &warning);
  /* True once the output can take no more or the run was interrupted: the worker may stop at
   * its next record. */
  bool ShouldStop() const;
  /* Whether Fail was called. */
  bool Failed() const { return failed_; }

 private:
  friend class OrderedRun;
  OrderedRun *run_ = nullptr;
  std::deque<std::string> chunks_;
  std::vector<std::string> errors_;
  size_t bytes_ = 0; /* in chunks_ */
  bool done_ = false;
  std::atomic<bool> failed_{false};
};

struct OrderedOptions {
  /* Writes to the output; false with errno set when the output failed. */
  std::function<bool(const char *, size_t)> write;
  /* Reports one error line (a job's, or the output's). */
  std::function<void(const std::string &)> report;
  /* The run's interrupt flag, set by the signal handler. */
  const std::atomic<bool> *interrupted = nullptr;
  /* Called on the writing thread as soon as the flag is seen; must not return (it reports and
   * ends the process: a worker blocked in a system call cannot be joined). */
  std::function<void()> onInterrupt;
  /* The output's name in the error line of a failed write. */
  std::string outputName = "standard output";
  size_t queueLimit = 8u << 20; /* bytes waiting for jobs whose output is not next */
  size_t jobLimit = 1u << 20;   /* bytes waiting for the job whose output is next */
};

struct OrderedResult {
  bool outputOk = true;  /* false when writing failed (already reported) */
  int outputErrno = 0;   /* errno of that failure */
  unsigned threads = 0;  /* workers started (0: the calling thread did the work) */
  size_t peakQueued = 0; /* the most bytes that waited at once */
};

class OrderedRun {
 public:
  explicit OrderedRun(OrderedOptions options);

  /* Runs work over every job on up to threads threads (never more than there are jobs),
   * writing prologue and then each job's chunks and, after them, its error lines, in order. */
  OrderedResult Run(std::vector<std::unique_ptr<Job>> &jobs, unsigned threads,
                    const std::function<void(Job &)> &work, const std::string &prologue);

 private:
  friend class Job;
  void Push(Job &job, std::string &&chunk);
  void Finish(Job &job);
  bool WriteOut(const std::string &chunk);
  void CheckInterrupt();
  /* Starts up to threads workers, each taking the job numbered next until none is left; the
   * threads that could be made. */
  std::vector<std::thread> StartWorkers(std::vector<std::unique_ptr<Job>> &jobs, unsigned threads,
                                        const std::function<void(Job &)> &work,
                                        std::atomic<size_t> &next);
  /* With no workers: each job in turn, its chunks written as they come, then its errors. */
  void WorkOnCallingThread(std::vector<std::unique_ptr<Job>> &jobs,
                           const std::function<void(Job &)> &work);
  /* With workers: each job's chunks as the workers queue them, then its errors, job by job. */
  void WriteInOrder(std::vector<std::unique_ptr<Job>> &jobs);
  /* Waits for job's next chunk and takes it off the queue (seeing an interrupt while it
   * waits); false once the job is done and nothing of it is left. */
  bool TakeChunk(Job &job, std::string *chunk);
  /* Reports the error lines the job has so far. */
  void ReportErrors(Job &job);

  OrderedOptions options_;
  std::mutex m_;
  std::condition_variable workers_; /* a worker waits here for room */
  std::condition_variable writer_;  /* the writing thread waits here for output */
  size_t head_ = 0;                 /* index of the job whose output is next */
  size_t queued_ = 0;               /* bytes in every job's chunks */
  size_t peak_ = 0;
  bool direct_ = false; /* no workers: chunks are written as they come */
  std::atomic<bool> stop_{false};
  OrderedResult result_;
};

}  // namespace tool

#endif
