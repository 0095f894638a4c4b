/* mboxfilter check: the filter's reading of a mailbox beside the common readers' one.
 *
 * Sections: the mapped file; the filter's rules as they apply to bytes; the last-line rules;
 * the two readings compared; the reports. */
#include "tool/check.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>

#include "tool/escape.h"

namespace tool {

// ---------------------------------------------------------------- the mapped file

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(data_, size_);
}

bool MappedFile::Map(int fd, uint64_t size, std::string *error) {
  size_ = size;
  if (size == 0) return true;
  void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    *error = std::string("cannot map the file: ") + strerror(errno);
    size_ = 0;
    return false;
  }
  madvise(p, size, MADV_SEQUENTIAL);
  data_ = static_cast<unsigned char *>(p);
  return true;
}

// ---------------------------------------------------------------- the filter's rules on bytes

namespace {

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r'; }

/* One line: [start, textEnd) its text, [textEnd, end) its line end (LF, CR LF or a lone CR),
 * end == textEnd at the end of the data when the line has none. */
struct Line {
  uint64_t start, textEnd, end;
  bool loneCr;
};

Line LineAt(const unsigned char *d, uint64_t size, uint64_t pos) {
  Line line{pos, pos, pos, false};
  uint64_t p = pos;
  while (p < size && !IsLineEnd(d[p])) ++p;
  line.textEnd = p;
  if (p >= size) {
    line.end = size;
  } else if (d[p] == '\n') {
    line.end = p + 1;
  } else if (p + 1 < size && d[p + 1] == '\n') {
    line.end = p + 2;
  } else {
    line.end = p + 1;
    line.loneCr = true;
  }
  return line;
}

/* The filter's keyword test: the line's first bytes (at most 15, to its line end) and the
 * keyword compared without regard to ASCII case as far as the shorter goes. */
bool PrefixMatches(const unsigned char *d, uint64_t size, uint64_t pos, const char *keyword) {
  for (size_t i = 0; i < 15; ++i) {
    if (keyword[i] == '\0') return true;
    if (pos + i >= size || IsLineEnd(d[pos + i]) || d[pos + i] == 0) return true;
    if (Fold(d[pos + i]) != static_cast<unsigned char>(keyword[i])) return false;
  }
  return true;
}

enum LineKind { KIND_OTHER, KIND_EMPTY, KIND_SUBJECT, KIND_SEPARATOR, KIND_CONTENT_LENGTH };

/* How the filter classifies the line at pos, as far as the header block's end and its
 * Content-Length go (From and Date lines count as other lines here). */
LineKind Classify(const unsigned char *d, uint64_t size, uint64_t pos) {
  if (pos < size && IsLineEnd(d[pos])) return KIND_EMPTY;
  if (PrefixMatches(d, size, pos, "subject:")) return KIND_SUBJECT;
  if (PrefixMatches(d, size, pos, "from ")) return KIND_SEPARATOR;
  if (PrefixMatches(d, size, pos, "content-length:")) return KIND_CONTENT_LENGTH;
  return KIND_OTHER;
}

/* Through the end of the line from p: a line end gives 0, the end of the data first gives the
 * data's end (SkipLine). */
SeparatorVerdict SkipLineVerdict(const unsigned char *d, uint64_t size, uint64_t p) {
  while (p < size) {
    if (IsLineEnd(d[p])) return SEPARATOR_NO;
    ++p;
  }
  return SEPARATOR_DATA_ENDED;
}

}  // namespace

bool ProbeDashStyle(const unsigned char *d, uint64_t size) {
  static const char kDash[] = "from -";
  if (size < 6) return false;
  for (size_t i = 0; i < 6; ++i) {
    if (d[i] == 0 || Fold(d[i]) != static_cast<unsigned char>(kDash[i])) return false;
  }
  // Up to 24 more bytes of the line; a ':' among them counts when the line ended or the limit
  // was reached (not when the data ended first).
  bool colon = false, nul = false;
  uint64_t p = 6;
  for (size_t kept = 0; kept < 24; ++kept, ++p) {
    if (p >= size) return false;
    if (IsLineEnd(d[p])) break;
    if (d[p] == 0) nul = true;
    if (d[p] == ':' && !nul) colon = true;
  }
  return colon;
}

namespace {

/* The five bytes of "From " without regard to ASCII case. The filter compares them as a C
 * string, so a NUL among them ends the comparison with a match. */
bool BeginsFromKeyword(const unsigned char *d) {
  static const char kFrom[] = "from ";
  for (size_t i = 0; i < 5 && d[i] != 0; ++i) {
    if (Fold(d[i]) != static_cast<unsigned char>(kFrom[i])) return false;
  }
  return true;
}

/* The sender word after "From " as the filter weighs it. */
struct EnvelopeSender {
  uint64_t end;         /* the blank or line end that ends the word, the data's end, or the
                           second '@' when secondAt */
  bool looksLikeSender; /* one '@', or a dash as the filter counts them */
  bool secondAt;        /* a second '@' (normal style): no address, the line is no separator */
};

/* A '-' before any '@' marks a daemon name; in dash style only a leading one counts, and a
 * later one takes the mark away. */
bool DashMarksSender(unsigned char prev, bool dash) { return prev == ' ' || !dash; }

EnvelopeSender ReadEnvelopeSender(const unsigned char *d, uint64_t size, uint64_t p, bool dash) {
  EnvelopeSender sender{p, false, false};
  bool at = false, dashSeen = false;
  unsigned char prev = ' ';
  for (; sender.end < size && d[sender.end] != ' ' && !IsLineEnd(d[sender.end]); ++sender.end) {
    unsigned char c = d[sender.end];
    if (c == '@' && !dash) {
      if (at) {
        sender.secondAt = true;
        return sender;
      }
      at = true;
    } else if (c == '-' && !at) {
      dashSeen = DashMarksSender(prev, dash);
    }
    prev = c;
  }
  sender.looksLikeSender = at || dashSeen;
  return sender;
}

/* The date after a sender: its time of day puts a ':' on the line. */
SeparatorVerdict FindTimeColon(const unsigned char *d, uint64_t size, uint64_t p) {
  for (; p < size; ++p) {
    if (d[p] == ':') return SEPARATOR_YES;
    if (IsLineEnd(d[p])) return SEPARATOR_NO;
  }
  return SEPARATOR_DATA_ENDED;
}

/* A word that makes no sender, ended at end: no separator; after a blank the rest of the line
 * is skipped, which may meet the end of the data. */
SeparatorVerdict RefuseAfterWord(const unsigned char *d, uint64_t size, uint64_t end) {
  if (end >= size) return SEPARATOR_DATA_ENDED;
  if (IsLineEnd(d[end])) return SEPARATOR_NO;
  return SkipLineVerdict(d, size, end + 1);
}

}  // namespace

SeparatorVerdict FilterSeparatorTest(const unsigned char *d, uint64_t size, uint64_t pos,
                                     bool dash) {
  if (pos > size || size - pos < 5) return SEPARATOR_DATA_ENDED;
  if (!BeginsFromKeyword(d + pos)) return SEPARATOR_NO;
  EnvelopeSender sender = ReadEnvelopeSender(d, size, pos + 5, dash);
  if (sender.secondAt) return SkipLineVerdict(d, size, sender.end + 1);
  bool blankFollows = sender.end < size && d[sender.end] == ' ';
  if (sender.looksLikeSender && blankFollows) return FindTimeColon(d, size, sender.end + 1);
  return RefuseAfterWord(d, size, sender.end);
}

// ---------------------------------------------------------------- the last-line rules

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

/* Whether a line starts at pos, in data that starts at floor: after an LF, or after a CR that
 * no LF follows. */
bool IsLineStart(const unsigned char *d, uint64_t pos, uint64_t floor) {
  return pos == floor || d[pos - 1] == '\n' || (d[pos - 1] == '\r' && d[pos] != '\n');
}

/* The copy decides line by line from the bytes at hand, so it can be followed from a few lines
 * before the end: eight line starts back from the end, or the message's start. */
uint64_t FollowCopyFrom(const unsigned char *d, uint64_t size, uint64_t messageStart) {
  uint64_t start = size;
  for (int starts = 0; starts < 8 && start > messageStart;) {
    --start;
    if (IsLineStart(d, start, messageStart)) ++starts;
  }
  return start;
}

/* The separator-line test the copy makes before it copies the line at pos: after a blank line
 * on the line that follows it, and in dash style on every line that does not begin with '>'. */
SeparatorVerdict CopyTestAt(const unsigned char *d, uint64_t size, uint64_t pos, bool dash) {
  unsigned char c1 = d[pos];
  if (IsLineEnd(c1) && pos + 1 < size && d[pos + 1] != c1) {
    // A blank line: copied only when the line after it is not a separator line.
    uint64_t next = IsLineEnd(d[pos + 1]) ? pos + 2 : pos + 1;
    return FilterSeparatorTest(d, size, next, dash);
  }
  if (!IsLineEnd(c1) && c1 != '>' && dash) return FilterSeparatorTest(d, size, pos, dash);
  return SEPARATOR_NO;
}

/* Where the copy stops and why: at size with SEPARATOR_NO when it reaches the end. */
struct CopyEnd {
  uint64_t stop;
  SeparatorVerdict why;
};

CopyEnd FollowCopy(const unsigned char *d, uint64_t size, uint64_t start, bool dash) {
  for (uint64_t pos = start; pos < size;) {
    SeparatorVerdict why = CopyTestAt(d, size, pos, dash);
    if (why != SEPARATOR_NO) return {pos, why};
    Line line = LineAt(d, size, pos);
    // A line is copied only when it is whole, with its line end.
    if (line.end == line.textEnd) return {pos, SEPARATOR_DATA_ENDED};
    pos = line.end;
  }
  return {size, SEPARATOR_NO};
}

/* Whether [from, to) holds anything other than line ends and blanks. */
bool HasText(const unsigned char *d, uint64_t from, uint64_t to) {
  for (uint64_t p = from; p < to; ++p) {
    if (!IsLineEnd(d[p]) && !IsBlank(d[p])) return true;
  }
  return false;
}

}  // namespace

TailLoss LastLineLoss(const unsigned char *d, uint64_t size, uint64_t messageStart, bool dash) {
  TailLoss loss;
  if (messageStart >= size) return loss;
  CopyEnd end = FollowCopy(d, size, FollowCopyFrom(d, size, messageStart), dash);
  // A real separator line ends the message there: that is no rule about the end of the file.
  if (end.stop == size || end.why == SEPARATOR_YES) return loss;
  loss.offset = end.stop;
  loss.bytes = size - end.stop;
  loss.unterminated = !IsLineEnd(d[size - 1]);
  loss.text = HasText(d, end.stop, size);
  return loss;
}

// ---------------------------------------------------------------- the two readings compared

const char *FindingKindName(FindingKind kind) {
  switch (kind) {
    case FINDING_NOT_A_MAILBOX:
      return "not-a-mailbox";
    case FINDING_SENDER:
      return "sender";
    case FINDING_DASH_STYLE:
      return "dash-style";
    case FINDING_CONTENT_LENGTH:
      return "content-length";
    case FINDING_ANY_CASE:
      return "any-case";
    case FINDING_NO_BLANK_LINE:
      return "no-blank-line";
    case FINDING_LAST_LINE:
      return "last-line";
    case FINDING_CR_LINE_ENDS:
      return "cr-line-ends";
    case FINDING_OTHER:
      break;
  }
  return "other";
}

namespace {

/* A line's text in quotes, cut to about 60 bytes at a character boundary. */
std::string Quote(const unsigned char *d, const Line &line) {
  const size_t kMost = 60;
  size_t length = static_cast<size_t>(line.textEnd - line.start);
  if (length == 0) return "an empty line";
  std::string text(reinterpret_cast<const char *>(d + line.start), std::min(length, kMost));
  if (length > kMost) {
    // Back to the start of a UTF-8 sequence, so the cut does not split a character.
    size_t cut = text.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut - 1]) & 0xC0) == 0x80) --cut;
    if (cut > 0 && static_cast<unsigned char>(text[cut - 1]) >= 0xC0) --cut;
    text.resize(cut);
    text += "...";
  }
  return "\"" + text + "\"";
}

std::string Num(uint64_t v) { return std::to_string(v); }

/* The start of the separator line whose text (with its continuation lines) ends at ref, never
 * below floor: back over one line end, then to the start of that line and of any line it
 * continues. */
uint64_t SeparatorLineStart(const unsigned char *d, uint64_t ref, uint64_t floor) {
  uint64_t pos = ref;
  auto backOverLineEnd = [&](uint64_t p) {
    if (p > floor && d[p - 1] == '\n') --p;
    if (p > floor && d[p - 1] == '\r') --p;
    return p;
  };
  pos = backOverLineEnd(pos);
  for (;;) {
    uint64_t start = pos;
    while (start > floor && !IsLineEnd(d[start - 1])) --start;
    if ((d[start] != ' ' && d[start] != '\t') || start == floor) return start;
    pos = backOverLineEnd(start);
  }
}

/* A message's header block as the filter reads it from its reference offset: where it ends
 * and the Content-Length it gives (the last such line's value). */
struct HeaderBlock {
  uint64_t bodyStart = 0; /* after the first byte of the empty line; 0 when there is no body */
  uint32_t contentLength = 0;
  bool hasContentLength = false;
};

/* A Content-Length line's value: the name (up to 15 bytes), blanks, then digits in unsigned
 * 32-bit arithmetic. */
uint32_t ContentLengthValue(const unsigned char *d, const Line &line) {
  uint64_t p = line.start;
  while (p < line.textEnd && p - line.start < 15) ++p;
  while (p < line.textEnd && d[p] == ' ') ++p;
  uint32_t value = 0;
  while (p < line.textEnd && d[p] >= '0' && d[p] <= '9') value = value * 10 + (d[p++] - '0');
  return value;
}

HeaderBlock ReadHeaderBlock(const unsigned char *d, uint64_t size, uint64_t ref) {
  HeaderBlock block;
  for (uint64_t pos = ref; pos < size;) {
    LineKind kind = Classify(d, size, pos);
    if (kind == KIND_EMPTY) {
      block.bodyStart = pos + 1;
      break;
    }
    if (kind == KIND_SEPARATOR) break;
    Line line = LineAt(d, size, pos);
    if (kind == KIND_CONTENT_LENGTH) {
      block.contentLength = ContentLengthValue(d, line);
      block.hasContentLength = true;
    }
    pos = line.end;
  }
  return block;
}

/* The first word after "From " on the line. */
std::string SenderWord(const unsigned char *d, const Line &line) {
  uint64_t p = line.start + 5, q = p;
  while (q < line.textEnd && d[q] != ' ') ++q;
  return std::string(reinterpret_cast<const char *>(d + p), static_cast<size_t>(q - p));
}

/* Why the filter's separator-line test turns down a "From " line that readers take. */
std::string WhyNoSeparator(const unsigned char *d, const Line &line, bool dash) {
  std::string word = SenderWord(d, line);
  size_t ats = std::count(word.begin(), word.end(), '@');
  size_t dashes = std::count(word.begin(), word.end(), '-');
  if (word.empty()) return "no sender word follows \"From \"";
  if (dash && (word[0] != '-' || dashes > 1)) {
    return "this file's first line is \"From - ...\", so the filter reads it in dash style, "
           "where a sender must begin with '-' and hold no other '-'";
  }
  if (!dash && ats > 1) return "the sender holds two '@'";
  if (!dash && ats == 0 && dashes == 0) {
    return "this mailbox format needs a sender with '@' or '-'";
  }
  return "no ':' follows the sender on that line (an envelope date has one in its time)";
}

class Comparison {
 public:
  Comparison(const unsigned char *d, uint64_t size, const std::vector<uint64_t> &refs)
      : d_(d), size_(size), refs_(refs), dash_(ProbeDashStyle(d, size)) {
    for (size_t k = 0; k < refs.size(); ++k) {
      starts_.push_back(k == 0 ? 0 : SeparatorLineStart(d, refs[k], refs[k - 1]));
    }
  }

  CheckReport Run() {
    report_.filterMessages = refs_.size();
    TailLoss tail = LastMessageLoss();
    uint64_t tailTextStart = TailTextStart(tail);
    Walk walk;
    LoneCrCount loneCr;
    for (uint64_t pos = 0; pos < size_;) {
      Line line = LineAt(d_, size_, pos);
      ++walk.lineNo;
      CompareStartsAt(line, walk);
      if (pos == tailTextStart) TailFinding(tail, line, walk.lineNo);
      CountLoneCr(line, walk.lineNo, loneCr);
      pos = line.end;
    }
    AddLoneCrFinding(loneCr);
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const Finding &a, const Finding &b) { return a.offset < b.offset; });
    return std::move(report_);
  }

 private:
  /* Where the walk over the file's lines stands. */
  struct Walk {
    size_t next = 0; /* the next filter start to meet */
    uint64_t lineNo = 0;
    bool prevEmpty = false; /* the line before was empty */
    bool leading = true;    /* no line so far held more than blanks */
    bool inHeaders = false; /* in a filter message's header block */
  };

  /* The lines ended by a lone CR, and the first of them. */
  struct LoneCrCount {
    uint64_t lines = 0, firstLine = 0, firstOffset = 0;
  };

  void Add(FindingKind kind, uint64_t line, uint64_t offset, int64_t message,
           const std::string &text) {
    report_.findings.push_back({kind, line, offset, message, text});
  }

  TailLoss LastMessageLoss() const {
    if (refs_.empty()) return TailLoss();
    return LastLineLoss(d_, size_, refs_.back(), dash_);
  }

  /* The start of the line in which the text the copy leaves out begins; size_ when it leaves
   * out no text. */
  uint64_t TailTextStart(const TailLoss &tail) const {
    if (tail.bytes == 0 || !tail.text) return size_;
    uint64_t p = tail.offset;
    while (p < size_ && (IsLineEnd(d_[p]) || IsBlank(d_[p]))) ++p;
    while (p > tail.offset && !IsLineEnd(d_[p - 1])) --p;
    return p;
  }

  /* Whether the line begins "From " in that case. */
  bool BeginsExactFrom(const Line &line) const {
    return line.textEnd - line.start >= 5 && memcmp(d_ + line.start, "From ", 5) == 0;
  }

  bool IsBlankOnly(const Line &line) const {
    for (uint64_t p = line.start; p < line.textEnd; ++p) {
      if (!IsBlank(d_[p])) return false;
    }
    return true;
  }

  /* Filter starts that fall inside the line before this one's start, each a finding here. */
  void ReportStartsInside(const Line &line, Walk &walk) {
    for (; walk.next < starts_.size() && starts_[walk.next] < line.start; ++walk.next) {
      Add(FINDING_OTHER, walk.lineNo, line.start, static_cast<int64_t>(walk.next),
          "the filter starts message " + Num(walk.next) + " inside this line");
    }
  }

  /* Whether a message starts at the line for each reading; a start in one reading only is a
   * finding. Moves the walk past the line. */
  void CompareStartsAt(const Line &line, Walk &walk) {
    bool readerStart = BeginsExactFrom(line) && (walk.prevEmpty || walk.leading);
    ReportStartsInside(line, walk);
    bool filterStart = walk.next < starts_.size() && starts_[walk.next] == line.start;
    if (readerStart) ++report_.readerMessages;
    if (filterStart && !readerStart) FilterOnly(walk.next, line, walk.lineNo, walk.inHeaders);
    if (readerStart && !filterStart) {
      if (walk.next == 0) {
        ReaderBeforeAny(line, walk.lineNo);
      } else {
        ReaderOnly(walk.next - 1, line, walk.lineNo);
      }
    }
    StepPast(line, filterStart, walk);
  }

  void StepPast(const Line &line, bool filterStart, Walk &walk) {
    bool empty = line.textEnd == line.start;
    if (filterStart) {
      ++walk.next;
      walk.inHeaders = true;
    } else if (empty) {
      walk.inHeaders = false;
    }
    if (!IsBlankOnly(line)) walk.leading = false;
    walk.prevEmpty = empty;
  }

  static void CountLoneCr(const Line &line, uint64_t lineNo, LoneCrCount &count) {
    if (!line.loneCr) return;
    if (count.lines++ == 0) {
      count.firstLine = lineNo;
      count.firstOffset = line.start;
    }
  }

  void AddLoneCrFinding(const LoneCrCount &count) {
    if (count.lines == 0) return;
    Add(FINDING_CR_LINE_ENDS, count.firstLine, count.firstOffset, -1,
        Num(count.lines) + (count.lines == 1 ? " line ends" : " lines end") +
            " in a lone CR (the first one here), as old Mac files do: the filter takes a lone "
            "CR as a line end, where most mail readers on Unix see those lines run together "
            "(this check reads them as the filter does)");
  }

  /* The line number where filter message k begins, for "runs to line N". */
  void FilterOnly(size_t k, const Line &line, uint64_t lineNo, bool inHeaders) {
    std::string quote = Quote(d_, line);
    std::string n = Num(k), before = Num(k - 1);
    if (k == 0) {
      std::string rest = "reads the whole file as that one message";
      if (starts_.size() > 1) {
        rest = "runs to line " + Num(LineNumberAt(starts_[1]) - 1) + ", before the next " +
               "separator line it accepts";
      }
      Add(FINDING_NOT_A_MAILBOX, lineNo, line.start, 0,
          "the file does not begin with a \"From \" line: not a mailbox? The filter takes line 1 "
          "(" +
              quote + ") as the separator line of message 0, which " + rest);
      return;
    }
    bool exact = BeginsExactFrom(line);
    bool anyCase = line.textEnd - line.start >= 5 && PrefixMatches(d_, size_, line.start, "from ");
    if (!exact && anyCase) {
      Add(FINDING_ANY_CASE, lineNo, line.start, static_cast<int64_t>(k),
          quote + " starts message " + n +
              " for the filter, which matches \"From \" without regard to case and takes any "
              "sender with '@' or '-' and a ':' later on the line; most mail readers see body "
              "text of message " +
              before);
    } else if (inHeaders) {
      Add(FINDING_NO_BLANK_LINE, lineNo, line.start, static_cast<int64_t>(k),
          quote + " ends the headers of message " + before +
              " without a blank line, and the filter starts message " + n +
              " there untested; most mail readers need a blank line before a \"From \" line and "
              "read it as part of message " +
              before);
    } else if (dash_) {
      Add(FINDING_DASH_STYLE, lineNo, line.start, static_cast<int64_t>(k),
          quote + " starts message " + n +
              ": this file's first line is \"From - ...\", and in that style the filter tests "
              "every body line, blank line before it or not; most mail readers see body text of "
              "message " +
              before);
    } else {
      HeaderBlock block = ReadHeaderBlock(d_, size_, refs_[k - 1]);
      bool endsHere = block.hasContentLength && block.bodyStart + block.contentLength == line.start;
      Add(endsHere ? FINDING_CONTENT_LENGTH : FINDING_OTHER, lineNo, line.start,
          static_cast<int64_t>(k),
          endsHere ? "message " + before + "'s Content-Length " + Num(block.contentLength) +
                         " ends right before " + quote +
                         ", so the filter tests that line as if a blank line came first and "
                         "starts message " +
                         n + " there; most mail readers see body text"
                   : quote + " starts message " + n +
                         " for the filter; most mail readers see body text of message " + before);
    }
  }

  /* A "From " line where most readers start a message before the filter has begun any: the
   * filter found no message in the file (its scan never got a separator line to end). */
  void ReaderBeforeAny(const Line &line, uint64_t lineNo) {
    Add(FINDING_OTHER, lineNo, line.start, -1,
        Quote(d_, line) +
            " starts a message for most mail readers; the filter reads no message in this file");
  }

  /* A "From " line after an empty line that the filter reads as part of message k. */
  void ReaderOnly(size_t k, const Line &line, uint64_t lineNo) {
    std::string quote = Quote(d_, line);
    std::string n = Num(k);
    if (FilterSeparatorTest(d_, size_, line.start, dash_) != SEPARATOR_YES) {
      std::string why = WhyNoSeparator(d_, line, dash_);
      bool dashReason = dash_ && why.find("dash style") != std::string::npos;
      Add(dashReason ? FINDING_DASH_STYLE : FINDING_SENDER, lineNo, line.start,
          static_cast<int64_t>(k),
          quote + " starts a message for most mail readers; " + why +
              ", so the filter reads it as body text of message " + n);
      return;
    }
    HeaderBlock block = ReadHeaderBlock(d_, size_, refs_[k]);
    uint64_t reach = block.bodyStart + block.contentLength;
    if (block.hasContentLength && block.bodyStart != 0 && reach > line.start) {
      Add(FINDING_CONTENT_LENGTH, lineNo, line.start, static_cast<int64_t>(k),
          "message " + n + "'s Content-Length " + Num(block.contentLength) + " reaches " +
              Num(reach - line.start) + (reach - line.start == 1 ? " byte" : " bytes") +
              " past this \"From \" line, where most mail readers start a message; the filter "
              "reads what starts here as part of message " +
              n);
      return;
    }
    Add(FINDING_OTHER, lineNo, line.start, static_cast<int64_t>(k),
        quote +
            " starts a message for most mail readers; the filter reads it as part of "
            "message " +
            n);
  }

  void TailFinding(const TailLoss &tail, const Line &line, uint64_t lineNo) {
    std::string quote = Quote(d_, line);
    std::string n = Num(refs_.size() - 1);
    std::string text;
    if (tail.offset == line.start && line.end == line.textEnd) {
      text = "the last line (" + quote + ") has no line end, so the filter's copy of message " + n +
             " leaves it out";
    } else if (tail.offset == line.start) {
      text =
          "the separator-line test that this file's dash style gives every line meets the "
          "end of the data in " +
          quote + " (fewer than five bytes), so the filter's copy of message " + n +
          " ends before it";
    } else {
      text = "the file ends with a blank line and then " + quote +
             ", in which the separator-line test meets the end of the data (fewer than five "
             "bytes, or no line end), so the filter's copy of message " +
             n + " ends before that blank line and leaves the rest out";
    }
    Add(FINDING_LAST_LINE, lineNo, line.start, static_cast<int64_t>(refs_.size() - 1), text);
  }

  /* The 1-based number of the line that starts at pos. */
  uint64_t LineNumberAt(uint64_t pos) const {
    uint64_t n = 1;
    for (uint64_t p = 0; p < pos;) {
      Line line = LineAt(d_, size_, p);
      if (line.end > pos) break;
      ++n;
      p = line.end;
    }
    return n;
  }

  const unsigned char *d_;
  uint64_t size_;
  const std::vector<uint64_t> &refs_;
  bool dash_;
  std::vector<uint64_t> starts_; /* the start of each filter message's separator line */
  CheckReport report_;
};

}  // namespace

CheckReport CompareReadings(const unsigned char *data, uint64_t size,
                            const std::vector<uint64_t> &refs) {
  return Comparison(data, size, refs).Run();
}

// ---------------------------------------------------------------- the reports

namespace {

std::string Messages(uint64_t n) { return Num(n) + (n == 1 ? " message" : " messages"); }

}  // namespace

void AppendCheckText(const std::string &name, const CheckReport &report, std::string &out) {
  std::string shown = TerminalText(name);
  for (const Finding &f : report.findings) {
    out += shown + ": line " + Num(f.line) + ", offset " + Num(f.offset) + ": " +
           TerminalText(f.text) + "\n";
  }
  size_t n = report.findings.size();
  if (n == 0) {
    out += shown + ": no place where the filter and most mail readers differ (" +
           Messages(report.filterMessages) + ")\n";
    return;
  }
  out += shown + ": " + Num(n) + (n == 1 ? " place" : " places") +
         " where the filter and most mail readers differ: the filter reads " +
         Messages(report.filterMessages) + ", most mail readers " +
         Messages(report.readerMessages) + "\n";
}

void AppendCheckJson(const std::string &name, const CheckReport &report, std::string &out) {
  std::string file;
  AppendJsonString(name, file);
  if (!IsValidUtf8(name)) file += ",\"file_bytes\":\"" + HexBytes(name) + "\"";
  for (const Finding &f : report.findings) {
    out += "{\"file\":" + file + ",\"line\":" + Num(f.line) + ",\"offset\":" + Num(f.offset) +
           ",\"kind\":\"" + FindingKindName(f.kind) + "\"";
    if (f.message >= 0) out += ",\"message\":" + Num(static_cast<uint64_t>(f.message));
    out += ",\"text\":";
    AppendJsonString(f.text, out);
    out += "}\n";
  }
  out += "{\"file\":" + file + ",\"findings\":" + Num(report.findings.size()) +
         ",\"filter_messages\":" + Num(report.filterMessages) +
         ",\"reader_messages\":" + Num(report.readerMessages) + "}\n";
}

}  // namespace tool
