/*
 * Decompresses sound chunk by chunk into a work file, from a set-up that builds reader, buffer and
 * writer, through repeated slices, to a single end step. The timer drives extractSomeAudio, which
 * reads and writes at the same frame position and adapts its frame budget to the time the last
 * slice took. Cancellation and failure share one flag: it decides whether the writer is abandoned,
 * what the callback is told and whether the destructor deletes the file. The static factory must
 * be used before scheduleTimer, because only it runs the set-up.
 */
#include "PeriodicAudioExtractor.h"

#include "AudioFileUtilities.h"
#include "AudioSource.h"
#include "CCoreAudioFileWriter.h"
#include "CFileAudioSource.h"
#include "CMovieAudioExtractor.h"
#include "MouseTracking.h"

#include <CException.h>
#include <CTimer.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

const QString BeginningDecompressionNotification = QStringLiteral("Beginning Decompression");
const QString DecompressedSomeAudioNotification = QStringLiteral("Decompressed Some Audio");
const QString DidCancelDecompressionNotification = QStringLiteral("Did Cancel Decompression");

namespace
{

std::function<double()>& testClock()
{
    static std::function<double()> clock;
    return clock;
}

double nowSeconds()
{
    if (const auto& clock = testClock())
        return clock();
    return CTimer::getHostTimeSeconds();
}

} // namespace

// The core objects of one extraction.
struct PeriodicAudioExtractor::Core {
    loop::CCoreAudioFileWriterRef writer; // released when the extraction ends: that completes the file
    rurize::CBufferRef buffer; // kChunkFrames frames
    rurize::CMovieAudioExtractorRef movieExtractor;
    CURLRef workURL;
    std::string path; // POSIX path of the work file
};

PeriodicAudioExtractor::PeriodicAudioExtractor(Callback callback)
    : m_cpp(std::make_unique<Core>())
    , m_callback(std::move(callback))
{
}

std::shared_ptr<PeriodicAudioExtractor> PeriodicAudioExtractor::initWithFullPath(
    const CURLRef& url, const loop::IAudioSourceRef& source, Callback callback)
{
    return initWithFullPath(url, source, -1, std::move(callback));
}

std::shared_ptr<PeriodicAudioExtractor> PeriodicAudioExtractor::initWithFullPath(
    const CURLRef& url, const loop::IAudioSourceRef& source, std::int32_t trackIndex, Callback callback)
{
    auto extractor = std::make_shared<PeriodicAudioExtractor>(std::move(callback));
    if (!extractor->initializeForExtraction(url, source, trackIndex))
        return nullptr;
    // The handler holds a plain pointer, so being registered does not keep the extractor alive;
    // the destructor has to unregister it. The handler looks at no sender, so the notification is
    // not aimed at one particular extraction.
    PeriodicAudioExtractor* self = extractor.get();
    Foundation::NotificationCenter::defaultCenter().addObserver(self, DidCancelDecompressionNotification,
        nullptr, [self](const auto&) { self->cancelDecompression(); });
    Foundation::NotificationCenter::defaultCenter().postNotification(
        Foundation::Notification(BeginningDecompressionNotification, extractor));
    return extractor;
}

std::shared_ptr<PeriodicAudioExtractor> PeriodicAudioExtractor::initWithFullPath(
    const CURLRef& url, Callback callback)
{
    return initWithFullPath(url, loop::IAudioSourceRef(), std::move(callback));
}

bool PeriodicAudioExtractor::initializeForExtraction(
    const CURLRef& url, const loop::IAudioSourceRef& given, std::int32_t trackIndex)
{
    m_numberOfFramesToCompute = kInitialFramesToCompute;
    try {
        if (!url)
            rurize::raiseNullPointer("url");
        // Built apart and moved into m_cpp only after every step has succeeded, so an exception
        // midway leaves the member without a writer or a path.
        Core core;
        core.workURL = loop::getRenderFileLocationURL(
            rurize::CStringRef::fromCString("Extract", kCFStringEncodingUTF8), rurize::CStringRef());
        core.path = core.workURL->getPath(kCFURLPOSIXPathStyle)->getUTF8String();
        // An empty format: the extractor takes the sound track's own (16 bits for compressed sound).
        core.movieExtractor = trackIndex < 0
            ? new rurize::CMovieAudioExtractor(url, rurize::CAudioFormat())
            : new rurize::CMovieAudioExtractor(url, rurize::CAudioFormat(), UInt32(trackIndex) + 1);
        const rurize::CAudioFormat format = core.movieExtractor->getFormat();
        // A movie without sound would never report its end.
        if (!format.isValid())
            rurize::CParamException("The movie has no sound to extract.").raise();
        if (format.getBitsPerSample() < 16)
            rurize::CParamException("AIFWriter can't handle 8-bit files").raise();
        // Bits are rounded up to whole bytes per sample. For 24-bit stereo this is 3 * 2 = 6 bytes
        // a frame, so the buffer for 32768 frames takes 196608 bytes.
        const std::int64_t frameBytes
            = std::int64_t((format.getBitsPerSample() + 7) / 8) * format.getChannels();
        core.buffer = new rurize::CBuffer(SInt32(frameBytes * kChunkFrames), false);
        core.writer
            = new loop::CCoreAudioFileWriter(core.workURL, kAudioFileAIFCType, format.getASBD(), true);

        loop::IAudioSourceRef source = given;
        if (!source)
            source = loop::CFileAudioSource::create(
                core.workURL, trackIndex < 0 ? 0 : trackIndex, false, true, true, false);
        if (!source)
            rurize::raiseNullPointer("source");
        // The source points at the work file, while the input file is attached to it as the
        // backing file.
        source->setURL(core.workURL);
        source->setAudioBeingExtracted(true);
        source->attachBackingFile(url);

        *m_cpp = std::move(core);
        m_source = source;
        m_sourcePointer = source.get();
        return true;
    } catch (const rurize::CException&) {
        if (m_cpp->writer)
            m_cpp->writer->abandon();
        *m_cpp = Core();
        m_source.reset();
        m_sourcePointer = nullptr;
        return false;
    }
}

PeriodicAudioExtractor::~PeriodicAudioExtractor()
{
    // The registered handler holds this object's plain pointer, so it must go before the object
    // does.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_cpp->writer) {
        // Never ended (a failed set-up has no writer): nothing half-written takes the name.
        m_cpp->writer->abandon();
        m_cpp->writer.reset();
    }
    // The writer has been released by now, either above or in endExtraction, so the file is
    // removed only after writing is over. The file of a finished extraction stays.
    if (m_cancelDecompression && !m_cpp->path.empty())
        std::remove(m_cpp->path.c_str());
}

void PeriodicAudioExtractor::scheduleTimer()
{
    std::shared_ptr<PeriodicAudioExtractor> self = sharedAs<PeriodicAudioExtractor>();
    Foundation::Timer::scheduledTimerWithTimeInterval(
        kSliceSeconds, [self](Foundation::Timer& timer) { self->extractAudioPeriodically(timer); }, {}, true);
}

void PeriodicAudioExtractor::extractAudioPeriodically(Foundation::Timer& timer)
{
    // Reached when the extraction ended outside the timer, for instance by a direct call of
    // extractSomeAudio: the timer is stopped without another notification.
    if (m_done) {
        timer.invalidate();
        return;
    }
    // The callback may release the last other reference.
    const std::shared_ptr<PeriodicAudioExtractor> keep = sharedAs<PeriodicAudioExtractor>();
    extractSomeAudio();
    // Also posted for the last slice, after the callback has run, so observers can then see
    // finishedExtracting() return true.
    Foundation::NotificationCenter::defaultCenter().postNotification(
        Foundation::Notification(DecompressedSomeAudioNotification, keep));
    if (m_done)
        timer.invalidate();
}

std::int64_t PeriodicAudioExtractor::sliceBudget(std::int64_t budget, bool mouseDownOrTracking)
{
    // A budget of 2000000 frames drops to 100000 during tracking; 500000 would give 25000 and is
    // raised to the minimum of 50000.
    return mouseDownOrTracking ? std::max(budget / 20, kMinimumFramesToCompute) : budget;
}

std::int64_t PeriodicAudioExtractor::nextBudget(
    std::int64_t sliceFrames, std::int64_t previousBudget, double elapsedSeconds)
{
    // From a budget of 500000 frames, a slice that took 0.05 s measures 1000000 but is held to
    // 750000, while one that took 0.4 s brings the next budget down to 125000.
    const double most = std::floor(1.5 * double(previousBudget));
    // A slice too quick to measure grows as much as it may.
    const double measured
        = elapsedSeconds > 0.0 ? double(sliceFrames) * kSliceSeconds / elapsedSeconds : most;
    const double budget = std::max(std::min(measured, most), double(kMinimumFramesToCompute));
    return std::int64_t(budget);
}

void PeriodicAudioExtractor::setClockForTesting(std::function<double()> clock)
{
    testClock() = std::move(clock);
}

void PeriodicAudioExtractor::extractSomeAudio()
{
    if (m_ended)
        return;
    // Cancellation is looked at only here, between slices. The request merely sets the flag, so
    // the callback runs on the next slice rather than inside cancelDecompression.
    if (m_cancelDecompression) {
        m_done = true;
        endExtraction();
        return;
    }
    try {
        const std::int64_t budget = sliceBudget(m_numberOfFramesToCompute, mouseIsDownOrTracking());
        const double started = nowSeconds();
        std::int64_t done = 0;
        UInt32 delivered = 0;
        do {
            // Goes in as the number of frames wanted and comes back as the number read, so it must
            // be set again on each pass. Zero means the end of the sound.
            delivered = kChunkFrames;
            m_cpp->movieExtractor->read(m_cpp->buffer, m_frameStart, delivered);
            if (delivered > 0) {
                m_cpp->writer->write(m_frameStart, delivered, m_cpp->buffer->getConstData());
                m_frameStart += delivered;
                done += delivered;
            }
        } while (delivered > 0 && done < budget);
        // The slice's own budget and the full one are passed separately, so a slice shortened by
        // mouse tracking still measures speed without lowering the growth limit.
        m_numberOfFramesToCompute = nextBudget(budget, m_numberOfFramesToCompute, nowSeconds() - started);
        if (delivered > 0)
            return;
        m_done = true;
    } catch (const rurize::CException&) {
        // A read or write error ends like a cancellation: the callback receives true, and the
        // destructor deletes the work file.
        m_cancelDecompression = true;
        m_done = true;
    }
    endExtraction();
}

void PeriodicAudioExtractor::endExtraction()
{
    if (m_ended)
        return;
    // Set before anything else happens, so a callback that calls back into the extractor cannot
    // run the end step twice.
    m_ended = true;
    if (m_cpp->writer) {
        try {
            if (m_cancelDecompression)
                m_cpp->writer->abandon();
            // Releasing the writer completes the file, so abandon() has to come before it and the
            // file type after it.
            m_cpp->writer.reset();
            if (!m_cancelDecompression)
                loop::setFileTypeAndCreatorFromBundle(m_cpp->workURL, 'AIFF');
        } catch (const rurize::CException&) {
            // The work file could not be completed: the extraction failed.
            m_cpp->writer.reset();
            m_cancelDecompression = true;
        }
    }
    // Cleared on failure too, and before the callback, which therefore finds the source no longer
    // marked as being extracted.
    if (m_source)
        m_source->setAudioBeingExtracted(false);
    // The callback may drop the last other reference, and extractSomeAudio can be called without
    // the timer's own hold on the object.
    const std::shared_ptr<PeriodicAudioExtractor> keep = sharedAs<PeriodicAudioExtractor>();
    if (m_callback)
        m_callback(m_cancelDecompression, this);
}

Foundation::Object* PeriodicAudioExtractor::audioSourceObjC() const
{
    return m_sourcePointer ? m_sourcePointer->getObjectiveCObject() : nullptr;
}

CURLRef PeriodicAudioExtractor::url() const
{
    if (m_cancelDecompression || m_cpp->path.empty())
        return {};
    return CURLRef(new CURL(rurize::CStringRef::fromCString(m_cpp->path.c_str(), kCFStringEncodingUTF8),
        kCFURLPOSIXPathStyle, false));
}

float PeriodicAudioExtractor::fractionComplete() const
{
    try {
        if (!m_sourcePointer)
            return 0.0f;
        const loop::IFileParserRef parser = m_sourcePointer->getParser();
        const std::uint64_t length = parser ? parser->lengthInFrames() : 0;
        // After 20 full chunks, 655360 frames, of an input of 1310720 frames this gives 0.5. A
        // missing parser or a length of zero gives 0 instead of a division by zero.
        return length > 0 ? float(double(m_frameStart) / double(length)) : 0.0f;
    } catch (...) {
        return 0.0f;
    }
}

void InstallPeriodicAudioExtraction()
{
    loop::PeriodicAudioExtractionOperations operations;
    operations.start = [](const CURLRef& url, const loop::IAudioSourceRef& source, std::int32_t trackIndex,
                           loop::PeriodicAudioExtractionOperations::Completion completion) {
        auto extractor = PeriodicAudioExtractor::initWithFullPath(url, source, trackIndex,
            [completion](bool cancelled, PeriodicAudioExtractor* which) { completion(cancelled, which); });
        // When set-up fails there is no timer, the completion is not called, and the caller learns
        // of it from the null result.
        if (extractor)
            extractor->scheduleTimer();
        return loop::IPeriodicAudioExtractionPtr(extractor);
    };
    operations.announceEnd = [](loop::IPeriodicAudioExtraction* extractor) {
        // Null or another implementation of the interface gives null here, and the notification is
        // then posted without an object.
        auto* front = dynamic_cast<PeriodicAudioExtractor*>(extractor);
        Foundation::NotificationCenter::defaultCenter().postNotification(
            Foundation::Notification(EndedDecompressionNotification,
                front ? front->sharedAs<Foundation::Object>() : std::shared_ptr<Foundation::Object>()));
    };
    loop::InstallPeriodicAudioExtraction(operations);
}
