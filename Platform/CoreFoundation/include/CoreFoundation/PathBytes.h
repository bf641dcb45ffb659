#pragma once
// A file name on Linux is bytes, and not every name is UTF-8. This is the one conversion between
// path bytes and the program's text (UTF-16) and file URLs, exact for every byte string.

#include <optional>
#include <string>
#include <string_view>

namespace pathbytes
{

// Path bytes as text: well-formed UTF-8 decodes; each byte of an ill-formed sequence becomes the
// lone surrogate U+DC00 + byte (U+DC80..U+DCFF), which well-formed UTF-8 never yields, so
// bytesOfText gives back exactly the bytes.
std::u16string textOfBytes(std::string_view bytes);
// The inverse of textOfBytes. A lone surrogate that carries no byte (text not made from bytes)
// is written as U+FFFD.
std::string bytesOfText(std::u16string_view text);

// Whether the text carries bytes that are not UTF-8.
bool carriesRawBytes(std::u16string_view text) noexcept;
// The text to show a user: each carried byte as U+FFFD.
std::u16string displayText(std::u16string_view text);

// Path bytes as a URL path: "/", the unreserved characters and ":@&=+$," stand, every other byte
// (space, "%", ";", "?", "#", non-ASCII) is %XX. Always ASCII.
std::string escapedPath(std::string_view bytes);
// One component of a URL path: as escapedPath, with "/" escaped too.
std::string escapedComponent(std::string_view bytes);
// The bytes of an escaped URL path; nothing when a "%" is not followed by two hex digits, or
// when an escaped "/" or NUL would change or end the path once decoded.
std::optional<std::string> unescapedPath(std::string_view escaped);

// "file://" followed by the escaped path; valid UTF-8 (ASCII) whatever the bytes are.
std::string fileURLOfBytes(std::string_view path);
// The path bytes of a local file URL ("file:", then an empty or "localhost" authority or none,
// an absolute path, no query or fragment); nothing for any other text.
std::optional<std::string> bytesOfFileURL(std::string_view url);

} // namespace pathbytes
