// libFuzzer target: any bytes as the display-mode list a video-output component answers, read by
// the validation of every mode index it could hold (and one past). Nothing may be read outside
// the list, and a damaged list makes no device or one without what it cannot read.

#include "OutputLog.h"
#include "ZRKNDevice.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/VideoOutput.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{

class BytesAsModeList : public quicktime::VideoOutputProvider
{
public:
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;

    std::vector<quicktime::VideoOutputMode> displayModes() override { return {}; }
    QTAtomContainer displayModeList() override
    {
        Handle list = NewHandle(Size(size));
        if (list && size)
            std::memcpy(*list, bytes, size);
        return list;
    }
    OSErr begin(const quicktime::VideoOutputMode&) override { return paramErr; }
    void end() override { }
    GWorldPtr gworld() override { return nullptr; }
    Component clock() override { return nullptr; }
    bool implements(SInt16) const override { return false; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    videomedia::setOutputLogLevel(-1);
    static const auto provider = std::make_shared<BytesAsModeList>();
    static const Component component = quicktime::registerVideoOutput('fuzz', 'lwts', 0, provider, "fuzz");
    provider->bytes = bytes;
    provider->size = size;
    auto first = ZRKNDevice::deviceValidatedForComponent(component, 1);
    const SInt32 count = first ? first->displayModeCount() : 0;
    for (SInt32 index = 2; index <= count + 1; ++index) {
        auto device = ZRKNDevice::deviceValidatedForComponent(component, index);
        if (device)
            (void)device->deviceType();
    }
    return 0;
}
