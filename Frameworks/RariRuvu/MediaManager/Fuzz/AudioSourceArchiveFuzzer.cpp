// libFuzzer target: any bytes as a keyed archive whose root is an audio source, as a document
// keeps one. The file URL it holds goes to the registry, which opens the file: inputs reach the
// fixture files of ArchiveFuzzFixtures.h (a pipe among them). A bad archive may only raise
// through the front's exceptions; a decoded source answers its accessors. Each input starts from
// an empty registry.

#include "ArchiveFuzzFixtures.h"
#include "AudioSource.h"
#include "CMediaManager.h"
#include "CNSExceptionBridge.h"

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const loop::CMediaManagerRef registry(new loop::CMediaManager());
    InstallCNSExceptionBridge();
    AudioSource::registerArchivedClass();
    const QByteArray data = fuzzfixtures::Fixtures::shared().resolve(bytes, size);
    try {
        const auto source = std::dynamic_pointer_cast<AudioSource>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
        if (source) {
            (void)source->fileURL();
            (void)source->offline();
            const std::int64_t frames = source->lengthInFrames();
            const std::uint32_t channels = std::min<std::uint32_t>(source->numberOfChannels(), 4);
            for (const std::int64_t frame : { std::int64_t(0), frames / 2, frames - 1, frames })
                for (std::uint32_t channel = 0; channel < channels; ++channel)
                    (void)source->sampleValueForFrame(frame, channel);
            (void)source->description();
        }
    } catch (const Foundation::Exception&) {
        // The unarchive error, or the core's refusal of the file through the bridge.
    }
    while (registry->size() > 0)
        registry->remove(loop::CMediaManager::entrySource(registry->begin()));
    return 0;
}
