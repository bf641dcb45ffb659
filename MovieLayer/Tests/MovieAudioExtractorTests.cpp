// A movie's sound as PCM: what the extraction delivers against what ffmpeg decodes of the same
// file, and the block reads of the extractor over it.

#include "CAudioFormat.h"
#include "CException.h"
#include "CMovieAudioExtractor.h"
#include "CMovieInstance.h"
#include "CURL.h"

#include <ChannelChangingMP3.h>
#include <MovieFixtures.h>
#include <QuickTime/MovieEditing.h>
#include <TestScratch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// The path goes in as UTF-8, so a name with characters outside ASCII reaches the URL with the
// bytes the file system was given.
CURLRef urlOf(const std::string& path)
{
    return CURLRef(
        new CURL(rurize::CStringRef(new rurize::CString(path.c_str(), kCFStringEncodingUTF8)), false));
}

// The caller must keep the returned reference for as long as it uses the Movie. In
// extract(openMovie(path)->getMovie(), ...) the temporary lives until the whole expression ends,
// so the movie stays open through the extraction; a Movie stored from such a call would have
// nothing holding it.
rurize::CMovieInstanceRef openMovie(const std::string& path)
{
    return rurize::CMovieInstanceRef(new rurize::CMovieInstance(urlOf(path), true, 5, false));
}

// Packed interleaved PCM has one frame per packet, so the packet and frame sizes must agree: two
// channels give 8 bytes for both. Native float is also what lets the tests compare the result byte
// by byte with ffmpeg's f32le on a little-endian machine.
AudioStreamBasicDescription floatFormat(double rate, UInt32 channels)
{
    AudioStreamBasicDescription format {};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    format.mBitsPerChannel = 32;
    format.mChannelsPerFrame = channels;
    format.mBytesPerFrame = 4 * channels;
    format.mBytesPerPacket = 4 * channels;
    format.mFramesPerPacket = 1;
    return format;
}

// Every frame of the discrete source channels listed from startFrame on, interleaved float at
// rate, pulled in blocks of blockFrames.
std::vector<float> extract(Movie movie, double rate, const std::vector<UInt32>& sourceChannels,
    UInt32 blockFrames = 4096, SInt64 startFrame = 0)
{
    MovieAudioExtractionRef session = nullptr;
    // The checks in this helper are EXPECT, not ASSERT: a fatal assertion returns without a value,
    // which does not compile in a function that returns a vector.
    EXPECT_EQ(MovieAudioExtractionBegin(movie, 0, &session), noErr);
    // With discrete mapping on, the channels of the sound tracks are numbered one after another
    // instead of being mixed, which is what gives the numbers in sourceChannels their meaning.
    const Boolean discrete = true;
    EXPECT_EQ(MovieAudioExtractionSetProperty(session, 'xmov', 'disc', sizeof discrete, &discrete), noErr);
    const UInt32 channels = UInt32(sourceChannels.size());
    const AudioStreamBasicDescription format = floatFormat(rate, channels);
    EXPECT_EQ(MovieAudioExtractionSetProperty(session, 'xaud', 'asbd', sizeof format, &format), noErr);
    // AudioChannelLayout declares one description at its end but is followed by as many as the
    // count says, so the size is worked out by hand: two channels take 12 + 2 * 20 = 52 bytes. The
    // vector starts zeroed, which leaves the flags and coordinates of each description at 0.
    std::vector<UInt8> layoutBytes(
        offsetof(AudioChannelLayout, mChannelDescriptions) + channels * sizeof(AudioChannelDescription));
    auto* layout = reinterpret_cast<AudioChannelLayout*>(layoutBytes.data());
    layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    layout->mNumberChannelDescriptions = channels;
    // The position in the layout is the output channel, the label names the source channel.
    // Discrete labels carry the channel number in their low 16 bits, so { 2 } asks for label
    // 0x10002 and puts source channel 2 into output channel 0.
    for (UInt32 i = 0; i < channels; ++i)
        layout->mChannelDescriptions[i].mChannelLabel = kAudioChannelLabel_Discrete_0 | sourceChannels[i];
    EXPECT_EQ(MovieAudioExtractionSetProperty(session, 'xaud', 'clay', layoutBytes.size(), layout), noErr);
    if (startFrame > 0) {
        // The scale is the output rate, so the value counts output frames: 11025 at 44100 is 0.25
        // s. Just the low half of the 64-bit value is set, which limits startFrame to what 32 bits
        // hold.
        TimeRecord start {};
        start.value.lo = UInt32(startFrame);
        start.scale = TimeScale(rate);
        EXPECT_EQ(MovieAudioExtractionSetProperty(session, 'xmov', 'time', sizeof start, &start), noErr);
    }
    std::vector<float> samples;
    std::vector<float> block(size_t(blockFrames) * channels);
    for (;;) {
        // The list is built anew for each fill, so a size that a fill wrote back cannot shrink the
        // next request.
        AudioBufferList list {};
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = channels;
        list.mBuffers[0].mDataByteSize = UInt32(block.size() * sizeof(float));
        list.mBuffers[0].mData = block.data();
        // Goes in as the number of frames wanted and comes back as the number delivered, so it has
        // to be reset each round.
        UInt32 frames = blockFrames;
        UInt32 flags = 0;
        EXPECT_EQ(MovieAudioExtractionFillBuffer(session, &frames, &list, &flags), noErr);
        // The frames are appended before the end is tested, because the last fill can deliver
        // frames and raise the complete flag at once. The block is cut to what arrived; its rest
        // still holds older samples.
        samples.insert(samples.end(), block.begin(), block.begin() + std::ptrdiff_t(frames * channels));
        if (frames == 0 || (flags & kQTMovieAudioExtractionComplete))
            break;
    }
    MovieAudioExtractionEnd(session);
    return samples;
}

// The two ways of counting differ: track is what ffmpeg selects by, firstChannel is the sum of the
// channels of the tracks before it. In two.mov the mono track 0 takes channel 0, so the stereo
// track 1 covers channels 1 and 2.
struct TrackCase {
    const char* name;
    int track; // sound stream of the file
    UInt32 firstChannel; // in the discrete mapping of all enabled sound tracks
    UInt32 channels;
    double rate;
};

} // namespace

// Each case asks for the rate at which ffmpeg delivers the track unconverted, so no resampler
// comes between and the samples can be required to match bit for bit.
TEST(MovieAudioExtraction, OneTrackEqualsWhatFfmpegDecodesOfIt)
{
    const TrackCase cases[] = {
        { "two.mov", 0, 0, 1, 44100 }, // 16-bit PCM
        { "two.mov", 1, 1, 2, 48000 }, // AAC
        { "three.mov", 1, 1, 1, 44100 }, // ALAC
        { "three.mov", 2, 2, 1, 48000 }, // AAC behind two others
        { "ten.ogg", 0, 0, 10, 44100 }, // Vorbis: more planes than a frame has pointers for
        { "mp3.mov", 0, 0, 1, 44100 },
        { "mono.mp3", 0, 0, 1, 44100 },
        { "stereo.mp3", 0, 0, 2, 44100 },
        { "aac.m4a", 0, 0, 1, 44100 },
        { "sound.wav", 0, 0, 1, 44100 },
        { "sound.mkv", 0, 0, 1, 48000 },
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " track " + std::to_string(c.track));
        const std::string path = lwtest::MovieFixtures::shared().path(c.name);
        std::vector<UInt32> channels;
        for (UInt32 i = 0; i < c.channels; ++i)
            channels.push_back(c.firstChannel + i);
        const std::vector<float> ours = extract(openMovie(path)->getMovie(), c.rate, channels);
        const std::vector<float> theirs = lwtest::MovieFixtures::decoded(path, c.track);
        // ffmpeg keeps a compressed track's last packet whole; the movie ends the track where its
        // duration says, so a codec's padding (at most one packet) is left out.
        ASSERT_LE(ours.size(), theirs.size());
        // The vectors count samples, not frames, so the allowance of 2048 frames is multiplied by
        // the channels: 4096 samples for a stereo track.
        EXPECT_LT(theirs.size() - ours.size(), size_t(2048) * c.channels);
        // Reads ours.size() samples from both vectors, which the fatal check of the sizes above
        // makes valid for theirs.
        EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(float)), 0);
    }
}

// A stereo MP3 with mono frames in its middle: every frame comes out at the output's channel
// count, as ffmpeg converts it, and a change of kind loses nothing the resampler held back.
TEST(MovieAudioExtraction, FramesOfAnotherChannelCountComeOutAtTheOutputsCount)
{
    using Mixed = lwtest::ChannelChangingMP3;
    // The MP3 is written into this directory and read again by each extraction and each ffmpeg run
    // below, so the directory is declared first and outlives them all.
    lwtest::ScratchDir scratch;
    const std::string path = Mixed::make(scratch.path());
    // The -ac option makes ffmpeg bring the whole stream to one channel count, mono and stereo
    // frames alike, which gives the reference for both directions of the conversion.
    const auto ffmpeg = [&](int channels) {
        return lwtest::samplesOf<float>(lwtest::commandOutput(
            "ffmpeg -nostdin -v error -i '" + path + "' -ac " + std::to_string(channels) + " -f f32le -"));
    };
    // These bounds count sample frames, one per channel pair. An index into interleaved stereo is
    // therefore 2 * f for the left and 2 * f + 1 for the right.
    const size_t monoStart = Mixed::kStereoFrames * Mixed::kFrameSamples;
    const size_t monoEnd = monoStart + Mixed::kMonoFrames * Mixed::kFrameSamples;
    // The movie ends the stream where its length, guessed from the bit rate, says: up to a frame
    // early.
    const auto expectSameStart
        = [](const std::vector<float>& ours, const std::vector<float>& theirs, size_t channels) {
              // A fatal failure in here leaves just the lambda, and the test goes on after the
              // call.
              ASSERT_LE(ours.size(), theirs.size());
              ASSERT_GT(ours.size() + Mixed::kFrameSamples * channels, theirs.size());
              EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(float)), 0);
          };

    const std::vector<float> stereo = extract(openMovie(path)->getMovie(), Mixed::kRate, { 0, 1 });
    expectSameStart(stereo, ffmpeg(2), 2);
    // Makes sure the extraction runs past the mono part, since the loop below reads up to sample 2
    // * monoEnd - 1.
    ASSERT_GT(stereo.size(), 2 * monoEnd);
    float monoPeak = 0;
    for (size_t f = monoStart; f < monoEnd; ++f) {
        // A mono frame has to fill both output channels with the same value. A part that came out
        // shifted or still interleaved as stereo would show up as a difference between the two.
        ASSERT_EQ(stereo[2 * f], stereo[2 * f + 1]) << "frame " << f;
        monoPeak = std::max(monoPeak, std::fabs(stereo[2 * f]));
    }
    // Silence would pass the comparison of left and right as well, so the mono part must also be
    // loud enough to be real sound.
    EXPECT_GT(monoPeak, 0.2f);

    // One channel, through the extractor: the stereo frames mixed down, the mono ones as they are.
    const rurize::CMovieAudioExtractorRef extractor(new rurize::CMovieAudioExtractor(
        urlOf(path), rurize::CAudioFormat(Mixed::kRate, 1, 32, 44100, true, false)));
    const auto frames = UInt32(extractor->getDuration());
    // The duration is in frames whatever the channel count, so the mono extractor must report half
    // the number of interleaved stereo samples.
    ASSERT_EQ(frames, stereo.size() / 2);
    const rurize::CBufferRef buffer(new rurize::CBuffer(SInt32(4 * frames), false));
    UInt32 count = frames;
    extractor->read(buffer, 0, count);
    ASSERT_EQ(count, frames);
    const auto* samples = reinterpret_cast<const float*>(buffer->getConstData());
    expectSameStart(std::vector<float>(samples, samples + frames), ffmpeg(1), 1);

    // At another rate the resampler is made anew at each change: what the old one held back comes
    // out first, so the length is the whole stream's.
    const std::vector<float> resampled = extract(openMovie(path)->getMovie(), 48000, { 0, 1 });
    // Half the vector's size is its frame count, which is then scaled to 48 kHz: 44100 frames at
    // 44.1 kHz would become 48000. Two frames are left for rounding; samples lost at a change of
    // kind would make the result shorter than that.
    EXPECT_NEAR(double(resampled.size() / 2), double(stereo.size() / 2) * 48000 / Mixed::kRate, 2);
    const size_t margin = 64; // the resampler's filter, either side of a change
    // The bounds of the mono part are carried over to 48 kHz, then drawn in by the margin at both
    // ends, because there the filter still mixes in stereo samples whose sides differ.
    for (size_t f = monoStart * 48000 / 44100 + margin; f < monoEnd * 48000 / 44100 - margin; ++f)
        ASSERT_EQ(resampled[2 * f], resampled[2 * f + 1]) << "frame " << f;
}

TEST(MovieAudioExtraction, SoundEndsAtItsTracksEndWhenThePictureRunsOn)
{
    // One second of sound under 1.001 s of picture: the sound's length is what ffprobe reports
    // of its track, to the frame, whether it is compressed or not.
    for (const char* name : { "longer-picture-aac.mov", "longer-picture-pcm.mov" }) {
        SCOPED_TRACE(name);
        const std::string path = lwtest::MovieFixtures::shared().path(name);
        // Starts at a value no track has, so a file without a matching sound stream fails the
        // check below.
        SInt64 frames = -1;
        // The time base is part of the condition because duration_ts counts in it: only at 1/44100
        // is that number a count of frames.
        for (auto& stream : lwtest::MovieFixtures::probe(path))
            if (stream["codec_type"] == "audio" && stream["time_base"] == "1/44100")
                frames = std::stoll(stream["duration_ts"]);
        ASSERT_EQ(frames, 44100);
        const std::vector<float> theirs = lwtest::MovieFixtures::decoded(path, 0);
        // ffmpeg may decode more than the track lasts, as with a compressed track's padding, so
        // its output needs only to reach the track's end, while ours has to stop there exactly.
        ASSERT_GE(SInt64(theirs.size()), frames);
        const std::vector<float> ours = extract(openMovie(path)->getMovie(), 44100, { 0 });
        ASSERT_EQ(SInt64(ours.size()), frames);
        EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(float)), 0);

        const rurize::CMovieAudioExtractorRef extractor(new rurize::CMovieAudioExtractor(
            urlOf(path), rurize::CAudioFormat(44100, 1, 32, 44100, true, false)));
        EXPECT_EQ(extractor->getDuration(), frames);
        const rurize::CBufferRef buffer(new rurize::CBuffer(4 * 50000, false));
        // Asks for 5900 frames more than the sound has. The count must come back as 44100,
        // although the picture goes on a little longer.
        UInt32 count = 50000;
        extractor->read(buffer, 0, count);
        EXPECT_EQ(SInt64(count), frames);
    }
}

TEST(MovieAudioExtraction, TwoTracksMappedDiscretelyEqualTheirMerge)
{
    const std::string path = lwtest::MovieFixtures::shared().path("three.mov");
    const std::vector<float> ours = extract(openMovie(path)->getMovie(), 44100, { 0, 1 });
    // The amerge filter sets the channels of its inputs side by side, so two mono tracks give one
    // sample of each per frame, the same order as source channels { 0, 1 } in our output.
    const std::vector<float> theirs
        = lwtest::samplesOf<float>(lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + path
            + "' -filter_complex '[0:a:0][0:a:1]amerge=inputs=2' -f f32le -"));
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(float)), 0);
}

TEST(MovieAudioExtraction, ConvertedRateFollowsTheResampledSine)
{
    const std::string path = lwtest::MovieFixtures::shared().path("long44k.mov");
    const std::vector<float> ours = extract(openMovie(path)->getMovie(), 48000, { 0 });
    const std::vector<float> theirs = lwtest::MovieFixtures::decoded(path, 0, "-ar 48000");
    // Two resamplers need not end on the same frame; 48 frames are 1 ms at 48 kHz.
    ASSERT_NEAR(double(ours.size()), double(theirs.size()), 48.0);
    const size_t edge = 480; // 10 ms
    ASSERT_GT(ours.size(), 2 * edge);
    float worst = 0;
    // The bound is written as i + edge rather than as a subtraction, which could wrap around in
    // unsigned arithmetic. Both ends are left out because the resamplers treat the missing samples
    // there in their own ways.
    for (size_t i = edge; i + edge < std::min(ours.size(), theirs.size()); ++i)
        worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
    // The resamplers are different code, so the samples are held to a tolerance here and not to
    // equal bits.
    EXPECT_LT(worst, 1e-4f);
}

TEST(MovieAudioExtraction, TwoFourChannelTracksGiveEightDiscreteChannels)
{
    const std::string path = lwtest::MovieFixtures::shared().path("quad.mov");
    // Discrete in order through the extractor: its format's tag turns discrete mapping on.
    rurize::CAudioFormat format(48000, 8, 32, 48000, true, false);
    // A layout tag carries its channel count in the low 16 bits, hence the 8, which agrees with
    // the eight channels of the format.
    format.setChannelLayoutTag(kAudioChannelLayoutTag_DiscreteInOrder | 8);
    const rurize::CMovieAudioExtractorRef extractor(new rurize::CMovieAudioExtractor(urlOf(path), format));
    const SInt64 frames = extractor->getDuration();
    ASSERT_EQ(frames, 48000);
    // One frame is 8 channels of 4 bytes, 32 in all.
    const rurize::CBufferRef buffer(new rurize::CBuffer(SInt32(frames * 32), false));
    UInt32 count = UInt32(frames);
    extractor->read(buffer, 0, count);
    ASSERT_EQ(count, UInt32(frames));
    const auto* ours = reinterpret_cast<const float*>(buffer->getConstData());
    // Track t's channel c sits at t * 4 + c within a frame of eight: channel 2 of the second track
    // is sample 6. ffmpeg decodes each track by itself, so there the same sample is number 2 of
    // four.
    for (int track = 0; track < 2; ++track) {
        const std::vector<float> theirs = lwtest::MovieFixtures::decoded(path, track);
        ASSERT_EQ(theirs.size(), size_t(frames) * 4);
        // Checks 49 frames per track. The step is a prime that does not divide the usual block
        // sizes, so the frames looked at fall at changing places within a block.
        for (SInt64 f = 0; f < frames; f += 997)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(ours[f * 8 + track * 4 + c], theirs[size_t(f) * 4 + size_t(c)]) << "frame " << f;
    }
}

TEST(MovieAudioExtractor, SequentialReadsFillOncePerSecondAndSeeksLandOnTheFrame)
{
    const std::string path = lwtest::MovieFixtures::shared().path("long44k.mov");
    const std::vector<float> whole = lwtest::MovieFixtures::decoded(path, 0);
    const rurize::CAudioFormat format(44100, 1, 32, 44100, true, false);
    for (const UInt32 chunk : { 1000u, 4096u, 777u, 44100u }) {
        SCOPED_TRACE(chunk);
        const rurize::CMovieAudioExtractorRef extractor(
            new rurize::CMovieAudioExtractor(urlOf(path), format));
        ASSERT_EQ(extractor->getDuration(), SInt64(whole.size()));
        const rurize::CBufferRef buffer(new rurize::CBuffer(SInt32(chunk * 4), false));
        std::vector<float> read;
        // The loop advances by the chunk asked for, but the last read may bring less: with chunks
        // of 1000, the read at 132000 finds 300 of the 132300 frames left. Only count samples are
        // kept.
        for (SInt64 start = 0; start < extractor->getDuration(); start += chunk) {
            UInt32 count = chunk;
            extractor->read(buffer, start, count);
            const auto* samples = reinterpret_cast<const float*>(buffer->getConstData());
            read.insert(read.end(), samples, samples + count);
        }
        // The sound is 132300 frames and the format's buffer holds 44100, so three fills cover it
        // whatever the chunk. A chunk that straddles two blocks, such as the 1000 frames from
        // 44000 on, must take its first 100 from the held block without filling that block again
        // later.
        EXPECT_EQ(extractor->getFillCount(), 3u);
        ASSERT_EQ(read.size(), whole.size());
        EXPECT_EQ(std::memcmp(read.data(), whole.data(), whole.size() * 4), 0);
    }
    // Reads away from the block: each lands on its frame.
    const rurize::CMovieAudioExtractorRef extractor(new rurize::CMovieAudioExtractor(urlOf(path), format));
    const rurize::CBufferRef buffer(new rurize::CBuffer(4 * 256, false));
    // The starts jump forward and back across the one-second blocks, to the very first frame and
    // to a block's first frame, 88200. The last one leaves 1300 frames, so each of these reads
    // gets its full 256.
    for (const SInt64 start : { SInt64(100000), SInt64(12345), SInt64(0), SInt64(88200), SInt64(131000) }) {
        UInt32 count = 256;
        extractor->read(buffer, start, count);
        const UInt32 expected = UInt32(std::min<SInt64>(256, SInt64(whole.size()) - start));
        ASSERT_EQ(count, expected);
        EXPECT_EQ(std::memcmp(buffer->getConstData(), whole.data() + start, count * 4), 0) << "at " << start;
    }
}

TEST(MovieAudioExtractor, EdgesOfTheMovieAndOfTheBuffer)
{
    // Mono at 16 bits is 2 bytes per frame, so the reads of 100 frames below concern 200 bytes.
    const rurize::CAudioFormat format(44100, 1, 16, 44100, false, false);
    {
        // No sound: zeros, and the count stays.
        const rurize::CMovieAudioExtractorRef extractor(new rurize::CMovieAudioExtractor(
            urlOf(lwtest::MovieFixtures::shared().path("video.mov")), format));
        const rurize::CBufferRef buffer(new rurize::CBuffer(200, false));
        // A pattern other than zero goes in first, so the zeros found afterwards must have been
        // written by the read.
        std::memset(buffer->getData(), 0x55, 200);
        UInt32 count = 100;
        extractor->read(buffer, 0, count);
        EXPECT_EQ(count, 100u);
        EXPECT_EQ(std::count(buffer->getConstData(), buffer->getConstData() + 200, 0), 200);
    }
    const rurize::CMovieAudioExtractorRef extractor(
        new rurize::CMovieAudioExtractor(urlOf(lwtest::MovieFixtures::shared().path("sound.wav")), format));
    const SInt64 duration = extractor->getDuration();
    ASSERT_EQ(duration, 44100);
    const rurize::CBufferRef buffer(new rurize::CBuffer(2000, false));
    // When zeroed is false the contents are simply not looked at; it does not say that the buffer
    // stays as it was.
    struct Case {
        SInt64 start;
        UInt32 count;
        UInt32 delivered;
        bool zeroed;
    };
    // A read at the very end delivers 0 frames, one that starts past it keeps its count and gets
    // zeros, and one that starts 40 frames before it is cut to those 40. Callers that detect the
    // end by a count of 0 depend on the first case.
    for (const Case& c : { Case { duration, 100, 0, false }, Case { duration + 5, 100, 100, true },
             Case { duration - 40, 100, 40, false } }) {
        SCOPED_TRACE(c.start);
        std::memset(buffer->getData(), 0x55, 2000);
        UInt32 count = c.count;
        extractor->read(buffer, c.start, count);
        EXPECT_EQ(count, c.delivered);
        if (c.zeroed) {
            EXPECT_EQ(std::count(buffer->getConstData(), buffer->getConstData() + 200, 0), 200);
        }
    }
    // One byte less than the 200 that 100 frames need, the tightest buffer that has to be refused.
    const rurize::CBufferRef small(new rurize::CBuffer(199, false));
    UInt32 count = 100;
    try {
        extractor->read(small, 0, count);
        FAIL() << "a short buffer was accepted";
    } catch (const rurize::CException& exception) {
        // The message is compared word for word, so rewording it in the extractor means changing
        // it here too.
        EXPECT_STREQ(exception.getMessage(), "Buffer too small for requested frame count");
    }
}

TEST(MovieAudioExtractor, CompressedSoundWithoutAFormatIsSixteenBitAtItsOwnRate)
{
    const rurize::CMovieAudioExtractorRef extractor(new rurize::CMovieAudioExtractor(
        urlOf(lwtest::MovieFixtures::shared().path("two.mov")), rurize::CAudioFormat()));
    // The first audio track is 16-bit PCM at 44.1 kHz: its own bits.
    EXPECT_EQ(extractor->getFormat().getBitsPerSample(), 16);
    // This one opens an MP3, which stores no sample size of its own, so the 16 bits are the
    // extractor's choice while rate and channels come from the track. The buffer then holds one
    // second, 44100 frames.
    const rurize::CMovieAudioExtractorRef aac(new rurize::CMovieAudioExtractor(
        urlOf(lwtest::MovieFixtures::shared().path("stereo.mp3")), rurize::CAudioFormat()));
    const rurize::CAudioFormat format = aac->getFormat();
    EXPECT_EQ(format.getBitsPerSample(), 16);
    EXPECT_FALSE(format.isFloat());
    EXPECT_EQ(format.getSampleRate(), 44100.0);
    EXPECT_EQ(format.getChannels(), 2u);
    EXPECT_EQ(format.getFramesPerBuffer(), 44100);
}

TEST(MovieAudioExtraction, RecordsOfAnotherSizeAreRefused)
{
    // The time record and the data reference record hold pointers: 32-bit sizes do not fit them.
    const rurize::CMovieInstanceRef movie = openMovie(lwtest::MovieFixtures::shared().path("sound.wav"));
    MovieAudioExtractionRef session = nullptr;
    ASSERT_EQ(MovieAudioExtractionBegin(movie->getMovie(), 0, &session), noErr);
    TimeRecord time {};
    time.scale = 44100;
    // With 4-byte pointers the time record takes 8 + 4 + 4 = 16 bytes. A wider pointer makes it
    // larger, so this size must be refused rather than read as a full record.
    EXPECT_EQ(
        MovieAudioExtractionSetProperty(session, 'xmov', 'time', 16, &time), kQTPropertyBadValueSizeErr);
    // The same record with its true size is accepted, which shows that the size alone was refused
    // and that the session still works after it.
    EXPECT_EQ(MovieAudioExtractionSetProperty(session, 'xmov', 'time', sizeof time, &time), noErr);
    MovieAudioExtractionEnd(session);

    DataReferenceRecord reference { 'alis', nullptr };
    // The size of 8 is a 4-byte type and a 4-byte handle. The status field starts with another
    // value, so the check of propStatus below shows that the call reported the error in the
    // element as well as in its result.
    QTNewMoviePropertyElement property { 'dloc', 'dref', 8, &reference, -9465 };
    Movie opened = nullptr;
    EXPECT_EQ(NewMovieFromProperties(1, &property, 0, nullptr, &opened), kQTPropertyBadValueSizeErr);
    EXPECT_EQ(property.propStatus, kQTPropertyBadValueSizeErr);
    EXPECT_EQ(opened, nullptr);
}

TEST(MovieAudioExtractor, OneAudioTrackOfSeveralIsExtractedAlone)
{
    struct Case {
        const char* name;
        UInt32 audioTrack; // from 1
        UInt32 channels;
        double rate;
    };
    const Case cases[] = {
        { "two.mov", 1, 1, 44100 }, // 16-bit PCM before AAC
        { "two.mov", 2, 2, 48000 }, // AAC after PCM
        { "three.mov", 2, 1, 44100 }, // ALAC between two others
        { "three.mov", 3, 1, 48000 }, // AAC behind two others
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " sound track " + std::to_string(c.audioTrack));
        const std::string path = lwtest::MovieFixtures::shared().path(c.name);
        const rurize::CMovieAudioExtractorRef extractor(
            new rurize::CMovieAudioExtractor(urlOf(path), rurize::CAudioFormat(), c.audioTrack));
        const rurize::CAudioFormat format = extractor->getFormat();
        EXPECT_EQ(format.getChannels(), c.channels);
        EXPECT_EQ(format.getSampleRate(), c.rate);
        ASSERT_EQ(format.getBitsPerSample(), 16);
        const SInt64 frames = extractor->getDuration();
        // The extractor counts sound tracks from 1, the probe's streams and ffmpeg's -map from 0,
        // hence the - 1. Indexing all streams works here because the sound tracks come first in
        // these files.
        EXPECT_EQ(
            frames, std::stoll(lwtest::MovieFixtures::probe(path).at(c.audioTrack - 1).at("duration_ts")));
        // Frames times 2 bytes times channels: a second of 48 kHz stereo needs 192000 bytes.
        const rurize::CBufferRef buffer(new rurize::CBuffer(SInt32(frames * 2 * c.channels), false));
        UInt32 count = UInt32(frames);
        extractor->read(buffer, 0, count);
        ASSERT_EQ(SInt64(count), frames);
        std::vector<SInt16> ours(size_t(frames) * c.channels);
        std::memcpy(ours.data(), buffer->getConstData(), ours.size() * 2);
        const std::vector<SInt16> theirs
            = lwtest::samplesOf<SInt16>(lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + path
                + "' -map 0:a:" + std::to_string(c.audioTrack - 1) + " -f s16le -"));
        ASSERT_LE(ours.size(), theirs.size());
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
        // Going to 16 bits may round differently here and in ffmpeg, so a difference of one step
        // is allowed. A wrong track or a shifted start would differ by far more.
        EXPECT_LE(worst, 1);
    }
    try {
        // The constructor itself has to throw; no read is needed to find out that the track does
        // not exist.
        rurize::CMovieAudioExtractor(
            urlOf(lwtest::MovieFixtures::shared().path("two.mov")), rurize::CAudioFormat(), 3);
        FAIL() << "a third sound track of two was accepted";
    } catch (const rurize::CException&) {
    }
}

TEST(MovieAudioExtraction, AnAudioTrackThatStartsLaterKeepsItsOffset)
{
    const std::string path = lwtest::MovieFixtures::shared().path("late-sound.mov");
    const auto streams = lwtest::MovieFixtures::probe(path);
    ASSERT_EQ(streams.at(1).at("codec_type"), "audio");
    const double startSeconds = std::stod(streams.at(1).at("start_time"));
    const SInt64 frames = std::stoll(streams.at(1).at("duration_ts"));
    ASSERT_EQ(startSeconds, 1.5);
    ASSERT_EQ(frames, 48000);
    // 1.5 s at 48 kHz are 72000 frames of lead, so with the track's own 48000 the sound ends at
    // frame 120000.
    const SInt64 leadFrames = std::llround(startSeconds * 48000);

    const rurize::CMovieInstanceRef movie = openMovie(path);
    Movie m = movie->getMovie();
    // The index counts from 1 among the tracks of this media type, so the picture track does not
    // shift it.
    Track sound = GetMovieIndTrackType(m, 1, 'soun', movieTrackMediaType);
    ASSERT_TRUE(sound);
    const TimeScale scale = GetMovieTimeScale(m);
    // Track offset and duration are in the movie's time scale, not in audio frames: at a scale of
    // 600, an offset of 1.5 s would be 900 units. The duration equals the scale because the sound
    // lasts exactly one second.
    EXPECT_EQ(GetTrackOffset(sound), std::lround(startSeconds * scale));
    EXPECT_EQ(GetTrackDuration(sound), scale);
    EXPECT_EQ(GetMovieDuration(m), std::lround(std::stod(streams.at(0).at("duration")) * scale));
    SInt64 end = 0;
    ASSERT_TRUE(movie->getAudioTrackEndTime(1, end));
    EXPECT_EQ(end, leadFrames + frames);

    // Silence until the track starts, then what ffmpeg decodes of it.
    const std::vector<float> ours = extract(m, 48000, { 0 });
    const std::vector<float> theirs = lwtest::MovieFixtures::decoded(path, 0);
    ASSERT_EQ(SInt64(theirs.size()), frames);
    ASSERT_EQ(SInt64(ours.size()), leadFrames + frames);
    // The number of zeros has to equal the length of the lead, so a single sample that came early
    // would fail here.
    EXPECT_EQ(std::count(ours.begin(), ours.begin() + leadFrames, 0.0f), leadFrames);
    EXPECT_EQ(std::memcmp(ours.data() + leadFrames, theirs.data(), theirs.size() * sizeof(float)), 0);
    // Extraction plays the track through its edit list; read at the media's scale, it still ends
    // where it did.
    end = 0;
    ASSERT_TRUE(movie->getAudioTrackEndTime(1, end));
    EXPECT_EQ(end, leadFrames + frames);

    const rurize::CMovieAudioExtractorRef extractor(
        new rurize::CMovieAudioExtractor(urlOf(path), rurize::CAudioFormat(), 1));
    // Even for a track extracted alone, the duration includes the silence before its start.
    EXPECT_EQ(extractor->getDuration(), leadFrames + frames);
}

namespace
{

// Frames [from, to) of a mono source, at 44.1 kHz: tenths of a second are 4410 frames.
std::vector<float> span(const std::vector<float>& source, double from, double to)
{
    // The products are rounded, not cut: 1.1 * 44100 may come out a hair beside 48510, and cutting
    // could then lose a frame. The caller must keep both ends within the source.
    return std::vector<float>(source.begin() + std::ptrdiff_t(std::lround(from * 44100)),
        source.begin() + std::ptrdiff_t(std::lround(to * 44100)));
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts)
{
    // The parts are laid end to end in the order given, so a call reads like the edit list it
    // stands for.
    std::vector<float> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

TEST(MovieAudioExtraction, EditedTracksPlayTheirEditList)
{
    // Three seconds of float sound; the movie's scale is 600, so 60 units are a tenth.
    const std::string path = lwtest::MovieFixtures::shared().path("long44k.mov");
    const std::vector<float> source = lwtest::MovieFixtures::decoded(path, 0);
    // The spans below reach up to 3 seconds, so the source must hold that many samples.
    ASSERT_EQ(source.size(), 3u * 44100);

    const auto file = openMovie(path);
    Track fileSound = GetMovieIndTrackType(file->getMovie(), 1, 'soun', movieTrackMediaType);
    ASSERT_EQ(GetMovieTimeScale(file->getMovie()), 600);

    // Edits on the file's own track: [0.1, 0.2) cut, then what is now at 1.0 (the media's 1.1)
    // put first for 0.2.
    const auto edited = openMovie(path);
    Track track = GetMovieIndTrackType(edited->getMovie(), 1, 'soun', movieTrackMediaType);
    ASSERT_EQ(DeleteTrackSegment(track, 60, 60), noErr);
    ASSERT_EQ(InsertTrackSegment(track, track, 600, 120, 0), noErr);
    // The insert leaves its source where it was, so [1.1, 1.3) is heard twice: first, and again
    // inside [0.2, 3). The result lasts 0.2 + 0.1 + 2.8 = 3.1 s.
    const std::vector<float> inPlace
        = joined({ span(source, 1.1, 1.3), span(source, 0, 0.1), span(source, 0.2, 3) });

    // A new movie: a copy of [2.0, 2.5), then the first tenth after 0.2 of nothing.
    const rurize::CMovieInstanceRef copies(new rurize::CMovieInstance(false));
    // copyTrack takes a start and an end, 1200 to 1500, while InsertTrackSegment takes a start and
    // a length. The copy fills units 0 to 300; inserting at 420 leaves 300 to 420 empty, which has
    // to play as 0.2 s of silence.
    Track copy = copies->copyTrack(fileSound, nullptr, 0, 1200, 1500, 0, true);
    ASSERT_EQ(InsertTrackSegment(fileSound, copy, 0, 60, 420), noErr);
    const std::vector<float> copied = joined(
        { span(source, 2.0, 2.5), std::vector<float>(size_t(0.2 * 44100), 0.0f), span(source, 0, 0.1) });

    struct Case {
        const char* name;
        Movie movie;
        // Refers to a vector of the test, so that vector must outlive the cases, as must the movie
        // references behind the Movie handles.
        const std::vector<float>& expected;
        SInt64 startFrame;
    };
    // The start frames are picked by where they fall: 11025 lies in the second edit, which covers
    // frames 8820 to 13230, and 26460 lies in the gap from 22050 to 30870.
    const Case cases[] = {
        { "in place", edited->getMovie(), inPlace, 0 },
        { "in place, from 0.25", edited->getMovie(), inPlace, 11025 },
        { "copies with a gap", copies->getMovie(), copied, 0 },
        { "copies, from inside the gap", copies->getMovie(), copied, 26460 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blocks of 3000 frames do not line up with the edits, such as the one at 8820, so single
        // fills have to run across a change of edit.
        const std::vector<float> ours = extract(c.movie, 44100, { 0 }, 3000, c.startFrame);
        ASSERT_EQ(ours.size(), c.expected.size() - size_t(c.startFrame));
        EXPECT_EQ(std::memcmp(ours.data(), c.expected.data() + c.startFrame, ours.size() * sizeof(float)), 0);
    }
    // The file's own track, unedited, still plays as the file does.
    EXPECT_EQ(extract(file->getMovie(), 44100, { 0 }), source);
}

TEST(MovieAudioExtraction, ANewTrackPlaysTheSamplesAddedInMemory)
{
    // 16-bit big-endian samples: the lowest description is version 0 'twos'.
    AudioStreamBasicDescription format {};
    format.mSampleRate = 8000;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags
        = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsPacked;
    format.mBitsPerChannel = 16;
    format.mChannelsPerFrame = 2;
    format.mBytesPerFrame = 4;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    SoundDescriptionHandle description = nullptr;
    ASSERT_EQ(QTSoundDescriptionCreate(&format, nullptr, 0, nullptr, 0, 'mvlo', &description), noErr);

    const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
    // A sound track has no width or height; 256 is full volume in 8.8 fixed point. At a lower
    // volume the samples might not come out as they went in.
    Track track = NewMovieTrack(movie->getMovie(), 0, 0, 256);
    // The media's scale is the sample rate, so one unit of media time is one frame and kFrames
    // serves as count and as duration.
    Media media = NewTrackMedia(track, 'soun', 8000, nullptr, 0);
    ASSERT_TRUE(media);
    constexpr int kFrames = 1000; // an eighth of a second: 75 units of the movie's 600
    std::vector<UInt8> bytes;
    std::vector<float> expected;
    for (int i = 0; i < kFrames; ++i)
        for (const SInt16 value : { SInt16(i * 32 - 16000), SInt16(-i * 7) }) {
            // High byte first, as the big-endian format says: -16000 is 0xC180 and is stored as
            // C1, 80. Dividing by 32768 is exact in float, giving -0.48828125, so the final
            // comparison needs no tolerance.
            bytes.push_back(UInt8(UInt16(value) >> 8));
            bytes.push_back(UInt8(value));
            expected.push_back(float(value) / 32768.0f);
        }
    ASSERT_EQ(BeginMediaEdits(media), noErr);
    // One frame counts as one sample of duration 1. The samples have to be added between
    // BeginMediaEdits and EndMediaEdits.
    ASSERT_EQ(AddMediaSample2(media, bytes.data(), bytes.size(), 1, 0,
                  reinterpret_cast<SampleDescriptionHandle>(description), kFrames, 0, nullptr),
        noErr);
    ASSERT_EQ(EndMediaEdits(media), noErr);
    // Adding samples fills only the media; this call puts them into the track's edit list, without
    // which there would be nothing to play. 0x10000 is a rate of 1.0 in 16.16 fixed point.
    ASSERT_EQ(InsertMediaIntoTrack(track, 0, 0, kFrames, 0x10000), noErr);
    // The description is disposed before the extraction, so playing the track cannot depend on the
    // test's handle.
    DisposeHandle(reinterpret_cast<Handle>(description));

    // 1000 frames in blocks of 333 take three full fills and a last one of a single frame.
    EXPECT_EQ(extract(movie->getMovie(), 8000, { 0, 1 }, 333), expected);
}

TEST(MovieAudioExtraction, EditedCompressedSoundPlaysItsEditList)
{
    // One second of AAC: each edit lands inside a packet, so decoding restarts mid-packet.
    const std::string path = lwtest::MovieFixtures::shared().path("aac.m4a");
    const std::vector<float> source = lwtest::MovieFixtures::decoded(path, 0);
    ASSERT_GE(source.size(), 44100u);

    const auto file = openMovie(path);
    Track fileSound = GetMovieIndTrackType(file->getMovie(), 1, 'soun', movieTrackMediaType);
    const TimeValue tenth = GetMovieTimeScale(file->getMovie()) / 10;
    // The division is in whole numbers, so a scale below 10 would give 0 and turn the edits below
    // into empty ones.
    ASSERT_GT(tenth, 0);

    // Cut in place: [0.2, 0.35) goes.
    const auto edited = openMovie(path);
    Track track = GetMovieIndTrackType(edited->getMovie(), 1, 'soun', movieTrackMediaType);
    // The length is 3 * tenth / 2, multiplied first: with a tenth of 60 that is 90 units, or 0.15
    // s. Written as 3 / 2 * tenth, it would come to 60.
    ASSERT_EQ(DeleteTrackSegment(track, 2 * tenth, 3 * tenth / 2), noErr);
    const std::vector<float> cut = joined({ span(source, 0, 0.2), span(source, 0.35, 1) });

    // A new movie: a copy of [0.5, 0.8), a tenth of nothing, then [0.1, 0.3).
    const rurize::CMovieInstanceRef copies(new rurize::CMovieInstance(false));
    Track copy = copies->copyTrack(fileSound, nullptr, 0, 5 * tenth, 8 * tenth, 0, true);
    ASSERT_TRUE(copy);
    // The new movie may have another time scale than the file. In the insert below, the source's
    // start and length are in the file's units, the place in the copy in the new movie's.
    const TimeValue copyTenth = GetMovieTimeScale(copies->getMovie()) / 10;
    ASSERT_EQ(InsertTrackSegment(fileSound, copy, tenth, 2 * tenth, 4 * copyTenth), noErr);
    const std::vector<float> copied = joined(
        { span(source, 0.5, 0.8), std::vector<float>(size_t(0.1 * 44100), 0.0f), span(source, 0.1, 0.3) });

    struct Case {
        const char* name;
        Movie movie;
        const std::vector<float>& expected;
        SInt64 startFrame;
    };
    // The cut lies at frame 8820, so 13000 starts after it. In the copies the gap runs from 13230
    // to 17640: 15000 starts inside it, and 20000 starts 2360 frames into the last copy, which is
    // frame 6770 of the source.
    const Case cases[] = {
        { "cut in place", edited->getMovie(), cut, 0 },
        { "cut in place, from after the cut", edited->getMovie(), cut, 13000 },
        { "new track of copies", copies->getMovie(), copied, 0 },
        { "new track, from inside the gap", copies->getMovie(), copied, 15000 },
        { "new track, from the last copy", copies->getMovie(), copied, 20000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> ours = extract(c.movie, 44100, { 0 }, 1000, c.startFrame);
        // The tail past the track's end may differ by a packet. Decoding that starts anew a few
        // packets early agrees with a whole decode to about 1e-4; one frame late differs by 8e-3.
        ASSERT_GE(ours.size() + 1024, c.expected.size() - size_t(c.startFrame));
        const size_t compared = std::min(ours.size(), c.expected.size() - size_t(c.startFrame));
        float worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < compared; ++i)
            if (std::fabs(ours[i] - c.expected[size_t(c.startFrame) + i]) > worst) {
                // The place is kept along with the size so that a failure can name it. It counts
                // from the case's start frame, not from the movie's beginning.
                worst = std::fabs(ours[i] - c.expected[size_t(c.startFrame) + i]);
                worstAt = i;
            }
        // The bound lies between the two differences named above: a fresh decoder's 1e-4 passes, a
        // slip of one frame at 8e-3 does not.
        EXPECT_LE(worst, 1e-3f) << "at frame " << worstAt;
    }
}
