/* Writing selected messages as a new mailbox that the filter reads back as the same messages:
 * each message's separator line as its file had it, its bytes as extraction gave them with
 * mboxrd quoting (one more '>' before every line that is '>'s and then "From "), and between
 * two messages the blank line that writers put before a separator. Extraction takes one '>'
 * off exactly the lines this quoting adds one to, so extracting from the result gives back
 * the same bytes.
 *
 * One field is the exception: a Content-Length that declares more than the body written (the
 * message was cut where its body held a separator line) would carry the filter's scan over
 * the next message, so its value is set to the body's length as written. */
#ifndef MBOX_TOOL_MBOX_WRITER_H
#define MBOX_TOOL_MBOX_WRITER_H

#include <cstdint>
#include <string>

namespace tool {

/* mboxrd quoting of one message's bytes, fed in pieces of any size. A line is quoted when, after
 * its run of '>', its next five bytes hold no line end and read "From " (ASCII case ignored) as
 * a C string: a NUL among them shortens the comparison, as it does where extraction unquotes. */
class MboxQuoter {
 public:
  void Feed(const char *data, size_t length, std::string &out);
  /* The message's bytes are over: what is held back goes out unquoted (its line is too short
   * to be quoted). */
  void Finish(std::string &out);
  /* Whether the bytes fed ended with a line end (true when none were fed). */
  bool EndedWithLineEnd() const { return lastByte_ < 0 || lastByte_ == '\n' || lastByte_ == '\r'; }

 private:
  enum State { LINE_START, PROBE, PASS };
  void Decide(bool quote, std::string &out);
  State state_ = LINE_START;
  uint64_t quotes_ = 0; /* '>' held back at the line's start */
  std::string probe_;   /* up to five bytes after them */
  int lastByte_ = -1;
};

/* bytes with mboxrd quoting. */
std::string QuoteMessage(const std::string &bytes);

/* The length of the header block at the start of bytes, with the empty line that ends it;
 * std::string::npos when no empty line comes (the message is all header). */
size_t HeaderBlockLength(const std::string &bytes);

/* header (a header block) with the value of its last Content-Length field, as the filter's scan
 * reads it (the digits after the name and blanks, in 32-bit arithmetic), set to bodyLength
 * when it declares more than that; otherwise header as it is. */
std::string FixContentLength(const std::string &header, uint64_t bodyLength);

/* Separator lines and the blank lines between messages, around the quoted bytes. */
class MboxComposer {
 public:
  /* One message whose copy is in memory: Begin, the quoted bytes with the Content-Length
   * fixed, End. */
  void AddMessage(const std::string &separator, const std::string &bytes, std::string &out);

  /* Starts a message: after an earlier one, a line end if its bytes did not end with one and,
   * when it had a body, the blank line (both in the line end style of separator); then
   * separator itself, which holds its own line end. */
  void Begin(const std::string &separator, std::string &out);
  /* The header block, already quoted and fixed (a message read in pieces). */
  void Header(const std::string &header, std::string &out);
  void Feed(const char *data, size_t length, std::string &out) { quoter_.Feed(data, length, out); }
  void End(std::string &out) {
    quoter_.Finish(out);
    endedWithLineEnd_ = quoter_.EndedWithLineEnd();
  }

  uint64_t Messages() const { return messages_; }

 private:
  MboxQuoter quoter_;
  bool endedWithLineEnd_ = true; /* the last message's bytes ended with a line end */
  bool hadBody_ = false;         /* the last message's header block ended in an empty line */
  uint64_t messages_ = 0;
};

}  // namespace tool

#endif
