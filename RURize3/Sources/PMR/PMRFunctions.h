#pragma once
// Plain entry points of the measurement service, for code of any layer.

#include "PMRInstrument.h"

#include <mach/kern_return.h>

#include <cstdint>

// This process's memory figures (bytes).
struct pmr_task_basic_info {
    std::uint64_t virtual_size;
    std::uint64_t resident_size;
};

void pmr_setParameters(CFDictionaryRef parameters);
void pmr_initialize(CFDictionaryRef parameters);
void* pmr_getInstrument(CFStringRef name);
// Never null: without a context instrument, a process-wide one named "PMRFallbackInstrument"
// that records nothing.
PMRInstrument* pmr_getCppInstrument(CFStringRef name);
CFStringRef pmr_getApplicationName();
CFStringRef pmr_getLogPath();
// instrument: from pmr_getInstrument; null is ignored.
void pmr_logValue(void* instrument, CFStringRef key, CFStringRef value, CFStringRef comment);
void pmr_logDoubleValue(void* instrument, CFStringRef key, double value, CFStringRef comment);
void pmr_logSInt64Value(void* instrument, CFStringRef key, std::int64_t value, CFStringRef comment);

// KERN_INVALID_ARGUMENT for a null pointer, KERN_FAILURE when the sizes cannot be read.
kern_return_t pmr_getTaskInfo(pmr_task_basic_info* ti);
std::uint64_t pmr_getResidentSize();
// Less 512 MiB when the shared region is counted; 0 when the task query fails.
std::int64_t pmr_getVirtualSize();
// Whether a reserved region lies in the shared-region window (0x90000000 to 0xB0000000).
bool pmr_isSharedRegionCounted();
