/* File jobs on worker threads with their output in command-line order: the order, the bound on
 * what waits to be written while the output is slow, each job's errors after its output, a
 * failed output that stops the workers, and the calling thread doing the work alone. */
#include "tool/ordered_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <errno.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

std::vector<std::unique_ptr<tool::Job>> MakeJobs(size_t n) {
  std::vector<std::unique_ptr<tool::Job>> jobs;
  for (size_t i = 0; i < n; ++i) jobs.emplace_back(new tool::Job("file" + std::to_string(i), i));
  return jobs;
}

/* The chunk k of job j: its size and bytes say where it belongs. */
std::string Chunk(size_t j, size_t k, size_t size) {
  std::string head = std::to_string(j) + "." + std::to_string(k) + ":";
  return head + std::string(size - head.size() - 1, 'a' + static_cast<char>(j % 26)) + "\n";
}

struct Sink {
  std::string out;
  std::vector<std::string> reports;
  tool::OrderedOptions Options() {
    tool::OrderedOptions o;
    o.write = [this](const char *data, size_t n) {
      out.append(data, n);
      usleep(20);  // a slow reader
      return true;
    };
    o.report = [this](const std::string &line) { reports.push_back(line); };
    return o;
  }
};

/* Catches output out of order and a queue that grows with the output instead of staying within
 * its limits while the reader is slow. */
TEST(OrderedOutput, KeepsOrderWithinTheQueueBound) {
  const size_t kJobs = 6, kChunks = 200, kChunk = 16 * 1024;
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    Sink sink;
    tool::OrderedOptions options = sink.Options();
    options.queueLimit = 64 * 1024;
    options.jobLimit = 32 * 1024;
    tool::OrderedRun run(options);
    auto jobs = MakeJobs(kJobs);
    std::string expected;
    for (size_t j = 0; j < kJobs; ++j) {
      for (size_t k = 0; k < kChunks; ++k) expected += Chunk(j, k, kChunk);
    }
    tool::OrderedResult r = run.Run(
        jobs, threads,
        [&](tool::Job &job) {
          for (size_t k = 0; k < kChunks; ++k) job.Push(Chunk(job.index, k, kChunk));
          job.count = job.index * 10;
        },
        "");
    EXPECT_TRUE(r.outputOk);
    EXPECT_EQ(r.threads, std::min<unsigned>(threads, kJobs));
    EXPECT_TRUE(sink.out == expected) << "output out of order";
    EXPECT_LE(r.peakQueued, options.queueLimit + options.jobLimit + 2 * kChunk);
    EXPECT_TRUE(sink.reports.empty());
    for (size_t j = 0; j < kJobs; ++j) EXPECT_EQ(jobs[j]->count, j * 10);
  }
}

/* Each job's error lines come after its own output and before the next job's; the prologue
 * comes first. With no thread to spare the calling thread does the same work. */
TEST(OrderedOutput, ErrorsFollowTheirJobsOutput) {
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    Sink sink;
    std::vector<std::string> events;
    tool::OrderedOptions options = sink.Options();
    options.write = [&](const char *data, size_t n) {
      events.push_back("out " + std::string(data, n));
      return true;
    };
    options.report = [&](const std::string &line) { events.push_back("error " + line); };
    tool::OrderedRun run(options);
    auto jobs = MakeJobs(3);
    tool::OrderedResult r = run.Run(
        jobs, threads,
        [&](tool::Job &job) {
          job.Push(job.name + " rows");
          if (job.index == 1) job.Fail(job.name + ": broken");
        },
        "heading");
    EXPECT_EQ(r.threads, threads);
    const std::vector<std::string> expected = {"out heading", "out file0 rows", "out file1 rows",
                                               "error file1: broken", "out file2 rows"};
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(jobs[0]->Failed());
    EXPECT_TRUE(jobs[1]->Failed());
  }
}

/* A failed output is reported once, by name, and tells the workers to stop. */
TEST(OrderedOutput, FailedOutputStopsTheWorkers) {
  std::vector<std::string> reports;
  tool::OrderedOptions options;
  options.write = [](const char *, size_t) {
    errno = ENOSPC;
    return false;
  };
  options.report = [&](const std::string &line) { reports.push_back(line); };
  tool::OrderedRun run(options);
  auto jobs = MakeJobs(4);
  std::atomic<int> stopped{0};
  tool::OrderedResult r = run.Run(
      jobs, 2,
      [&](tool::Job &job) {
        for (int k = 0; k < 100000 && !job.ShouldStop(); ++k) job.Push(std::string(100, 'x'));
        if (job.ShouldStop()) ++stopped;
      },
      "");
  EXPECT_FALSE(r.outputOk);
  EXPECT_EQ(r.outputErrno, ENOSPC);
  EXPECT_EQ(stopped, 4);
  EXPECT_EQ(reports, std::vector<std::string>{"standard output: No space left on device"});
}

}  // namespace
