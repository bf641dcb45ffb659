// libFuzzer target: what a user types as a time, in any time signature. The first four bytes
// are the signature's two signed halves (as files and archives may carry them), the next one
// a sub-beat precision, the rest the text (UTF-8). Parsing and formatting must give finite
// numbers and never divide by zero or overflow; start timecode text may only raise.

#include "CNSExceptionBridge.h"
#include "LoopModel.h"
#include "ZodiZerivazeriz.h"

#include <CException.h>

#include <Foundation/Exception.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::shared_ptr<LoopModel> model = [] {
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        return std::make_shared<LoopModel>();
    }();
    if (size < 5)
        return 0;
    std::int16_t halves[2];
    std::memcpy(halves, data, sizeof halves);
    model->setTimeSignature({ halves[0], halves[1] });
    const int precision = int(std::int8_t(data[4]));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 5), qsizetype(size - 5));

    for (const bool isDuration : { false, true }) {
        const double beats = model->stringToBeats(text, isDuration);
        if (!std::isfinite(beats))
            std::abort();
        (void)model->beatsToString(beats, precision, isDuration);
    }
    (void)model->isValidBeatsString(text);
    (void)model->isValidSecondsString(text);
    try {
        model->setStartTimecodeFromArchivedString(text);
    } catch (const Foundation::Exception&) {
    } catch (const rurize::CException&) {
    }
    return 0;
}
