// libFuzzer target: any bytes as a keyed archive whose root is a parameter record. A bad archive
// may only raise the unarchive error; a parameter read from it answers its accessors.

#include "CNSExceptionBridge.h"
#include "LoopParameter.h"

#include <Foundation/Exception.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const bool ready = [] {
        InstallCNSExceptionBridge();
        LoopParameter::registerArchivedClass();
        return true;
    }();
    (void)ready;
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    try {
        const auto parameter = std::dynamic_pointer_cast<LoopParameter>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
        if (parameter) {
            (void)parameter->description();
            (void)parameter->isIntegral();
            (void)parameter->copy();
        }
    } catch (const Foundation::Exception& e) {
        if (e.name() != Foundation::NSInvalidUnarchiveOperationException)
            std::abort();
    }
    return 0;
}
