/* The reading commands: list and count under a selection or with --fields, extract of several
 * messages as a mailbox, show, attachments and export. The filter finds and copies the messages
 * (tool/reading_source); GMime reads each copy (tool/mail_headers, tool/mime). Each command
 * returns its exit status and reports its own errors, one line each. */
#ifndef MBOX_TOOL_READING_H
#define MBOX_TOOL_READING_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tool/library.h"
#include "tool/tool.h"

namespace tool {

/* Whether list or count must go through the reading path: a selection, --fields, or TSV. */
bool ListNeedsReading(const Options &opt);

/* One file of list or count under ro: rows (or nothing, for count) handed to push in chunks,
 * errors to fail ("FILE: reason"), the number of messages selected in *selected. index and
 * several place the file among those of the command line, as list shows them. */
struct FileSink {
  std::function<void(std::string &&)> push;
  std::function<void(const std::string &)> fail;
  std::function<bool()> stopped; /* true once the output can take no more */
};
void ListFileSelected(const Library &lib, const Options &opt, const std::string &name, size_t index,
                      bool several, bool countOnly, FileSink &sink, uint64_t *selected);

/* extract FILE N N... or extract FILE with a selection: the messages as a mailbox on standard
 * output or in opt.output. */
int RunExtractMessages(const Library &lib, const Options &opt);
/* split FILE DIR with a selection: the selected messages only, named by their numbers. */
int RunSplitSelected(const Library &lib, const Options &opt);
/* show FILE N...: decoded headers, the text, the other parts. */
int RunShow(const Library &lib, const Options &opt);
/* attachments FILE N... [-o DIR]: list the attachments, or save them in DIR. */
int RunAttachments(const Library &lib, const Options &opt);
/* export FILE --maildir DIR | --mbox OUT: the selected messages as a Maildir or a mailbox. */
int RunExport(const Library &lib, const Options &opt);

/* The operands after FILE of show, attachments and extract: message numbers, added to the
 * selection. Returns the usage message, or "". */
std::string TakeMessageOperands(Options *opt);

}  // namespace tool

#endif
