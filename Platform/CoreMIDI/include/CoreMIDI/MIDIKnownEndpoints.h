#pragma once
// The outside endpoints the MIDI layer has seen, remembered across runs so that one that is gone
// stays known, offline, with its unique ID. One line per endpoint, tab-separated:
// kind ('s' source, 'd' destination), unique ID, device, entity, name, full port name.

#include <CoreMIDI/MIDIServices.h>

#include <string>
#include <string_view>
#include <vector>

namespace knownendpoints
{

struct Record {
    bool source = false;
    MIDIUniqueID uniqueID = kMIDIInvalidUniqueID;
    std::string device, entity, name, fullName;
    bool operator==(const Record&) const = default;
};

// Limits on what is read: longer fields, further lines and larger files are skipped.
constexpr std::size_t kMaxFieldBytes = 512;
constexpr std::size_t kMaxRecords = 4096;
constexpr std::size_t kMaxFileBytes = 4 << 20;

// The whole records of text; a malformed line is skipped. Linear in the text's size.
std::vector<Record> parse(std::string_view text);
std::string format(const std::vector<Record>& records);

// $XDG_DATA_HOME/loopwright/MIDIEndpoints.txt
std::string path();
// The records of the file; none when it is missing, unreadable or too large.
std::vector<Record> load();
// Through the one save helper; false when the file could not be written.
bool save(const std::vector<Record>& records);

} // namespace knownendpoints
