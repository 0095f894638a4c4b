/* A Maildir written as Maildir writers write one: tmp/, new/ and cur/ made when missing, each
 * message written under a unique name in tmp/, flushed to disk, and only then given its name in
 * new/ by a hard link (which never replaces a file) before the tmp/ name goes. A reader of the
 * Maildir never sees a half-written message. */
#ifndef MBOX_TOOL_MAILDIR_H
#define MBOX_TOOL_MAILDIR_H

#include <cstdint>
#include <string>

namespace tool {

class MaildirWriter {
 public:
  MaildirWriter() = default;
  ~MaildirWriter();
  MaildirWriter(const MaildirWriter &) = delete;
  MaildirWriter &operator=(const MaildirWriter &) = delete;

  /* Makes dir and its three folders (mode 0700) where missing. false with "path: reason". */
  bool Open(const std::string &dir, std::string *error);

  /* A new file in tmp/ (mode 0600) for the next message; the descriptor stays ours. -1 with
   * a reason. */
  int Begin(std::string *error);
  /* Flushes and closes the file, links it into new/ and removes its tmp/ name. false with a
   * reason (the tmp/ file is removed then too). */
  bool Commit(std::string *error);
  /* Drops the message begun (after a failed copy, or Ctrl-C). */
  void Discard();

  uint64_t Written() const { return written_; }
  /* The new/ path of the last message committed. */
  const std::string &LastPath() const { return last_; }

 private:
  /* "1700000000.M123456P4242Q7.host": seconds, microseconds, process and a counter, and the
   * host name with '/' and ':' written as \057 and \072. */
  std::string UniqueName();

  std::string dir_, host_, tmpPath_, name_, last_;
  int fd_ = -1;
  uint64_t counter_ = 0, written_ = 0;
};

}  // namespace tool

#endif
