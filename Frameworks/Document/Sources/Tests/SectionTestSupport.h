/*
 * Builds the surroundings a section or row instance needs without any audio file. A
 * FakeAudioSource answers from public fields and hands out the one FakeFileData it holds, which
 * makes a new RecordingFileContext for each request and notes the kind asked for; the context then
 * notes its prefetches. TimedModel joins a tempo map, a time mapper and a model in its
 * constructor, so the tempo is in place once it exists. The count of live contexts is static and
 * therefore shared by all tests in the process, while the other records belong to single objects.
 */
#pragma once
// Fakes for the tests of sections and row instances: an audio source whose facts the test sets,
// file data that hands out a recording reading context, and a pattern that records staleness.

#include "CEnvelopePoint.h"
#include "CLoopModel.h"
#include "CTempoMap.h"
#include "CTimeMapper.h"
#include "IAudioSource.h"
#include "IFileData.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace doctest
{

// Filled by position from the parameters of prefetch. The first two fields have the same type, so
// swapping them would still compile and exchange start and length in the records.
struct PrefetchCall {
    std::int64_t startFrame;
    std::int64_t frameCount;
    std::uint32_t flags;
    std::uint64_t deadline;
};

class RecordingFileContext : public loop::IFileContext
{
public:
    RecordingFileContext() { ++live; }
    // An override may not permit more exceptions than the destructor it overrides, so this form
    // holds only while the base destructor may throw too.
    ~RecordingFileContext() noexcept(false) override { --live; }
    std::int64_t lengthInFrames() override { return 0; }
    void setClientFormat(const AudioStreamBasicDescription&) override { }
    void setChannelMap(const SInt32*) override { }
    std::int64_t readBuffers(std::int64_t, std::int64_t, AudioBufferList&, bool) override { return 0; }
    void prefetch(std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags,
        std::uint64_t deadline) override
    {
        calls.push_back({ startFrame, frameCount, flags, deadline });
    }
    // Something a feeder can read; freed memory would show under the sanitizer.
    std::atomic<int> marker { 42 };
    // A plain vector without a lock, unlike the atomic count below: read it when no other thread
    // can still be prefetching.
    std::vector<PrefetchCall> calls;
    // Rises with each construction and falls with each destruction, so a test finds a context that
    // was kept too long by comparing the count before and after.
    static inline std::atomic<int> live = 0;
};

class FakeFileData : public loop::IFileData
{
public:
    FakeFileData()
        : IFileData(CURLRef())
    {
    }
    // Never hands out an earlier context again, so the size of kinds equals the number of contexts
    // made, in the order of the requests.
    loop::IFileContextRef createContext(std::uint32_t kind) override
    {
        kinds.push_back(kind);
        return loop::IFileContextRef(new RecordingFileContext());
    }
    std::int64_t readFrames(std::int64_t, std::int64_t, void*, bool) override { return 0; }
    // Dropped here: only prefetches made on a context are recorded.
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    std::vector<std::uint32_t> kinds;
};

// Every fact is a plain field; only the ones the document model reads matter.
class FakeAudioSource : public loop::IAudioSource
{
public:
    // Independent of the length in seconds: a test that changes one must change the other itself
    // if the two are to agree.
    double lengthInBeats() override { return beats; }
    CURLRef getURL() override { return {}; }
    void setURL(const CURLRef&) override { }
    void rename(const CURLRef&) override { }
    void setUserWord(std::uint32_t) override { }
    void noop() override { }
    void setDontCache(bool) override { }
    bool dontCache() override { return false; }
    std::int32_t mediaSourceType() override { return kAudioMediaSource; }
    bool isOffline() override { return offline; }
    // True only on the way back from offline to online: with offline set, passing false returns
    // true, and passing false again returns false. Passing true returns false whatever the state
    // was.
    bool setOffline(bool value) override { return std::exchange(offline, value) && !value; }
    bool isAudioBeingExtracted() override { return false; }
    void reload() override { }
    void makeEditable() override { }
    void commitChanges() override { }
    loop::IFileContextRef getFileContext() override { return {}; }
    loop::IFileContextRef fileContextIfMade() override { return {}; }
    // The same object on every call, so its kinds add up over all users of this source.
    loop::IFileDataRef getFileData() override { return data; }
    loop::IFileRef getIFile() override { return {}; }
    loop::IFileParserRef getParser() override { return {}; }
    std::uint32_t numberOfChannels() override { return channels; }
    std::uint32_t bitDepth() override { return 16; }
    // Truncates toward zero; the defaults give 2.0 * 44100 = 88200 frames.
    std::int64_t lengthInFrames() override { return std::int64_t(seconds * rate); }
    double lengthInSeconds() override { return seconds; }
    double sampleRate() override { return rate; }
    std::int32_t numberOfTakes() override { return std::int32_t(takeStarts.size()); }
    std::int64_t startOfTakeInFrames(std::int32_t index) override
    {
        return std::int64_t(startOfTakeInSeconds(index) * rate);
    }
    // An index past the last take gives the length of the source, so the end of take i can be read
    // as the start of take i + 1. With starts 0 and 1.5 and a length of 2 seconds, index 1 gives
    // 1.5 and index 2 gives 2.0.
    double startOfTakeInSeconds(std::int32_t index) override
    {
        return index < 0                             ? -1.0
            : std::size_t(index) < takeStarts.size() ? takeStarts[std::size_t(index)]
                                                     : seconds;
    }
    CURLRef uncompressedURL() override { return {}; }
    std::int32_t trackIndex() override { return 0; }
    std::int16_t midiRootNote() override { return rootNote; }
    void setMidiRootNote(std::int16_t note) override { rootNote = note; }
    std::int32_t markerCount() override { return 0; }
    void getMarkers(std::vector<loop::MarkerInfo>&) override { }
    void setMarkers(const std::vector<loop::MarkerInfo>&) override { }
    void getTextInfo(loop::TextInfo&) override { }
    bool getBextChunk(loop::CBextChunk&) override { return false; }
    loop::CiXMLMetadataRef getIXMLMetadata() override { return {}; }
    void getTimeSignature(std::int16_t&, std::int16_t&) override { }
    void setTimeSignature(std::int16_t, std::int16_t) override { }
    void getFormatInfo(loop::FormatInfo&) override { }
    void setFormatInfo(const loop::FormatInfo&) override { }
    void getCategory(loop::CategoryPair&) override { }
    void setCategory(const loop::CategoryPair&) override { }
    void getGenre(loop::TextField&) override { }
    void setGenre(const char*) override { }
    std::uint8_t sourceType() override { return type; }
    void setSourceType(std::uint8_t value) override { type = value; }
    bool isFromMovie() override { return fromMovie; }
    bool shouldBuildPeaksWithTimer() override { return false; }
    bool canBeLooped() override { return type == kSourceTypeLoop; }
    bool makeMemoryResident() override { return false; }
    bool hasFormatInfo() override { return false; }
    loop::IFileRef reloadWithURL(const CURLRef&) override { return {}; }
    loop::IFileRef reloadWithFile(const loop::IFileRef&) override { return {}; }
    void setAudioBeingExtracted(bool) override { }
    void setBackingURL(const CURLRef&) override { }
    bool hasBackingURL() override { return false; }
    void setURLDroppingBackingURL(const CURLRef&) override { }
    void attachBackingFile(const CURLRef&) override { }
    bool readAsSeparateTracks() override { return false; }
    void updateSegmentContexts(double*) override { }

    // The defaults agree with each other: 4 beats in 2 seconds is 120 beats per minute.
    double beats = 4.0;
    double seconds = 2.0;
    double rate = 44100.0;
    std::uint32_t channels = 2;
    std::uint8_t type = kSourceTypeLoop;
    std::int16_t rootNote = 60;
    bool offline = false;
    bool fromMovie = false;
    std::vector<double> takeStarts;
    rurize::CSharedObjectRef<FakeFileData> data { new FakeFileData() };
};

using FakeAudioSourceRef = rurize::CSharedObjectRef<FakeAudioSource>;

// Sets these four facts alone; the rate, root note, takes and flags keep the defaults of the
// class.
inline FakeAudioSourceRef fakeSource(
    std::uint8_t type, double beats = 4.0, double seconds = 2.0, std::uint32_t channels = 2)
{
    FakeAudioSourceRef source(new FakeAudioSource());
    source->type = type;
    source->beats = beats;
    source->seconds = seconds;
    source->channels = channels;
    return source;
}

class RecordingPattern : public loop::IPatternTempoFollower
{
public:
    // Keeps the last value only; until the first call the field reads 8.0.
    void setCachedDuration(double durationInBeats) override { cachedDuration = durationInBeats; }
    void regenerateCrossfades() override { }
    double cachedDuration = 8.0;
};

// A core model with a constant tempo, in beats per minute.
struct TimedModel {
    // One point at beat 0 is enough for a constant tempo, since the last point's tempo holds from
    // there on. At 120 a beat lasts 0.5 seconds.
    explicit TimedModel(float tempo = 120.0f)
    {
        map->appendObject(loop::CSequencedObjectRef(new loop::CEnvelopePoint(0.0, 0, tempo)));
        mapper->setTempoMap(loop::CSequenceRef(map));
        model->setTimeMapper(mapper);
    }
    loop::CTempoMapRef map { new loop::CTempoMap() };
    loop::CTimeMapperRef mapper { new loop::CTimeMapper() };
    loop::CLoopModelRef model { new loop::CLoopModel() };
};

} // namespace doctest
