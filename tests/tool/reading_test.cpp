/* The reading commands of the built tool, run as a person runs them on a small mailbox the test
 * writes: every selection option and its count, show of each MIME shape (alternative, base64
 * attachment with an RFC 2231 name, HTML only, a broken multipart, no MIME at all), saving
 * attachments, list --fields in each format, the mbox round trip, Maildir export read back,
 * terminal safety, and each new option's usage error. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"
#include "tests/tool/mime_fixtures.h"

namespace {

namespace fs = std::filesystem;

using toolrun::ReadFile;
using toolrun::Result;
using toolrun::ToolPath;

// The call is qualified because an unqualified WriteFile here would turn the string back into a
// path and call itself without end.
void WriteFile(const fs::path &path, const std::string &bytes) {
  toolrun::WriteFile(path.string(), bytes);
}

// An overload beside the imported toolrun::ReadFile, so a test can pass a path built with /
// directly. The qualified call reaches the other function.
std::string ReadFile(const fs::path &path) { return toolrun::ReadFile(path.string()); }

/* One message of the test mailbox: its envelope sender and date, and its bytes. */
struct Message {
  // Sender and date go into the "From " separator line, not into the message. They may be all that
  // dates a message: number 6 has no header, yet list gives it a date from here.
  const char *sender;
  const char *date;
  std::string bytes;
};

// Message 4 of the mailbox. Its last two lines test mbox quoting: "From the team" must be stored
// as ">From the team", and ">From a quoted line" must gain a second '>', so that reading can take
// exactly one off again.
const char kPlain[] =
    "From: Alice Example <alice@example.com>\n"
    "To: Bob <bob@example.com>\n"
    "Subject: Plain with a From line\n"
    "Date: Mon, 01 Apr 2024 08:00:00 +0000\n"
    "Message-ID: <plain-1@example.com>\n"
    "X-Gmail-Labels: Inbox,Work\n"
    "\n"
    "Hello.\n"
    "\n"
    "From the team, with thanks.\n"
    ">From a quoted line\n";

/* Escape sequences and a bidirectional override in what show prints. */
const char kHostile[] =
    "From: evil@example.com\n"
    "Subject: =?UTF-8?Q?title=1B]0;owned=07_and_abc=E2=80=AEfed?=\n"
    "\n"
    "text \x1b[2J cleared?\n";

/* No header block: the first line is no field. */
const char kNotMime[] = "this message has no header at all\nand a second line\n";

// Gives each test a fresh directory holding the same seven-message mailbox, and runs the tool on
// it as a separate command. Messages are numbered from 0 in the order SetUp lists them, and the
// tests name them by those numbers.
class Reading : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp at once, so on a skip dir_ and mbox_ stay empty and the test
  // body does not run.
  void SetUp() override {
    if (ToolPath().empty() || access(ToolPath().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "the tool is not built";
    }
    // Process id and test name together keep tests that run at the same time in separate processes
    // out of each other's directory.
    dir_ = fs::temp_directory_path() /
           ("mbox-reading-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a directory left by an interrupted run may already
    // have this name; its files would upset the tests that count directory entries.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The order here is a contract: position is the message number, and the envelope dates rise
    // from March 5 to April 3. Inserting or reordering an entry shifts the numbers, counts and
    // date ranges expected below; append instead, and adjust the totals of 7.
    const Message messages[] = {
        {"jose@example.org", "Tue Mar  5 09:00:00 2024", fixtures::kAlternative},
        {"alice@example.com", "Wed Mar  6 10:00:00 2024", fixtures::kAttachment},
        {"news@example.com", "Thu Mar  7 11:00:00 2024", fixtures::kHtmlOnly},
        {"broken@example.com", "Fri Mar  8 12:00:00 2024", fixtures::kBroken},
        {"alice@example.com", "Mon Apr  1 08:00:00 2024", kPlain},
        {"evil@example.com", "Tue Apr  2 08:00:00 2024", kHostile},
        {"nobody@example.com", "Wed Apr  3 08:00:00 2024", kNotMime},
    };
    std::string mailbox;
    for (const Message &m : messages) {
      // Each message already ends in a line end, so this one makes the blank line that comes
      // before the next separator.
      if (!mailbox.empty()) mailbox += "\n";
      mailbox += std::string("From ") + m.sender + " " + m.date + "\n";
      // Body lines that begin "From " are quoted, as writers quote them.
      std::string quoted;
      // getline drops the line end and the loop puts it back. The messages here all end in one, so
      // nothing but the quoting changes their bytes.
      std::istringstream lines(m.bytes);
      for (std::string line; std::getline(lines, line);) {
        // Skips any '>' already there, so quoted lines are quoted once more: for ">From a" q is 1
        // and the line becomes ">>From a". A header "From: Alice" has a colon where the space must
        // be and stays as it is. An empty line gives npos, which must be ruled out first because
        // compare would throw on it.
        size_t q = line.find_first_not_of('>');
        if (q != std::string::npos && line.compare(q, 5, "From ") == 0) quoted += ">";
        quoted += line + "\n";
      }
      mailbox += quoted;
    }
    mbox_ = (dir_ / "test.mbox").string();
    WriteFile(mbox_, mailbox);
  }
  void TearDown() override {
    // After a skipped SetUp there is no directory to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  /* Runs the tool with args; "{}" in an argument stands for the test's directory. */
  Result Run(std::vector<std::string> args) {
    // The arguments are taken by value, so the caller's strings stay untouched. The inner loop
    // replaces until no "{}" is left, which ends because the directory's name holds none itself.
    for (std::string &a : args) {
      for (size_t at; (at = a.find("{}")) != std::string::npos;) a.replace(at, 2, dir_.string());
    }
    // Placed before the command name, as an option of the tool rather than of one command.
    args.insert(args.begin(), "--no-progress");
    return toolrun::RunTool(args);
  }

  fs::path dir_;
  // A string rather than a path, since it goes straight into argument lists and expected error
  // texts.
  std::string mbox_;
};

// ---------------------------------------------------------------- selection

/* Each option on its own and combined; a wrong count means a field read wrongly or an option
 * that does not AND. */
TEST_F(Reading, EverySelectionOptionCounts) {
  struct Case {
    std::vector<std::string> options;
    // Compared with the whole standard output, so the line end belongs to it.
    const char *count;
  };
  // The date rows pin down the bounds. --since 2024-03-07 takes messages 2 to 6, which is 5.
  // --until is exclusive: message 1 is dated exactly 10:00 on March 6, so message 0 alone is left,
  // and an end of 2024-04-01 drops message 4 from that morning. The JOSÉ rows need the encoded
  // From header decoded and case folded beyond ASCII, and "read this" matches across the link tag
  // in message 2.
  const Case cases[] = {
      {{}, "7\n"},
      {{"--messages", "1,3-4"}, "3\n"},
      {{"--messages", "5-"}, "2\n"},
      {{"--from", "alice"}, "2\n"},
      {{"--from", "JOSÉ"}, "1\n"},
      {{"--from", "JOSÉ", "--match-case"}, "0\n"},
      {{"--to", "^bob"}, "2\n"},
      {{"--subject", "attached|broken"}, "2\n"},
      {{"--header", "Message-ID:plain-1"}, "1\n"},
      {{"--since", "2024-03-07"}, "5\n"},
      {{"--until", "2024-03-06T10:00"}, "1\n"},
      {{"--since", "2024-03-01", "--until", "2024-04-01"}, "4\n"},
      {{"--label", "work"}, "1\n"},
      {{"--body", "caf\xC3\xA9 at noon"}, "1\n"},
      {{"--body", "read this"}, "1\n"},
      {{"--from", "alice", "--subject", "report"}, "1\n"},
      {{"--from", "alice", "--messages", "4"}, "1\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"count"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(mbox_);
    // Names the failing row in the test output, as the rows have no name of their own.
    std::string shown;
    for (const std::string &a : c.options) shown += " " + a;
    SCOPED_TRACE(shown);
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.count);
  }
}

TEST_F(Reading, SelectionAppliesToEveryCommand) {
  // Messages 1 and 4 are from alice. The output must carry their numbers in the mailbox, not 0 and
  // 1 counted within the selection.
  Result list = Run({"list", "-f", "json", "--from", "alice", mbox_});
  // JSON output is one object to a line, so line ends count the messages.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2);
  EXPECT_NE(list.out.find("\"number\":1,"), std::string::npos);
  EXPECT_NE(list.out.find("\"number\":4,"), std::string::npos);

  Result split = Run({"split", "--label", "inbox", mbox_, "{}/split"});
  EXPECT_EQ(split.status, 0) << split.err;
  // The file name also comes from the number in the mailbox: the one match, message 4, is written
  // as 0004.eml and not as 0000.eml.
  EXPECT_TRUE(fs::exists(dir_ / "split/0004.eml"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "split"), fs::directory_iterator()), 1);
  // Both commands must undo the mbox quoting in the same way; message 4 has two quoted lines to
  // show a difference.
  EXPECT_EQ(ReadFile(dir_ / "split/0004.eml"), Run({"extract", mbox_, "4"}).out);
}

// ---------------------------------------------------------------- show

TEST_F(Reading, ShowsEachShape) {
  struct Case {
    const char *number;
    std::vector<std::string> expected; /* pieces, in this order */
  };
  // In message 0 the plain text is shown and the HTML is merely listed under Parts. The 15 bytes
  // in message 1 are the decoded size: 20 base64 characters without padding give 20 / 4 * 3. Where
  // a size is not pinned, as for text/html, the piece stops just before it.
  const Case cases[] = {
      {"0",
       {"--- message 0 ---\n", "Date: Tue, 05 Mar 2024 10:00:00 +0100\n",
        "From: Jos\xC3\xA9 <jose@example.org>\n", "To: team@example.net\n",
        "Subject: Alternative\n\n", "Caf\xC3\xA9 at noon.\n", "\nParts:\n  [3] text/html, "}},
      {"1",
       {"Subject: Report attached\n\n", "See the report.\n",
        "  [3] application/pdf, 15 bytes, na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.pdf\n"}},
      {"2",
       {"Subject: Newsletter\n\n", "News\n\nRead this <https://example.com/x> & more.\n",
        "* one\n* two\n"}},
      {"3",
       {"Subject: Broken\n\n",
        "[part 1 (multipart/mixed) could not be read: its boundary \"declared\" never appears; "
        "its raw text follows]\n",
        "the text is still here\n"}},
      {"6",
       {"--- message 6 ---\n\n",
        "[the message could not be read as MIME; its raw text follows]\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    Result r = Run({"show", mbox_, c.number});
    EXPECT_EQ(r.status, 0) << r.err;
    // The search for a piece starts where the last one found ended, which checks the order as well
    // as the presence. A missing piece leaves the position alone, so the later ones are still
    // looked for.
    size_t at = 0;
    for (const std::string &piece : c.expected) {
      size_t found = r.out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << "missing: " << piece << "\nin:\n" << r.out;
      if (found != std::string::npos) at = found + piece.size();
    }
  }
}

TEST_F(Reading, ShowNeverSendsControlsToTheTerminal) {
  Result r = Run({"show", mbox_, "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  // These two checks would also pass on empty output; the two after them show that the controls
  // are spelled out, not dropped.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos);
  // In the encoded subject =1B is ESC, =07 is BEL, an underscore is a space, and E2 80 AE is
  // U+202E in UTF-8, hence the three escapes expected here.
  EXPECT_NE(r.out.find("Subject: title\\x1B]0;owned\\x07 and abc\\u202Efed\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("text \\x1B[2J cleared?\n"), std::string::npos) << r.out;
}

TEST_F(Reading, ShowPartAndRaw) {
  Result part = Run({"show", mbox_, "1", "--part", "3"});
  EXPECT_EQ(part.status, 0) << part.err;
  // Decoded bytes and nothing else: no heading or part list may be mixed in, so the output can be
  // redirected to a file.
  EXPECT_EQ(part.out, "%PDF-1.4\nhello\n");
  Result raw = Run({"show", mbox_, "1", "--raw"});
  EXPECT_EQ(raw.out, Run({"extract", mbox_, "1"}).out);
  Result container = Run({"show", mbox_, "1", "--part", "1"});
  // Status 1 is a request that was understood but could not be met; usage errors give 2.
  EXPECT_EQ(container.status, 1);
  EXPECT_NE(container.err.find("container"), std::string::npos);
}

// ---------------------------------------------------------------- attachments

TEST_F(Reading, AttachmentsListedAndSavedSafely) {
  // The range covers the whole mailbox but gives one line: the HTML alternative of message 0 and
  // the unreadable multipart of message 3 are not attachments.
  Result list = Run({"attachments", mbox_, "0-"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "1\t3\tapplication/pdf\t15\tna\xC3\xAFve r\xC3\xA9sum\xC3\xA9.pdf\n");

  // Saving twice into one directory must not overwrite: the second copy gets -1 before its
  // extension.
  for (int round = 0; round < 2; ++round) {
    Result save = Run({"attachments", mbox_, "1", "-o", "{}/att"});
    EXPECT_EQ(save.status, 0) << save.err;
  }
  fs::path first = dir_ / "att" / "na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.pdf";
  fs::path second = dir_ / "att" / "na\xC3\xAFve r\xC3\xA9sum\xC3\xA9-1.pdf";
  EXPECT_EQ(ReadFile(first), "%PDF-1.4\nhello\n");
  EXPECT_EQ(ReadFile(second), "%PDF-1.4\nhello\n");
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // Saved attachments are readable by their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---------------------------------------------------------------- list --fields

TEST_F(Reading, FieldsInEachFormat) {
  Result json = Run({"list", "-f", "json", "--fields", "number,date,from,to,cc,labels,size",
                     "--messages", "4,6", mbox_});
  EXPECT_EQ(json.status, 0) << json.err;
  // One row per line in mailbox order, so message 4 comes first and message 6 second.
  std::istringstream rows(json.out);
  std::string row4, row6;
  std::getline(rows, row4);
  std::getline(rows, row6);
  // rfind with position 0 returning 0 means "starts with". The expected text stops after "size":
  // so the byte count stays open. Asking for date yields two members in JSON, the header as
  // written and iso_date in UTC.
  EXPECT_EQ(row4.rfind("{\"number\":4,\"date\":\"Mon, 01 Apr 2024 08:00:00 +0000\","
                       "\"iso_date\":\"2024-04-01T08:00:00Z\",\"from\":\"Alice Example "
                       "<alice@example.com>\",\"to\":\"Bob <bob@example.com>\",\"cc\":null,"
                       "\"labels\":[\"Inbox\",\"Work\"],\"size\":",
                       0),
            0u)
      << row4;
  // No header block: every field is null, and the date is the envelope's.
  EXPECT_EQ(row6.rfind("{\"number\":6,\"date\":null,\"iso_date\":\"2024-04-03T08:00:00Z\","
                       "\"from\":null,\"to\":null,\"cc\":null,\"labels\":null,",
                       0),
            0u)
      << row6;
  EXPECT_EQ(json.out.find("None"), std::string::npos);

  Result csv =
      Run({"list", "-f", "csv", "--fields", "number,cc,subject", "--messages", "4", mbox_});
  // CSV rows end in CRLF and an absent cc is an empty field, where JSON has null; TSV below ends
  // its rows in a plain line end.
  EXPECT_EQ(csv.out, "number,cc,subject\r\n4,,Plain with a From line\r\n");
  Result tsv = Run(
      {"list", "-f", "tsv", "--fields", "number,subject,attachments", "--messages", "1", mbox_});
  EXPECT_EQ(tsv.out, "number\tsubject\tattachments\n1\tReport attached\t1\n");
}

// ---------------------------------------------------------------- writing mailboxes

/* The mailbox that extract writes reads back as the same messages, byte for byte. */
TEST_F(Reading, MboxRoundTrip) {
  Result all = Run({"extract", mbox_, "0-", "-o", "{}/all.mbox"});
  ASSERT_EQ(all.status, 0) << all.err;
  std::string copy = (dir_ / "all.mbox").string();
  EXPECT_EQ(Run({"count", copy}).out, "7\n");
  for (int n = 0; n < 7; ++n) {
    SCOPED_TRACE(n);
    // Compares extracted messages rather than the two files, so the mbox quoting is undone on both
    // sides.
    EXPECT_EQ(Run({"extract", copy, std::to_string(n)}).out,
              Run({"extract", mbox_, std::to_string(n)}).out);
  }
  // The numbers are given backwards on purpose. Output follows the mailbox, so message 1 becomes
  // number 0 of the new file and message 4 becomes number 1, which the extract below relies on.
  Result some = Run({"extract", mbox_, "4", "1", "--from", "alice"});
  WriteFile(dir_ / "some.mbox", some.out);
  EXPECT_EQ(Run({"count", (dir_ / "some.mbox").string()}).out, "2\n");
  EXPECT_EQ(Run({"extract", (dir_ / "some.mbox").string(), "1"}).out,
            Run({"extract", mbox_, "4"}).out);
  EXPECT_NE(some.out.find("\n>From the team"), std::string::npos);
  EXPECT_NE(some.out.find("\n>>From a quoted line"), std::string::npos);

  // Both numbers lie past the last message, 6. Selecting nothing is a failure with status 1, and
  // the error tells how many messages there are.
  Result none = Run({"extract", mbox_, "30", "31"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "mboxfilter: " + mbox_ + ": no message selected (it holds 7)\n");

  Result exported = Run({"export", mbox_, "--mbox", "{}/exported.mbox"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  // The export command and extract with -o must write identical mailboxes.
  EXPECT_EQ(ReadFile(dir_ / "exported.mbox"), ReadFile(copy));
}

TEST_F(Reading, MaildirExportReadsBack) {
  Result r = Run({"export", mbox_, "--maildir", "{}/Mail"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 7 messages to " + (dir_ / "Mail").string() + "/new\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "Mail/cur"));
  // In a Maildir a message is written under tmp and then moved to new, so anything left in tmp
  // would be an unfinished delivery.
  EXPECT_TRUE(fs::is_empty(dir_ / "Mail/tmp"));
  // The file names do not say which message is which, so contents are compared without order; a
  // multiset still notices a message written twice or lost.
  std::multiset<std::string> files, messages;
  for (const auto &e : fs::directory_iterator(dir_ / "Mail/new")) {
    std::string name = e.path().filename().string();
    // In Maildir names a colon introduces the flags, so a fresh message must not have one.
    EXPECT_EQ(name.find_first_of("/:"), std::string::npos) << name;
    files.insert(ReadFile(e.path()));
  }
  for (int n = 0; n < 7; ++n) messages.insert(Run({"extract", mbox_, std::to_string(n)}).out);
  EXPECT_EQ(files, messages);

  // A second export adds to an existing Maildir: 7 files and the one newsletter make 8.
  Result again = Run({"export", mbox_, "--maildir", "{}/Mail", "--subject", "newsletter"});
  EXPECT_EQ(again.out, "wrote 1 message to " + (dir_ / "Mail").string() + "/new\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "Mail/new"), fs::directory_iterator()), 8);
}

/* A message over the size kept in memory goes through scratch files: its quoting in pieces, its
 * Content-Length fixed on the way, its attachment read by GMime from the file. */
TEST_F(Reading, HugeMessageGoesThroughScratchFiles) {
  std::string payload;
  // Just over 9 MiB of numbered lines, so a block lost, repeated or moved on the way changes the
  // bytes.
  for (int i = 0; payload.size() < (9u << 20); ++i) payload += "line " + std::to_string(i) + "\n";
  std::string encoded;
  {
    // Base64 by hand, 57 bytes to a line as writers do.
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 57 bytes become 76 characters. As 57 is a multiple of 3, '=' padding can occur in the last
    // line and nowhere else.
    for (size_t i = 0; i < payload.size(); i += 57) {
      std::string chunk = payload.substr(i, 57);
      for (size_t k = 0; k < chunk.size(); k += 3) {
        // Three bytes are packed into 24 bits and taken out six at a time: "lin" is 0x6C696E,
        // giving 27, 6, 37, 46, or "bGlu". The casts stop a signed char from spreading its sign
        // bit over the other bytes.
        uint32_t v = static_cast<uint8_t>(chunk[k]) << 16;
        if (k + 1 < chunk.size()) v |= static_cast<uint8_t>(chunk[k + 1]) << 8;
        if (k + 2 < chunk.size()) v |= static_cast<uint8_t>(chunk[k + 2]);
        encoded += kAlphabet[(v >> 18) & 63];
        encoded += kAlphabet[(v >> 12) & 63];
        encoded += k + 1 < chunk.size() ? kAlphabet[(v >> 6) & 63] : '=';
        encoded += k + 2 < chunk.size() ? kAlphabet[v & 63] : '=';
      }
      encoded += "\n";
    }
  }
  std::string mailbox =
      "From big@example.com Mon Jan  6 09:15:00 2025\n"
      "From: big@example.com\n"
      "Subject: Big\n"
      "Content-Length: 999999999\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\n"
      "\n"
      "--b\n"
      "Content-Type: text/plain\n"
      "\n"
      "From the big one.\n"
      "--b\n"
      "Content-Type: text/plain; name=\"lines.txt\"\n"
      "Content-Disposition: attachment; filename=\"lines.txt\"\n"
      "Content-Transfer-Encoding: base64\n"
      "\n" +
      encoded +
      "--b--\n"
      "\n"
      "From small@example.com Mon Jan  6 09:16:00 2025\n"
      "Subject: Small\n"
      "\n"
      "after the big one\n";
  std::string box = (dir_ / "big.mbox").string();
  WriteFile(box, mailbox);
  // The scan honours the Content-Length, which reaches past the end: one message.
  EXPECT_EQ(Run({"count", box}).out, "1\n");
  Result copy = Run({"extract", box, "0-", "-o", "{}/copy.mbox"});
  ASSERT_EQ(copy.status, 0) << copy.err;
  std::string again = (dir_ / "copy.mbox").string();
  EXPECT_EQ(Run({"count", again}).out, "1\n");
  // The same message but the Content-Length, which now says how long the body written is:
  // the body read back and the '>' that quoting added to its one "From " line.
  std::string before = Run({"extract", box, "0"}).out;
  std::string after = Run({"extract", again, "0"}).out;
  // The field's name, colon and space are 16 characters, hence cl + 16 for the start of the value.
  size_t cl = after.find("Content-Length: ");
  ASSERT_NE(cl, std::string::npos);
  size_t clEnd = after.find('\n', cl);
  size_t body = after.find("\n\n") + 2;
  EXPECT_EQ(after.substr(cl + 16, clEnd - cl - 16), std::to_string(after.size() - body + 1));
  // Cuts the Content-Length line out of both copies and compares the rest. The same cl fits both
  // because the header lines before it are equal. EXPECT_TRUE on == keeps a mismatch from printing
  // megabytes, as EXPECT_EQ would.
  EXPECT_TRUE(after.substr(0, cl) + after.substr(clEnd) ==
              before.substr(0, cl) + before.substr(before.find('\n', cl)));
  EXPECT_NE(ReadFile(again).find("\n\n>From the big one.\n"), std::string::npos);

  Result save = Run({"attachments", box, "0", "-o", "{}/att"});
  ASSERT_EQ(save.status, 0) << save.err;
  // The text after the closing boundary, swallowed with the overlong Content-Length, must not end
  // up in the attachment.
  EXPECT_TRUE(ReadFile(dir_ / "att/lines.txt") == payload);
}

// ---------------------------------------------------------------- usage errors

TEST_F(Reading, BadValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char *err;
  };
  // The whole error line is compared, so rewording a message or adding a field to list means
  // changing it here too. Offset 3 is the end of the three-character pattern a(b, where the
  // parenthesis is found missing. The last row takes an option that list accepts and checks that
  // count refuses it.
  const Case cases[] = {
      {{"count", "--messages", "x", "F"},
       "--messages: 'x' is not a message number or range (like 3, 7-9 or 12-) (see 'mboxfilter "
       "count --help')"},
      {{"list", "--from", "a(b", "F"},
       "--from: bad regular expression 'a(b' at offset 3: missing terminating ) (see "
       "'mboxfilter list --help')"},
      {{"count", "--since", "March", "F"},
       "--since: 'March' is not an ISO date (like 2024-03-01 or 2024-03-01T12:00) (see "
       "'mboxfilter count --help')"},
      {{"list", "--fields", "number,colour", "F"},
       "--fields: unknown field 'colour' (known: file, number, offset, end, date, from, to, cc, "
       "subject, message-id, in-reply-to, size, attachments, labels, filter-date, filter-from, "
       "filter-subject) (see 'mboxfilter list --help')"},
      {{"show", "F", "1", "--part", "0"},
       "--part needs a part number from 1 (as show lists them), not '0' (see 'mboxfilter show "
       "--help')"},
      {{"show", "F", "--headers", "many"},
       "--headers needs all or some, not 'many' (see 'mboxfilter show --help')"},
      {{"show", "F"},
       "show takes a mailbox and message numbers (or a selection) (see 'mboxfilter show "
       "--help')"},
      {{"export", "F"},
       "export takes --maildir DIR or --mbox OUT (see 'mboxfilter export --help')"},
      {{"extract", "F", "1", "x"}, "'x' is not a message number (see 'mboxfilter extract --help')"},
      {{"count", "--fields", "number", "F"},
       "unknown option '--fields' for count (see 'mboxfilter count --help')"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    // "F" stands for the mailbox, whose path is not known until SetUp has run.
    for (std::string &a : args) a = a == "F" ? mbox_ : a;
    SCOPED_TRACE(c.err);
    Result r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("mboxfilter: ") + c.err + "\n");
  }
}

}  // namespace
