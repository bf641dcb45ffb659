// libFuzzer target: any bytes as a keyed archive whose root is a peaks cache, then the cache
// applied to the source of the fixture file Loop.wav (1000 frames, one channel), with and
// without the modification date check, as a document does when it opens. A bad cache may only
// raise through the front's exceptions and leaves no table; a table it gives covers the whole
// source, peak after peak, and draws.

#include "ArchiveFuzzFixtures.h"
#include "AudioFileUtilities.h"
#include "AudioSource.h"
#include "CMediaManager.h"
#include "CNSExceptionBridge.h"
#include "PeaksCache.h"
#include "PeaksManager.h"

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{

// The table stands for the whole waveform: from frame 0, without gaps, to the last frame.
void checkCoverage(const PeaksManager& manager, std::int64_t frames)
{
    const loop::CPrivatePeaksBufferRef& table = manager.peaksBuffer();
    if (!table)
        std::abort();
    const std::uint32_t channels = table->getChannelCount();
    const std::uint32_t peaks = table->getPeakCount();
    if (channels == 0 || peaks == 0 || table->entryCount() != std::size_t(peaks) * channels)
        std::abort();
    std::int64_t next = 0;
    for (std::uint32_t p = 0; p < peaks; ++p) {
        const loop::PeakEntry& peak = table->entry(std::size_t(p) * channels);
        if (peak.frame != next || peak.length < 1)
            std::abort();
        next = peak.frame + peak.length;
    }
    if (table->entry(std::size_t(peaks - 1) * channels).frame >= frames || next < frames)
        std::abort();
}

void apply(const PeaksCache& cache, AudioSource& source, bool validateDate)
{
    PeaksManager& manager = *source.peaksManager();
    manager.invalidatePeaksTable();
    try {
        if (validateDate)
            cache.applyPeaksToSource(&source);
        else
            cache.applyPeaksToSourceWithoutModificationDateValidation(&source);
    } catch (const Foundation::Exception&) {
        // Refused: nothing was taken from it.
        if (manager.peaksBuildingIsDone())
            std::abort();
        return;
    }
    if (!manager.peaksBuildingIsDone())
        return; // nothing to apply
    checkCoverage(manager, source.lengthInFrames());
    (void)manager.getPeaksFromFrame(0, source.lengthInFrames() - 1, 40, false, 0, 0, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    InstallCNSExceptionBridge();
    PeaksCache::registerArchivedClass();
    static const loop::CMediaManagerRef registry(new loop::CMediaManager());
    static const std::shared_ptr<AudioSource> source = [] {
        const loop::IMediaSourceRef core = registry->findOrCreate(
            loop::fileURLOfFileSystemPath(fuzzfixtures::Fixtures::shared().folder() + "/Loop.wav", false), {},
            false);
        return AudioSource::initWithAudioSourceRef(
            loop::IAudioSourceRef(dynamic_cast<loop::IAudioSource*>(core.get())));
    }();
    if (!source || !source->peaksManager())
        return 0;
    const QByteArray data = fuzzfixtures::Fixtures::shared().resolve(bytes, size);
    std::shared_ptr<PeaksCache> cache;
    try {
        cache = std::dynamic_pointer_cast<PeaksCache>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
    } catch (const Foundation::Exception& e) {
        if (e.name() != Foundation::NSInvalidUnarchiveOperationException)
            std::abort();
    }
    if (!cache)
        return 0;
    (void)cache->isCacheValid();
    apply(*cache, *source, false);
    apply(*cache, *source, true);
    source->peaksManager()->invalidatePeaksTable();
    return 0;
}
