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

std::string QuoteMessage(const std::string &bytes) {
  MboxQuoter q;
  std::string out;
  q.Feed(bytes.data(), bytes.size(), out);
  q.Finish(out);
  return out;
}

size_t HeaderBlockLength(const std::string &bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string::npos) return std::string::npos;
    size_t next =
        bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? end + 2 : end + 1;
    if (end == pos) return next;
    pos = next;
  }
  return std::string::npos;
}

std::string FixContentLength(const std::string &header, uint64_t bodyLength) {
  static const char kName[] = "content-length:";
  size_t digitsStart = std::string::npos, digitsEnd = 0;
  uint32_t value = 0;
  for (size_t pos = 0; pos < header.size();) {
    size_t end = header.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = header.size();
    bool named = end - pos >= sizeof kName - 1;
    for (size_t i = 0; named && i < sizeof kName - 1; ++i) {
      char c = header[pos + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      named = c == kName[i];
    }
    if (named) {
      size_t i = pos + sizeof kName - 1;
      while (i < end && header[i] == ' ') ++i;
      digitsStart = i;
      value = 0;
      while (i < end && header[i] >= '0' && header[i] <= '9') {
        value = value * 10u + static_cast<uint32_t>(header[i] - '0');
        ++i;
      }
      digitsEnd = i;
    }
    pos = end + 1;
  }
  if (digitsStart == std::string::npos || value <= bodyLength) return header;
  return header.substr(0, digitsStart) + std::to_string(bodyLength) + header.substr(digitsEnd);
}

void MboxComposer::AddMessage(const std::string &separator, const std::string &bytes,
                              std::string &out) {
  Begin(separator, out);
  std::string quoted = QuoteMessage(bytes);
  size_t header = HeaderBlockLength(quoted);
  if (header != std::string::npos) {
    out += FixContentLength(quoted.substr(0, header), quoted.size() - header);
    out.append(quoted, header, std::string::npos);
  } else {
    out += quoted;
  }
  endedWithLineEnd_ = bytes.empty() || bytes.back() == '\n' || bytes.back() == '\r';
  hadBody_ = header != std::string::npos;
}

void MboxComposer::Header(const std::string &header, std::string &out) {
  out += header;
  hadBody_ = HeaderBlockLength(header) != std::string::npos;
}

void MboxComposer::Begin(const std::string &separator, std::string &out) {
  if (messages_ > 0) {
    // In the separator's own line end style: LF, CR LF, or a lone CR.
    const char *lineEnd = "\n";
    if (separator.size() >= 2 && separator.compare(separator.size() - 2, 2, "\r\n") == 0) {
      lineEnd = "\r\n";
    } else if (!separator.empty() && separator.back() == '\r') {
      lineEnd = "\r";
    }
    if (!endedWithLineEnd_) out += lineEnd;
    // A message that is all header was ended by the "From " line itself, blank line or not;
    // one with a body needs the blank line before the separator.
    if (hadBody_) out += lineEnd;
  }
  out += separator;
  quoter_ = MboxQuoter();
  endedWithLineEnd_ = true;
  hadBody_ = false;
  ++messages_;
}

}  // namespace tool
