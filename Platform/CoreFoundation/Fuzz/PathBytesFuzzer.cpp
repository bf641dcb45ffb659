// libFuzzer target: any bytes as a path (to text and back, to a file URL and back, exactly) and
// as file URL text, as a launch message hands it over.

#include <CoreFoundation/PathBytes.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = pathbytes::textOfBytes(bytes);
    if (text.size() > bytes.size() || pathbytes::bytesOfText(text) != bytes)
        std::abort();
    if (pathbytes::carriesRawBytes(pathbytes::displayText(text)))
        std::abort();
    if (bytes.find('\0') == std::string_view::npos && !bytes.empty() && bytes[0] == '/'
        && pathbytes::bytesOfFileURL(pathbytes::fileURLOfBytes(bytes)) != std::string(bytes))
        std::abort();
    if (const auto path = pathbytes::bytesOfFileURL(bytes); path && path->size() > bytes.size())
        std::abort();
    return 0;
}
