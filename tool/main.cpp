/* mboxfilter: the table of commands with their help texts and operand checks, the dispatch of a
 * parsed command line, signals and exit statuses. The parser is in command_line.cpp, the
 * commands in commands.cpp and info.cpp, the host side of the filter in harness/.
 *
 * Sections: the shared report and write; help texts; usage, signals, version; operands;
 * the commands and dispatch. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness/host_memory.h"
#include "tool/command_line.h"
#include "tool/commands.h"
#include "tool/escape.h"
#include "tool/library.h"
#include "tool/reading.h"
#include "tool/serve.h"
#include "tool/tool.h"

namespace tool {

// ---------------------------------------------------------------- the shared report and write

std::atomic<bool> gInterrupted{false};

// While this is true, Report first returns to the start of the line and erases it, so that a
// message does not run on from the drawn bar.
std::atomic<bool> gBarVisible{false};

// The line is put together whole and handed over in one WriteAll call, which normally keeps
// messages from different threads from mixing within a line. The result is ignored, as there is
// nowhere left to report a failing standard error.
void Report(const std::string &message) {
  // File names and mailbox text in a message reach a terminal: escaped, so that a name with a
  // line end cannot forge a line and one with an escape sequence cannot drive the terminal.
  std::string line =
      (gBarVisible ? "\r\033[K" : "") + std::string("mboxfilter: ") + TerminalText(message) + "\n";
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

// The error number is a parameter because errno may change before the text is built; callers pass
// the value they saved or read right after the failure.
std::string ErrnoText(const std::string &what, int err) { return what + ": " + strerror(err); }

// Loops until everything is out, since write may take only part: of 10 bytes with 4 accepted, the
// next round sends the 6 from data + 4. A length of 0 succeeds without a call. On false, errno
// holds the reason and some of the data may already have been written.
bool WriteAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    // A signal that did not ask the tool to stop only repeats the write. Once gInterrupted is set
    // the same EINTR falls through to the next line and returns false, so Ctrl-C can end a write
    // blocked on a full pipe.
    if (n < 0 && errno == EINTR && !gInterrupted) continue;
    if (n < 0) return false;
    // A write that accepts nothing would keep this loop running forever. It sets no errno either,
    // so EIO is filled in for callers that pass errno to ErrnoText.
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
    "List, count, read, extract and split the messages of Unix mailbox (mbox) files with the\n"
    "libmboxfilter filter, loaded at run time.\n"
    "\n"
    "Commands:\n"
    "  list [--format table|json|csv|tsv] [--fields LIST] [--wide] [-j N] [FILE]...\n"
    "                                                one row per message\n"
    "  count [-j N] [FILE]...                        the number of messages\n"
    "  show FILE N...                                messages to read: headers, text, parts\n"
    "  attachments FILE N... [-o DIR]                list or save the attachments\n"
    "  extract FILE N [-o PATH]                      the bytes of message N\n"
    "  extract FILE N N... [-o PATH]                 several messages as a mailbox\n"
    "  extract FILE --ref OFFSET [-o PATH]           the message at a reference offset\n"
    "  split [--force] FILE DIR                      every message into DIR/NNNN.eml\n"
    "  export FILE --maildir DIR | --mbox OUT        the messages as a Maildir or a mailbox\n"
    "  serve FILE... [--port N] [--open]             the mailboxes in a local web page\n"
    "  check [--format json] [FILE]...               where the filter reads a mailbox\n"
    "                                                differently from most mail readers\n"
    "  info                                          the filter library as the host sees it\n"
    "\n"
    "Selection (list, count, show, attachments, extract, split, export; all must hold):\n"
    "  --messages LIST    numbers and ranges: 3  3,7-9  12-\n"
    "  --from RE          the From field (decoded to UTF-8) matches the extended regular\n"
    "                     expression RE; --to RE looks at To and Cc, --subject RE at Subject\n"
    "  --header NAME:RE   any field NAME matches RE\n"
    "  --since DATE       dated at or after DATE (2024-03-01, 2024-03-01T12:00; UTC unless\n"
    "                     a zone is given); --until DATE: before DATE\n"
    "  --label NAME       the X-Gmail-Labels field holds NAME\n"
    "  --body RE          a decoded text part matches RE (slower: reads every message)\n"
    "  --match-case       the expressions and labels tell case apart (default: they do not)\n"
    "\n"
    "Options (before or after the command):\n"
    "  --library PATH     load the filter from PATH (default: $MBOXFILTER_LIBRARY, then\n"
    "                     the library where the dynamic loader finds the tool's own:\n"
    "                     $LD_LIBRARY_PATH, the tool's library directory, the system's)\n"
    "  --buffer-kib N     the filter's read buffer in KiB (default 256)\n"
    "  --no-guess-8bit    show undecoded 8-bit header bytes under the last declared\n"
    "                     character set instead of as UTF-8 or Windows-1252\n"
    "  --progress         draw the progress bar on standard error from the start, wherever\n"
    "                     the output goes\n"
    "  --no-progress      never draw it (by default it appears after half a second when\n"
    "                     standard error is a terminal and standard output is not that same\n"
    "                     terminal)\n"
    "  -h, --help         show help (also: mboxfilter COMMAND --help)\n"
    "  --version          show the tool's and the filter's version\n"
    "\n"
    "FILE may be - for standard input, once; list, count and check read standard input when\n"
    "no FILE is named and it is not a terminal. Messages are numbered from 0 in each file.\n"
    "Exit status: 0 success, 1 runtime error, 2 usage error, 130 interrupted (check: 0\n"
    "nothing found, 1 something found, 2 a file could not be checked).\n";

/* The selection options as each command's help shows them. */
#define SELECTION_HELP                                                                    \
  "Selection (every option given must hold):\n"                                           \
  "  --messages LIST    message numbers and ranges: 3  3,7-9  12-\n"                      \
  "  --from RE          From matches RE, an extended regular expression, case ignored\n"  \
  "  --to RE            To or Cc matches RE\n"                                            \
  "  --subject RE       Subject matches RE\n"                                             \
  "  --header NAME:RE   a field NAME matches RE\n"                                        \
  "  --since DATE       dated at or after DATE: 2024-03-01, 2024-03-01T12:00, with an\n"  \
  "                     optional zone (Z, +01:00); without one the date is in UTC\n"      \
  "  --until DATE       dated before DATE\n"                                              \
  "  --label NAME       the X-Gmail-Labels field holds NAME\n"                            \
  "  --body RE          a decoded text part matches RE; slower: every message is read\n"  \
  "                     whole, where the other options read only its header block\n"      \
  "  --match-case       tell case apart in the expressions and labels\n"                  \
  "Fields are matched as decoded to UTF-8. The date is the Date field, or the envelope\n" \
  "date of a message without one; a message with no date that parses matches no DATE.\n"

// SELECTION_HELP is a macro and not a constant, so that its literal joins this one at compile
// time. Doubled backslashes print as one: the TSV escapes appear to the user as \t and \n. An
// option described here works only if the command's flags in kCommandRows let the parser accept
// it.
const char kListHelp[] =
    "Usage: mboxfilter list [--format table|json|csv|tsv] [--fields LIST] [--wide] [-q]\n"
    "                       [-j N] [SELECTION] [FILE]...\n"
    "One row per message: number, reference offset, date, sender and subject, decoded to\n"
    "UTF-8. Several files are listed one after another, each numbered from 0.\n"
    "\n"
    "  -f, --format table  aligned columns (the default): the date as YYYY-MM-DD HH:MM in\n"
    "                      the message's own zone, the sender's name, and the subject in\n"
    "                      the rest of the row; fitted to $COLUMNS, else to the terminal,\n"
    "                      else 80 columns, long fields ending in an ellipsis (off a\n"
    "                      terminal without $COLUMNS the subject is never cut)\n"
    "  --wide              the table with the raw date and the whole From line, nothing cut\n"
    "  -f, --format json   JSON Lines: one object per message with the keys file, number,\n"
    "                      offset, end, subject, from and date (and file_bytes, the name in\n"
    "                      hexadecimal, when the file name is not UTF-8)\n"
    "  -f, --format csv    RFC 4180 CSV with a header row of the same names\n"
    "  -f, --format tsv    tab-separated values with a header row (tabs, line ends and\n"
    "                      backslashes in a value written \\t, \\n, \\r, \\\\)\n"
    "  --fields LIST       these fields, in this order: number, offset, end, date, from, to,\n"
    "                      cc, subject, message-id, in-reply-to, size, attachments, labels,\n"
    "                      file, filter-date, filter-from, filter-subject\n"
    "  -q, --quiet         no warning when a file does not begin with a \"From \" line\n"
    "  -j, --jobs N        N worker threads, over the files and within a large one\n"
    "                      (default: the online processors); the output is the same\n"
    "\n"
    "offset is the reference offset (the first byte after the message's \"From \" line, the\n"
    "one extract --ref takes); end is where the next message's \"From \" line begins, or the\n"
    "size of the file for the last message. Control characters and bidirectional controls\n"
    "from the mailbox are never passed to the terminal: the table blanks them, CSV replaces\n"
    "them with U+FFFD, JSON escapes them.\n"
    "\n"
    "Without --fields the subject, from and date are the filter's own record. The --fields\n"
    "date, from, to, cc, subject, message-id, in-reply-to and labels come from the message's\n"
    "header block as GMime decodes it (RFC 2047, raw 8-bit text in the declared character\n"
    "set, else UTF-8, else Windows-1252); a missing field is null in JSON and empty in CSV,\n"
    "TSV and the table. labels is the X-Gmail-Labels field split at commas (a JSON array).\n"
    "size is end - offset; attachments counts the attachments (slower: reads each message\n"
    "whole). With date, JSON, CSV and TSV add iso_date: the date in ISO 8601 (the envelope\n"
    "date when there is no Date field), or null or empty when none parses. filter-date,\n"
    "filter-from and filter-subject are the filter's record as it is (\"None\" for an empty\n"
    "field).\n"
    "\n" SELECTION_HELP;

// The rule that standard input stands in for a missing FILE is not repeated in this text; it comes
// from CheckMailboxOperands, which count shares with list.
const char kCountHelp[] =
    "Usage: mboxfilter count [-j N] [SELECTION] [FILE]...\n"
    "The number of messages in each FILE: the number alone for one file, \"N FILE\" lines and\n"
    "a total for several. With a selection, the number of messages selected.\n"
    "\n"
    "  -j, --jobs N   N worker threads, over the files and within a large one (default:\n"
    "                 the online processors); the output is the same for every N\n"
    "\n" SELECTION_HELP;

// Which of the three forms applies is decided in CheckExtractOperands: a lone plain number gives
// raw bytes, while a range, a list or any selection option gives a mailbox, even if just one
// message matches. Keep the two in step.
const char kExtractHelp[] =
    "Usage: mboxfilter extract [-q] FILE N [-o PATH]\n"
    "       mboxfilter extract [-q] FILE N N... [SELECTION] [-o PATH]\n"
    "       mboxfilter extract [-q] FILE --ref OFFSET [-o PATH]\n"
    "The raw bytes of one message as the filter extracts it: without its \"From \" line, with\n"
    "one '>' taken from quoted \">From \" lines. N counts from 0; OFFSET is a reference offset\n"
    "as list shows it (the file is scanned up to it: only a message's offset is taken).\n"
    "\n"
    "Several numbers (or ranges like 7-9), or a selection, give a mailbox instead: each\n"
    "message with its \"From \" line from FILE, its lines that begin with '>'s and \"From \"\n"
    "quoted by one more '>' (mboxrd), and a blank line before the next \"From \" line. The\n"
    "filter reads that mailbox back as the same messages.\n"
    "\n"
    "  -o, --output PATH   write to PATH instead of standard output: a regular file is\n"
    "                      replaced only once the copy is complete and keeps its mode (a new\n"
    "                      one is private, 0600 less the umask); a device, FIFO or\n"
    "                      /dev/stdout is written in place; a link is followed to its file;\n"
    "                      the mailbox itself is refused\n"
    "  -q, --quiet         no warning about a file that does not begin with a \"From \" line\n"
    "                      or a last message whose copy the end of the file cuts short\n"
    "\n" SELECTION_HELP;

// Both operands are required here; CheckSplitOperands has no fallback to standard input, though
// FILE itself may be named as "-".
const char kSplitHelp[] =
    "Usage: mboxfilter split [--force] [-q] [SELECTION] FILE DIR\n"
    "Every message of FILE into its own file DIR/NNNN.eml, numbered from 0 as list numbers\n"
    "them. DIR is made when missing (private, 0700 less the umask). Each file is written\n"
    "under a temporary name and renamed when complete, so no half-written file is ever left,\n"
    "not even after Ctrl-C; new files are private (0600 less the umask). With a selection,\n"
    "only the messages selected, each under its own number; an existing file then stops the\n"
    "split when its turn comes (the files before it are written).\n"
    "\n"
    "  --force     replace existing files, keeping their mode (without it, an existing\n"
    "              NNNN.eml stops the split before anything is written)\n"
    "  -q, --quiet no warning about a file that does not begin with a \"From \" line or a\n"
    "              last message whose copy the end of the file cuts short\n"
    "\n" SELECTION_HELP;

// The three usage lines reflect CheckShowOperands: --part and --raw exclude each other, and -o is
// accepted only together with --raw.
const char kShowHelp[] =
    "Usage: mboxfilter show FILE N... [--headers all] [SELECTION]\n"
    "       mboxfilter show FILE N --part K\n"
    "       mboxfilter show FILE N... --raw [-o PATH]\n"
    "Each message to read, after a line \"--- message N ---\": its Date, From, To, Cc and\n"
    "Subject decoded, a blank line, and its text: the text/plain part in UTF-8, or the\n"
    "text/html part made readable text when there is no plain one; then the list of its\n"
    "other parts: number, type, decoded size and file name. N may be a range like 7-9; the\n"
    "messages come in the file's order. Control characters and bidirectional controls from\n"
    "the message are shown as \\x1B or \\u202E, never sent to the terminal.\n"
    "\n"
    "  --headers all   every header field, decoded, in the message's order\n"
    "  --part K        write part K's decoded bytes (the number the list of parts shows)\n"
    "  --raw           the raw message, as extract writes it\n"
    "\n"
    "A multipart that cannot be read (its boundary never appears) is named, and its raw text\n"
    "shown; so is a message that is not MIME at all.\n"
    "\n" SELECTION_HELP;

// Here -o names a directory, while for extract and show it names a file; the same output option is
// read differently by each command.
const char kAttachmentsHelp[] =
    "Usage: mboxfilter attachments FILE N... [SELECTION] [-o DIR]\n"
    "The attachments of each message: message number, part number, type, decoded size and\n"
    "file name, one per line, tab-separated. An attachment is a part with the disposition\n"
    "attachment, a part with a file name, or a part that is neither text nor multipart.\n"
    "\n"
    "  -o, --output DIR   save each attachment's decoded bytes in DIR (made when missing)\n"
    "                     under the name the message gives it, made safe: no directory\n"
    "                     parts, no leading dots, no control characters; an existing file\n"
    "                     is never replaced (\"name-1.pdf\" is tried next); mode 0600\n"
    "\n" SELECTION_HELP;

// The two usage lines are alternatives: CheckExportOperands refuses a command line with both
// targets or with neither.
const char kExportHelp[] =
    "Usage: mboxfilter export FILE --maildir DIR [SELECTION]\n"
    "       mboxfilter export FILE --mbox OUT [SELECTION]\n"
    "The messages (or the selected ones) written elsewhere:\n"
    "\n"
    "  --maildir DIR   into the Maildir DIR (DIR, DIR/tmp, DIR/new and DIR/cur are made\n"
    "                  when missing): each message under a unique name as Maildir writers\n"
    "                  make them, written in tmp/, flushed, then linked into new/; each file\n"
    "                  holds the message's bytes exactly as extract writes them\n"
    "  --mbox OUT      into a new mailbox OUT, as extract writes several messages\n"
    "\n" SELECTION_HELP;

// The exit statuses here have their own meaning: 1 is a finding and not a runtime error, and 2
// covers an unreadable file as well as wrong usage. Scripts that test the status depend on this.
const char kCheckHelp[] =
    "Usage: mboxfilter check [--format json] [FILE]...\n"
    "The places where the filter reads a mailbox differently from most mail readers, which\n"
    "start a message at a \"From \" line at the start of the file or after an empty line and\n"
    "do not look at Content-Length: a sender word without '@' or '-', a dash-style mailbox,\n"
    "a Content-Length that reaches past the next \"From \" line, \"from \" in another case,\n"
    "a \"From \" line without a blank line before it, a file that does not begin with a\n"
    "\"From \" line, text at the end of the file that extraction leaves out. One line per\n"
    "place (line number, offset, why), then a summary line per file. The filter's reading is\n"
    "not changed by the check.\n"
    "\n"
    "  -f, --format json   JSON Lines: one object per place (file, line, offset, kind,\n"
    "                      message, text) and one summary object per file (file, findings,\n"
    "                      filter_messages, reader_messages)\n"
    "\n"
    "Exit status, as cmp's: 0 nothing found, 1 something found, 2 a file could not be read.\n";

// The only command in the table with no option flags of its own; CheckNoOperands turns away any
// operand.
const char kInfoHelp[] =
    "Usage: mboxfilter info\n"
    "The loaded filter library as the host sees it: its path, the filter identifier and\n"
    "description, its version, the answers to the information queries by name, and the\n"
    "decoder the tool reads each of the filter's character sets with.\n";

// ---------------------------------------------------------------- usage, signals, version

int UsageError(const std::string &message, const char *command) {
  // The hint names the command's own help when the command is known: "no mailbox named" with
  // "list" ends in (see 'mboxfilter list --help'). A null command points to the main help instead.
  // The status is returned so that callers can pass it straight on.
  std::string hint = command ? std::string(" (see 'mboxfilter ") + command + " --help')"
                             : std::string(" (see 'mboxfilter --help')");
  Report(message + hint);
  return EXIT_USAGE;
}

// For the help and version texts. A failed write is reported and returned, so that help sent to a
// full disk ends with an error status instead of a silent 0. The text must end in NUL, as its
// length comes from strlen.
bool WriteText(const char *text) {
  if (WriteAll(STDOUT_FILENO, text, std::strlen(text))) return true;
  Report(ErrnoText("standard output", errno));
  return false;
}

// Only sets the flag, since little else is allowed inside a signal handler. Nothing stops by
// itself: long loops have to look at gInterrupted, as WriteAll does after EINTR.
void OnSignal(int) { gInterrupted = true; }

void InstallSignals() {
  struct sigaction sa;
  // Zeroing also clears sa_flags, and that is what leaves SA_RESTART off.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a read blocked on a pipe returns, and the loop around it sees the flag.
  sigaction(SIGINT, &sa, nullptr);
  // Termination and hang-up share the handler with Ctrl-C, so that they too end through the flag
  // and the code can clean up instead of being killed midway.
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

// A filter that cannot be loaded is no failure here: the tool's own version is still worth
// printing, the loader's reason is dropped, and the status stays EXIT_OK. Only a failed write
// gives EXIT_RUNTIME.
int Version(const Options &opt) {
  std::string text = "mboxfilter " MBOXFILTER_TOOL_VERSION "\n";
  Library lib;
  std::string error;
  if (LoadFilterLibrary(opt.library, &lib, &error)) {
    // The path is escaped here because this text goes out through WriteText, which, unlike Report,
    // passes bytes on unchanged.
    text += "filter library " + ReadableFilterVersion(lib) + " (" + TerminalText(lib.filter.path) +
            ")\n";
  } else {
    text += "filter library not found\n";
  }
  return WriteText(text.c_str()) ? EXIT_OK : EXIT_RUNTIME;
}

/* A closed standard descriptor would be taken by the next file opened: a temporary output
 * would become standard error and get the progress bar, standard output would write into the
 * mailbox. Each closed one is opened on /dev/null first. */
void OpenMissingStandardDescriptors() {
  // Goes upwards because open returns the lowest free number: with 0 and 2 closed, the first open
  // lands on 0 and, as 1 is in use, the second lands on 2.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // F_GETFD only reads the descriptor's flags, so it tests for an open descriptor without
    // touching its stream; EBADF is the answer for a closed one.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened for the direction each one is used in: reads from standard input then meet the end of
    // the file at once, and output is swallowed.
    int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // When open already returned fd the work is done, and closing it would open the gap again.
    // Only a descriptor that landed elsewhere is copied into place and then closed.
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// ---------------------------------------------------------------- operands

/* Standard input can be read once: named twice, two readers would share one stream. */
std::string CheckStandardInputOnce(const Options &opt) {
  // Only the exact operand "-" counts; "./-" names an ordinary file. As in the checks below, an
  // empty string means no problem, and any other text is the message that Dispatch passes to
  // UsageError.
  return std::count(opt.operands.begin(), opt.operands.end(), "-") > 1
             ? "standard input ('-') named more than once"
             : "";
}

/* With no mailbox named, standard input is read when it is not a terminal, as wc does. */
std::string CheckMailboxOperands(Options *opt) {
  // The default is added as a real "-" operand, so that the commands need no separate case for an
  // empty list.
  if (opt->operands.empty() && !isatty(STDIN_FILENO)) opt->operands.push_back("-");
  // Still empty only when standard input is a terminal. An error is clearer there than a tool that
  // silently waits for typed mail.
  if (opt->operands.empty()) return "no mailbox named";
  std::string problem = CheckStandardInputOnce(*opt);
  // The selection is prepared last and returns its own message, so a bad expression or date is
  // refused as a usage error before the filter is loaded.
  return problem.empty() ? opt->reading.selection.Prepare() : problem;
}

// Sorts the command line into three forms. "extract m --ref 120" takes the message by offset,
// "extract m 5" stores 5 in number for a raw copy, and "extract m 3,7-9" or "extract m 5 --from x"
// sets asMailbox. The order of the tests matters, as each one relies on the earlier forms being
// ruled out.
std::string CheckExtractOperands(Options *opt) {
  size_t n = opt->operands.size();
  if (n == 0) return "no mailbox named";
  // The offset already picks the message, so a message number beside it is refused instead of
  // ignored.
  if (opt->byReference) return n == 1 ? "" : "extract --ref takes one mailbox";
  ReadingOptions &ro = opt->reading;
  // A comma or a dash marks a list or range, which must not reach the plain number parser: "7-9"
  // goes on to TakeMessageOperands below. A selection option sends even a single number that way.
  if (n == 2 && !ro.selection.Any() && opt->operands[1].find_first_of(",-") == std::string::npos) {
    uint64_t v;
    // The upper limit keeps the value within 32 bits, so that the cast below cannot drop bits and
    // pick another message.
    if (!ParseUnsigned(opt->operands[1], UINT32_MAX, &v)) {
      return "'" + opt->operands[1] + "' is not a message number";
    }
    opt->number = static_cast<uint32_t>(v);
    return "";
  }
  // A mailbox alone is refused; taken as a selection that excludes nothing, it would copy the
  // whole file.
  if (n == 1 && !ro.selection.Any()) return "extract takes a mailbox and a message number";
  // Set before the operands are read, because from here on the output is a mailbox with "From "
  // lines however many messages match.
  ro.asMailbox = true;
  std::string problem = TakeMessageOperands(opt);
  return problem.empty() ? ro.selection.Prepare() : problem;
}

// After the format test the rules are those of list and count: standard input stands in for a
// missing FILE, and "-" may be named once.
std::string CheckCheckOperands(Options *opt) {
  if (opt->format == FORMAT_CSV) return "check writes text or json (--format json)";
  return CheckMailboxOperands(opt);
}

// A missing FILE cannot be filled in from standard input, because a single operand could be either
// the mailbox or the directory.
std::string CheckSplitOperands(Options *opt) {
  if (opt->operands.size() != 2) return "split takes a mailbox and a directory";
  return opt->reading.selection.Prepare();
}

/* show and attachments: a mailbox, then message numbers or a selection (or both). */
std::string CheckReadOperands(Options *opt, const char *command) {
  if (opt->operands.empty()) return "no mailbox named";
  // Asks for a choice of messages, so that a forgotten number does not print or save everything.
  // Either message operands or a selection option will do, and giving both is allowed.
  if (opt->operands.size() == 1 && !opt->reading.selection.Any()) {
    return std::string(command) + " takes a mailbox and message numbers (or a selection)";
  }
  // The message operands are taken first and Prepare follows only if they were right, so the first
  // problem found is the one the user sees.
  std::string problem = TakeMessageOperands(opt);
  return problem.empty() ? opt->reading.selection.Prepare() : problem;
}

// The checks shared with attachments come first; the option conflicts are looked at only once the
// mailbox and the choice of messages are in order.
std::string CheckShowOperands(Options *opt) {
  std::string problem = CheckReadOperands(opt, "show");
  if (!problem.empty()) return problem;
  const ReadingOptions &ro = opt->reading;
  // A part of 0 stands for no --part given, so 0 cannot be asked for as a part number.
  if (ro.part != 0 && ro.raw) return "show takes --part or --raw, not both";
  // "show m 3 -o f" is refused as well as "show m 3 --part 2 -o f": the decoded forms go to
  // standard output, where the shell can redirect them.
  if (!opt->output.empty() && !ro.raw) return "show -o goes with --raw";
  return "";
}

// Gives CheckReadOperands the single-argument form that the check column of kCommandRows takes,
// and supplies the name its message begins with.
std::string CheckAttachmentsOperands(Options *opt) { return CheckReadOperands(opt, "attachments"); }

std::string CheckExportOperands(Options *opt) {
  if (opt->operands.size() != 1) return "export takes one mailbox";
  const ReadingOptions &ro = opt->reading;
  // Equal emptiness means both targets are missing or both are given, and either is refused. Only
  // with exactly one of them set do the two sides differ.
  if (ro.maildir.empty() == ro.mbox.empty()) return "export takes --maildir DIR or --mbox OUT";
  return opt->reading.selection.Prepare();
}

// Has the same signature as the other checks so that Dispatch can call it without a special case
// for info.
std::string CheckNoOperands(Options *opt) {
  return opt->operands.empty() ? "" : "info takes no arguments";
}

// ---------------------------------------------------------------- the commands and dispatch

const CommandRow kCommandRows[] = {
    {"list", TAKES_FORMAT | TAKES_JOBS | TAKES_WIDE | TAKES_QUIET | TAKES_SELECT | TAKES_FIELDS,
     kListHelp, CheckMailboxOperands, RunList},
    {"count", TAKES_JOBS | TAKES_SELECT, kCountHelp, CheckMailboxOperands, RunCount},
    {"show", TAKES_SHOW | TAKES_SELECT | TAKES_OUTPUT, kShowHelp, CheckShowOperands, RunShow},
    {"attachments", TAKES_OUTPUT | TAKES_SELECT, kAttachmentsHelp, CheckAttachmentsOperands,
     RunAttachments},
    {"extract", TAKES_OUTPUT | TAKES_REF | TAKES_QUIET | TAKES_SELECT | TAKES_JOBS, kExtractHelp,
     CheckExtractOperands, RunExtract},
    {"split", TAKES_FORCE | TAKES_QUIET | TAKES_SELECT | TAKES_JOBS, kSplitHelp, CheckSplitOperands,
     RunSplit},
    {"export", TAKES_EXPORT | TAKES_SELECT, kExportHelp, CheckExportOperands, RunExport},
    {"check", TAKES_FORMAT, kCheckHelp, CheckCheckOperands, RunCheck},
    {"serve", TAKES_SERVE, kServeHelp, CheckServeOperands, RunServe},
    {"info", 0, kInfoHelp, CheckNoOperands, RunInfo},
};

// The count is computed from the array, so a new command needs only its row: name, option flags,
// help text, operand check and run function. ParseCommandLine receives this table, and Dispatch
// uses the row that it picked.
const CommandTable kCommands = {kCommandRows, sizeof kCommandRows / sizeof kCommandRows[0]};

/* Threads get 4 MiB of stack instead of the default (the stack limit, often 8 MiB): the filter
 * and the record building need little, and -j 8 then fits a small address space (ulimit -v)
 * where eight default stacks would leave no room for the mailboxes' buffers. */
void UseSmallThreadStacks() {
  // Any failure here leaves the default stack size in force; the tool still works, only with more
  // address space per thread.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  // 4u << 20 is 4194304 bytes, so eight threads reserve 32 MiB instead of 64. The new default
  // holds only for threads created afterwards, which is why RunWithFilter calls this before the
  // command starts; the main thread keeps its stack.
  if (pthread_attr_setstacksize(&attr, 4u << 20) == 0) pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

/* Loads the filter as the host would and runs the command with it. */
int RunWithFilter(const CommandRow &command, Options opt) {
  // 0 means that no -j was given. sysconf returns -1 when it cannot tell, which becomes 1 worker,
  // and the count is capped at 1024. The options are a copy, so the caller's stay as parsed.
  if (opt.jobs == 0) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    opt.jobs = online < 1 ? 1u : online > 1024 ? 1024u : static_cast<unsigned>(online);
  }
  // Comes before the library is loaded, so that from here on Ctrl-C sets the flag. Help, version
  // and usage errors return before this and keep the system's default, where the signal simply
  // ends the process.
  InstallSignals();
  UseSmallThreadStacks();
  // The test host's accounting is for tests; the tool hands out plain heap memory.
  harness::MemorySetPlain(true);
  // A bufferKiB of 0 stands for the option not given and selects the default. Like the memory
  // mode, it is set before any filter code is loaded or run.
  harness::OptionSetReadBufferKiB(opt.bufferKiB ? opt.bufferKiB : uint32_t{DEFAULT_BUFFER_KIB});
  // Lives in this frame, so it outlasts the command's run, which gets it by reference.
  Library lib;
  std::string error;
  if (!LoadFilterLibrary(opt.library, &lib, &error)) {
    Report(error);
    return EXIT_RUNTIME;
  }
  // The command's return value travels unchanged through Dispatch and Main and becomes the exit
  // status, which is how check can give 1 its own meaning.
  return command.run(lib, opt);
}

/* Help first, then the version, then the command itself once its operands are right. */
int Dispatch(ParsedCommandLine &parsed) {
  const CommandRow *command = parsed.command;
  // Comes ahead of the operand check so that "mboxfilter extract --help" works without a mailbox.
  // A command line that does not parse never gets here, as Main stops it first.
  if (parsed.help) return WriteText(command ? command->help : kMainHelp) ? EXIT_OK : EXIT_RUNTIME;
  if (parsed.version) return Version(parsed.options);
  if (command == nullptr) return UsageError("no command given", nullptr);
  // The check also changes the options: it may add "-", store the message number or set asMailbox.
  // It therefore has to run before the command, and on the same options that are passed to it.
  std::string problem = command->checkOperands(&parsed.options);
  if (!problem.empty()) return UsageError(problem, command->name);
  return RunWithFilter(*command, parsed.options);
}

}  // namespace

int Main(int argc, char **argv) {
  // Has to be the first step: any file opened earlier could already have taken descriptor 0, 1 or
  // 2.
  OpenMissingStandardDescriptors();
  ParsedCommandLine parsed;
  std::string problem;
  if (!ParseCommandLine(argc, argv, kCommands, &parsed, &problem)) {
    // Parsing can fail after the command was recognised; the hint then points to that command's
    // help, and otherwise to the main one.
    return UsageError(problem, parsed.command ? parsed.command->name : nullptr);
  }
  return Dispatch(parsed);
}

}  // namespace tool

int main(int argc, char **argv) { return tool::Main(argc, argv); }
