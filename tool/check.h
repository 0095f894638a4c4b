/* mboxfilter check: the places where the filter reads a mailbox differently from most mail
 * readers. What the filter sees comes from its own scan (the separator lines of its records);
 * what most readers see comes from the tool's own reading of the file the mboxo/mboxrd way: a
 * message starts at a line that begins "From " (in that case) at the start of the file or after
 * an empty line, and Content-Length is not looked at. Only where the two differ is a place
 * reported, each with its line, its offset and one sentence of why, in the filter's own terms.
 * The check changes nothing in the scan: it is a reading beside it.
 *
 * Also the last-line rules of extraction (what the copy of a mailbox's last message leaves
 * out), which extract and split warn about. */
#ifndef MBOX_TOOL_CHECK_H
#define MBOX_TOOL_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

/* Bytes of a file, mapped whole. */
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  /* Maps size bytes of the regular file open on fd. false with a reason in *error. */
  bool Map(int fd, uint64_t size, std::string *error);
  const unsigned char *Data() const { return data_; }
  uint64_t Size() const { return size_; }

 private:
  unsigned char *data_ = nullptr;
  uint64_t size_ = 0;
};

/* The separator style the filter picks at the section start: dash style when the file begins
 * "From -" (any case) and a ':' follows within the next 24 bytes of that line. */
bool ProbeDashStyle(const unsigned char *data, uint64_t size);

/* The filter's separator-line test on the line at pos (no state, rewind irrelevant). */
enum SeparatorVerdict { SEPARATOR_NO, SEPARATOR_YES, SEPARATOR_DATA_ENDED };
SeparatorVerdict FilterSeparatorTest(const unsigned char *data, uint64_t size, uint64_t pos,
                                     bool dashStyle);

/* What the copy of the file's last message leaves out at the end of the file: a last line
 * without a line end is not copied, and the separator-line test after a blank line (or, in dash
 * style, before any line) that meets the end of the data ends the copy there. bytes 0: the
 * copy reaches the end. messageStart is the last message's reference offset. */
struct TailLoss {
  uint64_t offset = 0; /* the first byte left out */
  uint64_t bytes = 0;
  bool text = false;         /* something other than line ends and blanks is left out */
  bool unterminated = false; /* the last line has no line end */
};
TailLoss LastLineLoss(const unsigned char *data, uint64_t size, uint64_t messageStart,
                      bool dashStyle);

enum FindingKind {
  FINDING_NOT_A_MAILBOX,  /* the file does not begin with a "From " line */
  FINDING_SENDER,         /* a "From " line whose sender word the filter does not take */
  FINDING_DASH_STYLE,     /* dash style rejects a sender, or accepts a line with no blank */
  FINDING_CONTENT_LENGTH, /* a Content-Length body that covers a "From " line */
  FINDING_ANY_CASE,       /* "from " or "FROM " starts a message for the filter */
  FINDING_NO_BLANK_LINE,  /* the filter starts a message where no empty line comes before */
  FINDING_LAST_LINE,      /* text at the end of the file that extraction leaves out */
  FINDING_CR_LINE_ENDS,   /* lines ended by a lone CR */
  FINDING_OTHER
};

/* The name of a kind in check --format json: "not-a-mailbox", "sender"... */
const char *FindingKindName(FindingKind kind);

struct Finding {
  FindingKind kind;
  uint64_t line;   /* 1-based */
  uint64_t offset; /* the byte offset of that line */
  int64_t message; /* the filter's message the place concerns; -1 when none */
  std::string text;
};

struct CheckReport {
  std::vector<Finding> findings;
  uint64_t filterMessages = 0;
  uint64_t readerMessages = 0;
};

/* Compares the filter's reading with the readers' one. refs are the reference offsets of the
 * filter's records, in order (the first byte after each separator line). */
CheckReport CompareReadings(const unsigned char *data, uint64_t size,
                            const std::vector<uint64_t> &refs);

/* One line per finding, "NAME: line L, offset O: sentence", then the summary line. Text from
 * the file is escaped for a terminal. */
void AppendCheckText(const std::string &name, const CheckReport &report, std::string &out);

/* One JSON object per finding ({"file", "line", "offset", "kind", "message" when there is one,
 * "text"}), then one summary object {"file", "findings", "filter_messages",
 * "reader_messages"}; a file name that is not UTF-8 gets "file_bytes" as in list. */
void AppendCheckJson(const std::string &name, const CheckReport &report, std::string &out);

}  // namespace tool

#endif
