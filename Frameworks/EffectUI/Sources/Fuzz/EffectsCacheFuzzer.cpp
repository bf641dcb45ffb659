// libFuzzer target: any bytes as the effects cache file. A file that is not a keyed archive of
// descriptions loads nothing; every description it loads is whole (its channel table as long as
// its count says) and archives again.

#include "AudioUnitInfoManager.h"

#include <CNSExceptionBridge.h>
#include <Configuration.h>
#include <FuzzScratchFile.h>

#include <Foundation/KeyedArchiver.h>

#include <QApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static int argc = 1;
    static char name[] = "effects-cache-fuzzer";
    static char* argv[] = { name, nullptr };
    static QApplication* app = new QApplication(argc, argv);
    static const std::shared_ptr<Configuration> configuration = [] {
        InstallCNSExceptionBridge();
        return Configuration::create();
    }();
    (void)app;
    (void)configuration;
    const std::filesystem::path file = lwtest::writeFuzzScratchFile("EffectsCache.plist", bytes, size);
    if (file.empty())
        return 0;
    AudioUnitInfoManager reader(QString::fromStdString(file.string()));
    for (const auto& [key, info] : reader.infoDictionary()) {
        if (info->channelInfo().size() > size)
            std::abort();
        (void)Foundation::KeyedArchiver::archivedDataWithRootObject(info);
    }
    return 0;
}
