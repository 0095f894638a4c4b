/* The tool's commands over mailboxes: list and count (one filter instance per file, several
 * files at once, the output in command-line order), extract and split (one message, or every
 * message into its own file). info is in info.cpp.
 *
 * Sections: list and count; extract and split: the mailbox; extract; split. */
#include "tool/commands.h"

#include <errno.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/parallel_scan.h"
#include "harness/session.h"
#include "tool/check.h"
#include "tool/escape.h"
#include "tool/input.h"
#include "tool/ordered_output.h"
#include "tool/output_file.h"
#include "tool/progress.h"
#include "tool/reading.h"

namespace tool {

namespace {

const size_t kChunkBytes = 64 * 1024;

int Digits(uint64_t v) {
  int d = 1;
  while (v >= 10) v /= 10, ++d;
  return d;
}

// ---------------------------------------------------------------- list and count

/* The warning for a file whose first line is no separator line: the filter still takes that
 * line as one, and every line up to the next one it accepts as message 0. */
std::string NotAMailbox(const std::string &shown) {
  return shown + ": does not begin with a \"From \" line: not a mailbox? (see 'mboxfilter check')";
}

/* The filter broke its own calling conventions: say so rather than show doubtful records. */
bool CheckBuilder(uint64_t protocolErrors, Job &job, const std::string &shown) {
  if (protocolErrors == 0) return true;
  job.Fail(shown + ": the filter's record calls came out of order (" +
           std::to_string(protocolErrors) + " times); the listing may be wrong");
  return false;
}

/* Whether one file is scanned in parts at once, and with which options: with more than one
 * thread for it and more than a few megabytes (or cut points forced for a test). */
bool UseParallel(const Options &opt, unsigned threads, uint64_t size, harness::RecordOptions ro,
                 harness::ParallelOptions *po) {
  po->workers = threads;
  po->records = ro;
  po->cutEveryCandidate = opt.cutEveryCandidate;
  po->cutEvery = opt.cutEvery;
  po->chunkBytes = 8u << 20;
  if (threads <= 1) return false;
  return opt.cutEveryCandidate || opt.cutEvery != 0 || size >= 2 * po->chunkBytes;
}

/* -j threads in all: one file each while there are files for them, the rest within the files. */
unsigned FileThreads(const Options &opt, size_t files) {
  return static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(opt.jobs, files)));
}
unsigned ThreadsPerFile(const Options &opt, size_t files) {
  return std::max(1u, opt.jobs / FileThreads(opt, files));
}

struct ScanContext {
  const Library &lib;
  const Options &opt;
  ProgressBar &bar;
  bool rows;    /* list: the text fields built and one row per message; count: the number only */
  bool several; /* more than one file named */
  unsigned perFile; /* worker threads for one file */
};

/* list's rows for one file, handed to the job in chunks. A record is written once the next one
 * says where it ends. */
class FileRows {
 public:
  FileRows(Job &job, const ScanContext &ctx, const InputFile &in)
      : job_(job), format_(ctx.opt.format), in_(in) {
    layout_.offsetWidth = std::max(6, Digits(in.Size()));
    layout_.numberWidth = std::max(3, Digits(in.Size() / 100));
    // --wide: the raw fields in full, never cut, whatever the width.
    layout_.terminalColumns = ctx.opt.wide ? 0 : TableColumns(STDOUT_FILENO);
    layout_.shortFields = !ctx.opt.wide;
    if (format_ != FORMAT_TABLE) return;
    if (ctx.several) {
      if (job.index > 0) out_.push_back('\n');
      AppendTableFileHeading(job.name, out_);
    }
    AppendHeader(FORMAT_TABLE, layout_, out_);
  }

  void Add(harness::MessageRecord &rec) {
    // A message's end is where the next one's separator line begins, known only now.
    if (havePrev_) {
      prev_.end = harness::MessageEnd(in_.Fd(), rec.offset, prev_.offset);
      AppendRecord(format_, layout_, job_.name, prev_, out_);
    }
    prev_ = std::move(rec);
    havePrev_ = true;
    if (out_.size() >= kChunkBytes) Flush();
  }

  /* A record of the parallel scan, its end known and its fields' text made on a worker
   * thread (MakeFields). */
  void AddRow(const harness::MessageRecord &rec, std::string_view fields) {
    if (head_.empty()) AppendRecordHead(format_, job_.name, head_);
    out_ += head_;
    AppendRecordNumber(format_, layout_, rec.number, out_);
    AppendRecordPlace(format_, layout_, rec.offset, rec.end, out_);
    out_.append(fields.data(), fields.size());
    if (out_.size() >= kChunkBytes) Flush();
  }
  /* The text fields of a row, as AddRow takes them; any thread. */
  void MakeFields(const harness::MessageRecord &rec, std::string *text) const {
    AppendRecordFields(format_, layout_, rec, *text);
  }

  /* After a whole scan the last message ends with the file; after a failed one the rows so
   * far are kept without it. */
  void Finish(bool scanned) {
    if (scanned && havePrev_) {
      // A file that grew while it was read can hold a message past the size it had; its end is
      // then its start (the change is reported).
      prev_.end = std::max(in_.Size(), prev_.offset);
      AppendRecord(format_, layout_, job_.name, prev_, out_);
    }
    havePrev_ = false;
    Flush();
  }

 private:
  void Flush() {
    job_.Push(std::move(out_));
    out_.clear();
  }

  Job &job_;
  Format format_;
  const InputFile &in_;
  TableLayout layout_;
  std::string out_, head_;
  harness::MessageRecord prev_;
  bool havePrev_ = false;
};

/* A lone count is just the number; with several files each line names its file, as wc does. */
std::string CountLine(const Job &job, bool several) {
  return std::to_string(job.count) + (several ? " " + TerminalText(job.name) : "") + "\n";
}

/* The bytes done so far, as the records reach them; the bar counts every file's bytes. */
struct ScanProgress {
  ProgressBar &bar;
  uint64_t counted = 0;

  void Reach(uint64_t offset) {
    if (offset <= counted) return;
    bar.Add(offset - counted);
    counted = offset;
  }
};

/* After a whole scan: a failed read and a filter that broke its conventions are reported. A
 * listing keeps the rows it has; a count is shown only for a whole read by a filter that kept
 * its conventions. */
void ConcludeScan(Job &job, const ScanContext &ctx, const InputFile &in, int readError,
                  uint64_t records, uint64_t protocolErrors) {
  job.count = records;
  std::string changed;
  if (readError != 0) job.Fail(ErrnoText(in.Shown(), readError));
  if (in.Changed(&changed)) job.Fail(in.Shown() + ": " + changed);
  if (ctx.rows) {
    CheckBuilder(protocolErrors, job, in.Shown());
  } else if (readError == 0 && changed.empty() && CheckBuilder(protocolErrors, job, in.Shown())) {
    job.Push(CountLine(job, ctx.several));
  }
}

/* One large file through the parallel scan: the same records as one instance gives, with each
 * row made on the worker threads but for its number and place. */
void ScanInParts(Job &job, const ScanContext &ctx, const InputFile &in,
                 harness::ParallelOptions &po, FileRows *rows) {
  if (rows) {
    po.ends = true;
    po.prepare = [rows](const harness::MessageRecord &rec, std::string *text) {
      rows->MakeFields(rec, text);
    };
  }
  ScanProgress progress{ctx.bar};
  harness::ParallelStats stats;
  std::string error;
  bool scanned = harness::ScanInParallel(
      ctx.lib.filter, in.Fd(), in.Size(), po,
      [&](harness::MessageRecord &rec, uint64_t, std::string_view text) {
        progress.Reach(rec.offset);
        if (rows) rows->AddRow(rec, text);
        return !job.ShouldStop();
      },
      &stats, &error);
  if (rows) rows->Finish(false);
  if (!scanned) {
    job.Fail(in.Shown() + ": " + error);
    return;
  }
  progress.Reach(in.Size());
  ConcludeScan(job, ctx, in, stats.readError, stats.records, stats.protocolErrors);
}

/* One file through its own filter instance, for list (rows) or count (the number only, with
 * no text routines bound, so counting builds no text). */
void ScanOne(Job &job, const ScanContext &ctx) {
  if (ListNeedsReading(ctx.opt)) {
    // A selection or --fields reads the messages themselves (tool/reading).
    FileSink sink{[&job](std::string &&chunk) { job.Push(std::move(chunk)); },
                  [&job](const std::string &error) { job.Fail(error); },
                  [&job] { return job.ShouldStop(); }};
    ListFileSelected(ctx.lib, ctx.opt, job.name, job.index, ctx.several, !ctx.rows, sink,
                     &job.count);
    if (!ctx.rows && !job.Failed()) job.Push(CountLine(job, ctx.several));
    return;
  }
  InputFile in(job.name);
  std::string error;
  if (!in.Open(&error)) {
    job.Fail(error);
    return;
  }
  if (in.Spooled()) ctx.bar.AddTotal(in.Size());
  if (ctx.rows && !ctx.opt.quiet && !in.BeginsWithFromLine()) job.Warn(NotAMailbox(in.Shown()));
  std::optional<FileRows> rows;
  if (ctx.rows) rows.emplace(job, ctx, in);

  harness::RecordOptions ro;
  ro.text = ctx.rows;
  ro.guess8Bit = ctx.opt.guess8Bit;
  harness::ParallelOptions po;
  if (UseParallel(ctx.opt, ctx.perFile, in.Size(), ro, &po)) {
    ScanInParts(job, ctx, in, po, rows ? &*rows : nullptr);
    return;
  }
  harness::FileIo input(in.Fd());
  harness::RecordBuilder builder(ro);
  harness::Session session(ctx.lib.filter, input.Io(), builder);
  ScanProgress progress{ctx.bar};
  builder.onRecord = [&](harness::MessageRecord &rec) -> int32_t {
    progress.Reach(rec.offset);
    if (rows) rows->Add(rec);
    return job.ShouldStop() ? ANSWER_END_MAILBOX : ANSWER_GO_ON;
  };
  bool scanned = session.Open(&error) && session.Scan(&error);
  if (rows) rows->Finish(scanned);
  if (!scanned) {
    job.Fail(in.Shown() + ": " + error);
    return;
  }
  progress.Reach(in.Size());
  ConcludeScan(job, ctx, in, input.ReadError(), builder.records, builder.protocolErrors);
}

int Finish(std::vector<std::unique_ptr<Job>> &jobs, bool outputOk) {
  if (gInterrupted) {
    Report("interrupted");
    return EXIT_INTERRUPTED;
  }
  if (!outputOk) return EXIT_RUNTIME;
  for (auto &job : jobs) {
    if (job->Failed()) return EXIT_RUNTIME;
  }
  return EXIT_OK;
}

/* Files on worker threads, written in order to standard output. Ctrl-C ends the run at once:
 * a worker may be blocked in open() or read() on a FIFO or terminal, where it cannot be told
 * to stop, and nothing list or count writes needs undoing. */
OrderedResult RunJobs(std::vector<std::unique_ptr<Job>> &jobs, const ScanContext &ctx,
                      const std::string &prologue) {
  OrderedOptions oo;
  oo.write = [](const char *data, size_t n) { return WriteAll(STDOUT_FILENO, data, n); };
  oo.report = [](const std::string &line) { Report(line); };
  oo.interrupted = &gInterrupted;
  ProgressBar &bar = ctx.bar;
  oo.onInterrupt = [&bar] {
    bar.Finish();
    Report("interrupted");
    _exit(EXIT_INTERRUPTED);
  };
  OrderedRun run(oo);
  return run.Run(
      jobs, FileThreads(ctx.opt, jobs.size()), [&](Job &job) { ScanOne(job, ctx); }, prologue);
}

uint64_t TotalSize(const std::vector<std::string> &names) {
  uint64_t total = 0;
  for (const std::string &n : names) total += StatSize(n);
  return total;
}

std::vector<std::unique_ptr<Job>> MakeJobs(const std::vector<std::string> &names) {
  std::vector<std::unique_ptr<Job>> jobs;
  for (const std::string &n : names) jobs.emplace_back(new Job(n, jobs.size()));
  return jobs;
}

}  // namespace

int RunList(const Library &lib, const Options &opt) {
  auto jobs = MakeJobs(opt.operands);
  ProgressBar bar(ProgressWanted(opt.progress, true), "list", TotalSize(opt.operands), true,
                  ProgressDelay(opt.progress));
  ScanContext ctx{lib, opt, bar, true, jobs.size() > 1, ThreadsPerFile(opt, jobs.size())};
  std::string prologue;
  bool headingRow = opt.format == FORMAT_CSV || opt.format == FORMAT_TSV;
  if (headingRow && opt.reading.fields.empty()) AppendHeader(opt.format, TableLayout(), prologue);
  if (headingRow && !opt.reading.fields.empty()) {
    AppendFieldsHeader(opt.format, opt.reading.fields, TableLayout(), prologue);
  }
  bool ok = RunJobs(jobs, ctx, prologue).outputOk;
  bar.Finish();
  return Finish(jobs, ok);
}

int RunCount(const Library &lib, const Options &opt) {
  auto jobs = MakeJobs(opt.operands);
  ProgressBar bar(ProgressWanted(opt.progress, true), "count", TotalSize(opt.operands), true,
                  ProgressDelay(opt.progress));
  ScanContext ctx{lib, opt, bar, false, jobs.size() > 1, ThreadsPerFile(opt, jobs.size())};
  bool ok = RunJobs(jobs, ctx, "").outputOk;
  uint64_t total = 0;
  for (auto &job : jobs) total += job->count;
  if (ok && ctx.several && !gInterrupted) {
    std::string line = std::to_string(total) + " total\n";
    if (!WriteAll(STDOUT_FILENO, line.data(), line.size())) {
      Report(ErrnoText("standard output", errno));
      ok = false;
    }
  }
  bar.Finish();
  return Finish(jobs, ok);
}

// ---------------------------------------------------------------- the mailbox for extract and
// split

namespace {

/* What stops extract or split. ReportFailure turns each into its one line and exit status. */
enum FailureKind {
  FAILED_NOTHING,
  FAILED_INPUT,       /* the mailbox could not be opened; text is the line */
  FAILED_INTERRUPTED, /* Ctrl-C; text is what split leaves behind, after "interrupted" */
  FAILED_FILTER,      /* the filter gave up; text is its reason */
  FAILED_READ,        /* reading the mailbox failed; err says why */
  FAILED_NO_MESSAGE,  /* no message by the number in which */
  FAILED_NO_OFFSET,   /* no message at the reference offset in which */
  FAILED_MEMORY,      /* the host refused the filter memory while it copied message which */
  FAILED_CHANGED,     /* the mailbox changed while it was read; text says how */
  FAILED_WRITE,       /* writing a message failed; text names the output, err says why */
  FAILED_OUTPUT       /* an output file or directory could not be made or put in place; text
                       * is the line */
};

struct Failure {
  Failure(FailureKind k = FAILED_NOTHING, std::string t = "", int e = 0, uint64_t w = 0)
      : kind(k), text(std::move(t)), err(e), which(w) {}
  bool Failed() const { return kind != FAILED_NOTHING; }

  FailureKind kind;
  std::string text;
  int err;
  uint64_t which;
};

/* The message to extract: by number, or by its reference offset. */
struct MessageWanted {
  bool byReference;
  uint32_t number;
  uint64_t reference;
};

struct ExtractProgress {
  ProgressBar *bar;
  uint64_t base, span; /* the bar's units: the message's place in the file, or 0 and 100 */
};

/* The filter's progress routine: a percentage after every line; any answer but 0 cancels. */
int32_t OnExtractProgress(uint64_t data, int64_t percent) {
  auto *p = reinterpret_cast<ExtractProgress *>(data);
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  p->bar->Set(p->base + p->span * static_cast<uint64_t>(percent) / 100);
  return gInterrupted ? 1 : 0;
}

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

using RecordHandler = std::function<int32_t(harness::MessageRecord &)>;

/* A mailbox that extract or split copies messages from: the file named on the command line
 * and, once it is open, the filter's session over it. */
class MessageSource {
 public:
  explicit MessageSource(const std::string &name) : in_(name) {}

  /* Opens the mailbox and the filter's session and, with scan, scans until onRecord answers
   * something other than 0 (under a bar labelled "scan" when showBar); then checks for Ctrl-C,
   * a failed read and, after a whole scan, a changed file. onRecord stays bound for the rest of
   * the session. */
  Failure Open(const Library &lib, bool scan, bool showBar, ProgressMode mode,
               const RecordHandler &onRecord) {
    std::string error;
    if (!in_.Open(&error))
      return gInterrupted ? Failure{FAILED_INTERRUPTED} : Failure{FAILED_INPUT, error};
    doc_.emplace(lib, in_.Fd());
    bool opened;
    {
      ProgressBar bar(showBar, "scan", in_.Size(), true, ProgressDelay(mode));
      doc_->builder.onRecord = [&bar, &onRecord](harness::MessageRecord &rec) {
        bar.Set(rec.offset);
        return onRecord(rec);
      };
      opened = doc_->session.Open(&error) && (!scan || doc_->session.Scan(&error));
    }
    doc_->builder.onRecord = onRecord;
    if (!opened) return {FAILED_FILTER, error};
    if (gInterrupted) return {FAILED_INTERRUPTED};
    if (doc_->input.ReadError() != 0) return {FAILED_READ, "", doc_->input.ReadError()};
    if (Ended() && in_.Changed(&error)) return {FAILED_CHANGED, error};
    return {};
  }

  /* Goes on scanning (after a scan that stopped at a record) until onRecord stops it again or
   * the mailbox ends. Nothing to do once the mailbox has ended: a scan then would start over. */
  Failure ScanOn() {
    if (Ended()) return {};
    std::string error;
    if (!doc_->session.Scan(&error)) return {FAILED_FILTER, error};
    if (doc_->input.ReadError() != 0) return {FAILED_READ, "", doc_->input.ReadError()};
    return {};
  }

  /* Extracts one message to the file open on outFd (outName in messages), then checks in
   * this order for Ctrl-C, the filter giving up, no such message, memory the host refused
   * (which ends a copy without a word from the filter), a failed write, a failed read and a
   * file that changed while it was copied. */
  Failure Extract(const MessageWanted &want, uint64_t shownNumber, int outFd,
                  const std::string &outName, ExtractProgress *progress) {
    harness::FileSinkIo output(outFd);
    harness::ExtractCall call;
    call.output = output.Io();
    call.byReference = want.byReference;
    call.number = want.number;
    call.offset = want.reference;
    call.rawProgress = OnExtractProgress;
    call.rawData = reinterpret_cast<uint64_t>(progress);
    std::string error;
    uint64_t refusals = harness::MemoryRefusalsOnThisThread();
    harness::ExtractResult r = doc_->session.Extract(call, &error);
    if (gInterrupted) return {FAILED_INTERRUPTED};
    if (!r.returned) return {FAILED_FILTER, error};
    if ((r.result & 0xFFFF) == RESULT_NO_SUCH_MESSAGE) {
      return {FAILED_NO_MESSAGE, "", 0, want.number};
    }
    if (harness::MemoryRefusalsOnThisThread() != refusals) {
      return {FAILED_MEMORY, "", 0, shownNumber};
    }
    if (output.WriteError() != 0) return {FAILED_WRITE, outName, output.WriteError()};
    if (doc_->input.ReadError() != 0) return {FAILED_READ, "", doc_->input.ReadError()};
    if (in_.Changed(&error)) return {FAILED_CHANGED, error};
    return {};
  }

  /* The warnings that do not stop the run, each once: a file that does not begin with a
   * "From " line, and a copy of the last message that the last-line rules cut short. */
  void WarnNotAMailbox(bool quiet) const {
    if (!quiet && !in_.BeginsWithFromLine()) Report(NotAMailbox(in_.Shown()));
  }
  void WarnCutLastMessage(bool quiet, uint64_t number, uint64_t reference) const {
    if (quiet) return;
    MappedFile map;
    std::string error;
    if (!map.Map(in_.Fd(), in_.Size(), &error)) return;
    bool dash = ProbeDashStyle(map.Data(), map.Size());
    TailLoss loss = LastLineLoss(map.Data(), map.Size(), reference, dash);
    if (!loss.text) return;
    Report(in_.Shown() + ": message " + std::to_string(number) + ": the copy leaves out the last " +
           std::to_string(loss.bytes) + (loss.bytes == 1 ? " byte" : " bytes") + " of the file (" +
           (loss.unterminated ? "a last line without a line end" : "a short last line") +
           "), as the filter copies a mailbox's end (see 'mboxfilter check')");
  }

  /* The records of a parallel scan of the mailbox opened without a scan, each with where its
   * separator line begins, to take (false ends the scan); then the checks that follow a scan.
   * Records() and Ended() then tell of this scan. */
  template <typename Take>
  Failure ScanInParts(const Library &lib, const harness::ParallelOptions &po, bool showBar,
                      ProgressMode mode, Take take) {
    harness::ParallelStats stats;
    std::string error;
    bool stopped = false, ok;
    {
      ProgressBar bar(showBar, "scan", in_.Size(), true, ProgressDelay(mode));
      ok = harness::ScanInParallel(
          lib.filter, in_.Fd(), in_.Size(), po,
          [&](harness::MessageRecord &rec, uint64_t start, std::string_view) {
            bar.Set(rec.offset);
            stopped = !take(rec, start);
            return !stopped;
          },
          &stats, &error);
    }
    records_ = stats.records;
    ended_ = ok && !stopped;
    if (!ok) return {FAILED_FILTER, error};
    if (gInterrupted) return {FAILED_INTERRUPTED};
    if (stats.readError != 0) return {FAILED_READ, "", stats.readError};
    if (ended_ && in_.Changed(&error)) return {FAILED_CHANGED, error};
    return {};
  }

  /* After an Open without a scan, or between extractions: the next scan starts where a
   * message's separator line begins (start) and holds that message as its number 0, stopping
   * after it. True when it holds the message with that reference offset. An instance started
   * there may give up where the scan from the start does not (its buffers may be smaller);
   * ScanFromStart then decides. */
  bool HoldAt(uint64_t start, uint64_t offset) {
    bool held = false;
    doc_->builder.onRecord = [&held, offset](harness::MessageRecord &rec) -> int32_t {
      held = rec.offset == offset;
      return 1; /* stop for now */
    };
    harness::SessionRestartAt(doc_->session, start);
    std::string error;
    bool ok = doc_->session.Scan(&error) && held;
    doc_->builder.onRecord = nullptr;
    return ok;
  }

  /* A new session over the open mailbox, scanned from the start as Open scans. */
  Failure ScanFromStart(const Library &lib, const RecordHandler &onRecord) {
    doc_.emplace(lib, in_.Fd());
    records_ = NO_COUNT;
    std::string error;
    doc_->builder.onRecord = onRecord;
    if (!doc_->session.Open(&error) || !doc_->session.Scan(&error)) return {FAILED_FILTER, error};
    if (gInterrupted) return {FAILED_INTERRUPTED};
    if (doc_->input.ReadError() != 0) return {FAILED_READ, "", doc_->input.ReadError()};
    if (Ended() && in_.Changed(&error)) return {FAILED_CHANGED, error};
    return {};
  }

  std::string Shown() const { return in_.Shown(); }
  uint64_t Size() const { return in_.Size(); }
  const FileIdentity &Identity() const { return in_.Identity(); }
  uint64_t Records() const {
    return records_ != NO_COUNT ? records_ : doc_ ? doc_->builder.records : 0;
  }
  bool Ended() const {
    return records_ != NO_COUNT ? ended_ : doc_ && doc_->builder.MailboxEnded();
  }

 private:
  static const uint64_t NO_COUNT = ~uint64_t{0};
  InputFile in_;
  std::optional<ReferenceSession> doc_;
  uint64_t records_ = NO_COUNT; /* counted by a parallel scan */
  bool ended_ = false;
};

std::string NoSuchMessage(const std::string &shown, uint64_t n, uint64_t count) {
  std::string text = shown + ": no message " + std::to_string(n);
  if (count == 0) return text + " (it holds no messages)";
  if (count == 1) return text + " (it holds 1 message, number 0)";
  return text + " (it holds " + std::to_string(count) + " messages, numbered 0 to " +
         std::to_string(count - 1) + ")";
}

/* Reports f, when anything failed, in one line, and returns the exit status. */
int ReportFailure(const Failure &f, const MessageSource &src) {
  switch (f.kind) {
    case FAILED_NOTHING:
      return EXIT_OK;
    case FAILED_INPUT:
      Report(f.text);
      return gInterrupted ? EXIT_INTERRUPTED : EXIT_RUNTIME;
    case FAILED_INTERRUPTED:
      Report("interrupted" + f.text);
      return EXIT_INTERRUPTED;
    case FAILED_FILTER:
      Report(src.Shown() + ": " + f.text);
      break;
    case FAILED_READ:
      Report(ErrnoText(src.Shown(), f.err));
      break;
    case FAILED_NO_MESSAGE:
      Report(NoSuchMessage(src.Shown(), f.which, src.Records()));
      break;
    case FAILED_NO_OFFSET:
      Report(src.Shown() + ": no message at offset " + std::to_string(f.which) +
             " (use an OFFSET that mboxfilter list shows)");
      break;
    case FAILED_MEMORY:
      Report(src.Shown() + ": message " + std::to_string(f.which) +
             ": ran out of memory while copying it (a line longer than the memory left); the "
             "copy is incomplete");
      break;
    case FAILED_CHANGED:
      Report(src.Shown() + ": " + f.text + "; the copy is not to be trusted");
      break;
    case FAILED_WRITE:
      Report(ErrnoText(f.text, f.err));
      break;
    case FAILED_OUTPUT:
      Report(f.text);
      break;
  }
  return EXIT_RUNTIME;
}

// ---------------------------------------------------------------- extract

/* The scan runs as far as the message asked for and one more, so that extract knows whether
 * the message is the last one (whose copy the end of the file may cut). By number the filter
 * indexes messages as it meets them; by reference only an offset that the scan reports is a
 * message's reference, so the scan runs up to it, and an offset inside a separator line or
 * after a body line that merely begins "From " is refused. *found outlives the session, since
 * the record handler that sets it stays bound. */
struct FoundMessage {
  bool found = false;
  uint64_t number = 0, reference = 0;
};

Failure OpenForExtract(MessageSource &src, const Library &lib, const Options &opt,
                       FoundMessage *found, uint32_t *number) {
  *number = opt.number;
  auto onRecord = [found, &opt](harness::MessageRecord &rec) -> int32_t {
    if (gInterrupted) return ANSWER_END_MAILBOX;
    if (found->found) return 1; /* the one after: stop for now */
    bool wanted = opt.byReference ? rec.offset == opt.reference : rec.number == opt.number;
    if (opt.byReference && rec.offset > opt.reference) return 1;
    if (!wanted) return ANSWER_GO_ON;
    found->found = true;
    found->number = rec.number;
    found->reference = rec.offset;
    return 1; /* stop for now */
  };
  // With more than one thread a large file is looked through by the parallel scan, which says
  // where message N's separator line begins (and whether a message follows); an instance
  // started there holds it as its message 0, with the same bytes, since a message's end
  // follows from its start.
  bool parts = !opt.byReference && opt.jobs > 1;
  Failure f = src.Open(lib, !parts, false, opt.progress, onRecord);
  if (f.Failed()) return f;
  harness::ParallelOptions po;
  if (parts && UseParallel(opt, opt.jobs, src.Size(), ReferenceSession::NoText(), &po)) {
    uint64_t start = 0;
    f = src.ScanInParts(lib, po, false, opt.progress,
                        [&](harness::MessageRecord &rec, uint64_t at) {
                          if (gInterrupted || found->found) return false;
                          if (rec.number != opt.number) return true;
                          found->found = true;
                          found->number = rec.number;
                          found->reference = rec.offset;
                          start = at;
                          return true;
                        });
    if (f.Failed()) return f;
    if (!found->found) return {FAILED_NO_MESSAGE, "", 0, opt.number};
    if (src.HoldAt(start, found->reference)) {
      *number = 0;
      return {};
    }
    *found = FoundMessage();
  }
  if (parts) {
    f = src.ScanFromStart(lib, onRecord);
    if (f.Failed()) return f;
  }
  if (!found->found) {
    return opt.byReference ? Failure{FAILED_NO_OFFSET, "", 0, opt.reference}
                           : Failure{FAILED_NO_MESSAGE, "", 0, opt.number};
  }
  return src.ScanOn();
}

/* Where extract writes: standard output, or -o PATH through OutputFile. Neither may be the
 * mailbox itself. */
Failure OpenExtractOutput(const Options &opt, const MessageSource &src, bool toStdout,
                          OutputFile *file) {
  std::string error;
  if (toStdout) {
    FileIdentity out = IdentityOf(STDOUT_FILENO);
    const FileIdentity &in = src.Identity();
    if (out.known && in.known && out.dev == in.dev && out.ino == in.ino) {
      return {FAILED_OUTPUT, "standard output: is the input mailbox; not writing over it"};
    }
    return {};
  }
  if (!file->Open(opt.output, src.Identity(), true, &error)) {
    return {gInterrupted ? FAILED_INTERRUPTED : FAILED_OUTPUT, error};
  }
  return {};
}

}  // namespace

int RunExtract(const Library &lib, const Options &opt) {
  if (opt.reading.asMailbox) return RunExtractMessages(lib, opt);
  FoundMessage found;
  uint32_t number = 0;
  MessageSource src(opt.operands[0]);
  Failure f = OpenForExtract(src, lib, opt, &found, &number);
  bool toStdout = opt.output.empty() || opt.output == "-";
  OutputFile file;
  if (!f.Failed()) f = OpenExtractOutput(opt, src, toStdout, &file);
  if (f.Failed()) return ReportFailure(f, src);
  src.WarnNotAMailbox(opt.quiet);
  {
    // The filter reports a percentage of the message, which the bar shows as it is.
    ProgressBar bar(ProgressWanted(opt.progress, toStdout), "extract", 100, false,
                    ProgressDelay(opt.progress));
    ExtractProgress progress{&bar, 0, 100};
    f = src.Extract({opt.byReference, number, opt.reference}, found.number,
                    toStdout ? STDOUT_FILENO : file.Fd(), toStdout ? "standard output" : opt.output,
                    &progress);
  }
  std::string error;
  if (!f.Failed() && !toStdout && !file.Commit(&error)) f = {FAILED_OUTPUT, error};
  if (!f.Failed() && src.Ended() && src.Records() == found.number + 1) {
    src.WarnCutLastMessage(opt.quiet, found.number, found.reference);
  }
  return ReportFailure(f, src);
}

// ---------------------------------------------------------------- split

namespace {

/* DIR/NNNN.eml, the number padded to four digits or to as many as the last number needs. */
class SplitNames {
 public:
  SplitNames(const std::string &dir, size_t count)
      : prefix_(dir.empty() || dir.back() == '/' ? dir : dir + "/"),
        width_(static_cast<size_t>(std::max(4, Digits(count ? count - 1 : 0)))) {}
  std::string Of(size_t n) const {
    std::string digits = std::to_string(n);
    if (digits.size() < width_) digits.insert(0, width_ - digits.size(), '0');
    return prefix_ + digits + ".eml";
  }

 private:
  std::string prefix_;
  size_t width_;
};

/* DIR, made when missing; private, as the mail in it is. */
Failure MakeSplitDirectory(const std::string &dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0) {
      return {FAILED_OUTPUT, ErrnoText(dir, errno)};
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return {FAILED_OUTPUT, ErrnoText(dir, ENOTDIR)};
  }
  return {};
}

/* Without --force, refuse before writing anything rather than leave a split half done. */
Failure RefuseExistingFiles(const SplitNames &names, size_t count) {
  for (size_t n = 0; n < count; ++n) {
    struct stat existing;
    if (lstat(names.Of(n).c_str(), &existing) == 0) {
      return {FAILED_OUTPUT, names.Of(n) + ": file exists (use --force to replace it)"};
    }
  }
  return {};
}

/* The messages of a scanned mailbox, one file each. */
struct SplitPlan {
  const Library &lib;
  MessageSource &src;
  const std::vector<uint64_t> &offsets; /* each message's reference offset */
  /* From a parallel scan: where each message's separator line begins, so that each can be
   * held as message 0 of an instance started there. Emptied when one of them gives up and the
   * session scans from the start instead. */
  std::vector<uint64_t> &starts;
  const SplitNames &names;
  bool force;
  ProgressBar &bar;
};

/* Message n into its file; the file is left only when it is complete. */
Failure SplitOne(const SplitPlan &plan, size_t n) {
  OutputFile file;
  std::string name = plan.names.Of(n), error;
  if (!file.Open(name, plan.src.Identity(), plan.force, &error)) {
    return {gInterrupted ? FAILED_INTERRUPTED : FAILED_OUTPUT, error};
  }
  size_t count = plan.offsets.size();
  uint64_t next = n + 1 < count ? plan.offsets[n + 1] : plan.src.Size();
  ExtractProgress progress{&plan.bar, plan.offsets[n], next - plan.offsets[n]};
  uint32_t number = static_cast<uint32_t>(n);
  Failure f;
  if (!plan.starts.empty()) {
    if (plan.src.HoldAt(plan.starts[n], plan.offsets[n])) {
      number = 0;
    } else {
      plan.starts.clear();
      f = plan.src.ScanFromStart(plan.lib, [](harness::MessageRecord &) -> int32_t {
        return gInterrupted ? ANSWER_END_MAILBOX : ANSWER_GO_ON;
      });
    }
  }
  if (!f.Failed()) f = plan.src.Extract({false, number, 0}, n, file.Fd(), name, &progress);
  if (f.kind == FAILED_INTERRUPTED) {
    f.text = "; " + std::to_string(n) + " of " + std::to_string(count) +
             " messages written, no partial file left";
  }
  if (!f.Failed() && !file.Commit(&error)) f = {FAILED_OUTPUT, error};
  return f;
}

Failure SplitAll(const SplitPlan &plan, const std::string &dir) {
  Failure f = MakeSplitDirectory(dir);
  if (!f.Failed() && !plan.force) f = RefuseExistingFiles(plan.names, plan.offsets.size());
  for (size_t n = 0; !f.Failed() && n < plan.offsets.size(); ++n) f = SplitOne(plan, n);
  return f;
}

int WriteSplitSummary(const SplitNames &names, size_t count) {
  std::string summary = "wrote " + std::to_string(count) + (count == 1 ? " message" : " messages");
  if (count > 0) {
    summary += " to " + TerminalText(names.Of(0));
    if (count > 1) summary += " ... " + TerminalText(names.Of(count - 1));
  }
  summary += "\n";
  if (!WriteAll(STDOUT_FILENO, summary.data(), summary.size())) {
    Report(ErrnoText("standard output", errno));
    return EXIT_RUNTIME;
  }
  return EXIT_OK;
}

}  // namespace

/* First the scan, which numbers the messages; then one extraction per message. */
int RunSplit(const Library &lib, const Options &opt) {
  if (opt.reading.selection.Any()) return RunSplitSelected(lib, opt);
  const std::string &dir = opt.operands[1];
  MessageSource src(opt.operands[0]);
  std::vector<uint64_t> offsets, starts;
  bool showBar = ProgressWanted(opt.progress, false);
  auto collect = [&](harness::MessageRecord &rec) -> int32_t {
    offsets.push_back(rec.offset);
    return gInterrupted ? ANSWER_END_MAILBOX : ANSWER_GO_ON;
  };
  // With more than one thread a large file is numbered by the parallel scan.
  bool parts = opt.jobs > 1;
  Failure f = src.Open(lib, !parts, showBar, opt.progress, collect);
  harness::ParallelOptions po;
  if (!f.Failed() && parts) {
    if (UseParallel(opt, opt.jobs, src.Size(), ReferenceSession::NoText(), &po)) {
      f = src.ScanInParts(lib, po, showBar, opt.progress,
                          [&](harness::MessageRecord &rec, uint64_t start) {
                            offsets.push_back(rec.offset);
                            starts.push_back(start);
                            return !gInterrupted;
                          });
    } else {
      f = src.ScanFromStart(lib, collect);
    }
  }
  if (f.Failed()) return ReportFailure(f, src);
  src.WarnNotAMailbox(opt.quiet);
  SplitNames names(dir, offsets.size());
  {
    ProgressBar bar(showBar, "split", src.Size(), true, ProgressDelay(opt.progress));
    f = SplitAll({lib, src, offsets, starts, names, opt.force, bar}, dir);
  }
  if (f.Failed()) return ReportFailure(f, src);
  if (!offsets.empty()) {
    src.WarnCutLastMessage(opt.quiet, offsets.size() - 1, offsets.back());
  }
  return WriteSplitSummary(names, offsets.size());
}

}  // namespace tool
