/* The tool's commands. Each returns its exit status and reports its own errors, one line each. */
#ifndef MBOX_TOOL_COMMANDS_H
#define MBOX_TOOL_COMMANDS_H

#include "tool/library.h"
#include "tool/tool.h"

namespace tool {

int RunList(const Library &lib, const Options &opt);
int RunCount(const Library &lib, const Options &opt);
int RunExtract(const Library &lib, const Options &opt);
int RunSplit(const Library &lib, const Options &opt);
int RunInfo(const Library &lib, const Options &opt);

}  // namespace tool

#endif
