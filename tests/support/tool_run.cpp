/* Running the built tool from a test. */
#include "tests/support/tool_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace toolrun {

namespace fs = std::filesystem;

// The environment variable wins over the built-in path even when it is set to an empty string. An
// empty result makes the Tool fixture fail its tests in SetUp.
std::string ToolPath() {
  if (const char *env = std::getenv("MBOXFILTER_TOOL")) return env;
#ifdef MBOX_TOOL_PATH
  return MBOX_TOOL_PATH;
#else
  return "";
#endif
}

const std::string kSample = std::string(MBOX_TEST_DATA_DIR) + "/sample.mbox";

/* The child's side: redirect, set the environment, drop privileges, exec. */
namespace {

// Runs between fork and exec, so it must never return into the test's code. Each kind of setup
// failure has its own exit status, which the test sees in Result::status: 123 limit, 124 terminal,
// 125 user or group, 126 file, 127 exec.
[[noreturn]] void Child(const RunPlan &plan, const std::vector<char *> &argv, int in[2], int out[2],
                        int err[2]) {
  dup2(in[0], STDIN_FILENO);
  if (plan.stdoutPath.empty()) {
    dup2(out[1], STDOUT_FILENO);
  } else {
    int fd = open(plan.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, STDOUT_FILENO);
  }
  dup2(err[1], STDERR_FILENO);
  // The child must drop its own copy of in[1]: while any write end stays open, reading standard
  // input to the end would never finish.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
  // Replaces the input pipe installed above. The master descriptor is left open across exec,
  // because closing its last copy would hang up the terminal that the tool reads from.
  if (plan.terminalInput) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(124);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(124);
    dup2(slave, STDIN_FILENO);
  }
  // Comes after the terminal step, so a file wins when the plan asks for both.
  if (!plan.stdinPath.empty()) {
    int fd = open(plan.stdinPath.c_str(), O_RDONLY);
    if (fd < 0) _exit(126);
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  if (plan.addressSpace != 0) {
    struct rlimit limit = {plan.addressSpace, plan.addressSpace};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(123);
  }
  // Must follow every redirection: a standard stream named here would otherwise be filled again by
  // a later dup2 or open, and the tool would not start without it.
  for (int fd : plan.closed) close(fd);
  // putenv keeps the pointer it is given instead of copying the text, hence the duplicate; exec
  // then discards the old memory.
  for (const std::string &e : plan.env) putenv(strdup(e.c_str()));
  if (plan.uid != static_cast<uid_t>(-1)) {
    // The group goes first, since a process that has given up root with setuid may no longer
    // change its group. The same number serves as user and group id.
    if (setgid(plan.uid) != 0 || setuid(plan.uid) != 0) _exit(125);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

/* Starts the tool; the caller collects it with Collect. */
pid_t Start(const RunPlan &plan, int *inFd, int *outFd, int *errFd) {
  std::string tool = ToolPath();
  std::vector<std::string> all = {tool};
  all.insert(all.end(), plan.args.begin(), plan.args.end());
  std::vector<char *> argv;
  // The pointers lead into the strings of all, so the vector must be complete before they are
  // taken and must stay unchanged until exec.
  for (std::string &a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) Child(plan, argv, in, out, err);
  // The parent keeps only its own ends. With out[1] or err[1] still open here, Collect would never
  // see end of file after the child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  *inFd = in[1];
  *outFd = out[0];
  *errFd = err[0];
  return pid;
}

// Feeds input and drains both outputs in one poll loop. Writing all the input first could
// deadlock: the child blocks on a full output pipe while the parent blocks on a full input pipe.
Result Collect(pid_t pid, const std::string &input, int inFd, int outFd, int errFd) {
  Result r;
  // A child may exit without reading its input; the write then fails with an error that the loop
  // handles, where the default signal action would kill the test process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // The 30 seconds bound one wait without activity, not the whole run: each pass starts the time
    // again.
    if (poll(fds, n, 30000) <= 0) break;
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors also set revents, so they reach the read or write below, whose result
      // closes the descriptor.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing after the last byte gives the child its end of input; a failed write abandons
        // the rest.
        if (w <= 0 || written == input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      // A reference, so that setting it to -1 below drops this stream from the next poll and lets
      // the outer loop end once both are gone.
      int &fd = fds[i].fd == outFd ? outFd : errFd;
      std::string &to = fds[i].fd == outFd ? r.out : r.err;
      if (got <= 0) {
        close(fd);
        fd = -1;
      } else {
        to.append(buf, static_cast<size_t>(got));
      }
    }
  }
  if (inFd >= 0) close(inFd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 137, as a shell reports it.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

Result RunTool(const RunPlan &plan) {
  int in, out, err;
  pid_t pid = Start(plan, &in, &out, &err);
  // A failed pipe or fork leaves the default status of -1, which no real run can produce.
  if (pid < 0) return Result();
  return Collect(pid, plan.input, in, out, err);
}

Result RunTool(std::vector<std::string> args) {
  RunPlan plan;
  plan.args = std::move(args);
  return RunTool(plan);
}

// A file that can't be opened reads as an empty string; WaitUntilBlockedIn relies on this when a
// task vanishes between listing and reading.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

std::string EmlName(size_t n) {
  std::string digits = std::to_string(n);
  // Pads to four digits but never cuts: 7 gives 0007.eml and 12345 gives 12345.eml. The size test
  // keeps the unsigned subtraction from wrapping.
  return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits + ".eml";
}

std::vector<std::string> Names(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no set order, so sorting is what makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- JSON and CSV readers

/* A strict reader of one JSON object whose values are strings or unsigned integers: false on
 * anything that is not valid JSON of that shape (bad escape, control character, invalid
 * UTF-8, trailing text). */
bool ParseJsonObject(const std::string &line,
                     std::vector<std::pair<std::string, std::string>> *fields) {
  // The one cursor that all the helpers below share and advance. Pairs are appended as they are
  // read, so after a false return the output may hold the earlier ones; repeated keys are kept in
  // order.
  size_t i = 0;
  auto ws = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  auto hex4 = [&](uint32_t *v) {
    if (i + 4 > line.size()) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = line[i++];
      int d = isdigit(c)               ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      *v = *v * 16 + d;
    }
    return true;
  };
  // Encodes a code point from an escape: 0x20AC becomes E2 82 AC. The caller has already refused
  // lone surrogates, and a pair can't exceed 0x10FFFF, so four bytes suffice.
  auto utf8 = [](uint32_t cp, std::string &out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  auto str = [&](std::string *out) {
    if (i >= line.size() || line[i] != '"') return false;
    ++i;
    while (i < line.size() && line[i] != '"') {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= line.size()) return false;
        char e = line[i++];
        // Parallel strings: the escape letter's index in the first selects its byte in the second,
        // so n at index 5 gives a newline.
        static const std::string simple = "\"\\/bfnrt", meaning = "\"\\/\b\f\n\r\t";
        if (simple.find(e) != std::string::npos) {
          *out += meaning[simple.find(e)];
        } else if (e == 'u') {
          uint32_t v, lo;
          if (!hex4(&v)) return false;
          if (v >= 0xD800 && v <= 0xDBFF) {
            if (line.compare(i, 2, "\\u") != 0) return false;
            i += 2;
            if (!hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
          } else if (v >= 0xDC00 && v <= 0xDFFF) {
            return false;
          }
          utf8(v, *out);
        } else {
          return false;
        }
        continue;
      }
      // A raw byte: must begin a well-formed UTF-8 sequence.
      size_t len = c < 0x80                   ? 1
                   : (c >= 0xC2 && c <= 0xDF) ? 2
                   : (c >= 0xE0 && c <= 0xEF) ? 3
                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                              : 0;
      if (len == 0 || i + len > line.size()) return false;
      for (size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) return false;
      }
      out->append(line, i, len);
      i += len;
    }
    if (i >= line.size()) return false;
    ++i;
    return true;
  };
  ws();
  if (i >= line.size() || line[i++] != '{') return false;
  for (;;) {
    ws();
    std::string key, value;
    if (!str(&key)) return false;
    ws();
    if (i >= line.size() || line[i++] != ':') return false;
    ws();
    if (i < line.size() && line[i] == '"') {
      if (!str(&value)) return false;
    } else {
      size_t start = i;
      while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
      // Refuses a value without digits, which covers signs and words such as true, and a leading
      // zero: 0 passes, 07 does not.
      if (i == start || (line[start] == '0' && i - start > 1)) return false;
      value = "#" + line.substr(start, i - start);  // marks a number
    }
    fields->emplace_back(key, value);
    ws();
    if (i < line.size() && line[i] == ',') {
      // The next pass demands a key, so a comma before the closing brace fails.
      ++i;
      continue;
    }
    if (i < line.size() && line[i] == '}') {
      ++i;
      break;
    }
    return false;
  }
  ws();
  // Only spaces and tabs may follow the object; the caller must strip the line end first.
  return i == line.size();
}

/* RFC 4180: records end in CR LF, fields are separated by commas, a quoted field may hold
 * commas, CR LF and doubled quotes. false on a stray quote or a record not ended by CR LF. */
bool ParseCsv(const std::string &text, std::vector<std::vector<std::string>> *rows) {
  size_t i = 0;
  while (i < text.size()) {
    std::vector<std::string> row;
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) return false;
          if (text[i] == '"') {
            // Looks for a doubled quote before taking this one as the end: "b""c" yields b"c.
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          field += text[i++];
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          if (text[i] == '"') return false;
          field += text[i++];
        }
      }
      // Empty fields are kept too, so a record of a comma alone gives two empty fields.
      row.push_back(field);
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      // Also catches text after a closing quote, a bare line feed and a record cut off at the end
      // of the text.
      if (text.compare(i, 2, "\r\n") != 0) return false;
      i += 2;
      break;
    }
    rows->push_back(row);
  }
  return true;
}

bool WaitUntilBlockedIn(pid_t pid, std::initializer_list<int> syscallNumbers) {
  // A task counts as blocked when it sleeps in one of the calls in two looks in a row: an
  // openat() that loads a library or a read() of a file that is cached passes in between.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  int seen = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    bool blocked = false;
    if (DIR *dir = opendir(tasks.c_str())) {
      while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string task = tasks + "/" + e->d_name;
        std::string call = ReadFile(task + "/syscall"), stat = ReadFile(task + "/stat");
        // The command name stands in parentheses and may itself contain spaces or a closing one,
        // so the state letter is sought after the last.
        size_t paren = stat.rfind(')');
        bool sleeping = paren != std::string::npos && stat.compare(paren + 1, 3, " S ") == 0;
        for (int n : syscallNumbers) {
          // The trailing space makes the whole number match: 7 must not accept a task in call 72.
          if (sleeping && call.rfind(std::to_string(n) + " ", 0) == 0) blocked = true;
        }
      }
      closedir(dir);
    }
    // One look without a blocked task starts the count again.
    seen = blocked ? seen + 1 : 0;
    if (seen == 2) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace toolrun
