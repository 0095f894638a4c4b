/* mboxrd quoting and the composition of a new mailbox. */
#include "tool/mbox_writer.h"

namespace tool {

namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

/* probe (five bytes, no line end) read as a C string is a prefix of "From ", case ignored. */
bool ProbeIsFrom(const std::string &probe) {
  static const char kFrom[] = "from ";
  for (size_t i = 0; i < probe.size(); ++i) {
    char c = probe[i];
    if (c == '\0') return true;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kFrom[i]) return false;
  }
  return true;
}

}  // namespace

void MboxQuoter::Decide(bool quote, std::string &out) {
  if (quote) out.push_back('>');
  out.append(quotes_, '>');
  out += probe_;
  quotes_ = 0;
  probe_.clear();
}

void MboxQuoter::Feed(const char *data, size_t length, std::string &out) {
  if (length == 0) return;
  lastByte_ = static_cast<unsigned char>(data[length - 1]);
  size_t i = 0;
  while (i < length) {
    char c = data[i];
    switch (state_) {
      case PASS: {
        // The rest of the line goes over as it is, up to and with its line end.
        size_t j = i;
        while (j < length && !IsLineEnd(data[j])) ++j;
        if (j < length) {
          ++j;
          state_ = LINE_START;
        }
        out.append(data + i, j - i);
        i = j;
        break;
      }
      case LINE_START:
        if (c == '>') {
          ++quotes_;
          ++i;
          break;
        }
        state_ = PROBE;
        break;
      case PROBE:
        if (IsLineEnd(c)) {
          // The line ends inside the five bytes: it is never unquoted, so never quoted.
          Decide(false, out);
          out.push_back(c);
          ++i;
          state_ = LINE_START;
          break;
        }
        probe_.push_back(c);
        ++i;
        if (probe_.size() == 5) {
          Decide(ProbeIsFrom(probe_), out);
          state_ = PASS;
        }
        break;
    }
  }
}

void MboxQuoter::Finish(std::string &out) {
  Decide(false, out);
  state_ = LINE_START;
}

void MboxComposer::Begin(const std::string &separator, std::string &out) {
  if (messages_ > 0) {
    bool crlf = separator.size() >= 2 && separator.compare(separator.size() - 2, 2, "\r\n") == 0;
    const char *lineEnd = crlf ? "\r\n" : "\n";
    if (!quoter_.EndedWithLineEnd()) out += lineEnd;
    out += lineEnd;
  }
  out += separator;
  quoter_ = MboxQuoter();
  ++messages_;
}

}  // namespace tool
