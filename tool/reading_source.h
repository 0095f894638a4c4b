/* One mailbox read message by message for the reading commands. The filter finds the messages
 * and copies their bytes: its scan numbers them and gives each its record, and its extraction
 * copies a message out, either its header block alone (the copy is cancelled once the empty
 * line that ends the block has arrived) or whole, into memory or a file. The tool never splits
 * the mailbox itself; it reads only each message's separator line, where the filter's record
 * says the message begins. */
#ifndef MBOX_TOOL_READING_SOURCE_H
#define MBOX_TOOL_READING_SOURCE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "harness/io.h"
#include "harness/records.h"
#include "harness/session.h"
#include "tool/library.h"

namespace tool {

/* A message as the scan found it. */
struct MessageEntry {
  harness::MessageRecord record; /* number, offset, end; the text fields when asked for */
  uint64_t separatorStart = 0;   /* where its separator line begins: the end of the one before */
};

struct SourceOptions {
  bool text = false;     /* build the record's subject, sender and date (the envelope date) */
  bool guess8Bit = true; /* how the record reads raw header bytes */
  const std::atomic<bool> *stop = nullptr; /* when it turns true, scans and copies end */
  /* Copies find the message by its reference offset rather than its number. The filter needs
   * no scan for that, so a source that is only opened copies any message whose entry an
   * earlier scan (of another source over the same file) gave. */
  bool byReference = false;
};

class ReadingSource {
 public:
  /* fd is the mailbox (the caller's, open while this object lives), size its length. */
  ReadingSource(const Library &lib, int fd, uint64_t size, SourceOptions options);
  ~ReadingSource();
  ReadingSource(const ReadingSource &) = delete;
  ReadingSource &operator=(const ReadingSource &) = delete;

  /* Up to the section start. false with a reason. */
  bool Open(std::string *error);

  /* Visits every message in order, each with its end known. visit may copy messages out (the
   * scan stops every few thousand messages for that and goes on after); it returns false to end
   * the visit early. false with a reason when the filter gave up or the mailbox could not be
   * read. */
  bool Each(const std::function<bool(MessageEntry &)> &visit, std::string *error);

  /* Messages seen by the scan so far. */
  uint64_t Count() const;

  /* The message's header block, up to and with its empty line (the whole message when it has
   * no body); at most kHeaderBlockLimit bytes. false with a reason. */
  bool HeaderBlock(const MessageEntry &entry, std::string *block, std::string *error);
  /* The whole message as extract writes it, into memory. */
  bool CopyToString(const MessageEntry &entry, std::string *bytes, std::string *error);
  /* The whole message as extract writes it, to fd (written with write(2) from where fd
   * stands). */
  bool CopyToFd(const MessageEntry &entry, int fd, std::string *error);
  /* The message's separator line with its line end, as the file holds it. */
  bool SeparatorLine(const MessageEntry &entry, std::string *line, std::string *error);

  /* Header blocks longer than this are cut there. */
  static const size_t kHeaderBlockLimit = 1 << 20;

 private:
  int32_t Extract(const MessageEntry &entry, HostIO *out, int32_t (*progress)(uint64_t, int64_t),
                  uint64_t data, std::string *error);
  bool CheckCopy(int32_t rc, uint64_t number, std::string *error);

  const Library &lib_;
  int fd_;
  uint64_t size_;
  SourceOptions options_;
  harness::FileIo input_;
  harness::RecordBuilder builder_;
  std::unique_ptr<harness::Session> session_;
  bool scanEnded_ = false;
};

}  // namespace tool

#endif
