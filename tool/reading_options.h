/* The options of the reading commands, kept in the tool's Options: the selection every command
 * over a mailbox takes, list's --fields, and what show and export are asked for. */
#ifndef MBOX_TOOL_READING_OPTIONS_H
#define MBOX_TOOL_READING_OPTIONS_H

#include <string>
#include <vector>

#include "tool/fields.h"
#include "tool/selection.h"

namespace tool {

struct ReadingOptions {
  Selection selection;
  std::vector<FieldId> fields; /* list --fields; empty: list prints its usual row */
  bool allHeaders = false;     /* show --headers all */
  int part = 0;                /* show --part K */
  bool raw = false;            /* show --raw */
  std::string maildir;         /* export --maildir DIR */
  std::string mbox;            /* export --mbox OUT */
  /* extract of several messages, or under a selection: the result is a mailbox */
  bool asMailbox = false;
};

}  // namespace tool

#endif
