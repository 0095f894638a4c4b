/* The command line: the rows that describe each command, and the parser that turns argv into the
 * command named, help and version requests and the options every command reads. The parser
 * reports the first usage error it meets; main.cpp holds the table and runs what was parsed. */
#ifndef MBOX_TOOL_COMMAND_LINE_H
#define MBOX_TOOL_COMMAND_LINE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tool/library.h"
#include "tool/tool.h"

namespace tool {

/* The options only some commands take, as bits of a command's row. They count only after the
 * command's name; the global options may come anywhere. */
enum CommandOption : unsigned {
  TAKES_FORMAT = 1u << 0,  /* -f, --format */
  TAKES_JOBS = 1u << 1,    /* -j, --jobs */
  TAKES_OUTPUT = 1u << 2,  /* -o, --output */
  TAKES_REF = 1u << 3,     /* --ref */
  TAKES_FORCE = 1u << 4,   /* --force */
  TAKES_WIDE = 1u << 5,    /* --wide */
  TAKES_QUIET = 1u << 6,   /* -q, --quiet */
  TAKES_SELECT = 1u << 7,  /* --messages, --from, --to, --subject, --header, --since, --until,
                            * --label, --body, --match-case */
  TAKES_FIELDS = 1u << 8,  /* --fields */
  TAKES_SHOW = 1u << 9,    /* --headers, --part, --raw */
  TAKES_EXPORT = 1u << 10, /* --maildir, --mbox */
  TAKES_SERVE = 1u << 11   /* --port, --open, --listen */
};

/* One command: what the parser needs to know of it, and what the dispatcher runs. */
struct CommandRow {
  const char *name;
  unsigned options; /* CommandOption bits */
  const char *help; /* the text of "mboxfilter NAME --help" */
  /* Checks the operands and stores what they carry in *opt (extract's message number); returns
   * the usage message, or "" when they are fine. */
  std::string (*checkOperands)(Options *opt);
  /* Runs the command with the filter loaded; returns its exit status. */
  int (*run)(const Library &lib, const Options &opt);
};

struct CommandTable {
  const CommandRow *rows;
  size_t count;
};

/* The row named name, or null. */
const CommandRow *FindCommand(const CommandTable &table, const std::string &name);

struct ParsedCommandLine {
  const CommandRow *command = nullptr; /* null until a command is named */
  bool help = false;                   /* -h, --help */
  bool version = false;                /* --version */
  Options options;
};

/* Parses argv[1..argc-1] into *parsed. The first word that is not an option names the command
 * and the rest are its operands; "--" ends the options. false with the message in *problem at
 * the first usage error; parsed->command is then the command named before it (for the hint
 * that points to the right help). */
bool ParseCommandLine(int argc, char **argv, const CommandTable &table, ParsedCommandLine *parsed,
                      std::string *problem);

/* A decimal number of at most max, digits only. false for anything else (signs, spaces, an
 * empty text, a value over max). */
bool ParseUnsigned(const std::string &text, uint64_t max, uint64_t *value);

}  // namespace tool

#endif
