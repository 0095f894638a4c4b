/* The CPU probe: AVX2 and the OS's support for it, from cpuid and XCR0. */
#include "input/cpu.h"

#include <cpuid.h>

u8 CpuHasAvx2(void) {
  u32 a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
  // AVX2 code needs the OS to save the YMM registers, which it says through XCR0 bits 1 and 2;
  // without OSXSAVE that register cannot be read at all.
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return 0;
  u32 xcrLow, xcrHigh;
  __asm__("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
  if ((xcrLow & 6u) != 6u) return 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return 0;
  return (b & bit_AVX2) != 0 ? 1 : 0;
}
