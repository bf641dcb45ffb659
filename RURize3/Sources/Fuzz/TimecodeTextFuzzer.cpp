// libFuzzer target: any bytes as timecode text, display form and archive form, at the rates a
// timecode meets (unknown, film, the NTSC rates with and without drop frame, frames only).

#include "CException.h"
#include "CTimeCode.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const double rates[] = { -1.0, 24.0, 25.0, 30.0 / 1.001, 30.0, 60.0 / 1.001, 1.0, 1000.0 };
    const double rate = rates[data[0] % std::size(rates)];
    const bool dropFrame = data[0] & 0x80;
    const std::string textBytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* text = textBytes.c_str(); // up to the first NUL, as the callers pass it
    for (int mode : { 0, 1 }) {
        CTimeCode timecode(rate, dropFrame);
        try {
            if (timecode.setFromString(text, mode)) {
                timecode.getString();
                timecode.getArchivedString();
                timecode.getSeconds();
                timecode.getFrameNumber();
            }
        } catch (const rurize::CException&) {
        }
    }
    try {
        CTimeCode archived(rate, dropFrame);
        archived.setFromArchivedString(text);
        archived.getString();
        archived.getFrameNumber();
    } catch (const rurize::CException&) {
    }
    return 0;
}
