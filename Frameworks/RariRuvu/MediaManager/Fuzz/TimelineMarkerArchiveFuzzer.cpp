// libFuzzer target: any bytes as a keyed archive whose root is a timeline marker. Decoding checks
// every value it reads; a bad archive may only raise the unarchive error, and the decoded marker
// answers its accessors.

#include "TimelineMarker.h"

#include <Foundation/Exception.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    TimelineMarker::registerArchivedClass();
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    try {
        const auto marker = std::dynamic_pointer_cast<TimelineMarker>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
        if (marker) {
            (void)marker->description();
            (void)marker->positionInFrames();
            (void)marker->endPositionInFrames();
            (void)marker->isEditable();
            (void)marker->image();
            (void)marker->copy();
        }
    } catch (const Foundation::Exception& e) {
        if (e.name() != Foundation::NSInvalidUnarchiveOperationException)
            std::abort();
    }
    return 0;
}
