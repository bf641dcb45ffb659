#pragma once
// Facts about the machine, the user and this process that sysctl and Gestalt do not give:
// names, vector features, memory of the task, and the system log.

#include <cstdint>
#include <string>

namespace SystemFacts
{

// The host name; "" when it cannot be read.
std::string machineName();
// The login name and the full name (the first field of the password entry's comment, else
// the login name); "" when there is no password entry.
std::string userName();
std::string userFullName();

enum VectorFeature : unsigned {
    kVectorSSE2 = 1u << 0,
    kVectorSSE3 = 1u << 1,
    kVectorSSSE3 = 1u << 2,
    kVectorSSE41 = 1u << 3,
    kVectorAVX = 1u << 4,
    kVectorAVX2 = 1u << 5,
};
// The processor's vector features (VectorFeature bits); 0 on processors without any.
unsigned vectorFeatures();

// Physical memory in bytes (64-bit: machines have more than 2 GiB).
std::uint64_t physicalMemoryBytes();

struct TaskMemory {
    std::uint64_t residentBytes = 0;
    std::uint64_t virtualBytes = 0;
};
// This process's sizes from /proc/self/statm; false when that cannot be read.
bool taskMemory(TaskMemory& out);

// One message to the system log (syslog, facility user) at a syslog priority (LOG_INFO…).
// The message is passed as data, never as a format.
void systemLog(int priority, const std::string& message);

} // namespace SystemFacts
