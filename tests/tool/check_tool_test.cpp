/* mboxfilter check on small mailboxes written by the test: one per place where the filter and
 * most mail readers differ, and clean ones that must report nothing; its JSON, its text lines,
 * and its exit statuses. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

using namespace toolrun;

const char kEnvelope[] = "From a@b.example Mon Jan  6 10:00:00 2025\n";

struct CheckCase {
  const char *name;
  std::string mailbox;
  const char *found;  /* "line:kind" of each place, in order */
  const char *counts; /* the filter's messages and the readers', "filter/readers" */
};

/* The places as "line:kind", and the two counts, from check's JSON. */
std::string Render(const std::string &json, std::string *counts) {
  std::string places;
  size_t start = 0;
  for (size_t nl; (nl = json.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::vector<std::pair<std::string, std::string>> fields;
    if (!ParseJsonObject(json.substr(start, nl - start), &fields)) return "bad JSON: " + json;
    std::string line, kind, filter, readers;
    for (const auto &f : fields) {
      if (f.first == "line") line = f.second.substr(1);
      if (f.first == "kind") kind = f.second;
      if (f.first == "filter_messages") filter = f.second.substr(1);
      if (f.first == "reader_messages") readers = f.second.substr(1);
    }
    if (!kind.empty()) places += (places.empty() ? "" : " ") + line + ":" + kind;
    if (!filter.empty()) *counts = filter + "/" + readers;
  }
  return places;
}

/* Each row one reading that differs (or none). Catches a place missed, a place reported where
 * the two readings agree (a right Content-Length, blank lines at the end), and a wrong line. */
TEST_F(Tool, CheckFindsEachDifference) {
  const std::string e = kEnvelope;
  const CheckCase cases[] = {
      {"clean", e + "Subject: one\n\nbody\n\n" + e + "Subject: two\n\nbody\n", "", "2/2"},
      {"clean, blank lines at the end", e + "Subject: one\n\nbody\n\n\n\n", "", "1/1"},
      {"Content-Length to the blank line before the next message",
       e + "Content-Length: 5\n\nbody\n\n" + e + "\nnext\n", "", "2/2"},
      {"Content-Length to the next separator line",
       e + "Content-Length: 6\n\nbody\n\n" + e + "\nnext\n", "", "2/2"},
      {"Content-Length to the end of the file", e + "Content-Length: 5\n\nbody\n", "", "1/1"},
      {"Content-Length too short", e + "Content-Length: 2\n\nbody\n\n" + e + "\nnext\n", "", "2/2"},
      {"Content-Length too long by one byte", e + "Content-Length: 7\n\nbody\n\n" + e + "\nnext\n",
       "6:content-length", "1/2"},
      {"git format-patch series",
       "From 5f2e0123 Mon Sep 17 00:00:00 2001\nSubject: [PATCH 1/3] a\n\ndiff\n\n"
       "From 6a3b4567 Mon Sep 17 00:00:00 2001\nSubject: [PATCH 2/3] b\n\ndiff\n\n"
       "From 7c4d89ab Mon Sep 17 00:00:00 2001\nSubject: [PATCH 3/3] c\n\ndiff\n",
       "6:sender 11:sender", "1/3"},
      {"mailing-list archive sender",
       e + "Subject: one\n\nbody\n\nFrom goran at domain.com  Mon Jan  6 11:00:00 2025\n"
           "Subject: two\n\nbody\n",
       "6:sender", "1/2"},
      {"two at-signs", e + "\nbody\n\nFrom a@b@c Mon Jan  6 11:00:00 2025\n\nmore text\n",
       "5:sender", "1/2"},
      {"lower-case from with an address and a colon",
       e + "Subject: one\n\nbody\n\nfrom alice@example.com at 10:30: see below\n", "6:any-case",
       "2/1"},
      {"upper-case FROM", e + "\nbody\n\nFROM bob@example.com Monday 12:00\nmore\n", "5:any-case",
       "2/1"},
      {"dash style then an address sender",
       "From - Mon Jan  6 10:00:00 2025\nSubject: one\n\nbody\n\n" + e +
           "Subject: two\n\nbody text\n",
       "6:dash-style", "1/2"},
      {"dash style, a separator without a blank line",
       "From - Mon Jan  6 10:00:00 2025\nSubject: one\n\nbody\nFrom -x Mon Jan  6 11:00:00 2025\n"
       "\nbody text\n",
       "5:dash-style", "2/1"},
      {"headers that run into a From line", e + "Subject: one\n" + e + "\nbody\n",
       "3:no-blank-line", "2/1"},
      {"file that begins with a blank line", "\n" + e + "Subject: one\n\nbody\n", "1:not-a-mailbox",
       "2/1"},
      {"no mailbox at all", "# README\n\nSome text.\n", "1:not-a-mailbox", "1/0"},
      {"last line without a line end", e + "Subject: one\n\nbody\nlast", "5:last-line", "1/1"},
      {"short last line after a blank line", e + "Subject: one\n\nbody\n\nab\n", "6:last-line",
       "1/1"},
      {"lines ended by a lone CR", e + "Subject: one\r\rbody\r", "2:cr-line-ends", "1/1"},
      // A dash-style first line whose header block the data ends in: the filter reads no message.
      {"no message for the filter", "From - Mon 10:00:00\r\n ", "1:other", "0/1"},
  };
  TempDir dir;
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "box", c.mailbox);
    Result r = RunTool({"check", "--format", "json", dir / "box"});
    std::string counts;
    EXPECT_EQ(Render(r.out, &counts), c.found);
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(r.status, std::string(c.found).empty() ? 0 : 1);
    EXPECT_EQ(r.err, "");
  }
}

/* The text form: one line per place with its line, offset and reason, then the summary; 2 when
 * a file cannot be checked, and the others are still checked. */
TEST_F(Tool, CheckSaysWhyInOneLineEach) {
  TempDir dir;
  WriteFile(dir / "box",
            std::string(kEnvelope) + "Content-Length: 1431\n\nbody\n\n" + kEnvelope + "\nnext\n");
  WriteFile(dir / "clean", std::string(kEnvelope) + "\nbody\n");
  Result r = RunTool({"check", dir / "box", dir / "clean"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            dir / "box" +
                ": line 6, offset 70: message 0's Content-Length 1431 reaches 1425 bytes past "
                "this \"From \" line, where most mail readers start a message; the filter reads "
                "what starts here as part of message 0\n" +
                dir / "box" +
                ": 1 place where the filter and most mail readers differ: the filter reads 1 "
                "message, most mail readers 2 messages\n" +
                dir / "clean" +
                ": no place where the filter and most mail readers differ (1 message)\n");
  Result clean = RunTool({"check", dir / "clean"});
  EXPECT_EQ(clean.status, 0);
  Result missing = RunTool({"check", dir / "nosuch", dir / "box"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "mboxfilter: " + dir / "nosuch" + ": No such file or directory\n");
  EXPECT_NE(missing.out.find(dir / "box" + ": 1 place"), std::string::npos);
  Result csv = RunTool({"check", "--format", "csv", dir / "box"});
  EXPECT_EQ(csv.status, 2);
}

}  // namespace
