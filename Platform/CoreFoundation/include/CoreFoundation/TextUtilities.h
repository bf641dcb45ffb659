#pragma once
// Byte-level text checks and escaping shared by every layer that reads or writes text formats.

#include <cstddef>
#include <string>
#include <string_view>

namespace textutil
{

// Whether size bytes at bytes are well-formed UTF-8: shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool isValidUTF8(const void* bytes, std::size_t size) noexcept;
inline bool isValidUTF8(std::string_view text) noexcept
{
    return isValidUTF8(text.data(), text.size());
}

// Appends text to out with & < > escaped; in an attribute value (double-quoted) also " and the
// white-space characters that attribute normalisation would otherwise fold (tab, CR, LF). CR is
// escaped in element text too, so it survives line-end normalisation.
void appendXMLEscaped(std::string& out, std::string_view text, bool attribute);

} // namespace textutil
