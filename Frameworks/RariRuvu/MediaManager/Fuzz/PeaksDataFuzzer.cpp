// libFuzzer target: any bytes as archived peaks data. The first four bytes choose the channel
// count, the frame length and the interval; the rest is the data. A bad block may only raise the
// parameter error; a table that reads back tiles forwards, so lookups stay inside it.

#include "CPrivatePeaksBuffer.h"

#include <CException.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint32_t channels = bytes[0] % 9; // 0 is a hostile count too
    const std::int64_t frameLength
        = (std::int64_t(bytes[1]) << (bytes[2] % 48)) - (bytes[2] & 0x80 ? 1000 : 0);
    const std::int32_t interval = std::int32_t(bytes[3]) - 8;
    try {
        const loop::CPrivatePeaksBufferRef table = loop::CPrivatePeaksBuffer::createFromPeaksData(
            bytes + 4, size - 4, channels, frameLength, interval);
        if (table->entryCount() != std::size_t(table->getPeakCount()) * table->getChannelCount())
            std::abort();
        for (std::size_t i = 0; i < table->entryCount(); i += channels) {
            const std::size_t found = table->findPeak(table->entry(i).frame, 0);
            if (found >= table->entryCount() || table->entry(found).frame != table->entry(i).frame)
                std::abort();
        }
    } catch (const rurize::CException&) {
    }
    return 0;
}
