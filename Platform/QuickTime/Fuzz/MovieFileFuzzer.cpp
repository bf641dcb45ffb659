// libFuzzer target: any bytes as a movie file (and, named .mp3, as an MP3 with its info frame).
// The raw DV probe, the user-data item removal, the box walk, opening, the track timing, user-data,
// data-reference and sample-description queries and a short extraction (a few fills) may only fail
// with a status.
// The input is shaped as FuzzFileShape says, so the file may be sparse; the readers of bytes in
// memory take the bytes written.

#include "../src/MovieBoxes.h"

#include <FuzzScratchFile.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/MP3InfoFrame.h>
#include <QuickTime/MovieReading.h>
#include <QuickTime/Movies.h>
#include <QuickTime/QuickDraw.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Two frames drawn into a small world of each drawn format, the natural bounds scaled into it.
void drawSomeFrames(Movie movie)
{
    for (OSType format : { OSType('2vuy'), OSType(k32ARGBPixelFormat) }) {
        // Sized for the wider format, four bytes a pixel. A '2vuy' row fills only 128 bytes of the
        // 256-byte stride.
        std::vector<UInt8> pixels(64 * 48 * 4);
        // Rect runs top, left, bottom, right: 48 high and 64 wide.
        const Rect bounds { 0, 0, 48, 64 };
        GWorldPtr world = nullptr;
        if (QTNewGWorldFromPtr(&world, format, &bounds, nullptr, nullptr, 0, pixels.data(), 64 * 4) != noErr)
            continue;
        Rect natural {};
        GetMovieNaturalBoundsRect(movie, &natural);
        MatrixRecord fit;
        // When no matrix can be made from the natural bounds, the movie keeps the one it has and
        // is still drawn.
        if (RectMatrix(&fit, &natural, &bounds))
            SetMovieMatrix(movie, &fit);
        SetMovieGWorld(movie, world, nullptr);
        const OSType visual = 'eyes';
        // If the search leaves this untouched, the loop below seeks to a negative time, which must
        // also be survived.
        TimeValue next = -1;
        GetMovieNextInterestingTime(
            movie, nextTimeMediaSample | nextTimeEdgeOK, 1, &visual, 0, 0x10000, &next, nullptr);
        for (TimeValue t : { TimeValue(0), next }) {
            SetMovieTimeValue(movie, t);
            UpdateMovie(movie);
            // UpdateMovie only marks the movie for redrawing; the drawing itself happens in
            // MoviesTask.
            MoviesTask(movie, 0);
        }
        // The movie outlives this world and its pixels, so it is detached before either goes away.
        SetMovieGWorld(movie, nullptr, nullptr);
        DisposeGWorld(world);
    }
}

void walk(const std::string& path)
{
    // The extra cleared byte terminates the path copied in below.
    Handle dataRef = NewHandleClear(Size(path.size() + 1));
    if (!dataRef)
        return;
    std::copy(path.begin(), path.end(), *dataRef);
    DataReferenceRecord reference { 'alis', dataRef };
    QTNewMoviePropertyElement property { 'dloc', 'dref', sizeof reference, &reference, 0 };
    Movie movie = nullptr;
    if (NewMovieFromProperties(1, &property, 0, nullptr, &movie) == noErr && movie) {
        // Toolbox indexes start at 1, here and for the data references, descriptions and samples
        // below.
        for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
            Track track = GetMovieIndTrack(movie, i);
            Media media = GetTrackMedia(track);
            GetTrackOffset(track);
            GetTrackDuration(track);
            UserData userData = nullptr;
            if (GetTrackUserData(track, &userData) == noErr) {
                // The handle starts empty and belongs to this code, so it is disposed of whether
                // or not the item exists.
                Handle item = NewHandle(0);
                GetUserDataItem(userData, item, 0, 'zbtx', 1);
                DisposeHandle(item);
            }
            short references = 0;
            GetMediaDataRefCount(media, &references);
            // The cap of four bounds the work for a file that claims many references, and keeps
            // `r` from overflowing when the count is 32767.
            for (short r = 1; r <= references && r <= 4; ++r) {
                Handle reference = nullptr;
                OSType type = 0;
                long attributes = 0;
                // A successful call hands over a handle that the caller must dispose of.
                if (GetMediaDataRef(media, r, &reference, &type, &attributes) == noErr)
                    DisposeHandle(reference);
            }
            Handle description = NewHandle(0);
            GetMediaSampleDescription(media, 1, description);
            AudioStreamBasicDescription format {};
            // Asked whatever the track's kind and whatever the call above returned, so the
            // description may be empty or not describe sound at all.
            QTSoundDescriptionGetProperty(reinterpret_cast<SoundDescriptionHandle>(description), 'sdes',
                'asbd', sizeof format, &format, nullptr);
            DisposeHandle(description);
            TCGetTimeCodeAtTime(GetMediaHandler(media), 0, nullptr, nullptr, nullptr, nullptr);
            SampleReference64Record sampleReferences[4] {};
            long referenced = 0;
            GetMediaSampleReferences64(media, 0, nullptr, sampleReferences, 4, &referenced);
            UInt32 rate = 0;
            Size rateSize = sizeof rate;
            MediaGetPublicInfo(GetMediaHandler(media), 'orat', &rate, &rateSize);
            MatrixRecord matrix;
            GetTrackMatrix(track, &matrix);
            GetMatrixType(&matrix);
            const long samples = GetMediaSampleCount(media);
            for (long n = 1; n <= samples && n <= 4; ++n) {
                TimeValue64 time = -1, duration = 0;
                SampleNumToMediaDisplayTime(media, n, &time, &duration);
            }
            // Display times were only queried above. Here the decode time is what locates the
            // sample to be read.
            for (long n = 1; n <= samples && n <= 4; ++n) {
                TimeValue64 time = -1, duration = 0;
                SampleNumToMediaDecodeTime(media, n, &time, &duration);
                ByteCount bytes = 0;
                // With no buffer, the first call only reports the sample's size. Sizes above 65536
                // are skipped, so a size claimed by the file cannot force a huge allocation.
                if (GetMediaSample2(media, nullptr, 0, &bytes, time, nullptr, nullptr, nullptr, nullptr,
                        nullptr, 1, nullptr, nullptr)
                        == noErr
                    && bytes <= (1 << 16)) {
                    std::vector<UInt8> data(bytes);
                    // `bytes` is passed both as the buffer's capacity and as the place for the
                    // size read.
                    GetMediaSample2(media, data.data(), bytes, &bytes, time, nullptr, nullptr, nullptr,
                        nullptr, nullptr, 1, nullptr, nullptr);
                }
            }
        }
        drawSomeFrames(movie);
        MovieAudioExtractionRef session = nullptr;
        if (MovieAudioExtractionBegin(movie, 0, &session) == noErr) {
            AudioStreamBasicDescription format {};
            MovieAudioExtractionGetProperty(session, 'xaud', 'asbd', sizeof format, &format, nullptr);
            // The format starts zeroed, so a failed query leaves no channels and skips extraction.
            // The limit of 64 channels holds the sample buffer to 65536 floats.
            if (format.mChannelsPerFrame > 0 && format.mChannelsPerFrame <= 64) {
                std::vector<float> samples(size_t(1024) * format.mChannelsPerFrame);
                // AudioBufferList already includes one AudioBuffer, so this leaves room for one
                // more than the channels need.
                std::vector<std::uint8_t> listBytes(
                    sizeof(AudioBufferList) + format.mChannelsPerFrame * sizeof(AudioBuffer));
                auto* list = reinterpret_cast<AudioBufferList*>(listBytes.data());
                list->mNumberBuffers = format.mChannelsPerFrame;
                // One mono buffer per channel, laid end to end in `samples`: channel 0 starts at
                // float 0, channel 1 at float 1024, each taking 4096 bytes.
                for (UInt32 c = 0; c < format.mChannelsPerFrame; ++c) {
                    list->mBuffers[c].mNumberChannels = 1;
                    list->mBuffers[c].mDataByteSize = 1024 * 4;
                    list->mBuffers[c].mData = samples.data() + size_t(c) * 1024;
                }
                // Several fills: a stream may change its kind a few frames in.
                for (int fill = 0; fill < 16; ++fill) {
                    // A fill may overwrite the byte sizes with what it delivered, so the full
                    // capacity is restored before each one. Otherwise a short fill would shrink
                    // the next.
                    for (UInt32 c = 0; c < format.mChannelsPerFrame; ++c)
                        list->mBuffers[c].mDataByteSize = 1024 * 4;
                    UInt32 frames = 1024;
                    UInt32 flags = 0;
                    // Ends on an error, an empty fill or the end of the audio; otherwise at most
                    // 16 × 1024 = 16384 frames are pulled.
                    if (MovieAudioExtractionFillBuffer(session, &frames, list, &flags) != noErr || frames == 0
                        || (flags & kQTMovieAudioExtractionComplete))
                        break;
                }
            }
            // The session reads from the movie, so it ends before the movie is disposed of.
            MovieAudioExtractionEnd(session);
        }
        DisposeMovie(movie);
    }
    DisposeHandle(dataRef);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize)
{
    lwtest::FuzzFileShape shape;
    if (inputSize > (1 << 20) || !lwtest::FuzzFileShape::read(input, inputSize, shape))
        return 0;
    mp3ID3v2TagSize(shape.data, shape.size);
    mp3InfoFrameSamples(shape.data, shape.size);
    StoredMovie movie;
    readStoredMovie(shape.data, shape.size, movie);
    const std::string moviePath = lwtest::writeFuzzScratchFile("input.mov", shape).string();
    QTFileIsRawDVStream(moviePath.c_str());
    // Works on the scratch file itself, before the walk, so the walk opens whatever this call
    // leaves behind.
    QTFreeMovieFileUserDataItems(moviePath.c_str(), 'qzpl');
    walk(moviePath);
    // Written again from the shape under its own name, so the call above on input.mov does not
    // affect these bytes.
    walk(lwtest::writeFuzzScratchFile("input.mp3", shape).string());
    return 0;
}
