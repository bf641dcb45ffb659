// libFuzzer target: any bytes as a user's effect preset file. The first byte chooses the kind
// (odd: a property-list preset, even: a "pst" file of raw state); the rest is the file. What reads
// as a preset becomes the class-info dictionary handed to the unit, and converts to it and back.

#include "LoopEffectPresetManager.h"

#include <CoreFoundation/CFScoped.h>
#include <FuzzScratchFile.h>

#include <Foundation/Bridge.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool propertyList = bytes[0] & 1;
    const std::filesystem::path file
        = lwtest::writeFuzzScratchFile(propertyList ? "Preset.aupreset" : "Preset.pst", bytes + 1, size - 1);
    if (file.empty())
        return 0;
    const QString path = QString::fromStdString(file.string());
    const ComponentDescription unit { 'aufx', 'fuzz', 'lwfz', 0, 0 };
    const std::optional<QVariantMap> preset = LoopEffectPresetManager::readPresetFile(path, unit);
    const bool forUnit = LoopEffectPresetManager::presetFileIsForUnit(path, unit);
    if (!propertyList) {
        // Raw state is taken whole, as the data of a dictionary made for the unit.
        if (!preset || forUnit
            || preset->value(QStringLiteral("data")).toByteArray()
                != QByteArray(reinterpret_cast<const char*>(bytes + 1), qsizetype(size - 1)))
            std::abort();
        return 0;
    }
    if (forUnit && !preset)
        std::abort();
    if (!preset)
        return 0;
    CFScoped<CFDictionaryRef> info(Foundation::createCFDictionary(*preset));
    if (info.get())
        (void)Foundation::toQVariantMap(info.get());
    return 0;
}
