/* mboxfilter serve: the mailboxes named, shown in a web page on a local server. It prints the
 * page's address with its secret token as the first line on standard output and serves until
 * SIGINT, SIGTERM or SIGHUP. tool/serve_index builds the list and reads the messages,
 * tool/serve_http answers the requests. */
#ifndef MBOX_TOOL_SERVE_H
#define MBOX_TOOL_SERVE_H

#include <string>

#include "tool/library.h"
#include "tool/tool.h"

namespace tool {

extern const char kServeHelp[];

/* At least one mailbox, and --listen a numeric address. Returns the usage message, or "". */
std::string CheckServeOperands(Options *opt);

int RunServe(const Library &lib, const Options &opt);

}  // namespace tool

#endif
