/* The tool's commands: list and count (one filter instance per file, several files at once, the
 * output in command-line order), extract, split and info.
 *
 * Sections: ordered output of file jobs; list and count; extract; split; info. */
#include "tool/commands.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "harness/charset.h"
#include "harness/io.h"
#include "harness/session.h"
#include "tool/input.h"
#include "tool/progress.h"

namespace tool {

namespace {

// ---------------------------------------------------------------- ordered output of file jobs

/* One file's work. The worker appends output in chunks as it goes; the main thread writes the
 * chunks of job 0, then those of job 1, and so on, so the output is in command-line order while
 * later files are already being read. */
struct Job {
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> chunks;
  std::vector<std::string> errors;
  size_t index = 0; /* place on the command line */
  bool done = false;
  uint64_t count = 0;

  void Push(std::string &&chunk) {
    if (chunk.empty()) return;
    std::lock_guard<std::mutex> lock(m);
    chunks.push_back(std::move(chunk));
    cv.notify_one();
  }
  void Fail(const std::string &error) {
    std::lock_guard<std::mutex> lock(m);
    errors.push_back(error);
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_one();
  }
};

/* Set when the output can take no more: the workers stop at their next record. */
std::atomic<bool> gStopWork{false};

const size_t kChunkBytes = 64 * 1024;

/* Runs work over every job on up to threads threads, writing each job's output to standard
 * output in order. Returns false when standard output failed (already reported). */
template <typename Work>
bool RunOrdered(std::vector<std::unique_ptr<Job>> &jobs, unsigned threads, Work work,
                const std::string &prologue) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      work(*jobs[i]);
      jobs[i]->Finish();
    }
  };
  if (threads > jobs.size()) threads = static_cast<unsigned>(jobs.size());
  if (threads == 0) threads = 1;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

  bool outputOk = WriteAll(STDOUT_FILENO, prologue.data(), prologue.size());
  int outputErrno = outputOk ? 0 : errno;
  for (auto &job : jobs) {
    for (;;) {
      std::unique_lock<std::mutex> lock(job->m);
      job->cv.wait(lock, [&] { return !job->chunks.empty() || job->done; });
      if (job->chunks.empty() && job->done) break;
      std::string chunk = std::move(job->chunks.front());
      job->chunks.pop_front();
      lock.unlock();
      if (outputOk && !gInterrupted && !WriteAll(STDOUT_FILENO, chunk.data(), chunk.size())) {
        outputOk = false;
        outputErrno = errno;
        gStopWork = true;
      }
    }
    if (!gInterrupted) {
      for (const std::string &e : job->errors) Report(e);
    }
  }
  for (auto &t : pool) t.join();
  if (!outputOk && !gInterrupted) Report(ErrnoText("standard output", outputErrno));
  return outputOk;
}

int Digits(uint64_t v) {
  int d = 1;
  while (v >= 10) v /= 10, ++d;
  return d;
}

int TerminalColumns() {
  struct winsize ws;
  if (!isatty(STDOUT_FILENO)) return 0;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

/* The filter broke its own calling conventions: say so rather than show doubtful records. */
bool CheckBuilder(const harness::RecordBuilder &b, Job &job, const std::string &shown) {
  if (b.protocolErrors == 0) return true;
  job.Fail(shown + ": the filter's record calls came out of order (" +
           std::to_string(b.protocolErrors) + " times); the listing may be wrong");
  return false;
}

struct ScanContext {
  const Library &lib;
  const Options &opt;
  ProgressBar &bar;
};

// ---------------------------------------------------------------- list and count

void ListOne(Job &job, const ScanContext &ctx, bool several) {
  InputFile in(job.name);
  std::string error;
  if (!in.Open(&error)) {
    job.Fail(error);
    return;
  }
  if (in.Spooled()) ctx.bar.AddTotal(in.Size());

  TableLayout layout;
  layout.offsetWidth = std::max(6, Digits(in.Size()));
  layout.numberWidth = std::max(3, Digits(in.Size() / 100));
  layout.terminalColumns = TerminalColumns();

  std::string out;
  if (ctx.opt.format == FORMAT_TABLE) {
    if (several) {
      if (job.index > 0) out.push_back('\n');
      AppendTableFileHeading(job.name, out);
    }
    AppendHeader(FORMAT_TABLE, layout, out);
  }

  harness::FileIo input(in.Fd());
  harness::RecordOptions ro;
  ro.guess8Bit = ctx.opt.guess8Bit;
  harness::RecordBuilder builder(ro);
  harness::Session session(ctx.lib.filter, input.Io(), builder);

  harness::MessageRecord prev;
  bool havePrev = false;
  uint64_t counted = 0;
  builder.onRecord = [&](harness::MessageRecord &rec) -> int32_t {
    // A message's end is where the next one's separator line begins, known only now.
    if (havePrev) {
      prev.end = harness::MessageEnd(in.Fd(), rec.offset, prev.offset);
      AppendRecord(ctx.opt.format, layout, job.name, prev, out);
    }
    if (rec.offset > counted) {
      ctx.bar.Add(rec.offset - counted);
      counted = rec.offset;
    }
    prev = std::move(rec);
    havePrev = true;
    if (out.size() >= kChunkBytes) {
      job.Push(std::move(out));
      out.clear();
    }
    return gInterrupted || gStopWork ? ANSWER_END_MAILBOX : ANSWER_GO_ON;
  };
  if (!session.Open(&error) || !session.Scan(&error)) {
    job.Push(std::move(out));
    job.Fail(in.Shown() + ": " + error);
    return;
  }
  if (havePrev) {
    prev.end = in.Size();
    AppendRecord(ctx.opt.format, layout, job.name, prev, out);
  }
  if (in.Size() > counted) ctx.bar.Add(in.Size() - counted);
  job.count = builder.records;
  job.Push(std::move(out));
  if (input.ReadError() != 0) job.Fail(ErrnoText(in.Shown(), input.ReadError()));
  CheckBuilder(builder, job, in.Shown());
}

void CountOne(Job &job, const ScanContext &ctx, bool several) {
  InputFile in(job.name);
  std::string error;
  if (!in.Open(&error)) {
    job.Fail(error);
    return;
  }
  if (in.Spooled()) ctx.bar.AddTotal(in.Size());
  harness::FileIo input(in.Fd());
  harness::RecordOptions ro;
  ro.text = false;
  harness::RecordBuilder builder(ro);
  harness::Session session(ctx.lib.filter, input.Io(), builder);
  uint64_t counted = 0;
  builder.onRecord = [&](harness::MessageRecord &rec) -> int32_t {
    if (rec.offset > counted) {
      ctx.bar.Add(rec.offset - counted);
      counted = rec.offset;
    }
    return gInterrupted || gStopWork ? ANSWER_END_MAILBOX : ANSWER_GO_ON;
  };
  if (!session.Open(&error) || !session.Scan(&error)) {
    job.Fail(in.Shown() + ": " + error);
    return;
  }
  if (in.Size() > counted) ctx.bar.Add(in.Size() - counted);
  job.count = builder.records;
  if (input.ReadError() != 0) {
    job.Fail(ErrnoText(in.Shown(), input.ReadError()));
    return;
  }
  if (!CheckBuilder(builder, job, in.Shown())) return;
  // A lone count is just the number; with several files each line names its file, as wc does.
  std::string line = std::to_string(job.count) + (several ? " " + job.name : "") + "\n";
  job.Push(std::move(line));
}

int Finish(std::vector<std::unique_ptr<Job>> &jobs, bool outputOk) {
  if (gInterrupted) {
    Report("interrupted");
    return EXIT_INTERRUPTED;
  }
  if (!outputOk) return EXIT_RUNTIME;
  for (auto &job : jobs) {
    if (!job->errors.empty()) return EXIT_RUNTIME;
  }
  return EXIT_OK;
}

uint64_t TotalSize(const std::vector<std::string> &names) {
  uint64_t total = 0;
  for (const std::string &n : names) total += StatSize(n);
  return total;
}

std::vector<std::unique_ptr<Job>> MakeJobs(const std::vector<std::string> &names) {
  std::vector<std::unique_ptr<Job>> jobs;
  for (const std::string &n : names) {
    jobs.emplace_back(new Job);
    jobs.back()->name = n;
    jobs.back()->index = jobs.size() - 1;
  }
  return jobs;
}

}  // namespace

int RunList(const Library &lib, const Options &opt) {
  auto jobs = MakeJobs(opt.operands);
  ProgressBar bar(ProgressWanted(opt.progress, true), "list", TotalSize(opt.operands));
  ScanContext ctx{lib, opt, bar};
  bool several = jobs.size() > 1;
  std::string prologue;
  if (opt.format == FORMAT_CSV) AppendHeader(FORMAT_CSV, TableLayout(), prologue);
  bool ok = RunOrdered(
      jobs, opt.jobs, [&](Job &job) { ListOne(job, ctx, several); }, prologue);
  bar.Finish();
  return Finish(jobs, ok);
}

int RunCount(const Library &lib, const Options &opt) {
  auto jobs = MakeJobs(opt.operands);
  ProgressBar bar(ProgressWanted(opt.progress, true), "count", TotalSize(opt.operands));
  ScanContext ctx{lib, opt, bar};
  bool several = jobs.size() > 1;
  bool ok = RunOrdered(
      jobs, opt.jobs, [&](Job &job) { CountOne(job, ctx, several); }, "");
  uint64_t total = 0;
  for (auto &job : jobs) total += job->count;
  if (ok && several && !gInterrupted) {
    std::string line = std::to_string(total) + " total\n";
    if (!WriteAll(STDOUT_FILENO, line.data(), line.size())) {
      Report(ErrnoText("standard output", errno));
      ok = false;
    }
  }
  bar.Finish();
  return Finish(jobs, ok);
}

// ---------------------------------------------------------------- extract

namespace {

/* A file written under a temporary name in its directory and renamed into place only once it
 * is complete, so a reader never sees half of it and a failure or Ctrl-C leaves nothing. */
class AtomicFile {
 public:
  ~AtomicFile() { Discard(); }

  /* Creates the temporary file beside path. */
  bool Create(const std::string &path, std::string *error) {
    path_ = path;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    temp_ = (slash == std::string::npos ? "" : dir) + "." + base + ".part-XXXXXX";
    fd_ = mkstemp(&temp_[0]);
    if (fd_ < 0) {
      *error = ErrnoText(path, errno);
      temp_.clear();
      return false;
    }
    // mkstemp makes the file private; the result gets the permissions of any new file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return true;
  }
  int Fd() const { return fd_; }

  /* Closes and renames into place; replace false refuses to overwrite an existing file. */
  bool Commit(bool replace, std::string *error) {
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
      *error = ErrnoText(path_, errno);
      return false;
    }
    if (replace) {
      if (rename(temp_.c_str(), path_.c_str()) != 0) {
        *error = ErrnoText(path_, errno);
        return false;
      }
    } else if (link(temp_.c_str(), path_.c_str()) != 0) {
      // A hard link fails where the name exists, so no file is ever overwritten.
      *error = errno == EEXIST ? path_ + ": file exists (use --force to replace it)"
                               : ErrnoText(path_, errno);
      return false;
    }
    if (!replace) unlink(temp_.c_str());
    temp_.clear();
    return true;
  }

  void Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
  }

 private:
  std::string path_, temp_;
  int fd_ = -1;
};

struct ExtractProgress {
  ProgressBar *bar;
  uint64_t base, span; /* bytes: the message's place in the file, for split */
};

/* The filter's progress routine: a percentage after every line; any answer but 0 cancels. */
int32_t OnExtractProgress(uint64_t data, int64_t percent) {
  auto *p = reinterpret_cast<ExtractProgress *>(data);
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  p->bar->Set(p->base + p->span * static_cast<uint64_t>(percent) / 100);
  return gInterrupted ? 1 : 0;
}

/* Copies one message to output with the progress routine above: the filter's result (0, 15 for
 * no such message, or the progress routine's answer), or -1 with *error when it gave up. */
int32_t ExtractTo(harness::Session &session, bool byReference, uint32_t number, uint64_t offset,
                  HostIO *output, ExtractProgress *progress, std::string *error) {
  harness::ExtractCall call;
  call.output = output;
  call.byReference = byReference;
  call.number = number;
  call.offset = offset;
  call.rawProgress = OnExtractProgress;
  call.rawData = reinterpret_cast<uint64_t>(progress);
  harness::ExtractResult r = session.Extract(call, error);
  return r.returned ? r.result : -1;
}

std::string NoSuchMessage(const std::string &shown, uint32_t n, uint64_t count) {
  std::string text = shown + ": no message " + std::to_string(n);
  if (count == 0) return text + " (it holds no messages)";
  if (count == 1) return text + " (it holds 1 message, number 0)";
  return text + " (it holds " + std::to_string(count) + " messages, numbered 0 to " +
         std::to_string(count - 1) + ")";
}

}  // namespace

/* One mailbox driven for its references and breaks only, as extract and split need it: the
 * character routines stay unbound, so no text is built. */
struct ReferenceSession {
  static harness::RecordOptions NoText() {
    harness::RecordOptions ro;
    ro.text = false;
    return ro;
  }
  ReferenceSession(const Library &lib, int fd)
      : input(fd), builder(NoText()), session(lib.filter, input.Io(), builder) {}
  harness::FileIo input;
  harness::RecordBuilder builder;
  harness::Session session;
};

/* Whether offset is the first byte after a line that begins "From " (any case), as every
 * reference the filter hands out is. */
static bool FollowsSeparatorLine(int fd, uint64_t offset, uint64_t size) {
  if (offset == 0 || offset > size) return false;
  uint64_t lineStart = harness::MessageEnd(fd, offset, 0);
  char head[5];
  if (lineStart >= offset || pread(fd, head, sizeof head, static_cast<off_t>(lineStart)) != 5)
    return false;
  return strncasecmp(head, "From ", sizeof head) == 0;
}

int RunExtract(const Library &lib, const Options &opt) {
  InputFile in(opt.operands[0]);
  std::string error;
  if (!in.Open(&error)) {
    Report(error);
    return gInterrupted ? EXIT_INTERRUPTED : EXIT_RUNTIME;
  }
  ReferenceSession doc(lib, in.Fd());
  harness::FileIo &input = doc.input;
  harness::RecordBuilder &builder = doc.builder;
  harness::Session &session = doc.session;
  // By number, scan only as far as the message asked for: the filter indexes messages as it
  // meets them. By reference the filter needs no scan at all, so the time follows the message's
  // size, not its place in the file; the offset is only checked to follow a "From " line.
  bool found = false;
  builder.onRecord = [&](harness::MessageRecord &rec) -> int32_t {
    if (gInterrupted) return ANSWER_END_MAILBOX;
    if (rec.number == opt.number) {
      found = true;
      return 1; /* stop for now */
    }
    return ANSWER_GO_ON;
  };
  if (opt.byReference) found = FollowsSeparatorLine(in.Fd(), opt.reference, in.Size());
  if (!session.Open(&error) || (!opt.byReference && !session.Scan(&error))) {
    Report(in.Shown() + ": " + error);
    return EXIT_RUNTIME;
  }
  if (gInterrupted) {
    Report("interrupted");
    return EXIT_INTERRUPTED;
  }
  if (input.ReadError() != 0) {
    Report(ErrnoText(in.Shown(), input.ReadError()));
    return EXIT_RUNTIME;
  }
  if (!found) {
    if (opt.byReference) {
      Report(in.Shown() + ": no message at offset " + std::to_string(opt.reference) +
             " (use an OFFSET that mboxfilter list shows)");
    } else {
      Report(NoSuchMessage(in.Shown(), opt.number, builder.records));
    }
    return EXIT_RUNTIME;
  }

  AtomicFile file;
  bool toStdout = opt.output.empty() || opt.output == "-";
  if (!toStdout) {
    struct stat st;
    if (stat(opt.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      Report(ErrnoText(opt.output, EISDIR));
      return EXIT_RUNTIME;
    }
    if (!file.Create(opt.output, &error)) {
      Report(error);
      return EXIT_RUNTIME;
    }
  }
  harness::FileSinkIo output(toStdout ? STDOUT_FILENO : file.Fd());
  ProgressBar bar(ProgressWanted(opt.progress, toStdout), "extract", 100);
  ExtractProgress progress{&bar, 0, 100};
  int32_t rc = ExtractTo(session, opt.byReference, opt.number, opt.reference, output.Io(),
                         &progress, &error);
  bar.Finish();
  std::string shownOut = toStdout ? "standard output" : opt.output;
  if (gInterrupted) {
    Report("interrupted");
    return EXIT_INTERRUPTED;
  }
  if (rc < 0) {
    Report(in.Shown() + ": " + error);
    return EXIT_RUNTIME;
  }
  if ((rc & 0xFFFF) == RESULT_NO_SUCH_MESSAGE) {
    Report(NoSuchMessage(in.Shown(), opt.number, builder.records));
    return EXIT_RUNTIME;
  }
  if (output.WriteError() != 0) {
    Report(ErrnoText(shownOut, output.WriteError()));
    return EXIT_RUNTIME;
  }
  if (input.ReadError() != 0) {
    Report(ErrnoText(in.Shown(), input.ReadError()));
    return EXIT_RUNTIME;
  }
  if (!toStdout && !file.Commit(true, &error)) {
    Report(error);
    return EXIT_RUNTIME;
  }
  return EXIT_OK;
}

// ---------------------------------------------------------------- split

int RunSplit(const Library &lib, const Options &opt) {
  const std::string &dir = opt.operands[1];
  InputFile in(opt.operands[0]);
  std::string error;
  if (!in.Open(&error)) {
    Report(error);
    return gInterrupted ? EXIT_INTERRUPTED : EXIT_RUNTIME;
  }
  ReferenceSession doc(lib, in.Fd());
  harness::FileIo &input = doc.input;
  harness::RecordBuilder &builder = doc.builder;
  harness::Session &session = doc.session;
  // First the scan, which numbers the messages; then one extraction per message.
  std::vector<uint64_t> offsets;
  bool showBar = ProgressWanted(opt.progress, false);
  {
    ProgressBar scanBar(showBar, "scan", in.Size());
    builder.onRecord = [&](harness::MessageRecord &rec) -> int32_t {
      offsets.push_back(rec.offset);
      scanBar.Set(rec.offset);
      return gInterrupted ? ANSWER_END_MAILBOX : ANSWER_GO_ON;
    };
    bool scanned = session.Open(&error) && session.Scan(&error);
    scanBar.Finish();
    if (!scanned) {
      Report(in.Shown() + ": " + error);
      return EXIT_RUNTIME;
    }
  }
  if (gInterrupted) {
    Report("interrupted");
    return EXIT_INTERRUPTED;
  }
  if (input.ReadError() != 0) {
    Report(ErrnoText(in.Shown(), input.ReadError()));
    return EXIT_RUNTIME;
  }
  ProgressBar bar(showBar, "split", in.Size());

  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(dir.c_str(), 0777) != 0) {
      bar.Finish();
      Report(ErrnoText(dir, errno));
      return EXIT_RUNTIME;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    bar.Finish();
    Report(ErrnoText(dir, ENOTDIR));
    return EXIT_RUNTIME;
  }

  size_t count = offsets.size();
  int width = std::max(4, Digits(count ? count - 1 : 0));
  std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  auto nameOf = [&](size_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < static_cast<size_t>(width)) digits.insert(0, width - digits.size(), '0');
    return prefix + digits + ".eml";
  };
  // Refuse before writing anything, rather than leave a split half done.
  if (!opt.force) {
    for (size_t n = 0; n < count; ++n) {
      struct stat existing;
      if (lstat(nameOf(n).c_str(), &existing) == 0) {
        bar.Finish();
        Report(nameOf(n) + ": file exists (use --force to replace it)");
        return EXIT_RUNTIME;
      }
    }
  }

  for (size_t n = 0; n < count; ++n) {
    AtomicFile file;
    std::string name = nameOf(n);
    if (!file.Create(name, &error)) {
      bar.Finish();
      Report(error);
      return EXIT_RUNTIME;
    }
    harness::FileSinkIo output(file.Fd());
    uint64_t next = n + 1 < count ? offsets[n + 1] : in.Size();
    ExtractProgress progress{&bar, offsets[n], next - offsets[n]};
    int32_t rc =
        ExtractTo(session, false, static_cast<uint32_t>(n), 0, output.Io(), &progress, &error);
    if (gInterrupted) {
      file.Discard();
      bar.Finish();
      Report("interrupted; " + std::to_string(n) + " of " + std::to_string(count) +
             " messages written, no partial file left");
      return EXIT_INTERRUPTED;
    }
    std::string failure;
    if (rc < 0) {
      failure = in.Shown() + ": " + error;
    } else if ((rc & 0xFFFF) == RESULT_NO_SUCH_MESSAGE) {
      failure = NoSuchMessage(in.Shown(), static_cast<uint32_t>(n), count);
    } else if (output.WriteError() != 0) {
      failure = ErrnoText(name, output.WriteError());
    } else if (input.ReadError() != 0) {
      failure = ErrnoText(in.Shown(), input.ReadError());
    } else if (!file.Commit(opt.force, &error)) {
      failure = error;
    }
    if (!failure.empty()) {
      file.Discard();
      bar.Finish();
      Report(failure);
      return EXIT_RUNTIME;
    }
  }
  bar.Finish();
  std::string summary = "wrote " + std::to_string(count) + (count == 1 ? " message" : " messages");
  if (count > 0) {
    summary += " to " + nameOf(0);
    if (count > 1) summary += " ... " + nameOf(count - 1);
  }
  summary += "\n";
  if (!WriteAll(STDOUT_FILENO, summary.data(), summary.size())) {
    Report(ErrnoText("standard output", errno));
    return EXIT_RUNTIME;
  }
  return EXIT_OK;
}

// ---------------------------------------------------------------- info

int RunInfo(const Library &lib, const Options &) {
  std::string out;
  char buf[160];
  out += "library      " + lib.filter.path + "\n";
  if (lib.filter.MboxOverlayId != nullptr) {
    uint16_t id;
    std::memcpy(&id, lib.filter.MboxOverlayId, 2);
    char text[35] = {};
    std::memcpy(text, lib.filter.MboxOverlayId + 2, 34);
    snprintf(buf, sizeof buf, "filter id    0x%04X\ndescription  %s\n", id, text);
    out += buf;
  } else {
    out += "filter id    (MboxOverlayId not exported)\n";
  }
  out += std::string("version      ") + (lib.versionText ? lib.versionText : "(not found)") + "\n";

  // The information queries, as the host asks them: a zeroed area, the answer, what it wrote.
  struct Query {
    uint16_t number;
    const char *meaning;
    int kind; /* 0 u16, 1 u32, 2 text */
  };
  static const Query kQueries[] = {
      {1, "save data size", 0},
      {2, "", 0},
      {3, "MboxInit size", 0},
      {4, "", 0},
      {5, "", 0},
      {6, "", 0},
      {7, "filter id", 0},
      {8, "build date", 2},
      {9, "build time", 2},
      {10, "", 0},
      {11, "", 0},
      {12, "", 1},
      {13, "", 1},
  };
  out += "queries\n";
  for (const Query &q : kQueries) {
    unsigned char area[64] = {};
    int32_t answered = lib.filter.GetInfo(area, q.number);
    std::string value;
    if (!answered) {
      value = "(not answered)";
    } else if (q.kind == 0) {
      uint16_t v;
      std::memcpy(&v, area, 2);
      snprintf(buf, sizeof buf, q.number == 7 ? "0x%04X" : "%u", v);
      value = buf;
    } else if (q.kind == 1) {
      uint32_t v;
      std::memcpy(&v, area, 4);
      snprintf(buf, sizeof buf, "0x%08X", v);
      value = buf;
    } else {
      area[sizeof area - 1] = 0;
      value = reinterpret_cast<const char *>(area);
    }
    snprintf(buf, sizeof buf, "  %2u  %-16s %s", q.number, value.c_str(), q.meaning);
    std::string row = buf;
    row.erase(row.find_last_not_of(' ') + 1);
    out += row + "\n";
  }
  // The character sets the host reads, with the decoder each is read with.
  out += "charsets\n";
  static const uint32_t kCodes[] = {
      0x14B00000, 0x000B000B, 0x000B000C, 0x14E20100, 0x14E30100, 0x14E40100, 0x14E50100,
      0x14E60100, 0x14E70100, 0x14E80100, 0x14E90100, 0x80020100, 0x80010100, 0x80040100,
      0x80030100, 0x80050100, 0x800A0100, 0x80060100, 0x80090100, 0x80000100, 0x00080101,
      0x00080102, 0x00080103, 0x00080104, 0x00080109, 0x00080105, 0x00080106, 0x00080107,
      0x00080108, 0x436E0100, 0x000B000D, 0x13A40000, 0x13A80000, 0x13B50000, 0x13B60000,
      0x13620100, 0x201A0100, 0x10000100, 0x000A0102,
  };
  for (uint32_t code : kCodes) {
    snprintf(buf, sizeof buf, "  0x%08X  %s\n", code, harness::CharsetDecoderName(code));
    out += buf;
  }
  if (!WriteAll(STDOUT_FILENO, out.data(), out.size())) {
    Report(ErrnoText("standard output", errno));
    return EXIT_RUNTIME;
  }
  return EXIT_OK;
}

}  // namespace tool
