/* The landing point shared by every set of output routines. */
#include "harness/routines.h"

namespace harness {

Routines::Routines() { std::memset(&jump, 0, sizeof jump); }

Routines::~Routines() {}

void Routines::LandAbort(uint32_t code) {
  aborted = true;
  abortCode = code;
  if (jumpArmed) std::longjmp(jump, 1);
}

}  // namespace harness
