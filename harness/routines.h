/* The host's output routines as one interface: the set a session binds into an instance, the
 * user words its routines check on every call, what the breaks have said so far, and the one
 * landing point of the abort. The recorder (tests) and the record builder (tool) implement it.
 *
 * The abort routine of a set does not return to the filter: it jumps back to the Guarded()
 * around the entry point's call, which returns false there. */
#ifndef MBOX_HARNESS_ROUTINES_H
#define MBOX_HARNESS_ROUTINES_H

#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "harness/entry_table.h"

namespace harness {

class Routines {
 public:
  Routines();
  virtual ~Routines();
  Routines(const Routines &) = delete;
  Routines &operator=(const Routines &) = delete;

  /* The words to give VwSetUser; every routine of the set checks them. */
  virtual uint64_t User1() const = 0;
  virtual uint64_t User2() const = 0;

  /* Binds the set's routines into inst through setSoRtn (the entry point, or a stand-in that
   * fills a routine table), after VwLocalUp, which resets every slot. */
  virtual void BindWith(MboxSetSoRtnFn setSoRtn, MboxProc *inst) = 0;
  /* The same through the entry table's VwSetSoRtn. */
  void BindAll(const EntryTable &table, MboxProc *inst) { BindWith(table.SetSoRtn, inst); }

  /* What the breaks have said, kept by the set's break routine. */
  uint64_t records = 0;     /* end-of-record breaks seen */
  uint64_t mailboxEnds = 0; /* end-of-mailbox breaks seen */
  int32_t lastAnswer = 0;   /* the answer given to the last end-of-record break */
  bool MailboxEnded() const { return mailboxEnds != 0; }

  /* The filter called the abort routine, with this code. */
  bool aborted = false;
  uint32_t abortCode = 0;

  /* What the set's abort routine does once it has recorded the call: notes the code and, when
   * a Guarded() call is waiting, jumps back to it. Returns only when none is. The routine must
   * have nothing with a destructor alive when it calls this. */
  void LandAbort(uint32_t code);

  /* The abort's jump target, armed by Guarded() below; do not touch it otherwise. */
  std::jmp_buf jump;
  bool jumpArmed = false;
};

/* Runs f; if the filter calls the abort routine inside it, lands back here and returns false.
 * f must hold nothing with a destructor across the filter's call. Nests: an inner Guarded
 * restores the outer jump target when it ends, however it ends. */
template <typename F>
bool Guarded(Routines &routines, F &&f) {
  std::jmp_buf outer;
  std::memcpy(&outer, &routines.jump, sizeof outer);
  const bool outerArmed = routines.jumpArmed;
  routines.jumpArmed = true;
  if (setjmp(routines.jump) != 0) {
    std::memcpy(&routines.jump, &outer, sizeof outer);
    routines.jumpArmed = outerArmed;
    return false;
  }
  f();
  std::memcpy(&routines.jump, &outer, sizeof outer);
  routines.jumpArmed = outerArmed;
  return true;
}

}  // namespace harness

#endif
