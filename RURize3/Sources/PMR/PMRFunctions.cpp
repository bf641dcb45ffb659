/*
 * Passes plain calls on to the shared PMRContext and to single instruments, and reports the memory
 * use of the process. Instruments travel as void* and are cast back to PMRInstrument*, so the
 * pointer given to a logging call must have started as exactly that type. The virtual size
 * combines the task figures with a scan of the memory map.
 */
#include "PMRFunctions.h"

#include "PMRContext.h"

#include <CoreServices/SystemFacts.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

void pmr_setParameters(CFDictionaryRef parameters)
{
    PMRContext::sharedInstance().setParameters(parameters);
}

void pmr_initialize(CFDictionaryRef parameters)
{
    pmr_setParameters(parameters);
}

void* pmr_getInstrument(CFStringRef name)
{
    return PMRContext::sharedInstance().instrument(name);
}

PMRInstrument* pmr_getCppInstrument(CFStringRef name)
{
    if (PMRInstrument* instrument = PMRContext::sharedInstance().instrument(name))
        return instrument;
    // "Off" is no kind that create knows, so the result records nothing. The context does not own
    // it, so setParameters leaves it valid.
    static PMRInstrument* fallback = PMRInstrument::create(CFSTR("Off"), CFSTR("PMRFallbackInstrument"));
    return fallback;
}

CFStringRef pmr_getApplicationName()
{
    return PMRContext::sharedInstance().applicationName();
}

CFStringRef pmr_getLogPath()
{
    return PMRContext::sharedInstance().logPath();
}

void pmr_logValue(void* instrument, CFStringRef key, CFStringRef value, CFStringRef comment)
{
    if (instrument)
        static_cast<PMRInstrument*>(instrument)->logValue(key, value, comment);
}

void pmr_logDoubleValue(void* instrument, CFStringRef key, double value, CFStringRef comment)
{
    if (instrument)
        static_cast<PMRInstrument*>(instrument)->logDoubleValue(key, value, comment);
}

void pmr_logSInt64Value(void* instrument, CFStringRef key, std::int64_t value, CFStringRef comment)
{
    if (instrument)
        static_cast<PMRInstrument*>(instrument)->logSInt64Value(key, value, comment);
}

kern_return_t pmr_getTaskInfo(pmr_task_basic_info* ti)
{
    if (!ti) {
        std::fprintf(stderr, "pmr_getTaskInfo: Invalid parameter not satisfying: ti != NULL\n");
        return KERN_INVALID_ARGUMENT;
    }
    SystemFacts::TaskMemory memory;
    if (!SystemFacts::taskMemory(memory))
        return KERN_FAILURE;
    ti->virtual_size = memory.virtualBytes;
    ti->resident_size = memory.residentBytes;
    return KERN_SUCCESS;
}

std::uint64_t pmr_getResidentSize()
{
    pmr_task_basic_info ti {};
    return pmr_getTaskInfo(&ti) == KERN_SUCCESS ? ti.resident_size : 0;
}

std::int64_t pmr_getVirtualSize()
{
    pmr_task_basic_info ti {};
    if (pmr_getTaskInfo(&ti) != KERN_SUCCESS)
        return 0;
    // Signed, so a size below the deduction goes negative instead of wrapping. With the region
    // counted, 0x30000000 bytes become 0x10000000.
    auto size = static_cast<std::int64_t>(ti.virtual_size);
    if (pmr_isSharedRegionCounted())
        size -= 0x20000000;
    return size;
}

bool pmr_isSharedRegionCounted()
{
    // If the map cannot be opened, the loop does not run and the answer is false.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        if (!(fields >> range >> perms))
            return false;
        // Only the start address, in hexadecimal, is tested: "90000000-a0000000 ---p" starts at
        // 0x90000000 and counts, while a mapping that starts at 0xB0000000 lies just outside.
        const std::uint64_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        // A reserved (inaccessible) mapping in the window stands for the shared region.
        if (start >= 0x90000000ull && start < 0xB0000000ull && perms.compare(0, 3, "---") == 0)
            return true;
    }
    return false;
}
