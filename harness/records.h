/* The tool's set of output routines: they turn the filter's record calls into one MessageRecord
 * per message, with subject, sender and date in UTF-8, and hand each record to the tool at its
 * end-of-record break. Also where a message ends in the file, which the record calls do not say.
 *
 * User1 is the builder's address and User2 a check word. Characters are appended to a per-field
 * buffer as they come and converted once, when the field closes: the character routines are the
 * hot path and do nothing else. One builder serves one instance on one thread. */
#ifndef MBOX_HARNESS_RECORDS_H
#define MBOX_HARNESS_RECORDS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness/charset.h"
#include "harness/routines.h"

namespace harness {

/* One message as the tool shows it. */
struct MessageRecord {
  uint64_t number = 0; /* 0-based within its file: the number extraction takes */
  uint64_t offset = 0; /* the reference offset: the first byte after the separator line */
  uint64_t end = 0;    /* set by the caller: MessageEnd() below */
  std::string subject, from, date; /* UTF-8 */
};

struct RecordOptions {
  /* Build the three text fields. Without it only the reference and the end-of-record break are
   * bound, and the filter's character calls go to its empty routine: counting is cheap. */
  bool text = true;
  /* Read undecoded header bytes as UTF-8 when they are valid UTF-8, else as Windows-1252.
   * Without it they are read under the character set the host was told last. */
  bool guess8Bit = true;
};

class RecordBuilder : public Routines {
 public:
  explicit RecordBuilder(RecordOptions options = RecordOptions());

  uint64_t User1() const override;
  uint64_t User2() const override;

  /* Binds the routines the options ask for; the others stay the filter's empty routine. */
  void BindWith(MboxSetSoRtnFn setSoRtn, MboxProc *inst) override;

  /* Called at each end-of-record break with the record just finished (number and offset set);
   * its answer goes back to the filter: 0 go on, 2 end the mailbox, anything else stop for now.
   * When unset every break is answered 0. */
  std::function<int32_t(MessageRecord &)> onRecord;

  std::string sectionName;
  /* Calls out of their order: characters or a field close outside a field, a close whose
   * number differs from its open, a reference that is not 16 bytes. Zero from a sound filter. */
  uint64_t protocolErrors = 0;

 private:
  enum SegmentKind : uint8_t { SEG_CARRIED, SEG_DECLARED, SEG_RUN };
  /* A stretch of the field's units under one code. Units before any declaration in the field
   * are carried: they are raw header bytes, since every decoded word but ISO-2022-JP's (which
   * comes in runs) declares its set first. */
  struct Segment {
    size_t start;
    uint32_t code;
    SegmentKind kind;
  };

  void OpenField(uint32_t seq, uint32_t label);
  void CloseField(uint32_t seq);
  void SetCharset(uint32_t code);
  void AddRun(const uint16_t *units, uint16_t count, uint32_t code);
  int32_t EndRecord();

  friend struct RecordRoutines;

  RecordOptions options_;
  CharsetConverter converter_;
  MessageRecord current_;
  std::vector<uint16_t> units_;
  std::vector<Segment> segments_;
  uint32_t declared_;
  SegmentKind textKind_ = SEG_CARRIED;
  bool inField_ = false;
  uint32_t fieldSeq_ = 0, fieldLabel_ = 0;
};

/* Calls made with user words that are not a builder's, over all builders. */
uint64_t RecordBadUserWords();

/* Where the message before the one at nextOffset ends in the file open on fd: the start of the
 * next message's separator line (its continuation lines and line ends passed over backwards),
 * never below floor (that message's own offset). The bytes in between are the message as the
 * file holds it, with the blank line that writers put before a separator. Returns nextOffset
 * when the file cannot be read there. */
uint64_t MessageEnd(int fd, uint64_t nextOffset, uint64_t floor);

}  // namespace harness

#endif
