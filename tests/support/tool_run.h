/* Running the built mboxfilter tool from a test, as a person runs it: a child process with its
 * standard streams, environment, user, limits and closed descriptors as the test plans them; the
 * fixtures that need files; strict readers of its JSON Lines and CSV. */
#ifndef MBOX_TESTS_SUPPORT_TOOL_RUN_H
#define MBOX_TESTS_SUPPORT_TOOL_RUN_H

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace toolrun {

/* The built tool: $MBOXFILTER_TOOL, else the path the build gives the tests. */
std::string ToolPath();

/* The bundled sample mailbox. */
extern const std::string kSample;

struct RunPlan {
  std::vector<std::string> args;
  std::string input;                  /* written to standard input through a pipe */
  std::string stdoutPath;             /* standard output to this file instead of a pipe */
  std::vector<std::string> env;       /* NAME=VALUE set for the child */
  uid_t uid = static_cast<uid_t>(-1); /* run as this user (when we are root) */
  bool terminalInput = false;         /* standard input a terminal (a pseudo-terminal) */
  std::string stdinPath;              /* standard input from this file */
  rlim_t addressSpace = 0;            /* the child's address-space limit (0: none set) */
  std::vector<int> closed;            /* descriptors the child starts without */
};

struct Result {
  int status = -1; /* exit status, or 128 + signal */
  std::string out, err;
};

/* Starts the tool; the caller collects it with Collect. */
pid_t Start(const RunPlan &plan, int *inFd, int *outFd, int *errFd);

/* Writes input to the child, reads its output until both streams close, and waits for it. */
Result Collect(pid_t pid, const std::string &input, int inFd, int outFd, int errFd);

Result RunTool(const RunPlan &plan);
Result RunTool(std::vector<std::string> args);

/* Waits until a thread of the process sleeps in one of the system calls numbered (the syscall
 * and stat files of each of its tasks in /proc), so that a signal or a change is known to come
 * while the call blocks; false when that does not happen within a few seconds. */
bool WaitUntilBlockedIn(pid_t pid, std::initializer_list<int> syscallNumbers);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);

/* A fresh directory, removed at the end of the test. */
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/mboxfilter-test-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
    chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &Path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/* NNNN.eml, as split names message n. */
std::string EmlName(size_t n);

/* The names in dir, sorted. */
std::vector<std::string> Names(const std::string &dir);

/* A strict reader of one JSON object whose values are strings or unsigned integers: false on
 * anything that is not valid JSON of that shape (bad escape, control character, invalid
 * UTF-8, trailing text). A number's value comes back as "#" and its digits. */
bool ParseJsonObject(const std::string &line,
                     std::vector<std::pair<std::string, std::string>> *fields);

/* RFC 4180: records end in CR LF, fields are separated by commas, a quoted field may hold
 * commas, CR LF and doubled quotes. false on a stray quote or a record not ended by CR LF. */
bool ParseCsv(const std::string &text, std::vector<std::vector<std::string>> *rows);

/* Tests of the built tool: each fails at once when the tool is not there. */
class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ToolPath().empty() || access(ToolPath().c_str(), X_OK) != 0) {
      GTEST_FAIL() << "the built tool was not found (MBOX_TOOL_PATH or MBOXFILTER_TOOL)";
    }
  }
};

}  // namespace toolrun

#endif
