// The movie writer of edited data. Each container becomes an edit of one sound track: a container
// whose source movie has one sound track that is either the original file itself or 32-bit float,
// in a file whose samples the movie toolbox indexes (movie, WAV and AIFF files), refers to that track's
// samples, which stay in the source file (the written movie names it in a data reference); any
// other container is decoded to 32-bit float, big-endian, into the track's own media. A track
// whose samples lie in more than one file holds copies of them all.

#include "CEditedFileData.h"

#include "CAudioFormat.h"
#include "CBuffer.h"
#include "CException.h"
#include "CFileSegment.h"
#include "CHandle.h"
#include "CMovieAudioExtractor.h"
#include "CMovieInstance.h"
#include "CTimeCode.h"
#include "CURL.h"

#include <QuickTime/MovieEditing.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace loop
{

namespace
{

constexpr Fixed kRateOne = 0x10000;
constexpr short kFullVolume = 0x100;
constexpr OSType kCreator = 'TVOD';
constexpr ScriptCode kCurrentScript = -2;
constexpr AudioChannelLayoutTag kDiscreteInOrder = 0x930000;

void reportFailure(const char* call, long status)
{
    if (status != noErr)
        std::printf("%s failed with error %d\n", call, int(status));
}

[[noreturn]] void raiseMoviesError(const char* call)
{
    const OSErr status = GetMoviesError();
    rurize::CException(1, status != noErr ? status : -1, call).raise();
}

Track firstEnabledAudioTrack(Movie movie)
{
    return GetMovieIndTrackType(movie, 1, 'ears', movieTrackCharacteristic | movieTrackEnabledOnly);
}

// The movie at url as the writer opens sources: markers (text tracks) off, active, never asking.
rurize::CMovieInstanceRef openSource(const CURLRef& url)
{
    return rurize::CMovieInstanceRef(
        new rurize::CMovieInstance(url, true, newMovieActive | newMovieDontAskUnresolvedDataRefs, false));
}

// The candidate beside the output first, then the source where it is; null when neither opens.
// A missing candidate is the usual case, not a failure of the movie: its error does not stay.
rurize::CMovieInstanceRef openSourceBeside(const CURLRef& source, CFURLRef outputURL)
{
    const bool failedBefore = GetMoviesStickyError() != noErr;
    try {
        const CURLRef output(new CURL(outputURL));
        const CURLRef folder(output->createByDeletingLastPathComponent());
        const CURLRef candidate(
            folder->createByAppendingPathComponent(source->getLastPathComponent(), false));
        return openSource(candidate);
    } catch (...) {
    }
    if (!failedBefore)
        ClearMoviesStickyError();
    try {
        return openSource(source);
    } catch (...) {
    }
    return rurize::CMovieInstanceRef();
}

struct RenderTarget {
    Track track;
    Media media;
    double rate;
    UInt32 channels;
};

// Decodes the source range (silence without a source, and past what the source delivers) into
// the track's media and places it at editStart.
void renderContainer(const RenderTarget& target, const rurize::CMovieInstanceRef& source, SInt64 sourceStart,
    SInt64 duration, TimeValue editStart)
{
    const SInt32 bufferFrames = SInt32(target.rate);
    rurize::CAudioFormat format(target.rate, target.channels, 32, bufferFrames, true, true);
    format.setChannelLayoutTag(kDiscreteInOrder);
    rurize::CMovieAudioExtractorRef extractor;
    if (source)
        extractor = rurize::CMovieAudioExtractorRef(new rurize::CMovieAudioExtractor(source, format));
    const AudioStreamBasicDescription asbd = format.getASBD();
    SoundDescriptionHandle description = nullptr;
    reportFailure("QTSoundDescriptionCreate",
        QTSoundDescriptionCreate(&asbd, nullptr, 0, nullptr, 0,
            kQTSoundDescriptionKind_Movie_LowestPossibleVersion, &description));
    struct DescriptionOwner {
        SoundDescriptionHandle handle;
        ~DescriptionOwner()
        {
            if (handle)
                DisposeHandle(reinterpret_cast<Handle>(handle));
        }
    } owner { description };

    const UInt32 bytesPerFrame = ((32 + 7) / 8) * target.channels;
    const rurize::CHandleRef samples(new rurize::CHandle(Size(bytesPerFrame) * bufferFrames));
    Handle bytes = samples->getHandle();
    const rurize::CBufferRef view(new rurize::CBuffer(*bytes, SInt32(bytesPerFrame) * bufferFrames, false));

    reportFailure("BeginMediaEdits", BeginMediaEdits(target.media));
    SInt64 position = sourceStart;
    const SInt64 end = sourceStart + duration;
    SInt64 added = 0;
    TimeValue mediaStart = -1;
    while (position < end) {
        const UInt32 wanted = UInt32(std::min<SInt64>(end - position, bufferFrames));
        UInt32 frames = 0;
        if (extractor) {
            frames = wanted;
            extractor->read(view, position, frames);
            frames = std::min(frames, wanted);
        }
        if (frames == 0) {
            if (wanted == 0)
                break;
            std::memset(*bytes, 0, std::size_t(wanted) * bytesPerFrame);
            frames = wanted;
        }
        TimeValue sampleTime = 0;
        const OSErr status = AddMediaSample(target.media, bytes, 0, frames * bytesPerFrame, 1,
            reinterpret_cast<SampleDescriptionHandle>(description), long(frames), 0, &sampleTime);
        reportFailure("AddMediaSample", status);
        if (status == noErr && mediaStart < 0)
            mediaStart = sampleTime;
        if (status == noErr)
            added += frames;
        position += frames;
    }
    reportFailure("EndMediaEdits", EndMediaEdits(target.media));
    // Where this container's frames start in the media: other containers' references may lie
    // before them.
    if (added > 0)
        reportFailure("InsertMediaIntoTrack",
            InsertMediaIntoTrack(target.track, editStart, mediaStart, TimeValue(added), kRateOne));
}

// Whether the track's samples can be referred to: the toolbox reaches them in files it indexes
// (movie, WAV and AIFF files), not in other plain sound files (CAF), whose containers are rendered
// instead.
bool samplesReachable(Track track)
{
    return GetMediaSampleReference(GetTrackMedia(track), nullptr, nullptr, 0, nullptr, nullptr, nullptr,
               nullptr, 1, nullptr, nullptr)
        == noErr;
}

bool isFloat32(const rurize::CMovieInstanceRef& movie)
{
    AudioStreamBasicDescription format {};
    return movie->getAudioTrackFormat(1, format) && format.mBitsPerChannel == 32
        && (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
}

void addTimecodeTrack(Movie movie, const rurize::CStringRef& sourceName, const CTimeCode& start)
{
    const CTimeCode timecode = start;
    Track track = NewMovieTrack(movie, 0, 0, 0);
    reportFailure("NewMovieTrack", GetMoviesError());
    Media media = NewTrackMedia(track, 'tmcd', GetMovieTimeScale(movie), nullptr, 0);
    reportFailure("NewTrackMedia", GetMoviesError());
    reportFailure("BeginMediaEdits", BeginMediaEdits(media));

    const rurize::CHandleRef description(new rurize::CHandle(Size(sizeof(TimeCodeDescription))));
    std::memset(*description->getHandle(), 0, sizeof(TimeCodeDescription));
    auto* fields = reinterpret_cast<TimeCodeDescription*>(*description->getHandle());
    SInt32 frameNumber = 0;
    const TimeCodeDef definition = rurize::CMovieInstance::makeTimeCodeDef(timecode, &frameNumber);
    fields->descSize = SInt32(sizeof(TimeCodeDescription));
    fields->dataFormat = 'tmcd';
    fields->timeCodeFlags = definition.flags;
    fields->fTimeScale = definition.fTimeScale;
    fields->frameDuration = definition.frameDuration;
    fields->numFrames = definition.numFrames;

    if (sourceName) {
        const char* text = sourceName->getUTF8String();
        const std::size_t length = text ? std::strlen(text) : 0;
        const rurize::CHandleRef name(new rurize::CHandle(Size(length)));
        if (length > 0)
            std::memcpy(*name->getHandle(), text, length);
        UserData userData = nullptr;
        if (NewUserData(&userData) == noErr) {
            reportFailure("AddUserDataText", AddUserDataText(userData, name->getHandle(), 'name', 1, 0));
            reportFailure("TCSetSourceRef",
                TCSetSourceRef(GetMediaHandler(media),
                    reinterpret_cast<TimeCodeDescriptionHandle>(description->getHandle()), userData));
            DisposeUserData(userData);
        }
    }

    const rurize::CHandleRef sample(new rurize::CHandle(4));
    auto* number = reinterpret_cast<UInt8*>(*sample->getHandle());
    number[0] = UInt8(UInt32(frameNumber) >> 24);
    number[1] = UInt8(UInt32(frameNumber) >> 16);
    number[2] = UInt8(UInt32(frameNumber) >> 8);
    number[3] = UInt8(UInt32(frameNumber));
    const TimeValue duration = GetMovieDuration(movie);
    reportFailure("AddMediaSample",
        AddMediaSample(media, sample->getHandle(), 0, 4, duration,
            reinterpret_cast<SampleDescriptionHandle>(description->getHandle()), 1, 0, nullptr));
    reportFailure("EndMediaEdits", EndMediaEdits(media));
    reportFailure("InsertMediaIntoTrack", InsertMediaIntoTrack(track, 0, 0, duration, kRateOne));
}

} // namespace

std::int32_t CEditedFileData::writeReferenceMovie(CFURLRef outputURL,
    const rurize::CStringRef& timecodeSourceName, const CTimeCode* startTimecode, CFURLRef soundMovieURL)
{
    if (m_map.empty())
        return -1;
    // An error an earlier call left is not this movie's.
    ClearMoviesStickyError();
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    OSErr status = QTNewDataReferenceFromCFURL(outputURL, 0, &dataRef, &dataRefType);
    if (status != noErr)
        return status;
    DataHandler storage = nullptr;
    Movie movie = nullptr;
    status = CreateMovieStorage(
        dataRef, dataRefType, kCreator, kCurrentScript, createMovieFileDeleteCurFile, &storage, &movie);
    if (status != noErr) {
        DisposeHandle(dataRef);
        ClearMoviesStickyError();
        return status;
    }

    std::int32_t result = 0;
    bool closed = false;
    try {
        const rurize::CMovieInstanceRef instance(new rurize::CMovieInstance(movie, false));
        bool fromSoundMovie = false;
        if (soundMovieURL) {
            try {
                const rurize::CMovieInstanceRef source = openSource(CURLRef(new CURL(soundMovieURL)));
                Track track = firstEnabledAudioTrack(source->getMovie());
                if (track) {
                    instance->copyTrack(track, nullptr, 0, 0, -1, 0, false);
                    fromSoundMovie = GetMoviesStickyError() == noErr;
                }
            } catch (...) {
            }
            if (!fromSoundMovie) {
                // The map stands in: nothing of the failed copy stays, nor its error.
                while (GetMovieTrackCount(movie) > 0)
                    DisposeMovieTrack(GetMovieIndTrack(movie, 1));
                ClearMoviesStickyError();
            }
        }

        if (!fromSoundMovie) {
            const double rate = m_editedFormat.mSampleRate;
            SetMovieTimeScale(movie, TimeScale(rate));
            Track audioTrack = NewMovieTrack(movie, 0, 0, kFullVolume);
            if (!audioTrack)
                raiseMoviesError("NewMovieTrack");
            Media soundMedia = NewTrackMedia(audioTrack, 'soun', TimeScale(rate), nullptr, 0);
            if (!soundMedia)
                raiseMoviesError("NewTrackMedia");
            const RenderTarget target { audioTrack, soundMedia, rate, m_editedFormat.mChannelsPerFrame };

            const bool allFile = std::all_of(m_map.begin(), m_map.end(), [](const CSegmentContainerRef& c) {
                return c->segment()->typeName()->isEqualToCString("File");
            });
            for (const CSegmentContainerRef& container : m_map) {
                const bool fileSegment = container->segment()->typeName()->isEqualToCString("File");
                const TimeValue editStart = TimeValue(std::int32_t(container->startFrame()));
                const SInt64 sourceStart = SInt64(std::int32_t(
                    container->startFrame() - container->frameOffset() - container->initialStartFrame()));
                const SInt64 duration = SInt64(std::int32_t(container->length()));
                const CURLRef sourceURL = container->segment()->sourceURL();
                if (!sourceURL) {
                    // No source: silence, rendered.
                    renderContainer(target, rurize::CMovieInstanceRef(), sourceStart, duration, editStart);
                    continue;
                }
                const rurize::CMovieInstanceRef source = openSourceBeside(sourceURL, outputURL);
                if (!source || GetMoviesError() != noErr)
                    continue; // its time stays empty
                SetMovieTimeScale(source->getMovie(), TimeScale(rate));
                Track sourceTrack = firstEnabledAudioTrack(source->getMovie());
                const bool referenced = sourceTrack && source->getAudioTrackCount() == 1
                    && (allFile || isFloat32(source)) && samplesReachable(sourceTrack);
                if (!referenced) {
                    renderContainer(target, source, sourceStart, duration, editStart);
                    continue;
                }
                if (!fileSegment) {
                    Media sourceMedia = GetTrackMedia(sourceTrack);
                    DeleteTrackSegment(sourceTrack, 0, GetTrackDuration(sourceTrack));
                    InsertMediaIntoTrack(sourceTrack, 0, 0, GetMediaDuration(sourceMedia), kRateOne);
                }
                reportFailure("InsertTrackSegment",
                    InsertTrackSegment(
                        sourceTrack, audioTrack, TimeValue(sourceStart), TimeValue(duration), editStart));
            }
        }

        if (startTimecode)
            addTimecodeTrack(movie, timecodeSourceName, *startTimecode);

        reportFailure("AddMovieToStorage", AddMovieToStorage(movie, storage));
        reportFailure("CloseMovieStorage", CloseMovieStorage(storage));
        closed = true;
    } catch (const rurize::CException& error) {
        result = error.getError() != 0 ? error.getError() : -1;
    } catch (...) {
        result = -1;
    }
    if (!closed)
        CloseMovieStorage(storage); // without the movie: an old file stays as it was
    DisposeHandle(dataRef);
    const OSErr sticky = GetMoviesStickyError();
    ClearMoviesStickyError();
    return sticky != noErr ? sticky : result;
}

} // namespace loop
