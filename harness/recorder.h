/* The recording set of output routines: every call becomes one text line, in order, so tests can
 * compare whole call sequences. User1 is the Recorder's address and User2 a check word; a call
 * with other user words is flagged. Consecutive SOEmitChar calls join into one "chars" line.
 *
 * Line forms (numbers in decimal unless shown 0x...):
 *   kind 10 0 0                     SOSetSectionKind
 *   name MBOX Section               SOSetSectionName
 *   begindefs / enddefs             SOBeginFieldDefs / SOEndFieldDefs
 *   define 35 0x14E20 5             SODefineField
 *   format 0 0xC000000 0x1000B      SODefineFieldFormat
 *   option 79 2 0 0                 SODefineFieldOption
 *   charset 0x14B00000              SOSetCharset
 *   open 0x290004 0 0x1366D         SOOpenField (kind, seq, *label)
 *   markstart                       SOMarkFieldStart
 *   chars caf\xE9\u20AC             SOEmitChar run: printable ASCII except '\' as is, else
 *                                   \xHH for units <= 0xFF and \uHHHH above (upper-case hex)
 *   run 0x13A40000 889F 0061        SOEmitCharRun (code, units in hex)
 *   close 0x290004 0                SOCloseField
 *   mark 13                         SOEmitMark
 *   ref 16 0 1 16                   SOEmitRef (the four words)
 *   break 5 0 -> 0                  SOEmitBreak with the answer given
 *   abort 461                       SOAbort (then the jump back to Guarded, routines.h)
 *   BAD USER WORDS <line>           a call whose user words were not ours
 *   io Read 2048 -> 2048            a HostIO call, when the object's trace points here
 *
 * A call whose user words are not a live Recorder's goes to the Recorder last bound by this
 * thread (BindWith or BindAll), flagged as above; with none, it only counts in
 * RecorderStrayCalls(). */
#ifndef MBOX_HARNESS_RECORDER_H
#define MBOX_HARNESS_RECORDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness/routines.h"

namespace harness {

class Recorder : public Routines {
 public:
  Recorder();
  ~Recorder() override;

  /* The answers to end-of-record breaks (kind 5), in order; past the end of the list, 0. */
  std::vector<int32_t> breakAnswers;
  /* Overrides breakAnswers when set: called with the 0-based number of the kind-5 break. */
  std::function<int32_t(uint64_t)> breakAnswer;

  std::vector<std::string> lines;
  uint64_t badUserWords = 0;

  /* All lines joined with '\n' (and a final '\n' when not empty). */
  std::string Trace() const;
  /* Forgets lines and counts, the breaks' and the abort's too (not the answers). */
  void Clear();

  uint64_t User1() const override;
  uint64_t User2() const override;

  /* Binds every recording routine (the routine ids and their real signatures are those of
   * host/so_routines.h). */
  void BindWith(MboxSetSoRtnFn setSoRtn, MboxProc *inst) override;
  /* The recording routine for one id, null for an id the filter does not use. */
  static SoRoutine Routine(uint16_t id);

  /* Appends a line, joining "chars" runs. */
  void Add(const std::string &line);
  void AddChar(uint16_t ch);

 private:
  friend struct RecorderCheck;
  uint64_t magic_;
};

/* Calls whose user words matched no live Recorder, over the whole process. */
uint64_t RecorderStrayCalls();

}  // namespace harness

#endif
