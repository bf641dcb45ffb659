// The movie audio writers: what they add to a track, what ffmpeg decodes of the movies they
// wrote (flattened), and the raw writer's in-place overwrite of a movie ffmpeg made.

#include "CException.h"
#include "CMovieInstance.h"
#include "CQTRawWriter.h"
#include "CQTWriter.h"
#include "CURL.h"

#include <CoreServices/MacMemory.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{

// The packed flag is added for the caller and a packet is one frame: 16-bit mono gives 2 bytes for
// both, 32-bit stereo gives 8.
AudioStreamBasicDescription pcm(UInt32 bits, UInt32 flags, UInt32 channels, Float64 rate = 48000)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = flags | kAudioFormatFlagIsPacked;
    f.mBitsPerChannel = bits;
    f.mChannelsPerFrame = channels;
    f.mBytesPerFrame = bits / 8 * channels;
    f.mBytesPerPacket = f.mBytesPerFrame;
    f.mFramesPerPacket = 1;
    return f;
}

constexpr UInt32 kInt = kAudioFormatFlagIsSignedInteger;
constexpr UInt32 kBig = kAudioFormatFlagIsBigEndian;
constexpr UInt32 kFloat = kAudioFormatFlagIsFloat;

CURLRef urlOf(const std::string& path)
{
    return CURLRef(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
}

// Binary mode keeps the bytes and the length exact, which the size comparisons rely on. A file
// that can't be opened reads as an empty string.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Track indexes start at 1 in the Movie Toolbox, so this is the first track.
Track onlyTrack(Movie movie)
{
    return GetMovieIndTrack(movie, 1);
}

} // namespace

TEST(QTWriter, OneWriteIsOneSampleRunAndTheTrackPlaysItAll)
{
    const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
    const AudioStreamBasicDescription stereo = pcm(16, kInt | kBig, 2);
    std::vector<SInt16> frames(4096 * 2, 7);
    {
        const loop::CQTWriterRef writer(new loop::CQTWriter(movie->getMovie(), stereo));
        // A negative count is an error, while a count of zero succeeds, returns 0 and adds no
        // media, as the duration check after it shows.
        EXPECT_EQ(writer->write(0, -1, frames.data()), loop::kFileWriteFailed);
        EXPECT_EQ(writer->write(0, 0, frames.data()), 0u);
        EXPECT_EQ(GetMediaDuration(GetTrackMedia(onlyTrack(movie->getMovie()))), 0);
        // The position of 123 has no effect on the result: the media ends up 4096 frames long, not
        // 4219, so frames are appended with no gap before them.
        EXPECT_EQ(writer->write(123, 4096, frames.data()), 4096u);
        TimeValue time = 0;
        long count = 0;
        EXPECT_EQ(writer->sampleDataOffset(time, count), -1); // kept in memory
        EXPECT_EQ(count, 4096);
        EXPECT_EQ(writer->packetCount(), 0u);
    }
    Track track = onlyTrack(movie->getMovie());
    Media media = GetTrackMedia(track);
    // The writer has been destroyed by now, so these checks see what it left in the movie. One
    // reference should cover the whole write: 4096 frames of 4 bytes are 16384 bytes, each sample
    // lasting one unit of the 48000 time scale. The 0 passed for the maximum number of samples
    // means no limit.
    long offset = 0, size = 0, samples = 0;
    TimeValue start = -1, duration = 0;
    ASSERT_EQ(GetMediaSampleReference(
                  media, &offset, &size, 0, &start, &duration, nullptr, nullptr, 0, &samples, nullptr),
        noErr);
    EXPECT_EQ(size, 16384);
    EXPECT_EQ(samples, 4096);
    EXPECT_EQ(duration, 1);
    EXPECT_EQ(GetMediaDuration(media), 4096);
    EXPECT_EQ(GetMediaTimeScale(media), 48000);
    EXPECT_TRUE(GetTrackEnabled(track));
    // Track duration is counted in the movie's time scale of 600, not the media's. 4096 * 600 /
    // 48000 is 51.2, which the integer division cuts to 51.
    EXPECT_EQ(GetTrackDuration(track), 4096 * 600 / 48000);

    // A writer whose movie the toolbox refuses fails every write.
    const loop::CQTWriterRef lost(new loop::CQTWriter(nullptr, stereo));
    EXPECT_EQ(lost->write(0, 16, frames.data()), loop::kFileWriteFailed);
}

TEST(QTWriter, VirtualFormatsAreCheckedBeforeTheyAreTaken)
{
    const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
    const loop::CQTWriterRef writer(new loop::CQTWriter(movie->getMovie(), pcm(16, kInt | kBig, 2)));
    AudioStreamBasicDescription before {};
    // This snapshot is compared after each refusal, to show that a rejected format leaves the
    // previous virtual format in force.
    writer->getVirtualFormat(before);
    // Each format breaks one rule and keeps the others, so the message tells which check fired:
    // this one differs in rate alone, while the next two keep 48 kHz and fail on the format ID and
    // on the interleaving.
    AudioStreamBasicDescription otherRate = pcm(16, kInt, 2, 44100);
    AudioStreamBasicDescription compressed = pcm(16, kInt, 2);
    compressed.mFormatID = 'aac ';
    AudioStreamBasicDescription planar = pcm(32, kFloat | kAudioFormatFlagIsNonInterleaved, 2);
    for (const auto& [format, message] :
        { std::pair { otherRate, "Virtual sample rate must match file sample rate." },
            std::pair { compressed, "Virtual sample format must be linear PCM." },
            std::pair { planar, "Virtual sample format must be interleaved." } }) {
        try {
            writer->setVirtualFormat(format);
            // Reached only if setVirtualFormat returns without throwing, which would otherwise let
            // the case pass unnoticed.
            ADD_FAILURE() << message;
        } catch (const rurize::CException& e) {
            EXPECT_EQ(e.getType(), 1);
            EXPECT_NE(std::string(e.getMessage()).find(message), std::string::npos) << e.getMessage();
        }
        AudioStreamBasicDescription after {};
        writer->getVirtualFormat(after);
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    }
}

namespace
{

// The samples as little-endian frames of a 16- or 24-bit integer or 32-bit float format.
std::vector<UInt8> littleEndianBytes(
    const std::vector<float>& samples, const AudioStreamBasicDescription& format)
{
    // Samples come out in input order, each taking 2, 3 or 4 bytes, so the length is the sample
    // count times the width.
    std::vector<UInt8> bytes;
    const UInt32 width = format.mBitsPerChannel / 8;
    for (const float value : samples) {
        UInt32 word = 0;
        // Floats keep their bit pattern, while integers are scaled by 2^15 or 2^23: 0.25 becomes
        // 8192 in 16 bits and 2097152 in 24. An input of 1.0 would wrap to the most negative
        // value, and a 32-bit integer format would overflow the shift, so neither may be passed.
        if (format.mFormatFlags & kFloat)
            std::memcpy(&word, &value, 4);
        else
            word = UInt32(SInt32(std::lround(double(value) * double(1 << (format.mBitsPerChannel - 1)))));
        // Shifting out the lowest byte first gives little-endian output on any host. Dropping the
        // upper bytes keeps negative values right in two's complement: -0.5 in 16 bits is
        // 0xFFFFC000, of which 00 C0 is written.
        for (UInt32 b = 0; b < width; ++b)
            bytes.push_back(UInt8(word >> (8 * b)));
    }
    return bytes;
}

} // namespace

TEST(QTWriter, EachTrackFormatDecodesToTheInputSampleForSample)
{
    const AudioStreamBasicDescription floatFrames = pcm(32, kFloat, 2);
    struct Case {
        const char* name;
        AudioStreamBasicDescription track;
        const char* codec;
        AudioStreamBasicDescription written; // the virtual format
    };
    const Case cases[] = {
        { "16-bit big-endian", pcm(16, kInt | kBig, 2), "pcm_s16be", floatFrames },
        { "16-bit little-endian", pcm(16, kInt, 2), "pcm_s16le", floatFrames },
        { "24-bit big-endian", pcm(24, kInt | kBig, 2), "pcm_s24be", floatFrames },
        { "24-bit little-endian", pcm(24, kInt, 2), "pcm_s24le", floatFrames },
        { "float big-endian", pcm(32, kFloat | kBig, 2), "pcm_f32be", floatFrames },
        { "float little-endian", pcm(32, kFloat, 2), "pcm_f32le", floatFrames },
        // Native frames into big-endian tracks: only the byte order changes.
        { "16-bit big-endian from native", pcm(16, kInt | kBig, 2), "pcm_s16be", pcm(16, kInt, 2) },
        { "24-bit big-endian from native", pcm(24, kInt | kBig, 2), "pcm_s24be", pcm(24, kInt, 2) },
        { "float big-endian from native", pcm(32, kFloat | kBig, 2), "pcm_f32be", floatFrames },
        { "16-bit little-endian from big-endian", pcm(16, kInt, 2), "pcm_s16le", pcm(16, kInt | kBig, 2) },
    };
    // Values every format holds exactly: multiples of 2^-15 inside [-0.5, 0.5).
    std::vector<float> input(3000 * 2);
    // Rounding to a whole number before dividing by 32768 is what makes the values exact in
    // 16-bit, 24-bit and float tracks alike. The peak is 16383 / 32768, just under 0.5, so no
    // format clips.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(std::lround(std::sin(double(i) * 0.01) * 16383.0)) / 32768.0f;
    lwtest::ScratchDir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UInt8> frames = littleEndianBytes(input, c.written);
        // The reversal works on one sample at a time, 2 bytes for the 16-bit case. Reversing whole
        // frames would also swap the left and right channels.
        if (c.written.mFormatFlags & kBig)
            for (size_t at = 0; at < frames.size(); at += c.written.mBitsPerChannel / 8)
                std::reverse(frames.begin() + std::ptrdiff_t(at),
                    frames.begin() + std::ptrdiff_t(at + c.written.mBitsPerChannel / 8));
        const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
        {
            // The inner block destroys the writer before the movie is flattened, so the file is
            // made from a finished track.
            const loop::CQTWriterRef writer(new loop::CQTWriter(movie->getMovie(), c.track));
            writer->setVirtualFormat(c.written);
            // Two writes: the second continues where the first ended.
            EXPECT_EQ(writer->write(0, 1000, frames.data()), 1000u);
            // The data pointer advances by bytes of the written format, not of the track's: 1000
            // frames are 8000 bytes for float stereo and 4000 for 16-bit stereo.
            EXPECT_EQ(writer->write(0, 2000, frames.data() + 1000 * c.written.mBytesPerFrame), 2000u);
        }
        const std::string out = scratch / (std::string(c.name) + ".mov");
        movie->flattenToFile(urlOf(out), 0);
        // The codec name is checked separately because the samples are decoded to float in every
        // case, so they would match even if the track had the wrong width or byte order.
        const std::string codec = lwtest::commandOutput(
            "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" + out + "'");
        EXPECT_EQ(codec, std::string(c.codec) + "\n");
        const std::vector<float> decoded = lwtest::samplesOf<float>(
            lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + out + "' -f f32le -"));
        // The comparison is exact, with no tolerance. It also catches a lost, repeated or
        // misplaced block, as the 1000 and 2000 frame writes must add up to the 3000 frames of
        // input.
        EXPECT_EQ(decoded, input);
    }
}

TEST(QTWriter, WritersSharingADataFileKeepItsBoxesWholeAndTheirTracksApart)
{
    // Two tracks appending in turn to the movie's one data file, in blocks smaller and larger
    // than what the file's store holds back before writing.
    lwtest::ScratchDir scratch;
    const std::string data = scratch / "samples.data";
    const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
    // The handle is cleared and one byte longer than the path, so the copy below, which leaves out
    // the terminator, still ends in a zero byte.
    Handle reference = NewHandleClear(Size(data.size() + 1));
    std::memcpy(*reference, data.data(), data.size());
    ASSERT_EQ(SetMovieDefaultDataRef(movie->getMovie(), reference, kDataRefFileType), noErr);
    DisposeHandle(reference);

    const AudioStreamBasicDescription mono = pcm(16, kInt | kBig, 1);
    // Counts are in frames of 2 bytes, so the blocks run from 2 bytes to 1,400,000. Mixing them
    // makes small blocks of one track follow large ones of the other.
    const std::vector<size_t> blocks = { 1000, 700000, 3, 4096, 600000, 1 };
    std::vector<std::vector<SInt16>> written(2);
    {
        const loop::CQTWriterRef first(new loop::CQTWriter(movie->getMovie(), mono));
        const loop::CQTWriterRef second(new loop::CQTWriter(movie->getMovie(), mono));
        for (size_t b = 0; b < blocks.size(); ++b)
            for (int w = 0; w < 2; ++w) {
                std::vector<SInt16> frames(blocks[b]);
                // The modulus keeps values from 0 to 29999, within SInt16. The two offsets make
                // blocks and tracks distinguishable: block 0 starts at 0 in the first track and
                // 20000 in the second, block 1 at 1000 and 21000, so data landing in the wrong
                // track shows up.
                for (size_t i = 0; i < frames.size(); ++i)
                    frames[i] = SInt16((i * 7 + b * 1000 + size_t(w) * 20000) % 30000);
                written[size_t(w)].insert(written[size_t(w)].end(), frames.begin(), frames.end());
                // The virtual format is native: a big-endian track swaps them.
                EXPECT_EQ((w == 0 ? first : second)->write(0, SInt64(frames.size()), frames.data()),
                    UInt32(frames.size()));
            }
    }

    // The data file is a chain of whole boxes that ends at its end.
    const std::string bytes = fileBytes(data);
    // A box starts with a 4-byte big-endian size that counts its own 8-byte header, followed by a
    // 4-byte type, so adding the size leads to the next box. The loop condition makes sure a whole
    // header is there to read.
    size_t at = 0, boxes = 0;
    while (at + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const UInt8*>(bytes.data() + at);
        const UInt32 size = UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
        // This has to stop the test and not merely record a failure: a size of 0 would keep the
        // loop at the same place forever.
        ASSERT_GE(size, 8u) << "box at " << at;
        EXPECT_EQ(bytes.compare(at + 4, 4, "mdat"), 0);
        at += size;
        ++boxes;
    }
    // A last box cut short would carry the position past the end, and a few stray bytes after it
    // would leave the position before the end, so equality rules out both.
    EXPECT_EQ(at, bytes.size());
    // Two writers times six blocks make at least 12 boxes. The count is a lower bound, so a write
    // may be split over several boxes.
    EXPECT_GE(boxes, 2u * blocks.size());

    const std::string out = scratch / "two.mov";
    movie->flattenToFile(urlOf(out), 0);
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE(w);
        // The map option picks one audio stream by its zero-based index, which follows the order
        // in which the writers were made.
        EXPECT_EQ(lwtest::samplesOf<SInt16>(lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + out
                      + "' -map 0:a:" + std::to_string(w) + " -f s16le -")),
            written[size_t(w)]);
    }
}

namespace
{

// A movie ffmpeg made: 10,000 frames of 16-bit big-endian mono at 48 kHz.
std::string madeMovie(const lwtest::ScratchDir& scratch)
{
    const std::string path = scratch / "made.mov";
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000 -af atrim=end_sample=10000 "
        "-c:a pcm_s16be '"
        + path + "'");
    return path;
}

rurize::CMovieInstanceRef openMovie(const std::string& path)
{
    return rurize::CMovieInstanceRef(new rurize::CMovieInstance(urlOf(path), false, 5, false));
}

} // namespace

TEST(QTRawWriter, OverwritesTheTrackInPlaceAndAppendsTheRest)
{
    lwtest::ScratchDir scratch;
    const std::string path = madeMovie(scratch);
    const std::string before = fileBytes(path);
    const AudioStreamBasicDescription format = pcm(16, kInt | kBig, 1);
    std::vector<SInt16> frames(12000);
    // The ramp runs from -1000 to 999 and repeats every 2000 frames, which sets it apart from the
    // sine already in the file.
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = SInt16(int(i % 2000) - 1000);
    {
        const auto movie = openMovie(path);
        Media media = GetTrackMedia(onlyTrack(movie->getMovie()));
        ASSERT_EQ(GetMediaDuration(media), 10000);
        {
            // This shared reference to the movie is handed to the writer as its last argument; the
            // block ends before the movie's own reference goes out of scope.
            const rurize::CSharedObjectRef<rurize::CSharedObject> keep(movie.get());
            const rurize::CSharedObjectRef<loop::CQTRawWriter> writer(
                new loop::CQTRawWriter(movie->getMovie(), format, media, keep));
            EXPECT_EQ(writer->write(0, 4000, frames.data()), 4000u);
            // This write crosses the end of the old audio: frames 4000 to 9999 overwrite existing
            // ones and the last 2000 have to be appended.
            EXPECT_EQ(writer->write(0, 8000, frames.data() + 4000), 8000u);
            EXPECT_EQ(writer->samplesWritten(), 12000u);
        }
        // The first 10,000 frames went over the old ones: the file kept its size up to them.
        const std::string after = fileBytes(path);
        // The growth is one new box: an 8-byte header plus 2000 frames of 2 bytes, 4008 bytes in
        // all. Any more would mean that frames were appended which should have gone over old ones.
        EXPECT_EQ(after.size(), before.size() + 8 + 2000 * 2);
        EXPECT_NE(after.substr(0, before.size()), before);
        EXPECT_EQ(GetMediaDuration(media), 12000);
        // In units of 1/600 second the track grows from 125 to 150, so the track has to be
        // extended along with its media.
        EXPECT_EQ(GetTrackDuration(onlyTrack(movie->getMovie())), 12000 * 600 / 48000);

        const std::string out = scratch / "written.mov";
        movie->flattenToFile(urlOf(out), 0);
        const std::vector<SInt16> decoded = lwtest::samplesOf<SInt16>(
            lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + out + "' -f s16le -"));
        EXPECT_EQ(decoded, frames);
    }
    // The movie file itself, as its own box tree still describes it, plays the new first 10,000.
    const std::vector<SInt16> inPlace = lwtest::samplesOf<SInt16>(
        lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + path + "' -f s16le -"));
    // The size must be settled before the comparison, since std::equal takes its length from the
    // first range and would read past the 12000 frames if the decoded audio were longer.
    ASSERT_EQ(inPlace.size(), 10000u);
    EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), frames.begin()));
}

TEST(QTRawWriter, AWriterThatWroteNothingLeavesFileAndTrackAlone)
{
    lwtest::ScratchDir scratch;
    const std::string path = madeMovie(scratch);
    const std::string before = fileBytes(path);
    const auto movie = openMovie(path);
    Track track = onlyTrack(movie->getMovie());
    const TimeValue duration = GetTrackDuration(track);
    {
        const loop::CQTRawWriter writer(movie->getMovie(), pcm(16, kInt | kBig, 1), GetTrackMedia(track),
            rurize::CSharedObjectRef<rurize::CSharedObject>());
        // The refused write leaves the writer with nothing written, so the checks after the block
        // also show that destroying it in that state changes neither the file's bytes nor the
        // track's length.
        EXPECT_EQ(const_cast<loop::CQTRawWriter&>(writer).write(0, -5, nullptr), loop::kFileWriteFailed);
    }
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(GetTrackDuration(track), duration);
    // Without a media the construction stops and every write fails.
    loop::CQTRawWriter lost(movie->getMovie(), pcm(16, kInt | kBig, 1), nullptr,
        rurize::CSharedObjectRef<rurize::CSharedObject>());
    SInt16 frame = 0;
    // The count and the data pointer are valid here, so the failure can come only from the missing
    // media.
    EXPECT_EQ(lost.write(0, 1, &frame), loop::kFileWriteFailed);
    EXPECT_EQ(fileBytes(path), before);
}
