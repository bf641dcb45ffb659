#pragma once
// The small property list that names the files of a surround group: a dictionary whose
// "metafile-type" is "surround-group" and whose keys "1", "3", "2", "5", "6", "4", "9" and "-1"
// (channel labels, -1 the picture) give each member's POSIX path.

#include <CoreFoundation/MacTypes.h>

#include <array>
#include <cstddef>
#include <map>
#include <string>

namespace rurize
{

// The labels of a surround group in the order its members are opened.
constexpr std::array<SInt32, 8> kSurroundGroupLabels = { 1, 3, 2, 5, 6, 4, 9, -1 };

// Descriptions past this size are not small property lists: they are not read.
constexpr std::size_t kMaxSurroundGroupDescriptionBytes = 1 << 20;

// The member paths by label; empty when the bytes are not a surround-group description.
std::map<SInt32, std::string> surroundGroupMembers(const UInt8* bytes, std::size_t size);

} // namespace rurize
