// The remembered-endpoints file: whatever it holds, the records read back are clean, bounded and
// survive a write and a second read unchanged.

#include <CoreMIDI/MIDIKnownEndpoints.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto records = knownendpoints::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (records.size() > knownendpoints::kMaxRecords)
        std::abort();
    for (const auto& r : records)
        if (r.uniqueID == 0 || r.uniqueID == -1 || r.fullName.empty())
            std::abort();
    if (knownendpoints::parse(knownendpoints::format(records)) != records)
        std::abort();
    return 0;
}
