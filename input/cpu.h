/* What the CPU offers the filter's vector code, asked of the CPU itself (cpuid and XGETBV). The
 * filter holds no state of its own, so the answer lives in each reader: ReaderInit asks once.
 * Used by reader set-up; the bulk plain-line pass reads the reader's copy. */
#ifndef MBOX_CPU_H
#define MBOX_CPU_H

#include "host/host_types.h"

/* 1 when this CPU has AVX2 and the OS saves its 256-bit registers across switches, else 0. Makes
 * no host call and changes nothing. */
u8 CpuHasAvx2(void);

#endif
