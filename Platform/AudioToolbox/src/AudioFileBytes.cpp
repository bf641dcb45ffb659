/*
 * Appends raw bytes or a run of zeros to the end of the writer's growing buffer.
 */
#include <AudioToolbox/AudioFileBytes.h>

namespace audiotoolbox
{

void ByteWriter::append(const void* p, std::size_t n)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
}

void ByteWriter::zeros(std::size_t n)
{
    bytes.insert(bytes.end(), n, 0);
}

} // namespace audiotoolbox
