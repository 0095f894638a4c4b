/* What the parts of the command-line tool share: exit statuses, the one-line error report, the
 * interrupt flag, and the options every command reads. */
#ifndef MBOX_TOOL_TOOL_H
#define MBOX_TOOL_TOOL_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tool/format.h"
#include "tool/reading_options.h"
#include "tool/serve_options.h"

namespace tool {

enum ExitStatus {
  EXIT_OK = 0,
  EXIT_RUNTIME = 1,       /* a file, the filter or an output failed */
  EXIT_USAGE = 2,         /* the command line was wrong */
  EXIT_INTERRUPTED = 130, /* Ctrl-C (128 + SIGINT), after cleaning up */
  /* check, as cmp: something was found, or a file could not be checked */
  EXIT_CHECK_FOUND = 1,
  EXIT_CHECK_ERROR = 2
};

/* Set by SIGINT, SIGTERM and SIGHUP; every loop that may run long looks at it. */
extern std::atomic<bool> gInterrupted;

/* True while a progress bar is on standard error. */
extern std::atomic<bool> gBarVisible;

/* Writes "mboxfilter: " + message + newline to standard error in one write (first clearing
 * the progress bar's line when one is shown; the bar comes back below it). */
void Report(const std::string &message);

/* "what: reason" for the errno value. */
std::string ErrnoText(const std::string &what, int err);

/* Writes all of data to fd, retrying interrupted and short writes. false with errno set when
 * the write failed. */
bool WriteAll(int fd, const char *data, size_t length);

enum ProgressMode { PROGRESS_AUTO, PROGRESS_ALWAYS, PROGRESS_NEVER };

struct Options {
  std::string library;    /* --library: the filter to load ("" = search) */
  uint32_t bufferKiB = 0; /* --buffer-kib: reader buffer (0 = the tool's default) */
  bool guess8Bit = true;  /* --no-guess-8bit turns the raw-header guess off */
  ProgressMode progress = PROGRESS_AUTO;
  Format format = FORMAT_TABLE;
  bool wide = false;  /* list --wide: the raw fields in full */
  bool quiet = false; /* -q: no warnings about what the filter reads differently */
  unsigned jobs = 0;  /* -j: worker threads in all, over files and within one (0 = processors) */
  /* Test knobs for the cut points of one file's parallel scan (--cut lines, --cut BYTES): at
   * every line that begins "From " after an empty line, or at every multiple of cutEvery. */
  bool cutEveryCandidate = false;
  uint64_t cutEvery = 0;
  std::string output; /* extract -o, attachments -o */
  bool byReference = false;
  uint64_t reference = 0; /* extract --ref */
  uint32_t number = 0;    /* extract N */
  bool force = false;     /* split --force */
  ReadingOptions reading; /* the selection, --fields, show's and export's options */
  ServeOptions serve;     /* --port, --open, --listen */
  std::vector<std::string> operands;
};

/* The reader buffer the tool asks the filter for (global option 112) when --buffer-kib is not
 * given; chosen by measurement, see the README. */
enum { DEFAULT_BUFFER_KIB = 256 };

}  // namespace tool

#endif
