/* The tool's host side driven in-process through the loaded filter: records built from the
 * filter's calls (fields in UTF-8, the raw-header guess, carried declarations), message ends,
 * counting without text, stopping early, and extraction through the session. */
#include "harness/records.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/host_memory.h"
#include "harness/io.h"
#include "harness/loader.h"
#include "harness/session.h"
#include "tests/support/host_test.h"
#include "tests/support/mem_file.h"

namespace {

using harness::MessageRecord;

struct ScanOutcome {
  std::string rendering; /* one line per record */
  uint64_t records = 0;
  bool endOfMailbox = false;
  uint64_t protocolErrors = 0;
};

/* Scans bytes with a builder and renders each record as "N offset-end | subject | from | date". */
ScanOutcome Scan(const std::string &bytes, harness::RecordOptions options,
                 std::function<int32_t(const MessageRecord &)> answer = nullptr) {
  ScanOutcome outcome;
  std::string error;
  const harness::Filter *filter = harness::SharedFilter(&error);
  if (filter == nullptr) {
    ADD_FAILURE() << error;
    return outcome;
  }
  MemFile file(bytes);
  EXPECT_GE(file.Fd(), 0);
  harness::FileIo input(file.Fd());
  harness::RecordBuilder builder(options);
  std::vector<MessageRecord> recs;
  builder.onRecord = [&](MessageRecord &rec) -> int32_t {
    if (!recs.empty())
      recs.back().end = harness::MessageEnd(file.Fd(), rec.offset, recs.back().offset);
    recs.push_back(rec);
    return answer ? answer(rec) : 0;
  };
  {
    harness::Session session(*filter, input.Io(), builder);
    EXPECT_TRUE(session.Open(&error)) << error;
    EXPECT_TRUE(session.Scan(&error)) << error;
  }
  if (!recs.empty() && builder.MailboxEnded()) recs.back().end = bytes.size();
  for (const MessageRecord &r : recs) {
    outcome.rendering += std::to_string(r.number) + " " + std::to_string(r.offset) + "-" +
                         std::to_string(r.end) + " | " + r.subject + " | " + r.from + " | " +
                         r.date + "\n";
  }
  outcome.records = builder.records;
  outcome.endOfMailbox = builder.MailboxEnded();
  outcome.protocolErrors = builder.protocolErrors;
  return outcome;
}

const char kEnvelope[] = "From a@b.example Mon Jan  1 00:00:00 2024\n";

class Records : public HostTest {};

/* Fields as the tool shows them. Catches a field converted under the wrong set, a raw 8-bit
 * header shown as Latin-1 when it is UTF-8 (or the reverse), a declaration from an earlier
 * field or record applied to raw bytes, ISO-2022-JP runs lost or leaking their code into the
 * text after them, and a lone lead byte that drops the field. */
struct RecordCase {
  const char *name;
  std::string mailbox;
  bool guess;
  std::string expected;
};

const RecordCase kCases[] = {
    {"utf-8 word, raw utf-8 sender, envelope date",
     std::string(kEnvelope) + "Subject: =?utf-8?Q?caf=C3=A9?=\nFrom: J\xC3\xB6rg <j@x>\n\nbody\n",
     true, "0 42-97 | caf\u00E9 | J\u00F6rg <j@x> | Mon Jan  1 00:00:00 2024\n"},
    {"raw latin-1 subject is windows-1252",
     std::string(kEnvelope) + "Subject: Gr\xFC\xDF"
                              "e \x93ok\x94\n\nbody\n",
     true, "0 42-68 | Gr\u00FC\u00DFe \u201Cok\u201D | a@b.example | Mon Jan  1 00:00:00 2024\n"},
    {"koi8-r word does not carry into raw bytes of the next record",
     std::string(kEnvelope) + "Subject: =?koi8-r?B?8NLJ18XU?=\n\nbody\n\n" + kEnvelope +
         "Subject: caf\xC3\xA9\n\nbody\n",
     true,
     "0 42-80 | \u041F\u0440\u0438\u0432\u0435\u0442 | a@b.example | Mon Jan  1 00:00:00 2024\n"
     "1 122-143 | caf\u00E9 | a@b.example | Mon Jan  1 00:00:00 2024\n"},
    {"without the guess raw bytes take the set declared last",
     std::string(kEnvelope) + "Subject: =?koi8-r?B?8NLJ18XU?=\n\nbody\n\n" + kEnvelope +
         "Subject: caf\xC3\xA9\n\nbody\n",
     false,
     "0 42-80 | \u041F\u0440\u0438\u0432\u0435\u0442 | a@b.example | Mon Jan  1 00:00:00 2024\n"
     "1 122-143 | caf\u0446\u2558 | a@b.example | Mon Jan  1 00:00:00 2024\n"},
    {"iso-2022-jp runs, then raw text",
     std::string(kEnvelope) + "Subject: =?iso-2022-jp?B?GyRCMnE1RBsoQg==?= x\xC3\xA9\n\nbody\n",
     true, "0 42-96 | \u4F1A\u8B70 x\u00E9 | a@b.example | Mon Jan  1 00:00:00 2024\n"},
    {"words of three sets in one field",
     std::string(kEnvelope) +
         "Subject: =?iso-8859-2?Q?=B1?= =?utf-8?Q?=E2=82=AC?= =?big5?Q?=A4=A4?=\n\nbody\n",
     true, "0 42-118 | \u0105 \u20AC \u4E2D | a@b.example | Mon Jan  1 00:00:00 2024\n"},
    {"big5 lead byte without trail", std::string(kEnvelope) + "Subject: a=?big5?Q?=A4?=b\n\nb\n",
     true, "0 42-71 | a\uFFFDb | a@b.example | Mon Jan  1 00:00:00 2024\n"},
    {"no headers at all", "From MAILER-DAEMON Tue Feb  2 10:00:00 2021\nX: y\n\nbody\n", true,
     "0 44-55 | None | MAILER-DAEMON | Tue Feb  2 10:00:00 2021\n"},
};

TEST_F(Records, FieldsAreShownInUtf8) {
  // The same under the filter's default buffer, the smallest the option can ask for, and the
  // tool's own.
  for (uint32_t kib : {0u, 1u, 256u}) {
    SCOPED_TRACE("buffer KiB " + std::to_string(kib));
    if (kib == 0) {
      harness::OptionClearReadBuffer();
    } else {
      harness::OptionSetReadBufferKiB(kib);
    }
    for (const RecordCase &c : kCases) {
      SCOPED_TRACE(c.name);
      harness::RecordOptions options;
      options.guess8Bit = c.guess;
      ScanOutcome out = Scan(c.mailbox, options);
      EXPECT_EQ(out.rendering, c.expected);
      EXPECT_TRUE(out.endOfMailbox);
      EXPECT_EQ(out.protocolErrors, 0u);
    }
  }
  EXPECT_EQ(harness::RecordBadUserWords(), 0u);
}

/* Where a message ends: the start of the next separator line with its continuation lines and
 * whatever line ends the file uses. Catches an end inside the separator line, a CR LF counted
 * as two lines, and a walk back past the message's own start. */
struct EndCase {
  const char *name;
  std::string bytes;
  uint64_t nextOffset, floor, expected;
};

const EndCase kEnds[] = {
    {"lf", "body\n\nFrom a@b Mon\nX", 19, 0, 6},
    {"cr lf", "body\r\n\r\nFrom a@b Mon\r\nX", 22, 0, 8},
    {"lone cr", "body\r\rFrom a@b Mon\rX", 19, 0, 6},
    {"folded separator", "body\n\nFrom a@b\n Mon\n\tJan\nX", 25, 0, 6},
    {"separator at the floor", "From a@b Mon\nX", 13, 0, 0},
    {"continuation at the floor stops there", " cont\nX", 6, 0, 0},
    {"next offset at the floor", "abc", 2, 2, 2},
};

TEST_F(Records, MessageEndIsWhereTheNextSeparatorLineBegins) {
  for (const EndCase &c : kEnds) {
    SCOPED_TRACE(c.name);
    MemFile file(c.bytes);
    EXPECT_EQ(harness::MessageEnd(file.Fd(), c.nextOffset, c.floor), c.expected);
  }
}

/* Counting binds no text routines, yet sees the same messages at the same offsets. */
TEST_F(Records, CountingWithoutTextSeesTheSameMessages) {
  std::string mailbox;
  for (int i = 0; i < 30; ++i) {
    mailbox += std::string(kEnvelope) + "Subject: =?utf-8?Q?n=C2=BA" + std::to_string(i) +
               "?=\r\n\r\nbody\r\n\r\n";
  }
  harness::RecordOptions text, bare;
  bare.text = false;
  std::vector<uint64_t> a, b;
  Scan(mailbox, text, [&](const MessageRecord &r) { return a.push_back(r.offset), 0; });
  Scan(mailbox, bare, [&](const MessageRecord &r) { return b.push_back(r.offset), 0; });
  EXPECT_EQ(a.size(), 30u);
  EXPECT_EQ(a, b);
}

/* The answers the tool gives: 2 ends the mailbox at once (Ctrl-C), 1 stops for now and a
 * further scan goes on with the next message. */
TEST_F(Records, AnswersEndOrPauseTheScan) {
  std::string mailbox;
  for (int i = 0; i < 5; ++i) mailbox += std::string(kEnvelope) + "Subject: m\n\nbody\n\n";
  harness::RecordOptions options;
  ScanOutcome ended =
      Scan(mailbox, options, [](const MessageRecord &r) { return r.number == 1 ? 2 : 0; });
  EXPECT_EQ(ended.records, 2u);
  EXPECT_TRUE(ended.endOfMailbox);

  std::string error;
  const harness::Filter *filter = harness::SharedFilter(&error);
  ASSERT_NE(filter, nullptr) << error;
  MemFile file(mailbox);
  harness::FileIo input(file.Fd());
  harness::RecordBuilder builder(options);
  std::vector<uint64_t> numbers;
  builder.onRecord = [&](MessageRecord &r) -> int32_t {
    numbers.push_back(r.number);
    return r.number == 1 ? 1 : 0;
  };
  harness::Session session(*filter, input.Io(), builder);
  ASSERT_TRUE(session.Open(&error)) << error;
  ASSERT_TRUE(session.Scan(&error));
  EXPECT_FALSE(builder.MailboxEnded());
  ASSERT_TRUE(session.Scan(&error));
  EXPECT_TRUE(builder.MailboxEnded());
  EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
}

/* Extraction through the session, by number and by reference, to a descriptor; a failed write
 * is kept for the tool to report. */
TEST_F(Records, SessionExtractsByNumberAndByReference) {
  std::string mailbox = std::string(kEnvelope) + "Subject: one\n\n>From here\n\n" + kEnvelope +
                        "Subject: two\n\nsecond\n";
  std::string error;
  const harness::Filter *filter = harness::SharedFilter(&error);
  ASSERT_NE(filter, nullptr) << error;
  MemFile file(mailbox);
  harness::FileIo input(file.Fd());
  harness::RecordOptions options;
  options.text = false;
  harness::RecordBuilder builder(options);
  std::vector<uint64_t> offsets;
  builder.onRecord = [&](MessageRecord &r) -> int32_t { return offsets.push_back(r.offset), 0; };
  harness::Session session(*filter, input.Io(), builder);
  ASSERT_TRUE(session.Open(&error)) << error;
  ASSERT_TRUE(session.Scan(&error));
  ASSERT_EQ(offsets.size(), 2u);

  auto extract = [&](bool byRef, uint32_t n, uint64_t off, int32_t *rc) {
    MemFile out("");
    harness::FileSinkIo output(out.Fd());
    harness::ExtractCall call;
    call.output = output.Io();
    call.byReference = byRef;
    call.number = n;
    call.offset = off;
    harness::ExtractResult r = session.Extract(call, &error);
    EXPECT_TRUE(r.returned) << error;
    *rc = r.result;
    std::string bytes(output.DataSize(), '\0');
    EXPECT_EQ(pread(out.Fd(), &bytes[0], bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
  };
  int32_t rc;
  EXPECT_EQ(extract(false, 0, 0, &rc), "Subject: one\n\nFrom here\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(extract(true, 0, offsets[1], &rc), "Subject: two\n\nsecond\n");
  EXPECT_EQ(extract(false, 2, 0, &rc), "");
  EXPECT_EQ(rc, 15);

  harness::FileSinkIo closed(-1);
  harness::ExtractResult r = session.ExtractNumber(1, closed.Io());
  EXPECT_TRUE(r.returned);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(closed.WriteError(), EBADF);
}

}  // namespace
