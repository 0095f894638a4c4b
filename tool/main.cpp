/* mboxfilter: the command line. Arguments, help texts, signals and exit statuses; the commands
 * are in commands.cpp and the host side of the filter in harness/. */
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/host_memory.h"
#include "tool/commands.h"
#include "tool/library.h"
#include "tool/tool.h"

namespace tool {

std::atomic<bool> gInterrupted{false};

std::atomic<bool> gBarVisible{false};

void Report(const std::string &message) {
  std::string line = (gBarVisible ? "\r\033[K" : "") + std::string("mboxfilter: ") + message + "\n";
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

std::string ErrnoText(const std::string &what, int err) { return what + ": " + strerror(err); }

bool WriteAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR && !gInterrupted) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

const char kMainHelp[] =
    "Usage: mboxfilter [OPTION]... COMMAND [ARG]...\n"
    "List, count, extract and split the messages of Unix mailbox (mbox) files with the\n"
    "libmboxfilter filter, loaded at run time.\n"
    "\n"
    "Commands:\n"
    "  list [--format table|json|csv] FILE...   one row per message\n"
    "  count FILE...                            the number of messages\n"
    "  extract FILE N [-o PATH]                 the bytes of message N\n"
    "  extract FILE --ref OFFSET [-o PATH]      the message at a reference offset\n"
    "  split [--force] FILE DIR                 every message into DIR/NNNN.eml\n"
    "  info                                            the filter library as the host sees it\n"
    "\n"
    "Options (before or after the command):\n"
    "  --library PATH     load the filter from PATH (default: $MBOXFILTER_LIBRARY, then\n"
    "                     beside the tool, then the install and build directories)\n"
    "  --buffer-kib N     the filter's read buffer in KiB (default 256)\n"
    "  --no-guess-8bit    show undecoded 8-bit header bytes under the last declared\n"
    "                     character set instead of as UTF-8 or Windows-1252\n"
    "  --progress, --no-progress   force the progress bar on or off\n"
    "  -j, --jobs N       worker threads in all, over the files and within a large one\n"
    "                     (default: the online processors; 1 scans each file in one pass)\n"
    "  -h, --help         show help (also: mboxfilter COMMAND --help)\n"
    "  --version          show the tool's and the filter's version\n"
    "\n"
    "FILE may be - for standard input. Messages are numbered from 0 in each file.\n"
    "Exit status: 0 success, 1 runtime error, 2 usage error, 130 interrupted.\n";

const char kListHelp[] =
    "Usage: mboxfilter list [--format table|json|csv] [-j N] FILE...\n"
    "One row per message: number, reference offset, date, sender and subject, decoded to\n"
    "UTF-8. Several files are listed one after another, each numbered from 0.\n"
    "\n"
    "  -f, --format table  aligned columns, fitted to the terminal when writing to one\n"
    "  -f, --format json   JSON Lines: one object per message with the keys file, number,\n"
    "                      offset, end, subject, from and date\n"
    "  -f, --format csv    RFC 4180 CSV with a header row of the same names\n"
    "  -j, --jobs N        N worker threads, over the files and within a large one; the\n"
    "                      output is the same for every N\n"
    "\n"
    "offset is the reference offset (the first byte after the message's \"From \" line, the\n"
    "one extract --ref takes); end is where the next message's \"From \" line begins, or the\n"
    "size of the file for the last message.\n";

const char kCountHelp[] =
    "Usage: mboxfilter count [-j N] FILE...\n"
    "The number of messages in each FILE: the number alone for one file, \"N FILE\" lines and\n"
    "a total for several.\n"
    "\n"
    "  -j, --jobs N   N worker threads, over the files and within a large one; the output\n"
    "                 is the same for every N\n";

const char kExtractHelp[] =
    "Usage: mboxfilter extract FILE N [-o PATH]\n"
    "       mboxfilter extract FILE --ref OFFSET [-o PATH]\n"
    "The raw bytes of one message as the filter extracts it: without its \"From \" line, with\n"
    "one '>' taken from quoted \">From \" lines. N counts from 0; OFFSET is a reference offset\n"
    "as list shows it.\n"
    "\n"
    "  -o, --output PATH   write to PATH (replaced only once the copy is complete) instead\n"
    "                      of standard output\n";

const char kSplitHelp[] =
    "Usage: mboxfilter split [--force] FILE DIR\n"
    "Every message of FILE into its own file DIR/NNNN.eml, numbered from 0 as list numbers\n"
    "them. DIR is made when missing. Each file is written under a temporary name and renamed\n"
    "when complete, so no half-written file is ever left, not even after Ctrl-C.\n"
    "\n"
    "  --force   replace existing files (without it, an existing NNNN.eml stops the split\n"
    "            before anything is written)\n";

const char kInfoHelp[] =
    "Usage: mboxfilter info\n"
    "The loaded filter library as the host sees it: its path, the filter identifier and\n"
    "description, the version text, the answers to the information queries, and the decoder\n"
    "the tool reads each of the filter's character sets with.\n";

struct Command {
  const char *name;
  const char *help;
  int (*run)(const Library &, const Options &);
};

const Command kCommands[] = {
    {"list", kListHelp, RunList},          {"count", kCountHelp, RunCount},
    {"extract", kExtractHelp, RunExtract}, {"split", kSplitHelp, RunSplit},
    {"info", kInfoHelp, RunInfo},
};

int UsageError(const std::string &message, const char *command) {
  std::string hint = command ? std::string(" (see 'mboxfilter ") + command + " --help')"
                             : std::string(" (see 'mboxfilter --help')");
  Report(message + hint);
  return EXIT_USAGE;
}

bool ParseUnsigned(const std::string &text, uint64_t max, uint64_t *value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool WriteText(const char *text) {
  if (WriteAll(STDOUT_FILENO, text, std::strlen(text))) return true;
  Report(ErrnoText("standard output", errno));
  return false;
}

void OnSignal(int) { gInterrupted = true; }

void InstallSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a read blocked on a pipe returns, and the loop around it sees the flag.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

int Version(const Options &opt) {
  std::string text = "mboxfilter " MBOXFILTER_TOOL_VERSION "\n";
  Library lib;
  std::string error;
  if (LoadFilterLibrary(opt.library, &lib, &error)) {
    text += "filter library " + std::string(lib.versionText ? lib.versionText : "(no version)") +
            " (" + lib.filter.path + ")\n";
  } else {
    text += "filter library not found\n";
  }
  return WriteText(text.c_str()) ? EXIT_OK : EXIT_RUNTIME;
}

}  // namespace

int Main(int argc, char **argv) {
  Options opt;
  const Command *command = nullptr;
  bool help = false, version = false, endOfOptions = false;
  const char *commandName = nullptr;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
      if (command == nullptr) {
        for (const Command &c : kCommands) {
          if (arg == c.name) command = &c;
        }
        if (command == nullptr) return UsageError("unknown command '" + arg + "'", nullptr);
        commandName = command->name;
        continue;
      }
      opt.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    // "--name=value" and "--name value" alike; short options take "-jN" and "-j N".
    std::string name = arg, value;
    bool hasValue = false;
    size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    } else if (arg.size() > 2 && arg[1] != '-') {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      hasValue = true;
    }
    auto takeValue = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    auto is = [&](const char *a, const char *b = nullptr) {
      return name == a || (b != nullptr && name == b);
    };
    auto allowed = [&](const char *forCommand) {
      return command != nullptr && std::strcmp(command->name, forCommand) == 0;
    };
    if (is("-h", "--help")) {
      help = true;
    } else if (is("--version")) {
      version = true;
    } else if (is("--library")) {
      if (!takeValue()) return UsageError("--library needs a path", commandName);
      opt.library = value;
    } else if (is("--buffer-kib")) {
      uint64_t v;
      if (!takeValue() || !ParseUnsigned(value, 1u << 20, &v) || v == 0) {
        return UsageError("--buffer-kib needs a size in KiB from 1 to 1048576", commandName);
      }
      opt.bufferKiB = static_cast<uint32_t>(v);
    } else if (is("--no-guess-8bit")) {
      opt.guess8Bit = false;
    } else if (is("--progress")) {
      opt.progress = PROGRESS_ALWAYS;
    } else if (is("--no-progress")) {
      opt.progress = PROGRESS_NEVER;
    } else if (is("-f", "--format") && allowed("list")) {
      if (!takeValue()) return UsageError("--format needs table, json or csv", commandName);
      if (value == "table") {
        opt.format = FORMAT_TABLE;
      } else if (value == "json" || value == "jsonl") {
        opt.format = FORMAT_JSON;
      } else if (value == "csv") {
        opt.format = FORMAT_CSV;
      } else {
        return UsageError("unknown format '" + value + "' (table, json or csv)", commandName);
      }
    } else if (is("-j", "--jobs") && command != nullptr && !allowed("info")) {
      uint64_t v;
      if (!takeValue() || !ParseUnsigned(value, 1024, &v) || v == 0) {
        return UsageError("-j needs a number of threads from 1 to 1024", commandName);
      }
      opt.jobs = static_cast<unsigned>(v);
    } else if (is("--cut") && command != nullptr && !allowed("info")) {
      // Not in the help: where one file's parallel scan cuts it, for tests.
      if (!takeValue() || (value != "lines" && (!ParseUnsigned(value, UINT64_MAX, &opt.cutEvery) ||
                                                opt.cutEvery == 0))) {
        return UsageError("--cut needs 'lines' or a number of bytes", commandName);
      }
      opt.cutEveryCandidate = value == "lines";
    } else if (is("-o", "--output") && allowed("extract")) {
      if (!takeValue()) return UsageError("-o needs a path", commandName);
      opt.output = value;
    } else if (is("--ref") && allowed("extract")) {
      if (!takeValue() || !ParseUnsigned(value, UINT64_MAX, &opt.reference)) {
        return UsageError("--ref needs a byte offset", commandName);
      }
      opt.byReference = true;
    } else if (is("--force") && allowed("split")) {
      opt.force = true;
    } else {
      return UsageError("unknown option '" + arg + "'" +
                            (command ? std::string(" for ") + command->name : std::string()),
                        commandName);
    }
  }

  if (help) return WriteText(command ? command->help : kMainHelp) ? EXIT_OK : EXIT_RUNTIME;
  if (version) return Version(opt);
  if (command == nullptr) return UsageError("no command given", nullptr);

  const std::string name = command->name;
  size_t n = opt.operands.size();
  if (name == "list" || name == "count") {
    if (n == 0) return UsageError("no mailbox named", commandName);
  } else if (name == "extract") {
    if (n == 0) return UsageError("no mailbox named", commandName);
    if (opt.byReference ? n != 1 : n != 2) {
      return UsageError(opt.byReference ? "extract --ref takes one mailbox"
                                        : "extract takes a mailbox and a message number",
                        commandName);
    }
    if (!opt.byReference) {
      uint64_t v;
      if (!ParseUnsigned(opt.operands[1], UINT32_MAX, &v)) {
        return UsageError("'" + opt.operands[1] + "' is not a message number", commandName);
      }
      opt.number = static_cast<uint32_t>(v);
    }
  } else if (name == "split") {
    if (n != 2) return UsageError("split takes a mailbox and a directory", commandName);
  } else if (name == "info") {
    if (n != 0) return UsageError("info takes no arguments", commandName);
  }

  if (opt.jobs == 0) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    opt.jobs = online < 1 ? 1u : online > 1024 ? 1024u : static_cast<unsigned>(online);
  }
  InstallSignals();
  // The test host's accounting is for tests; the tool hands out plain heap memory.
  harness::MemorySetPlain(true);
  harness::OptionSetReadBufferKiB(opt.bufferKiB ? opt.bufferKiB : uint32_t{DEFAULT_BUFFER_KIB});
  Library lib;
  std::string error;
  if (!LoadFilterLibrary(opt.library, &lib, &error)) {
    Report(error);
    return EXIT_RUNTIME;
  }
  return command->run(lib, opt);
}

}  // namespace tool

int main(int argc, char **argv) { return tool::Main(argc, argv); }
