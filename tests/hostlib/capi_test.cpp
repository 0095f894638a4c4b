/* The C interface of libmboxfilter-host, driven as a program in any language would drive it:
 * records in batches of every size, counting, extraction by number and by offset into each kind
 * of target, progress and cancelling, descriptors and pipes, buffer sizes, threads, and every
 * error as a code with its message. The mailboxes are written by the tests. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mboxfilter_host.h"

namespace {

/* A directory of mailboxes written by the test, removed with it. */
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/mbx-capi-XXXXXX";
    path_ = mkdtemp(pattern);
    chmod(path_.c_str(), 0755);  // the unreadable-file test reads it as another user
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
  }
  std::string Write(const std::string &name, const std::string &bytes, mode_t mode = 0644) {
    std::string path = path_ + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    chmod(path.c_str(), mode);
    return path;
  }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

/* Five messages: an encoded subject, a quoted "From " body line, a message without Subject, a
 * raw UTF-8 header, and a last one without a line end. */
const char kMailbox[] =
    "From alice@example.com Mon Jan  6 09:15:00 2025\n"
    "From: Alice <alice@example.com>\n"
    "Subject: =?UTF-8?Q?Caf=C3=A9?= notes\n"
    "Date: Mon, 06 Jan 2025 09:15:00 +0000\n"
    "\n"
    "Hello.\n"
    "\n"
    "From bob@example.com Mon Jan  6 10:00:00 2025\n"
    "From: Bob <bob@example.com>\n"
    "Subject: Quoting\n"
    "Date: Mon, 06 Jan 2025 10:00:00 +0000\n"
    "\n"
    ">From the start, a quoted line.\n"
    "\n"
    "From carol@example.com Mon Jan  6 11:00:00 2025\n"
    "From: Carol <carol@example.com>\n"
    "Date: Mon, 06 Jan 2025 11:00:00 +0000\n"
    "\n"
    "No subject here.\n"
    "\n"
    "From dave@example.com Mon Jan  6 12:00:00 2025\n"
    "From: Dave <dave@example.com>\n"
    "Subject: caf\xC3\xA9 raw\n"
    "Date: Mon, 06 Jan 2025 12:00:00 +0000\n"
    "\n"
    "Raw bytes.\n"
    "\n"
    "From erin@example.com Mon Jan  6 13:00:00 2025\n"
    "From: Erin <erin@example.com>\n"
    "Subject: Last\n"
    "\n"
    "No line end";

/* The records of kMailbox, one line each: number, offset, end, subject | from | date. The filter
 * has its stand-ins for a missing Subject and a missing Date (the separator line's date). */
const char kRecords[] =
    "0 48 164 Café notes | Alice <alice@example.com> | Mon, 06 Jan 2025 09:15:00 +0000\n"
    "1 210 327 Quoting | Bob <bob@example.com> | Mon, 06 Jan 2025 10:00:00 +0000\n"
    "2 375 464 None | Carol <carol@example.com> | Mon, 06 Jan 2025 11:00:00 +0000\n"
    "3 511 611 café raw | Dave <dave@example.com> | Mon, 06 Jan 2025 12:00:00 +0000\n"
    "4 658 714 Last | Erin <erin@example.com> | Mon Jan  6 13:00:00 2025\n";

std::string Render(const mbx_record &r) {
  return std::to_string(r.number) + " " + std::to_string(r.offset) + " " + std::to_string(r.end) +
         " " + std::string(r.subject, r.subject_size) + " | " + std::string(r.from, r.from_size) +
         " | " + std::string(r.date, r.date_size) + "\n";
}

/* Every record of the box through batches of capacity, rendered; the failure's code otherwise. */
std::string ListAll(mbx_box *box, size_t capacity, int *rc) {
  std::vector<mbx_record> batch(capacity);
  std::string out;
  for (;;) {
    size_t n = 99;
    *rc = mbx_next(box, batch.data(), capacity, &n);
    if (*rc != MBX_OK) return out;
    if (n == 0) return out;
    EXPECT_LE(n, capacity);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(batch[i].subject[batch[i].subject_size], '\0');
      out += Render(batch[i]);
    }
  }
}

std::string ListPath(const std::string &path, const mbx_options *options = nullptr,
                     size_t capacity = 64) {
  mbx_box *box = nullptr;
  int rc = mbx_open(path.c_str(), options, &box);
  EXPECT_EQ(rc, MBX_OK) << mbx_errmsg(box);
  std::string out = rc == MBX_OK ? ListAll(box, capacity, &rc) : "";
  EXPECT_EQ(rc, MBX_OK) << mbx_errmsg(box);
  mbx_close(box);
  return out;
}

/* The bytes extraction gives message 1 of kMailbox: its lines after the separator, the quoted
 * body line unquoted, without the blank line that writers put before the next separator. */
const char kMessage1[] =
    "From: Bob <bob@example.com>\n"
    "Subject: Quoting\n"
    "Date: Mon, 06 Jan 2025 10:00:00 +0000\n"
    "\n"
    "From the start, a quoted line.\n";

class CApi : public ::testing::Test {
 protected:
  void SetUp() override { mailbox = dir.Write("five.mbox", kMailbox); }
  TempDir dir;
  std::string mailbox;
};

// ---------------------------------------------------------------- records

/* Batches of any size give the same records in the same order: a batch boundary that lost or
 * repeated the message held back for its end would show here. */
TEST_F(CApi, RecordsAreTheSameInBatchesOfEverySize) {
  for (size_t capacity : {1, 2, 3, 4, 5, 6, 512}) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(ListPath(mailbox, nullptr, capacity), kRecords);
  }
}

/* The filter's read buffer is the caller's choice; records never depend on it. */
TEST_F(CApi, RecordsDoNotDependOnTheReadBuffer) {
  for (uint32_t kib : {1u, 2u, 3u, 256u, 1024u}) {
    SCOPED_TRACE(kib);
    mbx_options o;
    mbx_options_init(&o);
    o.read_buffer_kib = kib;
    EXPECT_EQ(ListPath(mailbox, &o), kRecords);
  }
}

/* jobs on a small file: the records are those of the sequential scan. */
TEST_F(CApi, JobsLeaveTheRecordsAlone) {
  mbx_options o;
  mbx_options_init(&o);
  o.jobs = 8;
  EXPECT_EQ(ListPath(mailbox, &o), kRecords);
}

/* The extra fields come from each message's own header block as the tool's list --fields reads
 * them: addresses decoded and parsed, a missing field left out, labels split and joined with
 * commas; an empty message has none. Without MBX_OPEN_EXTRA_FIELDS there are none at all. */
TEST_F(CApi, ExtraFieldsAreReadFromTheHeaderBlock) {
  if ((mbx_features() & MBX_FEATURE_EXTRA_FIELDS) == 0) GTEST_SKIP() << "built without GMime";
  std::string path = dir.Write("extra.mbox",
                               "\n\nFrom a@b Mon Jan  6 10:00:00 2025\n"
                               "From: A <a@b>\n"
                               "To: =?UTF-8?Q?Jos=C3=A9?= <jose@example.org>, bob@example.com\n"
                               "Cc: carol@example.com\n"
                               "Message-ID: <one@example.com>\n"
                               "X-Gmail-Labels: Inbox,\"Work, old\",Important\n"
                               "Subject: one\n"
                               "\n"
                               "To: not a header, in the body\n"
                               "\n"
                               "From c@d Mon Jan  6 11:00:00 2025\n"
                               "In-Reply-To: <one@example.com>\n"
                               "Subject: two\n"
                               "\n"
                               "body\n");
  mbx_options o;
  mbx_options_init(&o);
  o.flags = MBX_OPEN_EXTRA_FIELDS;
  for (const mbx_options *options :
       {static_cast<const mbx_options *>(&o), static_cast<const mbx_options *>(nullptr)}) {
    mbx_box *box = nullptr;
    ASSERT_EQ(mbx_open(path.c_str(), options, &box), MBX_OK);
    std::vector<mbx_record> batch(8);
    size_t n = 0;
    ASSERT_EQ(mbx_next(box, batch.data(), batch.size(), &n), MBX_OK) << mbx_errmsg(box);
    ASSERT_EQ(n, 3u);
    std::string got;
    for (size_t i = 0; i < n; ++i) {
      got += std::to_string(batch[i].number) + ":";
      for (size_t k = 0; k < batch[i].extra_count; ++k) {
        const mbx_field &f = batch[i].extra[k];
        got += std::string(" ") + f.name + "=" + std::string(f.value, f.value_size);
        EXPECT_EQ(f.value[f.value_size], '\0');
      }
      got += "\n";
    }
    if (options != nullptr) {
      EXPECT_EQ(got,
                "0:\n"
                "1: to=José <jose@example.org>, bob@example.com cc=carol@example.com "
                "message-id=<one@example.com> labels=Inbox,Work, old,Important\n"
                "2: in-reply-to=<one@example.com>\n");
    } else {
      EXPECT_EQ(got, "0:\n1:\n2:\n");
    }
    mbx_close(box);
  }
}

/* A mailbox of a few megabytes with what makes cutting a file wrong: quoted and unquoted "From "
 * body lines, Content-Length bodies that hold separator-like lines, long folded headers. */
std::string VariedMailbox(int messages) {
  std::string out;
  for (int i = 0; i < messages; ++i) {
    std::string n = std::to_string(i);
    out += "From user" + n + "@example.com Mon Jan  6 09:15:00 2025\n";
    out += "From: User " + n + " <user" + n + "@example.com>\n";
    if (i % 7 != 3) out += "Subject: =?UTF-8?Q?message_" + n + "_caf=C3=A9?=\n";
    if (i % 11 == 5)
      out += "X-Long: " + std::string(300, 'x') + "\n " + std::string(200, 'y') + "\n";
    out += "Date: Mon, 06 Jan 2025 09:15:00 +0000\n";
    std::string body = "Body of " + n + "\n";
    if (i % 5 == 0) body += ">From a quoted line\n";
    if (i % 13 == 0) body += "\nFrom inside a counted body, not a separator\n";
    for (int k = 0; k < i % 40; ++k) body += "line " + std::to_string(k) + " of the body\n";
    if (i % 13 == 0) out += "Content-Length: " + std::to_string(body.size()) + "\n";
    out += "\n" + body + "\n";
  }
  return out;
}

/* With jobs the records come from the parallel scan: the same records, the same count, the same
 * extraction, also when a batch is cancelled and resumed, and when the box is rewound or closed
 * while the scan runs ahead. */
TEST_F(CApi, JobsGiveTheSequentialRecords) {
  std::string path = dir.Write("varied.mbox", VariedMailbox(6000));
  std::string expected = ListPath(path, nullptr, 700);
  ASSERT_GT(expected.size(), 0u);
  for (uint32_t jobs : {2u, 3u, 8u}) {
    SCOPED_TRACE(jobs);
    mbx_options o;
    mbx_options_init(&o);
    o.jobs = jobs;
    EXPECT_EQ(ListPath(path, &o, 700), expected);
    mbx_box *box = nullptr;
    ASSERT_EQ(mbx_open(path.c_str(), &o, &box), MBX_OK);
    uint64_t count = 0;
    ASSERT_EQ(mbx_count(box, &count), MBX_OK) << mbx_errmsg(box);
    EXPECT_EQ(count, 6000u);
    // Cancelled between batches and within one: nothing lost, nothing repeated.
    std::vector<mbx_record> batch(500);
    size_t n;
    std::string got;
    ASSERT_EQ(mbx_next(box, batch.data(), batch.size(), &n), MBX_OK);
    for (size_t i = 0; i < n; ++i) got += Render(batch[i]);
    mbx_interrupt(box);
    EXPECT_EQ(mbx_next(box, batch.data(), batch.size(), &n), MBX_E_CANCELLED);
    int rc;
    got += ListAll(box, 333, &rc);
    EXPECT_EQ(rc, MBX_OK) << mbx_errmsg(box);
    EXPECT_EQ(got, expected);
    // Rewound while the scan is ahead, and closed while it is.
    ASSERT_EQ(mbx_rewind(box), MBX_OK);
    ASSERT_EQ(mbx_next(box, batch.data(), 10, &n), MBX_OK);
    ASSERT_EQ(mbx_rewind(box), MBX_OK);
    EXPECT_EQ(ListAll(box, 1000, &rc), expected);
    ASSERT_EQ(mbx_rewind(box), MBX_OK);
    ASSERT_EQ(mbx_next(box, batch.data(), 10, &n), MBX_OK);
    const void *data;
    size_t size;
    EXPECT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, 5999, &data, &size), MBX_OK);
    mbx_close(box);
  }
}

/* Undecoded 8-bit header bytes are guessed as UTF-8 unless the caller asks for them raw. */
TEST_F(CApi, RawEightBitReadsBytesUnderTheDeclaredSet) {
  mbx_options o;
  mbx_options_init(&o);
  o.flags = MBX_OPEN_RAW_8BIT;
  std::string raw = ListPath(mailbox, &o);
  EXPECT_NE(raw.find("3 511 611 caf\xC3\x83\xC2\xA9 raw |"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Café notes"), std::string::npos);
}

TEST_F(CApi, RewindStartsAgainFromTheFirstMessage) {
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open(mailbox.c_str(), nullptr, &box), MBX_OK);
  int rc;
  mbx_record one[2];
  size_t n;
  ASSERT_EQ(mbx_next(box, one, 2, &n), MBX_OK);
  ASSERT_EQ(mbx_rewind(box), MBX_OK);
  EXPECT_EQ(ListAll(box, 3, &rc), kRecords);
  EXPECT_EQ(rc, MBX_OK);
  // After the last record every call says so again.
  ASSERT_EQ(mbx_next(box, one, 2, &n), MBX_OK);
  EXPECT_EQ(n, 0u);
  mbx_close(box);
}

TEST_F(CApi, EmptyMailboxHasNoRecords) {
  std::string empty = dir.Write("empty.mbox", "");
  EXPECT_EQ(ListPath(empty), "");
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open(empty.c_str(), nullptr, &box), MBX_OK);
  uint64_t count = 7;
  EXPECT_EQ(mbx_count(box, &count), MBX_OK);
  EXPECT_EQ(count, 0u);
  mbx_close(box);
}

// ---------------------------------------------------------------- counting

/* The count is the whole mailbox's, before, during and after iteration. */
TEST_F(CApi, CountIsTheWholeMailboxWhereverIterationIs) {
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open(mailbox.c_str(), nullptr, &box), MBX_OK);
  uint64_t count = 0;
  ASSERT_EQ(mbx_count(box, &count), MBX_OK);
  EXPECT_EQ(count, 5u);
  mbx_record rec[2];
  size_t n;
  ASSERT_EQ(mbx_next(box, rec, 2, &n), MBX_OK);
  ASSERT_EQ(mbx_count(box, &count), MBX_OK);
  EXPECT_EQ(count, 5u);
  int rc;
  EXPECT_EQ(ListAll(box, 2, &rc).size() > 0, true);
  ASSERT_EQ(mbx_count(box, &count), MBX_OK);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(mbx_file_size(box), sizeof kMailbox - 1);
  mbx_close(box);
}

// ---------------------------------------------------------------- extraction

/* By number and by offset, to a descriptor, a buffer and the box's memory: the same bytes. */
TEST_F(CApi, ExtractionGivesTheSameBytesToEveryTarget) {
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open(mailbox.c_str(), nullptr, &box), MBX_OK);
  for (int by : {MBX_BY_NUMBER, MBX_BY_OFFSET}) {
    SCOPED_TRACE(by);
    uint64_t key = by == MBX_BY_NUMBER ? 1 : 210;
    const void *data = nullptr;
    size_t size = 0;
    ASSERT_EQ(mbx_extract_bytes(box, by, key, &data, &size), MBX_OK) << mbx_errmsg(box);
    EXPECT_EQ(std::string(static_cast<const char *>(data), size), kMessage1);

    char buffer[512];
    ASSERT_EQ(mbx_extract_to_buffer(box, by, key, buffer, sizeof buffer, &size), MBX_OK);
    EXPECT_EQ(std::string(buffer, size), kMessage1);

    std::string out = dir.Path() + "/out.eml";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    uint64_t written = 0;
    ASSERT_EQ(mbx_extract_to_fd(box, by, key, fd, &written), MBX_OK) << mbx_errmsg(box);
    close(fd);
    EXPECT_EQ(written, sizeof kMessage1 - 1);
    fd = open(out.c_str(), O_RDONLY);
    std::string back(1024, '\0');
    back.resize(static_cast<size_t>(read(fd, &back[0], back.size())));
    close(fd);
    EXPECT_EQ(back, kMessage1);
  }
  mbx_close(box);
}

/* Extraction in any order, between batches of records, leaves the records as they are. */
TEST_F(CApi, ExtractionBetweenBatchesKeepsTheRecords) {
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open(mailbox.c_str(), nullptr, &box), MBX_OK);
  std::vector<mbx_record> batch(2);
  std::string out;
  size_t n;
  uint64_t order[] = {4, 0, 3, 1, 2};
  for (int i = 0; mbx_next(box, batch.data(), 2, &n) == MBX_OK && n > 0; ++i) {
    for (size_t k = 0; k < n; ++k) out += Render(batch[k]);
    const void *data;
    size_t size;
    EXPECT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, order[i], &data, &size), MBX_OK)
        << mbx_errmsg(box);
    EXPECT_GT(size, 0u);
  }
  EXPECT_EQ(out, kRecords);
  mbx_close(box);
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

/* Every offset a record gives is taken, and names the same message as its number: also where the
 * file's first line is not a "From " line (the filter takes it as the first separator whatever
 * it holds, with its continuation lines), and under every line end. The one exception is the
 * filter's own: an empty first message (its separator line straight before the next one) has
 * no bytes by number, while by offset the filter copies from the next separator line on. */
TEST_F(CApi, EveryRecordOffsetExtractsAsItsNumber) {
  std::string body = kMailbox;
  struct {
    const char *name;
    std::string bytes;
  } files[] = {
      {"plain", body},
      {"junk first line", "junk line\n\n" + body},
      {"blank first lines", "   \n\t\n   \n" + body},
      {"CR LF", Replace(body, "\n", "\r\n")},
      {"lone CR", Replace(body, "\n", "\r")},
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.name);
    std::string path = dir.Write("offsets.mbox", f.bytes);
    mbx_box *box = nullptr;
    ASSERT_EQ(mbx_open(path.c_str(), nullptr, &box), MBX_OK);
    std::vector<mbx_record> batch(64);
    size_t n = 0;
    ASSERT_EQ(mbx_next(box, batch.data(), batch.size(), &n), MBX_OK);
    EXPECT_GE(n, 5u);
    std::vector<std::pair<uint64_t, uint64_t>> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back({batch[i].number, batch[i].offset});
    for (const auto &key : keys) {
      const void *data;
      size_t size;
      ASSERT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, key.first, &data, &size), MBX_OK);
      std::string byNumber(static_cast<const char *>(data), size);
      ASSERT_EQ(mbx_extract_bytes(box, MBX_BY_OFFSET, key.second, &data, &size), MBX_OK)
          << key.first << " at " << key.second << ": " << mbx_errmsg(box);
      if (!byNumber.empty()) {
        EXPECT_EQ(std::string(static_cast<const char *>(data), size), byNumber) << key.first;
      }
      // One byte on, or one back, is inside a line: no message starts there.
      EXPECT_EQ(mbx_extract_bytes(box, MBX_BY_OFFSET, key.second + 1, &data, &size),
                MBX_E_NO_MESSAGE);
      EXPECT_EQ(mbx_extract_bytes(box, MBX_BY_OFFSET, key.second - 1, &data, &size),
                MBX_E_NO_MESSAGE);
    }
    mbx_close(box);
  }
}

TEST_F(CApi, SmallBufferSaysHowMuchItNeeds) {
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open(mailbox.c_str(), nullptr, &box), MBX_OK);
  char small[10];
  size_t size = 0;
  EXPECT_EQ(mbx_extract_to_buffer(box, MBX_BY_NUMBER, 1, small, sizeof small, &size),
            MBX_E_TOO_SMALL);
  EXPECT_EQ(size, sizeof kMessage1 - 1);
  EXPECT_EQ(std::string(small, sizeof small), std::string(kMessage1, sizeof small));
  EXPECT_EQ(mbx_errcode(box), MBX_E_TOO_SMALL);
  EXPECT_EQ(mbx_extract_to_buffer(box, MBX_BY_NUMBER, 1, nullptr, 0, &size), MBX_E_TOO_SMALL);
  EXPECT_EQ(size, sizeof kMessage1 - 1);
  mbx_close(box);
}

// ---------------------------------------------------------------- descriptors

/* A descriptor is read through the box's own duplicate: the caller's offset does not move, and a
 * pipe (which the filter cannot seek) is spooled first. */
TEST_F(CApi, DescriptorsAndPipesGiveTheSameRecords) {
  int fd = open(mailbox.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open_fd(fd, nullptr, &box), MBX_OK) << mbx_errmsg(box);
  int rc;
  EXPECT_EQ(ListAll(box, 3, &rc), kRecords);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100);
  close(fd);
  // The box's duplicate outlives the caller's descriptor.
  const void *data;
  size_t size;
  EXPECT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, 1, &data, &size), MBX_OK);
  EXPECT_EQ(std::string(static_cast<const char *>(data), size), kMessage1);
  mbx_close(box);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::thread writer([&] {
    const char *p = kMailbox;
    size_t left = sizeof kMailbox - 1;
    while (left > 0) {
      ssize_t w = write(pipeFds[1], p, left);
      if (w <= 0) break;
      p += w;
      left -= static_cast<size_t>(w);
    }
    close(pipeFds[1]);
  });
  ASSERT_EQ(mbx_open_fd(pipeFds[0], nullptr, &box), MBX_OK) << mbx_errmsg(box);
  writer.join();
  close(pipeFds[0]);
  EXPECT_EQ(ListAll(box, 64, &rc), kRecords);
  EXPECT_EQ(mbx_file_size(box), sizeof kMailbox - 1);
  mbx_close(box);
}

// ---------------------------------------------------------------- progress and cancelling

struct ProgressLog {
  std::vector<std::string> calls;
  int cancelAt = -1; /* answer nonzero at this call (0-based) */
};

int LogProgress(void *data, int phase, uint64_t done, uint64_t total) {
  ProgressLog *log = static_cast<ProgressLog *>(data);
  log->calls.push_back(std::to_string(phase) + " " + std::to_string(done) + "/" +
                       std::to_string(total));
  return static_cast<int>(log->calls.size()) - 1 == log->cancelAt ? 1 : 0;
}

/* A scan reports bytes from the first message start up to done == total; an extraction reports
 * a percentage that ends at 100. */
TEST_F(CApi, ProgressReportsScansInBytesAndExtractionsInPercent) {
  ProgressLog log;
  mbx_options o;
  mbx_options_init(&o);
  o.progress = LogProgress;
  o.progress_data = &log;
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open(mailbox.c_str(), &o, &box), MBX_OK);
  uint64_t count;
  ASSERT_EQ(mbx_count(box, &count), MBX_OK);
  std::string size = std::to_string(sizeof kMailbox - 1);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.front(), "1 48/" + size);
  EXPECT_EQ(log.calls.back(), "1 " + size + "/" + size);
  log.calls.clear();
  const void *data;
  size_t bytes;
  ASSERT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, 1, &data, &bytes), MBX_OK);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.back(), "2 100/100");
  mbx_set_progress(box, nullptr, nullptr);
  log.calls.clear();
  ASSERT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, 2, &data, &bytes), MBX_OK);
  EXPECT_TRUE(log.calls.empty());
  mbx_close(box);
}

/* A cancelled scan says so, keeps what it read, and the next call goes on from there: the
 * records in the end are exactly those of a scan never cancelled. */
TEST_F(CApi, CancelledScanResumesWithoutLosingARecord) {
  // A larger mailbox, so that progress is reported at several message starts.
  std::string big;
  for (int i = 0; i < 400; ++i) {
    big += "From x@example.com Mon Jan  6 09:15:00 2025\nSubject: message " + std::to_string(i) +
           "\n\n" + std::string(300, 'b') + "\n\n";
  }
  std::string path = dir.Write("big.mbox", big);
  std::string expected = ListPath(path);
  for (int cancelAt : {0, 1, 3}) {
    SCOPED_TRACE(cancelAt);
    ProgressLog log;
    log.cancelAt = cancelAt;
    mbx_options o;
    mbx_options_init(&o);
    o.progress = LogProgress;
    o.progress_data = &log;
    mbx_box *box = nullptr;
    ASSERT_EQ(mbx_open(path.c_str(), &o, &box), MBX_OK);
    std::vector<mbx_record> batch(1000);
    size_t n = 7;
    EXPECT_EQ(mbx_next(box, batch.data(), batch.size(), &n), MBX_E_CANCELLED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(mbx_errcode(box), MBX_E_CANCELLED);
    int rc;
    EXPECT_EQ(ListAll(box, 1000, &rc), expected);
    EXPECT_EQ(rc, MBX_OK);
    mbx_close(box);
  }
}

/* mbx_interrupt stops the next call that scans or extracts, once. */
TEST_F(CApi, InterruptCancelsOneCall) {
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open(mailbox.c_str(), nullptr, &box), MBX_OK);
  mbx_interrupt(box);
  uint64_t count = 9;
  EXPECT_EQ(mbx_count(box, &count), MBX_E_CANCELLED);
  EXPECT_EQ(mbx_count(box, &count), MBX_OK);
  EXPECT_EQ(count, 5u);
  mbx_interrupt(box);
  const void *data;
  size_t size;
  EXPECT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, 0, &data, &size), MBX_E_CANCELLED);
  EXPECT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, 0, &data, &size), MBX_OK);
  mbx_close(box);
}

// ---------------------------------------------------------------- errors

/* Opening what is not a readable mailbox: each failure has its code and names the file; the
 * box that failed answers later calls with the same failure. */
TEST_F(CApi, OpeningFailuresHaveTheirCodeAndMessage) {
  std::string missing = dir.Path() + "/missing.mbox";
  std::string below = mailbox + "/x";
  mbx_options noFilter;
  mbx_options_init(&noFilter);
  noFilter.filter_library = "/nonexistent/libmboxfilter.so";
  mbx_options badFlags;
  mbx_options_init(&badFlags);
  badFlags.flags = 1u << 30;
  mbx_options bigBuffer;
  mbx_options_init(&bigBuffer);
  bigBuffer.read_buffer_kib = 1048577;
  mbx_options unsized;
  std::memset(&unsized, 0, sizeof unsized);
  struct Case {
    const char *name;
    std::string path;
    const mbx_options *options;
    int code;
    std::string message;
  } cases[] = {
      {"missing", missing, nullptr, MBX_E_NOT_FOUND, missing + ": No such file or directory"},
      {"below a file", below, nullptr, MBX_E_NOT_FOUND, below + ": Not a directory"},
      {"directory", dir.Path(), nullptr, MBX_E_IS_DIRECTORY, dir.Path() + ": Is a directory"},
      {"no filter", mailbox, &noFilter, MBX_E_LIBRARY, ""},
      {"bad flags", mailbox, &badFlags, MBX_E_INVALID, "unknown bits in mbx_options.flags"},
      {"big buffer", mailbox, &bigBuffer, MBX_E_INVALID,
       "read_buffer_kib must be from 1 to 1048576 (or 0)"},
      {"unsized options", mailbox, &unsized, MBX_E_INVALID,
       "mbx_options.size is not set (use mbx_options_init)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    mbx_box *box = nullptr;
    EXPECT_EQ(mbx_open(c.path.c_str(), c.options, &box), c.code);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(mbx_errcode(box), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(std::string(mbx_errmsg(box)), c.message);
    }
    std::string first = mbx_errmsg(box);
    EXPECT_FALSE(first.empty());
    mbx_record rec[1];
    size_t n = 3;
    uint64_t count = 3;
    EXPECT_EQ(mbx_next(box, rec, 1, &n), c.code);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(mbx_count(box, &count), c.code);
    EXPECT_EQ(mbx_extract_to_fd(box, MBX_BY_NUMBER, 0, 1, nullptr), c.code);
    EXPECT_EQ(std::string(mbx_errmsg(box)), first);
    mbx_close(box);
  }
  mbx_box *box = nullptr;
  EXPECT_EQ(mbx_open(nullptr, nullptr, &box), MBX_E_INVALID);
  mbx_close(box);
  EXPECT_EQ(mbx_open_fd(-1, nullptr, &box), MBX_E_INVALID);
  EXPECT_EQ(std::string(mbx_errmsg(box)), "descriptor -1: not a descriptor");
  mbx_close(box);
  EXPECT_EQ(mbx_open(mailbox.c_str(), nullptr, nullptr), MBX_E_INVALID);
}

/* Permission denied. Root reads everything, so the open then runs as nobody in a child. */
TEST_F(CApi, UnreadableMailboxIsAccessDenied) {
  std::string locked = dir.Write("locked.mbox", kMailbox, 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    mbx_box *box = nullptr;
    int rc = mbx_open(locked.c_str(), nullptr, &box);
    bool named = std::string(mbx_errmsg(box)) == locked + ": Permission denied";
    mbx_close(box);
    _exit(rc == MBX_E_ACCESS && named ? 0 : 10 + rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + code, or 100 when the child could not be nobody";
}

/* A mailbox that opens but cannot be read: the scan's failure is a read error naming the file,
 * and it stays the box's answer to every later scan. */
TEST(CApiReadFailure, ReadErrorNamesTheFile) {
  // Linux: a regular file whose reads at offset 0 fail with EIO.
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open("/proc/self/mem", nullptr, &box), MBX_OK) << mbx_errmsg(box);
  uint64_t count = 9;
  EXPECT_EQ(mbx_count(box, &count), MBX_E_READ);
  EXPECT_STREQ(mbx_errmsg(box), "/proc/self/mem: Input/output error");
  EXPECT_EQ(mbx_count(box, &count), MBX_E_READ);
  mbx_record rec[2];
  size_t n = 9;
  EXPECT_EQ(mbx_next(box, rec, 2, &n), MBX_E_READ);
  EXPECT_EQ(n, 0u);
  EXPECT_STREQ(mbx_errmsg(box), "/proc/self/mem: Input/output error");
  mbx_close(box);
}

/* The file changes under an open box: a scan that reaches the end of it and every later
 * extraction say so, rather than hand out records or a copy of two versions mixed. */
TEST_F(CApi, ChangedMailboxIsReported) {
  struct {
    const char *name;
    bool grow; /* append, or else rewrite in place with a later modification time */
    std::string message;
  } cases[] = {
      {"grown", true, ": the file changed while it was read (714 bytes when opened, 734 now)"},
      {"written", false, ": the file was written to while it was read"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write("changing.mbox", kMailbox);
    mbx_box *box = nullptr;
    ASSERT_EQ(mbx_open(path.c_str(), nullptr, &box), MBX_OK);
    const void *data;
    size_t size;
    ASSERT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, 1, &data, &size), MBX_OK);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (c.grow) {
      ASSERT_EQ(pwrite(fd, "\n\nFrom x Mon Jan  6\n", 20, sizeof kMailbox - 1), 20);
    } else {
      ASSERT_EQ(pwrite(fd, "X", 1, 300), 1);
      struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
      ASSERT_EQ(futimens(fd, times), 0);
    }
    close(fd);
    EXPECT_EQ(mbx_extract_bytes(box, MBX_BY_NUMBER, 1, &data, &size), MBX_E_CHANGED);
    EXPECT_EQ(std::string(mbx_errmsg(box)), path + c.message);
    uint64_t count = 0;
    EXPECT_EQ(mbx_count(box, &count), MBX_E_CHANGED);
    int rc;
    ListAll(box, 2, &rc);
    EXPECT_EQ(rc, MBX_E_CHANGED);
    EXPECT_EQ(std::string(mbx_errmsg(box)), path + c.message);
    mbx_close(box);
  }
}

/* A line the filter cannot get memory for ends its copy early with a result of 0: the library,
 * which gave the memory, reports the copy as failed. Run in a child under an address-space
 * limit just above what it uses, with a 40 MiB line. */
TEST_F(CApi, RefusedMemoryIsAFailedCopy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer";
#endif
  std::string path = dir.Write("long.mbox",
                               "From a@b Mon Jan  6 10:00:00 2025\nSubject: one\n\nfirst\n\n"
                               "From c@d Mon Jan  6 11:00:00 2025\nSubject: two\n\n" +
                                   std::string(40 << 20, 'y') +
                                   "\n\nFrom e@f Mon Jan  6 12:00:00 2025\n"
                                   "Subject: three\n\nthird\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    mbx_box *box = nullptr;
    if (mbx_open(path.c_str(), nullptr, &box) != MBX_OK) _exit(20);
    uint64_t count = 0;
    if (mbx_count(box, &count) != MBX_OK || count != 3) _exit(21);
    // What the process maps now, and 24 MiB more: less than the line needs.
    long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(22);
    fclose(statm);
    rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (24u << 20);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(23);
    const void *data;
    size_t size;
    int rc = mbx_extract_bytes(box, MBX_BY_NUMBER, 1, &data, &size);
    // The filter's line buffer is refused first; where the process had less room still (the
    // arenas of threads that earlier tests ran), the copy's own memory may be.
    std::string said = mbx_errmsg(box);
    bool named = said == path +
                             ": the message could not be copied whole: memory ran out for "
                             "one of its lines" ||
                 said == path + ": out of memory for the extracted message";
    _exit(rc == MBX_E_NO_MEMORY && named ? 0 : 30 + rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "30 + the code, or a set-up step's number";
}

/* Asking for what the mailbox does not hold, or passing what cannot be used. */
TEST_F(CApi, CallFailuresHaveTheirCodeAndMessage) {
  mbx_box *box = nullptr;
  ASSERT_EQ(mbx_open(mailbox.c_str(), nullptr, &box), MBX_OK);
  struct Call {
    const char *name;
    int (*call)(mbx_box *);
    int code;
    std::string message;
  };
  static char scratch[4];
  Call calls[] = {
      {"no such number",
       [](mbx_box *b) {
         const void *d;
         size_t s;
         return mbx_extract_bytes(b, MBX_BY_NUMBER, 5, &d, &s);
       },
       MBX_E_NO_MESSAGE, mailbox + ": no message 5 (it holds 5 messages, numbered 0 to 4)"},
      {"number above 32 bits",
       [](mbx_box *b) {
         const void *d;
         size_t s;
         return mbx_extract_bytes(b, MBX_BY_NUMBER, 1ull << 32, &d, &s);
       },
       MBX_E_NO_MESSAGE,
       mailbox + ": no message 4294967296 (it holds 5 messages, numbered 0 to 4)"},
      {"offset inside a message",
       [](mbx_box *b) { return mbx_extract_to_fd(b, MBX_BY_OFFSET, 100, 1, nullptr); },
       MBX_E_NO_MESSAGE,
       mailbox + ": no message at offset 100 (use an offset that a record gives)"},
      {"offset past the end",
       [](mbx_box *b) { return mbx_extract_to_fd(b, MBX_BY_OFFSET, 1u << 20, 1, nullptr); },
       MBX_E_NO_MESSAGE,
       mailbox + ": no message at offset 1048576 (use an offset that a record gives)"},
      {"bad selector", [](mbx_box *b) { return mbx_extract_to_fd(b, 7, 0, 1, nullptr); },
       MBX_E_INVALID, "by must be MBX_BY_NUMBER or MBX_BY_OFFSET"},
      {"no descriptor",
       [](mbx_box *b) { return mbx_extract_to_fd(b, MBX_BY_NUMBER, 0, -1, nullptr); },
       MBX_E_INVALID, "not a descriptor"},
      {"closed descriptor",
       [](mbx_box *b) { return mbx_extract_to_fd(b, MBX_BY_NUMBER, 0, 1000, nullptr); },
       MBX_E_WRITE, "writing the message: Bad file descriptor"},
      {"full device",
       [](mbx_box *b) {
         int fd = open("/dev/full", O_WRONLY);
         int rc = mbx_extract_to_fd(b, MBX_BY_NUMBER, 0, fd, nullptr);
         close(fd);
         return rc;
       },
       MBX_E_WRITE, "writing the message: No space left on device"},
      {"no records array",
       [](mbx_box *b) {
         size_t n;
         return mbx_next(b, nullptr, 4, &n);
       },
       MBX_E_INVALID, "mbx_next needs records, a capacity above 0 and filled"},
      {"zero capacity",
       [](mbx_box *b) {
         mbx_record r[1];
         size_t n;
         return mbx_next(b, r, 0, &n);
       },
       MBX_E_INVALID, "mbx_next needs records, a capacity above 0 and filled"},
      {"no count", [](mbx_box *b) { return mbx_count(b, nullptr); }, MBX_E_INVALID,
       "mbx_count needs count"},
      {"buffer without size",
       [](mbx_box *b) {
         return mbx_extract_to_buffer(b, MBX_BY_NUMBER, 0, scratch, sizeof scratch, nullptr);
       },
       MBX_E_INVALID, "mbx_extract_to_buffer needs size, and a buffer unless capacity is 0"},
      {"bytes without data",
       [](mbx_box *b) {
         size_t s;
         return mbx_extract_bytes(b, MBX_BY_NUMBER, 0, nullptr, &s);
       },
       MBX_E_INVALID, "mbx_extract_bytes needs data and size"},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(box), c.code);
    EXPECT_EQ(mbx_errcode(box), c.code);
    EXPECT_EQ(std::string(mbx_errmsg(box)), c.message);
    // The box is still good for what it holds.
    uint64_t count = 0;
    EXPECT_EQ(mbx_count(box, &count), MBX_OK);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(mbx_errcode(box), MBX_OK);
    EXPECT_STREQ(mbx_errmsg(box), "");
  }
  mbx_close(box);
}

/* The calls that take no box pointer it cannot use; a NULL box is what an open out of memory
 * leaves. */
TEST(CApiNullBox, CallsOnANullBoxFailCleanly) {
  mbx_record rec[1];
  size_t n = 5;
  uint64_t count = 5;
  EXPECT_EQ(mbx_next(nullptr, rec, 1, &n), MBX_E_INVALID);
  EXPECT_EQ(mbx_count(nullptr, &count), MBX_E_INVALID);
  EXPECT_EQ(mbx_rewind(nullptr), MBX_E_INVALID);
  EXPECT_EQ(mbx_extract_to_fd(nullptr, MBX_BY_NUMBER, 0, 1, nullptr), MBX_E_INVALID);
  EXPECT_EQ(mbx_errcode(nullptr), MBX_E_NO_MEMORY);
  EXPECT_STREQ(mbx_errmsg(nullptr), "out of memory");
  EXPECT_EQ(mbx_file_size(nullptr), 0u);
  mbx_interrupt(nullptr);
  mbx_set_progress(nullptr, nullptr, nullptr);
  mbx_close(nullptr);
  mbx_options_init(nullptr);
}

TEST(CApiTexts, EveryCodeHasItsText) {
  struct {
    int code;
    const char *text;
  } rows[] = {
      {MBX_OK, "no error"},
      {MBX_E_INVALID, "invalid argument"},
      {MBX_E_NOT_FOUND, "no such mailbox"},
      {MBX_E_IS_DIRECTORY, "the mailbox is a directory"},
      {MBX_E_ACCESS, "permission denied"},
      {MBX_E_READ, "read error"},
      {MBX_E_WRITE, "write error"},
      {MBX_E_NO_MEMORY, "out of memory"},
      {MBX_E_LIBRARY, "cannot load the filter"},
      {MBX_E_FILTER, "the filter failed"},
      {MBX_E_NO_MESSAGE, "no such message"},
      {MBX_E_CANCELLED, "cancelled"},
      {MBX_E_TOO_SMALL, "buffer too small"},
      {MBX_E_CHANGED, "the mailbox changed while it was read"},
      {-1, "unknown error code"},
      {14, "unknown error code"},
  };
  for (const auto &row : rows) EXPECT_STREQ(mbx_strerror(row.code), row.text) << row.code;
  EXPECT_STREQ(mbx_version(), "1.0.0");
  EXPECT_EQ(mbx_features() & ~uint32_t{MBX_FEATURE_PARALLEL | MBX_FEATURE_EXTRA_FIELDS}, 0u);
  EXPECT_NE(mbx_features() & MBX_FEATURE_PARALLEL, 0u);
}

// ---------------------------------------------------------------- the filter and threads

/* The filter named explicitly is the one loaded; the default search finds the same beside the
 * library. */
TEST_F(CApi, ExplicitFilterPathLoadsThatFilter) {
  mbx_options o;
  mbx_options_init(&o);
  o.filter_library = MBOX_FILTER_PATH;
  EXPECT_EQ(ListPath(mailbox, &o), kRecords);
}

/* Boxes on separate threads share only the filter: each gets its own records, whatever the
 * others' buffer sizes. */
TEST_F(CApi, BoxesOnSeparateThreadsAreIndependent) {
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        mbx_options o;
        mbx_options_init(&o);
        o.read_buffer_kib = static_cast<uint32_t>(1 + t);
        mbx_box *box = nullptr;
        if (mbx_open(mailbox.c_str(), &o, &box) != MBX_OK) {
          mbx_close(box);
          return;
        }
        int rc;
        std::string out = ListAll(box, 1 + t, &rc);
        uint64_t count = 0;
        const void *data;
        size_t size;
        if (rc == MBX_OK && mbx_count(box, &count) == MBX_OK && count == 5 &&
            mbx_extract_bytes(box, MBX_BY_NUMBER, 1, &data, &size) == MBX_OK &&
            std::string(static_cast<const char *>(data), size) == kMessage1) {
          results[t] = out;
        } else {
          results[t] = "failed";
        }
        mbx_close(box);
        if (results[t] != kRecords) return;
      }
    });
  }
  for (auto &th : threads) th.join();
  for (const std::string &r : results) EXPECT_EQ(r, kRecords);
}

}  // namespace
