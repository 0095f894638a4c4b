/* mboxfilter: the table of commands with their help texts and operand checks, the dispatch of a
 * parsed command line, signals and exit statuses. The parser is in command_line.cpp, the
 * commands in commands.cpp and info.cpp, the host side of the filter in harness/.
 *
 * Sections: the shared report and write; help texts; usage, signals, version; operands;
 * the commands and dispatch. */
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/host_memory.h"
#include "tool/command_line.h"
#include "tool/commands.h"
#include "tool/library.h"
#include "tool/tool.h"

namespace tool {

// ---------------------------------------------------------------- the shared report and write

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

// ---------------------------------------------------------------- help texts

const char kMainHelp[] =
    "Usage: mboxfilter [OPTION]... COMMAND [ARG]...\n"
    "List, count, extract and split the messages of Unix mailbox (mbox) files with the\n"
    "libmboxfilter filter, loaded at run time.\n"
    "\n"
    "Commands:\n"
    "  list [--format table|json|csv] [-j N] FILE...   one row per message\n"
    "  count [-j N] FILE...                            the number of messages\n"
    "  extract FILE N [-o PATH]                        the bytes of message N\n"
    "  extract FILE --ref OFFSET [-o PATH]             the message at a reference offset\n"
    "  split [--force] FILE DIR                        every message into DIR/NNNN.eml\n"
    "  info                                            the filter library as the host sees it\n"
    "\n"
    "Options (before or after the command):\n"
    "  --library PATH     load the filter from PATH (default: $MBOXFILTER_LIBRARY, then\n"
    "                     beside the tool, then the install and build directories)\n"
    "  --buffer-kib N     the filter's read buffer in KiB (default 256)\n"
    "  --no-guess-8bit    show undecoded 8-bit header bytes under the last declared\n"
    "                     character set instead of as UTF-8 or Windows-1252\n"
    "  --progress, --no-progress   force the progress bar on or off\n"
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
    "  -j, --jobs N        work on N files at once; the output keeps the files' order\n"
    "\n"
    "offset is the reference offset (the first byte after the message's \"From \" line, the\n"
    "one extract --ref takes); end is where the next message's \"From \" line begins, or the\n"
    "size of the file for the last message.\n";

const char kCountHelp[] =
    "Usage: mboxfilter count [-j N] FILE...\n"
    "The number of messages in each FILE: the number alone for one file, \"N FILE\" lines and\n"
    "a total for several.\n"
    "\n"
    "  -j, --jobs N   work on N files at once; the output keeps the files' order\n";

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

// ---------------------------------------------------------------- usage, signals, version

int UsageError(const std::string &message, const char *command) {
  std::string hint = command ? std::string(" (see 'mboxfilter ") + command + " --help')"
                             : std::string(" (see 'mboxfilter --help')");
  Report(message + hint);
  return EXIT_USAGE;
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

// ---------------------------------------------------------------- operands

std::string CheckMailboxOperands(Options *opt) {
  return opt->operands.empty() ? "no mailbox named" : "";
}

std::string CheckExtractOperands(Options *opt) {
  size_t n = opt->operands.size();
  if (n == 0) return "no mailbox named";
  if (opt->byReference) return n == 1 ? "" : "extract --ref takes one mailbox";
  if (n != 2) return "extract takes a mailbox and a message number";
  uint64_t v;
  if (!ParseUnsigned(opt->operands[1], UINT32_MAX, &v)) {
    return "'" + opt->operands[1] + "' is not a message number";
  }
  opt->number = static_cast<uint32_t>(v);
  return "";
}

std::string CheckSplitOperands(Options *opt) {
  return opt->operands.size() == 2 ? "" : "split takes a mailbox and a directory";
}

std::string CheckNoOperands(Options *opt) {
  return opt->operands.empty() ? "" : "info takes no arguments";
}

// ---------------------------------------------------------------- the commands and dispatch

const CommandRow kCommandRows[] = {
    {"list", TAKES_FORMAT | TAKES_JOBS, kListHelp, CheckMailboxOperands, RunList},
    {"count", TAKES_JOBS, kCountHelp, CheckMailboxOperands, RunCount},
    {"extract", TAKES_OUTPUT | TAKES_REF, kExtractHelp, CheckExtractOperands, RunExtract},
    {"split", TAKES_FORCE, kSplitHelp, CheckSplitOperands, RunSplit},
    {"info", 0, kInfoHelp, CheckNoOperands, RunInfo},
};

const CommandTable kCommands = {kCommandRows, sizeof kCommandRows / sizeof kCommandRows[0]};

/* Loads the filter as the host would and runs the command with it. */
int RunWithFilter(const CommandRow &command, const Options &opt) {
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
  return command.run(lib, opt);
}

/* Help first, then the version, then the command itself once its operands are right. */
int Dispatch(ParsedCommandLine &parsed) {
  const CommandRow *command = parsed.command;
  if (parsed.help) return WriteText(command ? command->help : kMainHelp) ? EXIT_OK : EXIT_RUNTIME;
  if (parsed.version) return Version(parsed.options);
  if (command == nullptr) return UsageError("no command given", nullptr);
  std::string problem = command->checkOperands(&parsed.options);
  if (!problem.empty()) return UsageError(problem, command->name);
  return RunWithFilter(*command, parsed.options);
}

}  // namespace

int Main(int argc, char **argv) {
  ParsedCommandLine parsed;
  std::string problem;
  if (!ParseCommandLine(argc, argv, kCommands, &parsed, &problem)) {
    return UsageError(problem, parsed.command ? parsed.command->name : nullptr);
  }
  return Dispatch(parsed);
}

}  // namespace tool

int main(int argc, char **argv) { return tool::Main(argc, argv); }
