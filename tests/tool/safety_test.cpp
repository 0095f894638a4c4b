/* The built tool against what a new user or a hostile input does to it: outputs that are the
 * input or no regular file, copies cut short by refused memory or a file that changes, limits
 * on threads and memory, signals while the input blocks, standard input named twice or not at
 * all, reference offsets, text that would drive a terminal, closed standard descriptors, the
 * forced progress bar, and the warnings about what the filter reads differently. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace toolrun;

const char kBox[] =
    "From a@b.example Mon Jan  6 10:00:00 2025\nSubject: one\n\nfirst body\n\n"
    "From c@d.example Mon Jan  6 11:00:00 2025\nSubject: two\n\nsecond body\n\n"
    "From e@f.example Mon Jan  6 12:00:00 2025\nSubject: three\n\nthird body\n";

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

/* The address-space limits below mean nothing under AddressSanitizer, which reserves terabytes
 * of shadow memory at start. */
bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// ---------------------------------------------------------------- outputs

/* The input is never an output, under any name; devices are written, not replaced. Catches a
 * 50-message mailbox replaced by one message, and /dev/full or /dev/null turned into a file. */
TEST_F(Tool, OutputIsNeverTheInputNorAReplacedDevice) {
  TempDir dir;
  std::string box = dir / "box";
  WriteFile(box, kBox);
  link(box.c_str(), (dir / "hard").c_str());
  symlink("box", (dir / "soft").c_str());
  for (const std::string &name : {box, dir / "hard", dir / "soft"}) {
    SCOPED_TRACE(name);
    Result r = RunTool({"extract", box, "0", "-o", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mboxfilter: " + name + ": is the input mailbox; not writing over it\n");
    EXPECT_EQ(ReadFile(box), kBox);
  }
  Result split = RunTool({"split", "--force", box, dir.Path()});
  EXPECT_EQ(split.status, 0) << split.err;  // DIR/0000.eml and so on: not the input
  fs::create_directory(dir / "out");
  link(box.c_str(), (dir / "out/0001.eml").c_str());
  split = RunTool({"split", "--force", box, dir / "out"});
  EXPECT_EQ(split.status, 1);
  EXPECT_EQ(split.err, "mboxfilter: " + dir / "out/0001.eml" +
                           ": is the input mailbox; not writing over it\n");
  EXPECT_EQ(ReadFile(box), kBox);

  Result null = RunTool({"extract", box, "1", "-o", "/dev/null"});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
  Result full = RunTool({"extract", box, "1", "-o", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "mboxfilter: /dev/full: No space left on device\n");
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/full")));

  Result empty = RunTool({"extract", box, "1", "-o", ""});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err,
            "mboxfilter: -o needs a path ('-' for standard output) (see 'mboxfilter extract "
            "--help')\n");
}

/* A FIFO and a link to /proc/self/fd/1 are written through; a link to a file is followed and
 * kept; an existing file keeps its mode; a new file and split's files are private. */
TEST_F(Tool, OutputsAreWrittenWhereTheyPoint) {
  TempDir dir;
  std::string box = dir / "box";
  WriteFile(box, kBox);
  const std::string second = "Subject: two\n\nsecond body\n";

  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  RunPlan plan;
  plan.args = {"extract", box, "1", "-o", dir / "fifo"};
  int in, out, err;
  pid_t pid = Start(plan, &in, &out, &err);
  ASSERT_GT(pid, 0);
  int reader = open((dir / "fifo").c_str(), O_RDONLY);  // waits for the tool to open it
  ASSERT_GE(reader, 0);
  std::string through;
  char buf[256];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) through.append(buf, n);
  close(reader);
  Result r = Collect(pid, "", in, out, err);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(through, second);
  EXPECT_TRUE(S_ISFIFO(ModeOf(dir / "fifo")));

  symlink("/proc/self/fd/1", (dir / "stdout").c_str());
  r = RunTool({"extract", box, "1", "-o", dir / "stdout"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, second);
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "stdout")));
  r = RunTool({"extract", box, "1", "-o", "/dev/stdout"});
  EXPECT_EQ(r.out, second);

  WriteFile(dir / "target.eml", "old");
  chmod((dir / "target.eml").c_str(), 0640);
  symlink("target.eml", (dir / "link.eml").c_str());
  r = RunTool({"extract", box, "1", "-o", dir / "link.eml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link.eml")));
  EXPECT_EQ(ReadFile(dir / "target.eml"), second);
  EXPECT_EQ(ModeOf(dir / "target.eml") & 07777, 0640u);

  mode_t privateMode = 0600 & ~CurrentUmask();
  r = RunTool({"extract", box, "1", "-o", dir / "new.eml"});
  EXPECT_EQ(ModeOf(dir / "new.eml") & 07777, privateMode);
  r = RunTool({"split", box, dir / "parts"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ModeOf(dir / "parts") & 07777, 0700 & ~CurrentUmask());
  for (const std::string &name : Names(dir / "parts")) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ModeOf(dir / "parts/" + name) & 07777, privateMode);
  }
}

// ---------------------------------------------------------------- copies cut short

/* A line the host cannot give the filter memory for ends its copy quietly; the tool reports it
 * and keeps no file. Catches "wrote 3 messages" and a 12-byte message with status 0. */
TEST_F(Tool, RefusedMemoryIsAFailedCopy) {
  if (Sanitized()) GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
  TempDir dir;
  std::string box = dir / "box";
  WriteFile(box,
            "From a@b.example Mon Jan  6 10:00:00 2025\nSubject: one\n\nfirst body\n\n"
            "From c@d.example Mon Jan  6 11:00:00 2025\nSubject: two\n\n" +
                std::string(30 << 20, 'y') +
                "\n\nFrom e@f.example Mon Jan  6 12:00:00 2025\nSubject: three\n\nthird\n");
  RunPlan plan;
  plan.addressSpace = 32u << 20;
  plan.args = {"extract", box, "1", "-o", dir / "one.eml"};
  Result r = RunTool(plan);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mboxfilter: " + box +
                       ": message 1: ran out of memory while copying it (a line longer than the "
                       "memory left); the copy is incomplete\n");
  EXPECT_FALSE(fs::exists(dir / "one.eml"));
  plan.args = {"split", box, dir / "parts"};
  r = RunTool(plan);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Names(dir / "parts"), std::vector<std::string>{"0000.eml"});
}

/* The mailbox changes while a copy waits: the copy is refused, never committed short or empty.
 * The tool is held where it opens its output (a FIFO) while the test truncates the mailbox. */
TEST_F(Tool, ChangedInputIsReported) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "extract");
    TempDir dir;
    std::string box = dir / "box";
    WriteFile(box, kBox);
    RunPlan plan;
    if (split) {
      fs::create_directory(dir / "parts");
      ASSERT_EQ(mkfifo((dir / "parts/0001.eml").c_str(), 0600), 0);
      plan.args = {"split", "--force", box, dir / "parts"};
    } else {
      ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
      plan.args = {"extract", box, "1", "-o", dir / "fifo"};
    }
    int in, out, err;
    pid_t pid = Start(plan, &in, &out, &err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntilBlockedIn(pid, {257}));  // openat of the FIFO
    ASSERT_EQ(truncate(box.c_str(), 60), 0);
    int reader = open((split ? dir / "parts/0001.eml" : dir / "fifo").c_str(), O_RDONLY);
    char buf[256];
    while (read(reader, buf, sizeof buf) > 0) {
    }
    close(reader);
    Result r = Collect(pid, "", in, out, err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mboxfilter: " + box + ": the file changed while it was read (" +
                         std::to_string(sizeof kBox - 1) +
                         " bytes when opened, 60 now); the copy is not to be trusted\n");
    if (split) {
      EXPECT_EQ(Names(dir / "parts"), (std::vector<std::string>{"0000.eml", "0001.eml"}));
    }
  }
}

// ---------------------------------------------------------------- limits

/* Threads that cannot be made and a record builder that runs out of memory: errors or fewer
 * threads, never an uncaught exception (status 134). */
TEST_F(Tool, LimitsGiveErrorsNotCrashes) {
  if (Sanitized()) GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
  std::vector<std::string> args = {"count", "-j", "8"};
  for (int i = 0; i < 8; ++i) args.push_back(kSample);
  for (rlim_t mib : {24, 64}) {
    SCOPED_TRACE(mib);
    RunPlan plan;
    plan.args = args;
    plan.addressSpace = mib << 20;
    Result r = RunTool(plan);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "96 total\n");
  }
  TempDir dir;
  WriteFile(dir / "subject.mbox", "From a@b Mon Jan  6 10:00:00 2025\nSubject: " +
                                      std::string(20 << 20, 's') + "\n\nbody\n");
  RunPlan plan;
  plan.args = {"list", dir / "subject.mbox"};
  plan.addressSpace = 100u << 20;
  Result r = RunTool(plan);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mboxfilter: " + dir / "subject.mbox" +
                       ": the filter ran out of memory while scanning\n");
}

// ---------------------------------------------------------------- signals

/* Ctrl-C and SIGTERM while the input blocks: a FIFO with no writer, a pipe that never ends, a
 * terminal. Exit 130 with one line; catches a run that only SIGKILL can end. */
TEST_F(Tool, SignalsEndARunThatWaitsForInput) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct SignalCase {
    const char *name;
    std::vector<std::string> args;
    bool terminal;
    int signal;
    int syscall; /* where the run blocks: openat, or read */
  };
  const SignalCase cases[] = {
      {"count of a FIFO without a writer", {"count", dir / "fifo"}, false, SIGTERM, 257},
      {"list of a pipe that never ends", {"list", "-"}, false, SIGINT, 0},
      {"count of a terminal", {"count", "-j", "1", "-"}, true, SIGINT, 0},
      {"extract of a FIFO", {"extract", dir / "fifo", "0"}, false, SIGINT, 257},
  };
  for (const SignalCase &c : cases) {
    SCOPED_TRACE(c.name);
    RunPlan plan;
    plan.args = c.args;
    plan.terminalInput = c.terminal;
    int in, out, err;
    pid_t pid = Start(plan, &in, &out, &err);
    ASSERT_GT(pid, 0);
    // The test keeps its end of standard input open, so the pipe never ends.
    bool blocked = WaitUntilBlockedIn(pid, {c.syscall});
    kill(pid, c.signal);
    int keep = dup(in);
    Result r = Collect(pid, "", in, out, err);
    close(keep);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "mboxfilter: interrupted\n");
  }
}

// ---------------------------------------------------------------- standard input

/* Standard input is read when no mailbox is named and it is no terminal; named twice it is a
 * usage error, not two readers racing on one pipe. */
TEST_F(Tool, StandardInputOnceAndByDefault) {
  RunPlan plan;
  plan.args = {"count"};
  plan.stdinPath = kSample;
  EXPECT_EQ(RunTool(plan).out, "12\n");
  plan.args = {"list", "--format", "json"};
  Result listed = RunTool(plan);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out.rfind("{\"file\":\"-\",\"number\":0,", 0), 0u) << listed.out;
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"count", "-j", "2", "-", "-"},
        std::vector<std::string>{"count", "-", kSample, "-"}}) {
    plan.args = args;
    Result r = RunTool(plan);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "mboxfilter: standard input ('-') named more than once (see 'mboxfilter count "
              "--help')\n");
    EXPECT_EQ(r.out, "");
  }
}

// ---------------------------------------------------------------- reference offsets

/* --ref takes exactly the offsets a scan reports: message 0's in a file that does not begin
 * with "From ", and never an offset inside a separator line or after a body line that merely
 * begins "From ". */
TEST_F(Tool, ReferenceOffsetsAreTheScansOwn) {
  TempDir dir;
  WriteFile(dir / "box",
            "From a@b Mon Jan  6 10:00:00 2025\nSubject: one\n\n"
            "From the desk of the editor\nbody\n");
  WriteFile(dir / "blank", "\nFrom a@b Mon Jan  6 10:00:00 2025\nSubject: one\n\nbody\n");
  WriteFile(dir / "spaces",
            "    \n\t\n    \nFrom nobody Mon Sep 17 00:00:00 2001\nSubject: s\n\nbody\n");
  struct RefCase {
    const char *name;
    std::string file;
    std::string offset;
    int status;
  };
  const RefCase cases[] = {
      {"inside the separator line", dir / "box", "7", 1},
      {"after a body line that begins From", dir / "box", "76", 1},
      {"the message's own", dir / "box", "34", 0},
      {"after a leading blank line", dir / "blank", "1", 0},
      {"after leading blank-only lines", dir / "spaces", "12", 0},
  };
  for (const RefCase &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunTool({"extract", "-q", c.file, "--ref", c.offset});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err, "mboxfilter: " + c.file + ": no message at offset " + c.offset +
                           " (use an OFFSET that mboxfilter list shows)\n");
    }
  }
}

// ---------------------------------------------------------------- text for a terminal

/* File names reach the terminal escaped: one with a line end cannot forge a total line, one
 * with an escape sequence cannot drive the terminal. */
TEST_F(Tool, FileNamesAreEscapedForTheTerminal) {
  TempDir dir;
  std::string forged = dir / "a\n999 total";
  WriteFile(forged, ReadFile(kSample));
  Result count = RunTool({"count", forged, kSample});
  EXPECT_EQ(count.status, 0);
  EXPECT_EQ(count.out, "12 " + dir.Path() + "/a\\n999 total\n12 " + kSample + "\n24 total\n");
  std::string red = dir / "\x1B[31mred";
  Result missing = RunTool({"list", red});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "mboxfilter: " + dir.Path() + "/\\x1B[31mred: No such file or directory\n");
  EXPECT_EQ(missing.err.find('\x1B'), std::string::npos);
}

// ---------------------------------------------------------------- descriptors and progress

/* With standard error closed a temporary output would take descriptor 2 and get the progress
 * bar; the tool opens /dev/null there first. */
TEST_F(Tool, ClosedStandardDescriptorsAreFilled) {
  TempDir dir;
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    RunPlan plan;
    plan.args = {"--progress", "extract", kSample, "0", "-o", dir / "m.eml"};
    plan.closed = {closed};
    Result r = RunTool(plan);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(dir / "m.eml"), RunTool({"extract", kSample, "0"}).out);
  }
}

/* --progress draws the bar even for a short run and wherever the output goes; extract's bar
 * counts a percentage and says so. */
TEST_F(Tool, ProgressIsForcedOn) {
  Result count = RunTool({"--progress", "count", kSample});
  EXPECT_EQ(count.status, 0);
  EXPECT_EQ(count.out, "12\n");
  EXPECT_EQ(count.err.rfind("\r\033[Kcount ", 0), 0u) << count.err;
  EXPECT_NE(count.err.find("count 100% "), std::string::npos) << count.err;
  EXPECT_NE(count.err.find(" KiB / "), std::string::npos) << count.err;  // the sample's bytes
  EXPECT_EQ(count.err.back(), '\n');
  TempDir dir;
  Result extract = RunTool({"--progress", "extract", kSample, "3", "-o", dir / "m.eml"});
  EXPECT_EQ(extract.status, 0);
  EXPECT_EQ(extract.err.rfind("\r\033[Kextract ", 0), 0u) << extract.err;
  EXPECT_NE(extract.err.find("%"), std::string::npos);
  EXPECT_EQ(extract.err.find(" / "), std::string::npos) << extract.err;
  Result quiet = RunTool({"count", kSample});
  EXPECT_EQ(quiet.err, "");
}

// ---------------------------------------------------------------- warnings

/* One warning line when a file does not begin with a "From " line, and one when the copy of
 * the last message leaves text out; -q quiets both and neither changes the status. */
TEST_F(Tool, WarningsNameTheCheck) {
  TempDir dir;
  WriteFile(dir / "notes.txt", "Subject: notes\n\nnot a mailbox\n");
  WriteFile(dir / "cut.mbox", "From a@b Mon Jan  6 10:00:00 2025\nSubject: s\n\nbody\nlast");
  const std::string notMailbox = "mboxfilter: " + dir / "notes.txt" +
                                 ": does not begin with a \"From \" line: not a mailbox? (see "
                                 "'mboxfilter check')\n";
  const std::string cut = "mboxfilter: " + dir / "cut.mbox" +
                          ": message 0: the copy leaves out the last 4 bytes of the file (a "
                          "last line without a line end), as the filter copies a mailbox's end "
                          "(see 'mboxfilter check')\n";
  struct WarningCase {
    std::vector<std::string> args;
    std::string err;
  };
  const WarningCase cases[] = {
      {{"list", dir / "notes.txt"}, notMailbox},
      {{"extract", dir / "notes.txt", "0"}, notMailbox},
      {{"split", dir / "notes.txt", dir / "a"}, notMailbox},
      {{"extract", dir / "cut.mbox", "0"}, cut},
      {{"extract", dir / "cut.mbox", "--ref", "34"}, cut},
      {{"split", dir / "cut.mbox", dir / "b"}, cut},
      {{"list", dir / "cut.mbox"}, ""},
  };
  for (const WarningCase &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> quiet = c.args;
    quiet.insert(quiet.begin() + 1, "-q");
    if (c.args[0] == "split") quiet.back() += "-quiet";
    r = RunTool(quiet);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
