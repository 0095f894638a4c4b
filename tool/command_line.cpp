/* The command-line parser: one row per option, the words of argv taken one at a time. */
#include "tool/command_line.h"

namespace tool {

namespace {

// These four texts are used twice, as the noValue text of an option's row and as its setter's
// answer to a bad value, so a missing value and a wrong one get the same message.
const char kBufferKiBProblem[] = "--buffer-kib needs a size in KiB from 1 to 1048576";
const char kJobsProblem[] = "-j needs a number of threads from 1 to 1024";
const char kCutProblem[] = "--cut needs 'lines' or a number of bytes";
const char kReferenceProblem[] = "--ref needs a byte offset";

/* Each stores its option in *parsed and returns the usage message, or "" when the value is
 * fine. Flags ignore the value: "--force=x" and "-hx" count as the flag alone. */
std::string SetHelp(const std::string &, ParsedCommandLine *parsed) {
  // Setting the flag does not end the parse. The words after it are still read, and a usage error
  // among them makes ParseCommandLine return false even though help is already set.
  parsed->help = true;
  return "";
}

std::string SetVersion(const std::string &, ParsedCommandLine *parsed) {
  parsed->version = true;
  return "";
}

std::string SetLibrary(const std::string &value, ParsedCommandLine *parsed) {
  parsed->options.library = value;
  return "";
}

std::string SetBufferKiB(const std::string &value, ParsedCommandLine *parsed) {
  uint64_t v;
  // The limit 1u << 20 is the 1048576 of the message, so the cast below loses nothing. Zero passes
  // ParseUnsigned and is refused separately; v has no value until the parse succeeds, so it must
  // be tested second.
  if (!ParseUnsigned(value, 1u << 20, &v) || v == 0) return kBufferKiBProblem;
  parsed->options.bufferKiB = static_cast<uint32_t>(v);
  return "";
}

std::string SetNoGuess8Bit(const std::string &, ParsedCommandLine *parsed) {
  parsed->options.guess8Bit = false;
  return "";
}

std::string SetProgressAlways(const std::string &, ParsedCommandLine *parsed) {
  // Shares one field with --no-progress, so the later of the two on the command line wins.
  parsed->options.progress = PROGRESS_ALWAYS;
  return "";
}

std::string SetProgressNever(const std::string &, ParsedCommandLine *parsed) {
  parsed->options.progress = PROGRESS_NEVER;
  return "";
}

std::string SetFormat(const std::string &value, ParsedCommandLine *parsed) {
  static const struct {
    const char *name;
    Format format;
  } kFormats[] = {{"table", FORMAT_TABLE},
                  {"json", FORMAT_JSON},
                  {"jsonl", FORMAT_JSON},
                  {"csv", FORMAT_CSV},
                  {"tsv", FORMAT_TSV}};
  // Names match exactly, case included. "jsonl" is a second name for the JSON format, which the
  // message does not list. When nothing matches, the format stays as it was.
  for (const auto &f : kFormats) {
    if (value == f.name) {
      parsed->options.format = f.format;
      return "";
    }
  }
  return "unknown format '" + value + "' (table, json, csv or tsv)";
}

std::string SetJobs(const std::string &value, ParsedCommandLine *parsed) {
  uint64_t v;
  if (!ParseUnsigned(value, 1024, &v) || v == 0) return kJobsProblem;
  parsed->options.jobs = static_cast<unsigned>(v);
  return "";
}

/* Not in the help: where one file's parallel scan cuts it, for tests. */
std::string SetCut(const std::string &value, ParsedCommandLine *parsed) {
  Options &o = parsed->options;
  // Assigned for any value, so a later "--cut 4096" turns an earlier "--cut lines" off again. With
  // "lines" the number is not parsed at all. Zero is refused because UseParallel in commands.cpp
  // reads a cutEvery of 0 as no forced cut.
  o.cutEveryCandidate = value == "lines";
  if (!o.cutEveryCandidate && (!ParseUnsigned(value, UINT64_MAX, &o.cutEvery) || o.cutEvery == 0))
    return kCutProblem;
  return "";
}

std::string SetOutput(const std::string &value, ParsedCommandLine *parsed) {
  // An empty path names no file; standard output is "-" or no -o at all.
  if (value.empty()) return "-o needs a path ('-' for standard output)";
  // "-" is stored as it stands; RunExtract takes both it and an empty output as standard output.
  parsed->options.output = value;
  return "";
}

std::string SetReference(const std::string &value, ParsedCommandLine *parsed) {
  if (!ParseUnsigned(value, UINT64_MAX, &parsed->options.reference)) return kReferenceProblem;
  // Offset 0 is a valid value, so this flag, not the number, tells that --ref was given. It is set
  // only after a successful parse.
  parsed->options.byReference = true;
  return "";
}

std::string SetForce(const std::string &, ParsedCommandLine *parsed) {
  parsed->options.force = true;
  return "";
}

/* The selection options: each keeps its value in the selection, which checks it. */
template <SelectionOption option>
std::string SetSelection(const std::string &value, ParsedCommandLine *parsed) {
  // The option is a template argument because a row's apply is a plain function pointer with no
  // room for extra data; each instantiation gives the table its own function. The answer of Add
  // goes back unchanged as the usage message.
  return parsed->options.reading.selection.Add(option, value);
}

std::string SetFields(const std::string &value, ParsedCommandLine *parsed) {
  std::string problem;
  if (!ParseFieldList(value, &parsed->options.reading.fields, &problem))
    return "--fields: " + problem;
  return "";
}

std::string SetHeaders(const std::string &value, ParsedCommandLine *parsed) {
  if (value == "all") {
    parsed->options.reading.allHeaders = true;
  } else if (value == "some") {
    parsed->options.reading.allHeaders = false;
  } else {
    return "--headers needs all or some, not '" + value + "'";
  }
  return "";
}

std::string SetPart(const std::string &value, ParsedCommandLine *parsed) {
  uint64_t v;
  // Parts count from 1, so 0 is refused here; the upper limit keeps the cast to int in range.
  if (!ParseUnsigned(value, 1000000, &v) || v == 0) {
    return "--part needs a part number from 1 (as show lists them), not '" + value + "'";
  }
  parsed->options.reading.part = static_cast<int>(v);
  return "";
}

std::string SetRaw(const std::string &, ParsedCommandLine *parsed) {
  parsed->options.reading.raw = true;
  return "";
}

std::string SetMaildir(const std::string &value, ParsedCommandLine *parsed) {
  if (value.empty()) return "--maildir needs a directory";
  parsed->options.reading.maildir = value;
  return "";
}

std::string SetMbox(const std::string &value, ParsedCommandLine *parsed) {
  if (value.empty()) return "--mbox needs a path";
  parsed->options.reading.mbox = value;
  return "";
}

std::string SetWide(const std::string &, ParsedCommandLine *parsed) {
  parsed->options.wide = true;
  return "";
}

std::string SetQuiet(const std::string &, ParsedCommandLine *parsed) {
  parsed->options.quiet = true;
  return "";
}

std::string SetPort(const std::string &value, ParsedCommandLine *parsed) {
  uint64_t v;
  // Unlike the job count or buffer size, 0 is accepted here, as the message says.
  if (!ParseUnsigned(value, 65535, &v)) return "--port needs a port number from 0 to 65535";
  parsed->options.serve.port = static_cast<uint32_t>(v);
  return "";
}

std::string SetOpen(const std::string &, ParsedCommandLine *parsed) {
  parsed->options.serve.open = true;
  return "";
}

std::string SetListen(const std::string &value, ParsedCommandLine *parsed) {
  parsed->options.serve.listen = value;
  return "";
}

// The null or non-null noValue decides how TakeOption reads the words: null leaves the next word
// alone, anything else makes a value compulsory. A shortName must be a dash and one character,
// because SplitOptionWord cuts short options after two.
struct OptionRow {
  const char *shortName; /* "-j", or null */
  const char *longName;  /* "--jobs" */
  unsigned needs;        /* the CommandOption bit its command must have; 0 for a global option */
  const char *noValue;   /* the message when its value is missing; null for a flag */
  std::string (*apply)(const std::string &value, ParsedCommandLine *parsed);
};

// FindOption takes the first row that fits, so a name should not be repeated for the same command.
// Each row needs a longName, which is compared without a null test. A new command-specific option
// needs its bit in the row of every command that takes it.
const OptionRow kOptionRows[] = {
    {"-h", "--help", 0, nullptr, SetHelp},
    {nullptr, "--version", 0, nullptr, SetVersion},
    {nullptr, "--library", 0, "--library needs a path", SetLibrary},
    {nullptr, "--buffer-kib", 0, kBufferKiBProblem, SetBufferKiB},
    {nullptr, "--no-guess-8bit", 0, nullptr, SetNoGuess8Bit},
    {nullptr, "--progress", 0, nullptr, SetProgressAlways},
    {nullptr, "--no-progress", 0, nullptr, SetProgressNever},
    {"-f", "--format", TAKES_FORMAT, "--format needs table, json, csv or tsv", SetFormat},
    {"-j", "--jobs", TAKES_JOBS, kJobsProblem, SetJobs},
    {nullptr, "--cut", TAKES_JOBS, kCutProblem, SetCut},
    {"-o", "--output", TAKES_OUTPUT, "-o needs a path", SetOutput},
    {nullptr, "--ref", TAKES_REF, kReferenceProblem, SetReference},
    {nullptr, "--force", TAKES_FORCE, nullptr, SetForce},
    {nullptr, "--wide", TAKES_WIDE, nullptr, SetWide},
    {"-q", "--quiet", TAKES_QUIET, nullptr, SetQuiet},
    {nullptr, "--messages", TAKES_SELECT, "--messages needs a LIST like 3,7-9,12-",
     SetSelection<SELECT_MESSAGES>},
    {nullptr, "--from", TAKES_SELECT, "--from needs a regular expression",
     SetSelection<SELECT_FROM>},
    {nullptr, "--to", TAKES_SELECT, "--to needs a regular expression", SetSelection<SELECT_TO>},
    {nullptr, "--subject", TAKES_SELECT, "--subject needs a regular expression",
     SetSelection<SELECT_SUBJECT>},
    {nullptr, "--header", TAKES_SELECT, "--header needs NAME:RE", SetSelection<SELECT_HEADER>},
    {nullptr, "--since", TAKES_SELECT, "--since needs an ISO date", SetSelection<SELECT_SINCE>},
    {nullptr, "--until", TAKES_SELECT, "--until needs an ISO date", SetSelection<SELECT_UNTIL>},
    {nullptr, "--label", TAKES_SELECT, "--label needs a label name", SetSelection<SELECT_LABEL>},
    {nullptr, "--body", TAKES_SELECT, "--body needs a regular expression",
     SetSelection<SELECT_BODY>},
    {nullptr, "--match-case", TAKES_SELECT, nullptr, SetSelection<SELECT_MATCH_CASE>},
    {nullptr, "--fields", TAKES_FIELDS, "--fields needs a LIST of field names", SetFields},
    {nullptr, "--headers", TAKES_SHOW, "--headers needs all or some", SetHeaders},
    {nullptr, "--part", TAKES_SHOW, "--part needs a part number", SetPart},
    {nullptr, "--raw", TAKES_SHOW, nullptr, SetRaw},
    {nullptr, "--maildir", TAKES_EXPORT, "--maildir needs a directory", SetMaildir},
    {nullptr, "--mbox", TAKES_EXPORT, "--mbox needs a path", SetMbox},
    {nullptr, "--port", TAKES_SERVE, "--port needs a port number from 0 to 65535", SetPort},
    {nullptr, "--open", TAKES_SERVE, nullptr, SetOpen},
    {nullptr, "--listen", TAKES_SERVE, "--listen needs an address", SetListen},
};

/* The option rows that apply where the word stands: the global ones, and after a command's
 * name its own. */
const OptionRow *FindOption(const std::string &name, const CommandRow *command) {
  // Before a command is named no bits are set, so only global rows can match: "-j 4 list" fails at
  // "-j", while "list -j 4" is accepted if list's row has TAKES_JOBS.
  unsigned taken = command != nullptr ? command->options : 0;
  for (const OptionRow &row : kOptionRows) {
    // The null test must come first, since comparing a std::string with a null pointer is
    // undefined.
    bool named = name == row.longName || (row.shortName != nullptr && name == row.shortName);
    if (named && (row.needs == 0 || (taken & row.needs) != 0)) return &row;
  }
  return nullptr;
}

/* The words of argv, handed out one at a time. */
class ArgumentCursor {
 public:
  ArgumentCursor(int argc, char **argv) : argc_(argc), argv_(argv) {}
  // The parser's loop and TakeOption draw from the same cursor, so a word taken as an option's
  // value is not seen again as an operand or option. At the end *word is left untouched.
  bool Next(std::string *word) {
    if (next_ >= argc_) return false;
    *word = argv_[next_++];
    return true;
  }

 private:
  int argc_;
  char **argv_;
  // Starts at 1 to pass over argv[0], the program's name.
  int next_ = 1;
};

/* An option word split into its name and the value written in the same word, if any:
 * "--name=value" for long options, "-jN" for short ones. */
struct OptionWord {
  std::string name, value;
  // Tells "--output=", an empty value given on purpose, from "--output", whose value is the next
  // word.
  bool hasValue = false;
};

OptionWord SplitOptionWord(const std::string &arg) {
  OptionWord word;
  word.name = arg;
  size_t eq = arg.find('=');
  // Only the first '=' splits, so "--header=Subject:a=b" gives the value "Subject:a=b". A long
  // option without '=' fails the other test too, as its second character is '-', and stays whole.
  if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    word.name = arg.substr(0, eq);
    word.value = arg.substr(eq + 1);
    word.hasValue = true;
  } else if (arg.size() > 2 && arg[1] != '-') {
    // "-j8" becomes "-j" and "8". An '=' is not special here: "-j=8" gives the value "=8", which
    // ParseUnsigned then refuses.
    word.name = arg.substr(0, 2);
    word.value = arg.substr(2);
    word.hasValue = true;
  }
  return word;
}

/* "-" (standard input) and the empty word are operands like any word without a leading '-'. */
bool IsOptionWord(const std::string &arg) { return arg.size() > 1 && arg[0] == '-'; }

/* The first operand names the command; the others are its operands. */
bool TakeOperand(const std::string &word, const CommandTable &table, ParsedCommandLine *parsed,
                 std::string *problem) {
  if (parsed->command != nullptr) {
    parsed->options.operands.push_back(word);
    return true;
  }
  // A failed lookup stores null again, so the command still reads as not named when the error is
  // reported.
  parsed->command = FindCommand(table, word);
  if (parsed->command != nullptr) return true;
  *problem = "unknown command '" + word + "'";
  return false;
}

/* An option and, when it takes one, its value: from the same word or else the next one. */
bool TakeOption(const std::string &arg, ArgumentCursor &args, ParsedCommandLine *parsed,
                std::string *problem) {
  OptionWord word = SplitOptionWord(arg);
  // The lookup uses the command named so far, so an option's place among the words matters. One
  // that belongs to another command is reported just like one that does not exist.
  const OptionRow *row = FindOption(word.name, parsed->command);
  if (row == nullptr) {
    *problem = "unknown option '" + arg + "'";
    if (parsed->command != nullptr) *problem += std::string(" for ") + parsed->command->name;
    return false;
  }
  // The order of the tests matters: Next consumes a word, so it may run only for an option that
  // takes a value and has none in its own word. That next word is taken whatever it looks like:
  // "-o --force" names a file "--force".
  if (row->noValue != nullptr && !word.hasValue && !args.Next(&word.value)) {
    *problem = row->noValue;
    return false;
  }
  *problem = row->apply(word.value, parsed);
  // The setter's message doubles as the result: an empty one is success and leaves *problem empty.
  return problem->empty();
}

}  // namespace

const CommandRow *FindCommand(const CommandTable &table, const std::string &name) {
  for (size_t i = 0; i < table.count; ++i) {
    // The pointer leads into the caller's table, and ParsedCommandLine keeps it, so the rows must
    // outlive the parse result.
    if (name == table.rows[i].name) return &table.rows[i];
  }
  return nullptr;
}

bool ParseCommandLine(int argc, char **argv, const CommandTable &table, ParsedCommandLine *parsed,
                      std::string *problem) {
  ArgumentCursor args(argc, argv);
  bool endOfOptions = false;
  for (std::string arg; args.Next(&arg);) {
    bool ok = true;
    if (endOfOptions || !IsOptionWord(arg)) {
      ok = TakeOperand(arg, table, parsed, problem);
    } else if (arg == "--") {
      // Only the first "--" gets here; a second one is an operand. If no command has been named
      // yet, the next word still names it.
      endOfOptions = true;
    } else {
      ok = TakeOption(arg, args, parsed, problem);
    }
    // What earlier words set stays in *parsed after an error.
    if (!ok) return false;
  }
  // Success does not mean that a command was named: with no words, or global options alone,
  // parsed->command is still null. The number of operands is not checked here either.
  return true;
}

bool ParseUnsigned(const std::string &text, uint64_t max, uint64_t *value) {
  // UINT64_MAX has 20 digits, so longer text is refused, even when it is only padded with leading
  // zeros.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + digit against max without computing it, so nothing can overflow. With max
    // 1024, "1024" reaches v = 102 and digit 4: (1024 - 4) / 10 is 102, accepted. For "1025" it is
    // 101, refused. max must be at least 9, or max - digit could wrap; the setters pass 1024 or
    // more.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  // *value is written only on success, so a caller's earlier value survives a refused text.
  return true;
}

}  // namespace tool
