/* mboxfilter check FILE...: each file scanned by the filter for its records, then read beside
 * them (tool/check.h), one report per file. */
#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/io.h"
#include "harness/records.h"
#include "harness/session.h"
#include "tool/check.h"
#include "tool/commands.h"
#include "tool/input.h"

namespace tool {

namespace {

/* The reference offsets of the filter's records for the file open on fd. */
bool ScanReferences(const Library &lib, const InputFile &in, std::vector<uint64_t> *refs,
                    std::string *error) {
  harness::FileIo input(in.Fd());
  harness::RecordOptions ro;
  ro.text = false;
  harness::RecordBuilder builder(ro);
  harness::Session session(lib.filter, input.Io(), builder);
  builder.onRecord = [refs](harness::MessageRecord &rec) -> int32_t {
    refs->push_back(rec.offset);
    return gInterrupted ? ANSWER_END_MAILBOX : ANSWER_GO_ON;
  };
  if (!session.Open(error) || !session.Scan(error)) {
    *error = in.Shown() + ": " + *error;
    return false;
  }
  if (input.ReadError() != 0) {
    *error = ErrnoText(in.Shown(), input.ReadError());
    return false;
  }
  std::string why;
  if (in.Changed(&why)) {
    *error = in.Shown() + ": " + why;
    return false;
  }
  return true;
}

/* One file's report, or false with the error already reported. */
bool CheckOne(const Library &lib, const Options &opt, const std::string &name, CheckReport *report,
              std::string &out) {
  InputFile in(name);
  std::string error;
  std::vector<uint64_t> refs;
  MappedFile map;
  if (!in.Open(&error) || !ScanReferences(lib, in, &refs, &error) ||
      !map.Map(in.Fd(), in.Size(), &error)) {
    if (!gInterrupted) Report(error.rfind(in.Shown(), 0) == 0 ? error : in.Shown() + ": " + error);
    return false;
  }
  *report = CompareReadings(map.Data(), map.Size(), refs);
  if (opt.format == FORMAT_JSON) {
    AppendCheckJson(name, *report, out);
  } else {
    AppendCheckText(in.Shown(), *report, out);
  }
  return true;
}

}  // namespace

int RunCheck(const Library &lib, const Options &opt) {
  bool found = false, failed = false;
  for (const std::string &name : opt.operands) {
    CheckReport report;
    std::string out;
    if (!CheckOne(lib, opt, name, &report, out)) failed = true;
    if (gInterrupted) {
      Report("interrupted");
      return EXIT_INTERRUPTED;
    }
    if (!report.findings.empty()) found = true;
    if (!WriteAll(STDOUT_FILENO, out.data(), out.size())) {
      Report(ErrnoText("standard output", errno));
      return EXIT_CHECK_ERROR;
    }
  }
  // As cmp does: 0 when nothing was found, 1 when something was, 2 when a file could not be
  // checked.
  return failed ? EXIT_CHECK_ERROR : found ? EXIT_CHECK_FOUND : EXIT_OK;
}

}  // namespace tool
