/* A deterministic generator of realistic mailboxes for the benchmarks: message sizes from 2 KB to
 * 200 KB around a median near 8 KB, 15 to 40 header lines with folded Received chains, encoded
 * words in five charsets, body lines that begin "From ", base64 attachments, LF or CR LF. The
 * same seed and options give the same bytes on every machine: only integer arithmetic and our
 * own random numbers decide anything. */
#ifndef MBOX_BENCH_MAILBOX_GEN_H
#define MBOX_BENCH_MAILBOX_GEN_H

#include <cstdint>
#include <string>

namespace mboxbench {

struct GenOptions {
  uint64_t seed = 1;
  bool crlf = false;
  /* Quote every body line that begins "From " (">From "), as careful mbox writers do. Without
   * it, body lines that begin "From " after a non-blank line are left as they are: readers that
   * split at every such line then see messages that are not there. */
  bool quoteFrom = false;
};

/* What one call made, for reports and for tests that check the shape of the output. */
struct MessageStats {
  uint64_t bytes = 0;
  uint32_t headerLines = 0; /* physical lines from the first header to the blank line */
  bool encodedSubject = false;
  bool encodedName = false;
  bool attachment = false;
  uint32_t bodyFromLines = 0; /* body lines that begin "From " unquoted, after a non-blank line */
};

class MailboxGenerator {
 public:
  explicit MailboxGenerator(const GenOptions &options = GenOptions());

  /* Appends the next message to out: its separator line, headers, blank line, body and the blank
   * line that ends it in the mailbox. */
  MessageStats AppendMessage(std::string &out);

  uint64_t Messages() const { return messages_; }

 private:
  uint64_t Next();
  uint32_t Below(uint32_t n);
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  uint32_t MessageSize();

  void Eol(std::string &out) const;
  void Word(std::string &out);
  void Sentence(std::string &out, uint32_t minLength, uint32_t maxLength);
  void Mailbox(std::string &out, uint32_t person);
  void Domain(std::string &out, uint32_t index);
  void EnvelopeDate(std::string &out, int64_t when);
  void HeaderDate(std::string &out, int64_t when, int32_t offsetMinutes);
  void Base64Line(std::string &out, uint32_t rawBytes);
  void EncodedWords(std::string &out, const char *charset, const char *text, uint32_t length,
                    size_t lineStart);

  void Received(std::string &out, int64_t when, uint32_t hop, uint32_t &lines);
  void TextBody(std::string &out, size_t bodyStart, uint64_t target, MessageStats &stats);

  GenOptions options_;
  uint64_t state_[4];
  uint64_t messages_ = 0;
  int64_t clock_; /* seconds since 1970, UTC; advances with each message */
};

/* A mailbox of whole messages, at least `bytes` long (a few KB more at most). */
std::string GenerateMailbox(uint64_t bytes, const GenOptions &options = GenOptions(),
                            uint64_t *messages = nullptr);

}  // namespace mboxbench

#endif
