#pragma once
// System facts under their BSD names, answered from sysconf and /proc on Linux.
// Only reading is supported; a new value (newp) fails with EPERM.
//
// Names: "hw.ncpu", "hw.activecpu", "hw.logicalcpu" (int), "hw.physmem" (int, clamped to
// INT32_MAX), "hw.memsize" (uint64), "hw.cpufrequency" (uint64 Hz), "hw.pagesize" (int),
// "sysctl.proc_native" (int, always 1). Fixed MIBs: CTL_HW with HW_NCPU, HW_PHYSMEM,
// HW_PAGESIZE, HW_CPU_FREQ (int Hz, clamped), HW_MEMSIZE.
// oldp null: *oldlenp receives the size. A buffer of another size fails with ENOMEM (a 4-byte
// integer) unless it is 8 bytes for a 4-byte value or 4 bytes for an 8-byte value that fits.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CTL_HW 6

#define HW_NCPU 3
#define HW_PHYSMEM 5
#define HW_PAGESIZE 7
#define HW_CPU_FREQ 15
#define HW_MEMSIZE 24

int sysctl(int* name, unsigned int namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

#ifdef __cplusplus
}
#endif
