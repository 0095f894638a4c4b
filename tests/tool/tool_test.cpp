/* The built mboxfilter tool, run as a person runs it: its output in each format on the bundled
 * sample, JSON Lines and CSV that parse, split and extract that give back the bytes of the
 * messages a mailbox was written from, Ctrl-C during a split, and each error's line and exit
 * status. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tool_run.h"
#include "tool/format.h"

namespace {

namespace fs = std::filesystem;
using namespace toolrun;

// ---------------------------------------------------------------- mailboxes written by the test

/* Messages as a mail client holds them, and the mailbox an mboxrd writer makes of them: each
 * after its envelope line, body lines that begin with ">*From " quoted once more, a blank
 * line after each. */
struct Written {
  std::vector<std::string> messages;
  std::string mailbox;
};

Written WriteMailbox(int count) {
  Written w;
  for (int i = 0; i < count; ++i) {
    std::string eol = i % 5 == 3 ? "\r\n" : "\n";
    std::string m = "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
                    "@example.com>" + eol + "Subject: message " + std::to_string(i) + eol +
                    "Date: Mon, 6 Jan 2025 10:00:00 +0000" + eol + eol + "Line one of " +
                    std::to_string(i) + "." + eol;
    if (i % 3 == 0) m += eol + "From the top, once more." + eol;
    if (i % 4 == 1) m += ">From a quoted reply" + eol + "From inside a paragraph" + eol;
    for (int k = 0; k < i % 7; ++k) m += "filler line " + std::to_string(k) + eol;
    m += "Last line." + eol;
    w.messages.push_back(m);

    std::string quoted;
    size_t pos = 0;
    while (pos < m.size()) {
      size_t end = m.find('\n', pos);
      end = end == std::string::npos ? m.size() : end + 1;
      std::string line = m.substr(pos, end - pos);
      size_t gt = line.find_first_not_of('>');
      if (line.compare(gt == std::string::npos ? line.size() : gt, 5, "From ") == 0) {
        line = ">" + line;
      }
      quoted += line;
      pos = end;
    }
    w.mailbox +=
        "From s" + std::to_string(i) + "@example.com Mon Jan  6 10:00:00 2025" + eol + quoted + eol;
  }
  return w;
}

// ---------------------------------------------------------------- output on the sample

/* The sample's table, as the README shows it. Catches a field in the wrong charset, a lost
 * subject, misaligned columns and a cut cell when the output is not a terminal. */
TEST_F(Tool, ListsTheSampleAsATable) {
  Result r = RunTool({"list", "--wide", kSample});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const char *expected =
      "  #  OFFSET  DATE                             FROM                                  "
      "SUBJECT\n"
      "  0      48  Mon, 06 Jan 2025 09:15:00 +0000  Alice Example <alice@example.com>     "
      "Quarterly planning notes\n"
      "  1     529  Mon, 06 Jan 2025 12:02:13 +0100  Jos\u00E9 M\u00FCller <jose@example.org>"
      "        Caf\u00E9 au lait \u2014 r\u00E9union du lundi\n"
      "  2     903  Tue, 07 Jan 2025 09:30:00 +0100  J\u00F6rg Sch\u00E4fer <joerg@example.de>"
      "       Gr\u00FC\u00DFe aus K\u00F6ln und Bonn\n"
      "  3    1209  Tue, 07 Jan 2025 19:45:30 +0900  \u5C71\u7530\u592A\u90CE "
      "<yamada@example.jp>          \u4F1A\u8B70\u306E\u8B70\u4E8B\u9332\u306B\u3064\u3044"
      "\u3066\n"
      "  4    1507  Wed, 08 Jan 2025 10:00:00 +0300  \u0418\u0432\u0430\u043D "
      "\u041F\u0435\u0442\u0440\u043E\u0432 <ivan@example.ru>         \u041F\u0440\u0438"
      "\u0432\u0435\u0442 \u0438\u0437 \u041C\u043E\u0441\u043A\u0432\u044B\n"
      "  5    1723  Wed, 08 Jan 2025 20:20:00 +0800  \u9673\u5927\u6587 <chan@example.hk>"
      "              \u4F60\u597D\uFF0C\u4E16\u754C\n"
      "  6    1923  Thu, 09 Jan 2025 09:30:00 +0000  Carol <carol@example.com>             "
      "Forwarded envelope, kept whole by Content-Length\n"
      "  7    2232  Thu, 09 Jan 2025 14:00:00 +0000  Dave Windows <dave@example.com>       "
      "\u201CSmart quotes\u201D and \u20ACuro\n"
      "  8    2500  Fri, 10 Jan 2025 08:45:00 +0100  Fran\u00E7ois Lef\u00E8vre "
      "<francois@example.fr>  Raw 8-bit header: na\u00EFve caf\u00E9\n"
      "  9    2720  Fri, 10 Jan 2025 18:10:00 +0900  \u9234\u6728\u4E00\u90CE "
      "<suzuki@example.jp>          \uC548\uB155\uD558\uC138\uC694\n"
      " 10    2916  Sat Jan 11 03:00:00 2025         MAILER-DAEMON                         "
      "None\n"
      " 11    3042  Sat, 11 Jan 2025 12:00:00 +0200  \u041E\u043B\u044C\u0433\u0430 "
      "<olga@example.ua>               \u041E\u0442\u0447\u0451\u0442 \u2013 \u0391\u03BD"
      "\u03B1\u03C6\u03BF\u03C1\u03AC\n";
  EXPECT_EQ(r.out, expected);
}

/* The narrow table: the short date in the message's own zone, the sender's name, the subject
 * in the rest of the row; fitted to COLUMNS, every row within it. Catches a date converted out
 * of its zone, an address shown for a sender with a name, and a row that overflows. */
TEST_F(Tool, NarrowTableFitsColumns) {
  Result r = RunTool({"list", kSample});
  EXPECT_EQ(r.status, 0);
  std::istringstream rows(r.out);
  std::string heading, first, second;
  std::getline(rows, heading);
  std::getline(rows, first);
  std::getline(rows, second);
  EXPECT_EQ(heading, "  #  OFFSET  DATE              FROM                SUBJECT");
  EXPECT_EQ(first, "  0      48  2025-01-06 09:15  Alice Example       Quarterly planning notes");
  EXPECT_EQ(second,
            "  1     529  2025-01-06 12:02  Jos\u00E9 M\u00FCller         Caf\u00E9 au lait "
            "\u2014 r\u00E9union du lundi");
  EXPECT_NE(r.out.find("\n 10    2916  2025-01-11 03:00  MAILER-DAEMON       None\n"),
            std::string::npos)
      << r.out;
  for (int columns : {60, 80, 100, 200}) {
    SCOPED_TRACE(columns);
    RunPlan plan;
    plan.args = {"list", kSample};
    plan.env = {"COLUMNS=" + std::to_string(columns)};
    Result fitted = RunTool(plan);
    EXPECT_EQ(fitted.status, 0);
    std::istringstream lines(fitted.out);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      // Columns on a terminal, as the table counts them: East Asian characters take two.
      int width = tool::DisplayWidth(line);
      EXPECT_LE(width, columns) << line;
    }
    EXPECT_EQ(count, 13u);
  }
}

/* JSON Lines and CSV carry the same records: every line an object with the seven keys in
 * order, numbers that count from 0, ends that meet the next message's start line, and a CSV
 * that parses to the same values. Catches an escape that breaks JSON, a CSV field with a comma
 * left unquoted, and an end past the next message. */
TEST_F(Tool, JsonLinesAndCsvParseToTheSameRecords) {
  Result json = RunTool({"list", "--format", "json", kSample});
  Result csv = RunTool({"list", "--format=csv", kSample});
  ASSERT_EQ(json.status, 0);
  ASSERT_EQ(csv.status, 0);
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ParseCsv(csv.out, &rows));
  ASSERT_FALSE(rows.empty());
  const std::vector<std::string> keys = {"file",    "number", "offset", "end",
                                         "subject", "from",   "date"};
  EXPECT_EQ(rows[0], keys);

  std::istringstream lines(json.out);
  std::string line;
  size_t n = 0;
  uint64_t lastEnd = 0;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    std::vector<std::pair<std::string, std::string>> fields;
    ASSERT_TRUE(ParseJsonObject(line, &fields));
    ASSERT_EQ(fields.size(), keys.size());
    for (size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(fields[k].first, keys[k]);
    EXPECT_EQ(fields[0].second, kSample);
    EXPECT_EQ(fields[1].second, "#" + std::to_string(n));
    uint64_t offset = std::stoull(fields[2].second.substr(1));
    uint64_t end = std::stoull(fields[3].second.substr(1));
    EXPECT_LT(offset, end);
    EXPECT_LT(lastEnd, offset);  // the envelope line lies between
    lastEnd = end;
    ASSERT_LT(n + 1, rows.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      std::string v = fields[k].second;
      if (!v.empty() && v[0] == '#') v = v.substr(1);
      EXPECT_EQ(rows[n + 1][k], v) << keys[k];
    }
    ++n;
  }
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(rows.size(), n + 1);
  EXPECT_EQ(lastEnd, fs::file_size(kSample));
  // The CSV field that holds a comma arrives quoted, and so whole.
  EXPECT_EQ(rows[1][6], "Mon, 06 Jan 2025 09:15:00 +0000");
}

/* Fields that need escaping or quoting: quotes, commas, a backslash, a tab left by unfolding,
 * control bytes, in a file whose name holds a comma. JSON gives them back exactly; CSV gives back
 * all but the controls, which it replaces so that a terminal showing it acts on none; the table
 * turns control characters into blanks so that a row stays one line. */
TEST_F(Tool, AwkwardFieldsSurviveEveryFormat) {
  TempDir dir;
  std::string path = dir / "a,b.mbox";
  WriteFile(path,
            "From x@y.example Mon Jan  6 10:00:00 2025\n"
            "Subject: He said \"hi\", then\\left\n\tagain \x01\x7F end\n"
            "From: \"Doe, Jane\" <jane@y.example>\n\nbody\n");
  const std::string subject = "He said \"hi\", then\\left again \x01\x7F end";
  const std::string from = "\"Doe, Jane\" <jane@y.example>";

  Result json = RunTool({"list", "--format", "json", path});
  ASSERT_EQ(json.status, 0);
  std::vector<std::pair<std::string, std::string>> fields;
  ASSERT_TRUE(ParseJsonObject(json.out.substr(0, json.out.size() - 1), &fields)) << json.out;
  EXPECT_EQ(fields[0].second, path);
  EXPECT_EQ(fields[4].second, subject);
  EXPECT_EQ(fields[5].second, from);
  EXPECT_NE(json.out.find("\\u0001"), std::string::npos);

  Result csv = RunTool({"list", "--format", "csv", path});
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ParseCsv(csv.out, &rows)) << csv.out;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], path);
  EXPECT_EQ(rows[1][4], "He said \"hi\", then\\left again \uFFFD\uFFFD end");
  EXPECT_EQ(rows[1][5], from);

  Result table = RunTool({"list", path});
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 2);
  EXPECT_NE(table.out.find("He said \"hi\", then\\left again    end\n"), std::string::npos)
      << table.out;
}

/* The guess for raw 8-bit headers, and the option that turns it off. */
TEST_F(Tool, RawHeaderGuessCanBeTurnedOff) {
  Result on = RunTool({"list", "--format", "json", kSample});
  Result off = RunTool({"--no-guess-8bit", "list", "--format", "json", kSample});
  EXPECT_NE(on.out.find("\"subject\":\"Raw 8-bit header: na\u00EFve caf\u00E9\""),
            std::string::npos);
  EXPECT_NE(off.out.find("\"subject\":\"Raw 8-bit header: na\u00C3\u00AFve caf\u00C3\u00A9\""),
            std::string::npos);
}

/* Several files: each numbered from 0, in command-line order whatever -j says, one instance
 * per file. */
TEST_F(Tool, SeveralFilesKeepTheirOrderUnderJobs) {
  TempDir dir;
  Written w = WriteMailbox(40);
  WriteFile(dir / "a.mbox", w.mailbox);
  std::vector<std::string> files = {kSample, dir / "a.mbox", kSample, dir / "a.mbox", kSample};
  std::vector<std::string> one = {"list", "--format", "json"}, four = one;
  four.insert(four.end(), {"-j", "4"});
  one.insert(one.end(), files.begin(), files.end());
  four.insert(four.end(), files.begin(), files.end());
  Result a = RunTool(one), b = RunTool(four);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(std::count(a.out.begin(), a.out.end(), '\n'), 3 * 12 + 2 * 40);
  EXPECT_NE(a.out.find("{\"file\":\"" + dir / "a.mbox" + "\",\"number\":0,"), std::string::npos);

  Result count = RunTool({"count", "-j3", kSample, dir / "a.mbox", kSample});
  EXPECT_EQ(count.status, 0);
  EXPECT_EQ(count.out,
            "12 " + kSample + "\n40 " + dir / "a.mbox" + "\n12 " + kSample + "\n64 total\n");
  EXPECT_EQ(RunTool({"count", kSample}).out, "12\n");
}

/* Input that cannot seek is spooled first. */
TEST_F(Tool, StandardInputIsSpooled) {
  RunPlan plan;
  plan.args = {"list", "--format", "csv", "-"};
  plan.input = ReadFile(kSample);
  Result piped = RunTool(plan);
  Result direct = RunTool({"list", "--format", "csv", kSample});
  EXPECT_EQ(piped.status, 0);
  std::string expected = direct.out;
  for (size_t p; (p = expected.find(kSample + ",")) != std::string::npos;) {
    expected.replace(p, kSample.size(), "-");
  }
  EXPECT_EQ(piped.out, expected);
}

// ---------------------------------------------------------------- split and extract

/* Split gives back the messages the mailbox was written from, byte for byte (CR LF ones too,
 * with one level of ">From " quoting undone), and extract by number, by reference and to a file
 * gives the same bytes. */
TEST_F(Tool, SplitAndExtractGiveBackTheWrittenMessages) {
  TempDir dir;
  Written w = WriteMailbox(25);
  WriteFile(dir / "in.mbox", w.mailbox);
  Result split = RunTool({"split", dir / "in.mbox", dir / "out"});
  ASSERT_EQ(split.status, 0) << split.err;
  EXPECT_EQ(split.out,
            "wrote 25 messages to " + dir / "out" + "/0000.eml ... " + dir / "out" + "/0024.eml\n");
  std::vector<std::string> names = Names(dir / "out");
  ASSERT_EQ(names.size(), 25u);
  EXPECT_EQ(names.front(), "0000.eml");

  Result json = RunTool({"list", "--format", "json", dir / "in.mbox"});
  std::istringstream lines(json.out);
  std::string line;
  for (size_t i = 0; i < w.messages.size() && std::getline(lines, line); ++i) {
    SCOPED_TRACE(i);
    // Nothing follows the blank line that the writer put after the last message, so that
    // message keeps it: a reader cannot tell it from a blank last line of the body.
    std::string expected = w.messages[i] + (i + 1 == w.messages.size() ? "\n" : "");
    EXPECT_EQ(ReadFile(dir / "out/" + EmlName(i)), expected);
    EXPECT_EQ(RunTool({"extract", dir / "in.mbox", std::to_string(i)}).out, expected);
    std::vector<std::pair<std::string, std::string>> fields;
    ASSERT_TRUE(ParseJsonObject(line, &fields));
    std::string offset = fields[2].second.substr(1);
    EXPECT_EQ(RunTool({"extract", dir / "in.mbox", "--ref", offset}).out, expected);
  }
  Result to = RunTool({"extract", dir / "in.mbox", "7", "-o", dir / "seven.eml"});
  EXPECT_EQ(to.status, 0);
  EXPECT_EQ(to.out, "");
  EXPECT_EQ(ReadFile(dir / "seven.eml"), w.messages[7]);
}

/* Split never overwrites unless told to, refuses before writing anything, and leaves no
 * temporary file. */
TEST_F(Tool, SplitKeepsExistingFilesUnlessForced) {
  TempDir dir;
  Written w = WriteMailbox(5);
  WriteFile(dir / "in.mbox", w.mailbox);
  fs::create_directory(dir / "out");
  WriteFile(dir / "out/0003.eml", "mine");
  Result refused = RunTool({"split", dir / "in.mbox", dir / "out"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "mboxfilter: " + dir / "out" + "/0003.eml: file exists (use --force to replace it)\n");
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"0003.eml"});
  EXPECT_EQ(ReadFile(dir / "out/0003.eml"), "mine");

  Result forced = RunTool({"split", "--force", dir / "in.mbox", dir / "out"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(Names(dir / "out"),
            (std::vector<std::string>{"0000.eml", "0001.eml", "0002.eml", "0003.eml", "0004.eml"}));
  EXPECT_EQ(ReadFile(dir / "out/0003.eml"), w.messages[3]);
}

/* Ctrl-C during a split: status 130, no partial file, and every file that is there is whole. */
TEST_F(Tool, InterruptedSplitLeavesOnlyWholeFiles) {
  TempDir dir;
  Written w = WriteMailbox(4000);
  WriteFile(dir / "in.mbox", w.mailbox);
  RunPlan plan;
  plan.args = {"split", dir / "in.mbox", dir / "out"};
  int in, out, err;
  pid_t pid = Start(plan, &in, &out, &err);
  ASSERT_GT(pid, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::exists(dir / "out/0010.eml", ec)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGINT);
  Result r = Collect(pid, "", in, out, err);
  std::vector<std::string> names = Names(dir / "out");
  if (r.status == 130) {
    EXPECT_NE(r.err.find("mboxfilter: interrupted; "), std::string::npos) << r.err;
    EXPECT_LT(names.size(), w.messages.size());
  } else {
    EXPECT_EQ(r.status, 0) << "the split finished before the signal";
  }
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(names[i], EmlName(i));  // no temporary names, no gaps
    std::string expected = w.messages[i] + (i + 1 == w.messages.size() ? "\n" : "");
    EXPECT_EQ(ReadFile(dir / "out/" + EmlName(i)), expected);
  }
}

// ---------------------------------------------------------------- errors

/* Each error: one line on standard error naming the file and the reason, and its status (1 at
 * run time, 2 for a wrong command line). {} in the expected line stands for the test's
 * directory. */
struct ErrorCase {
  const char *name;
  std::vector<std::string> args;
  std::string expected;
  int status;
  bool terminalInput = false; /* standard input a terminal, so that no mailbox means none */
};

TEST_F(Tool, EachErrorIsOneLineWithItsStatus) {
  TempDir dir;
  WriteFile(dir / "empty.mbox", "");
  fs::create_directory(dir / "sub");
  const std::string S = kSample;
  const ErrorCase cases[] = {
      {"no such file", {"list", "{}/nosuch.mbox"}, "{}/nosuch.mbox: No such file or directory", 1},
      {"a directory", {"count", "{}/sub"}, "{}/sub: Is a directory", 1},
      {"no such message",
       {"extract", S, "12"},
       S + ": no message 12 (it holds 12 messages, numbered 0 to 11)",
       1},
      {"no message in an empty file",
       {"extract", "{}/empty.mbox", "0"},
       "{}/empty.mbox: no message 0 (it holds no messages)",
       1},
      {"no message at an offset",
       {"extract", S, "--ref", "49"},
       S + ": no message at offset 49 (use an OFFSET that mboxfilter list shows)",
       1},
      {"output directory missing",
       {"extract", S, "1", "-o", "{}/none/x.eml"},
       "{}/none/x.eml: No such file or directory",
       1},
      {"output is a directory", {"extract", S, "1", "-o", "{}/sub"}, "{}/sub: Is a directory", 1},
      {"split into a file", {"split", S, "{}/empty.mbox"}, "{}/empty.mbox: Not a directory", 1},
      {"unknown command",
       {"frobnicate"},
       "unknown command 'frobnicate' (see 'mboxfilter --help')",
       2},
      {"no command", {}, "no command given (see 'mboxfilter --help')", 2},
      {"unknown option",
       {"list", "--colour", S},
       "unknown option '--colour' for list (see 'mboxfilter list --help')",
       2},
      {"option of another command",
       {"count", "--format", "json", S},
       "unknown option '--format' for count (see 'mboxfilter count --help')",
       2},
      {"no mailbox", {"list"}, "no mailbox named (see 'mboxfilter list --help')", 2, true},
      {"bad format",
       {"list", "-f", "xml", S},
       "unknown format 'xml' (table, json, csv or tsv) (see 'mboxfilter list --help')",
       2},
      {"bad number",
       {"extract", S, "one"},
       "'one' is not a message number (see 'mboxfilter extract --help')",
       2},
      {"bad jobs",
       {"count", "-j", "0", S},
       "-j needs a number of threads from 1 to 1024 (see 'mboxfilter count --help')",
       2},
      {"split operands",
       {"split", S},
       "split takes a mailbox and a directory "
       "(see 'mboxfilter split --help')",
       2},
      {"no message number",
       {"extract", S},
       "extract takes a mailbox and a message number "
       "(see 'mboxfilter extract --help')",
       2},
      {"number past 32 bits",
       {"extract", S, "4294967296"},
       "'4294967296' is not a message number (see 'mboxfilter extract --help')",
       2},
      {"reference and a number",
       {"extract", S, "--ref", "48", "3"},
       "extract --ref takes one mailbox (see 'mboxfilter extract --help')",
       2},
      {"info operand", {"info", "x"}, "info takes no arguments (see 'mboxfilter info --help')", 2},
      {"missing value",
       {"list", S, "--format"},
       "--format needs table, json, csv or tsv (see 'mboxfilter list --help')",
       2},
      {"library without a path",
       {"count", S, "--library"},
       "--library needs a path (see 'mboxfilter count --help')",
       2},
      {"buffer size out of range",
       {"--buffer-kib", "0", "count", S},
       "--buffer-kib needs a size in KiB from 1 to 1048576 (see 'mboxfilter --help')",
       2},
      {"command option before the command",
       {"--format", "json", "list", S},
       "unknown option '--format' (see 'mboxfilter --help')",
       2},
      {"unknown command after an option",
       {"--no-progress", "frob", "--colour"},
       "unknown command 'frob' (see 'mboxfilter --help')",
       2},
      {"option word after --",
       {"count", "--", "--colour"},
       "--colour: No such file or directory",
       1},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (std::string a : c.args) {
      for (size_t p; (p = a.find("{}")) != std::string::npos;) a.replace(p, 2, dir.Path());
      args.push_back(a);
    }
    std::string line = c.expected;
    for (size_t p; (p = line.find("{}")) != std::string::npos;) line.replace(p, 2, dir.Path());
    RunPlan plan;
    plan.args = args;
    plan.terminalInput = c.terminalInput;
    Result r = RunTool(plan);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "mboxfilter: " + line + "\n");
    EXPECT_EQ(r.out, "");
  }
}

/* The forms one command line can take: options before or after the command name and between
 * the operands, "--name=value" and "--name value", "-xV" and "-x V", "--" before the operands,
 * and help asked before or after the command. Every form in a row gives what the first gives:
 * the same output, messages and status. Catches a form read as an operand or dropped. */
TEST_F(Tool, OptionFormsGiveTheSameRun) {
  const std::string S = kSample;
  const std::vector<std::vector<std::vector<std::string>>> rows = {
      {{"list", "--format", "csv", S},
       {"list", "--format=csv", S},
       {"list", "-f", "csv", S},
       {"list", "-fcsv", S},
       {"list", S, "--format", "csv"}},
      {{"count", S, S},
       {"count", "-j", "2", S, S},
       {"count", "-j2", S, S},
       {"count", "--jobs=2", S, S},
       {"--no-progress", "count", S, "--jobs", "2", S}},
      {{"list", S},
       {"--buffer-kib", "1", "list", S},
       {"list", "--buffer-kib=1", S},
       {"list", S, "--buffer-kib", "1"},
       {"list", "--", S},
       {"--", "list", S}},
      {{"extract", S, "3"},
       {"extract", "--output=-", S, "3"},
       {"extract", S, "-o-", "3"},
       {"extract", S, "--ref", "1209"},
       {"extract", "--ref=1209", S}},
      {{"list", "--help"}, {"--help", "list"}, {"list", "-h"}, {"-h", "list", S}},
      {{"--version"}, {"list", "--version"}, {"--version", "count", S}},
  };
  for (const auto &forms : rows) {
    Result first = RunTool(forms[0]);
    EXPECT_NE(first.out, "");
    for (const std::vector<std::string> &form : forms) {
      std::string shown;
      for (const std::string &a : form) shown += " " + a;
      SCOPED_TRACE(shown);
      Result r = RunTool(form);
      EXPECT_EQ(r.status, first.status);
      EXPECT_EQ(r.out, first.out);
      EXPECT_EQ(r.err, first.err);
    }
  }
}

/* A failed write is reported, never ignored: a full disk on standard output. */
TEST_F(Tool, FullDiskIsReported) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"list", kSample}, std::vector<std::string>{"count", kSample},
        std::vector<std::string>{"extract", kSample, "0"}}) {
    SCOPED_TRACE(args[0]);
    RunPlan plan;
    plan.args = args;
    plan.stdoutPath = "/dev/full";
    Result r = RunTool(plan);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mboxfilter: standard output: No space left on device\n");
  }
}

/* Permission denied, on input and on output. Root reads everything, so the tool then runs as
 * nobody. */
TEST_F(Tool, PermissionDeniedNamesTheFile) {
  TempDir dir;
  WriteFile(dir / "locked.mbox", ReadFile(kSample));
  chmod((dir / "locked.mbox").c_str(), 0);
  fs::create_directory(dir / "ro");
  chmod((dir / "ro").c_str(), 0555);
  RunPlan plan;
  if (geteuid() == 0) plan.uid = 65534;
  plan.args = {"--version"};
  if (RunTool(plan).status != 0) GTEST_SKIP() << "the tool cannot run as nobody here";

  plan.args = {"list", dir / "locked.mbox"};
  Result in = RunTool(plan);
  EXPECT_EQ(in.status, 1);
  EXPECT_EQ(in.err, "mboxfilter: " + dir / "locked.mbox" + ": Permission denied\n");

  plan.args = {"extract", kSample, "0", "-o", dir / "ro/x.eml"};
  Result out = RunTool(plan);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.err, "mboxfilter: " + dir / "ro/x.eml" + ": Permission denied\n");
}

TEST_F(Tool, MissingLibraryIsOneLine) {
  RunPlan plan;
  plan.args = {"count", kSample};
  plan.env = {"MBOXFILTER_LIBRARY=/nonexistent/libmboxfilter.so"};
  Result r = RunTool(plan);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("mboxfilter: cannot load the filter: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// ---------------------------------------------------------------- help, version, info

TEST_F(Tool, HelpVersionAndInfo) {
  Result help = RunTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: mboxfilter [OPTION]... COMMAND", 0), 0u);
  for (const char *command :
       {"list", "count", "show", "attachments", "extract", "split", "export", "info"}) {
    SCOPED_TRACE(command);
    Result r = RunTool({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("Usage: mboxfilter ") + command, 0), 0u);
  }
  Result version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("mboxfilter 0.", 0), 0u);
  EXPECT_NE(version.out.find("\nfilter library 0."), std::string::npos);
  EXPECT_NE(version.out.find(", build "), std::string::npos) << version.out;

  Result info = RunTool({"info"});
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("\nfilter id    0x0719\ndescription  xmbox(RFC-822 mailbox)\n"),
            std::string::npos);
  // Every line labelled: the queries and the charset codes by their names in host/.
  EXPECT_NE(info.out.find("\nversion      0."), std::string::npos);
  EXPECT_NE(info.out.find("\n   2  INFO_FIXED_2         184\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\n   7  INFO_FILTER_ID       0x0719 "), std::string::npos);
  EXPECT_NE(info.out.find("\n  12  INFO_BYTE_ORDER      0x12345678 "), std::string::npos);
  EXPECT_NE(info.out.find("\n  0x13A80000  CHARSET_GB2312         GB18030\n"), std::string::npos);
}

}  // namespace
