// A movie's sound played on a private JACK server's default output: the device's thread renders
// it without allocating, freeing or waiting on a lock, across a stop and a start elsewhere in the
// movie and a change of gain; a movie without sound makes no player.

#include <QuickTime/MovieReading.h>
#include <QuickTime/MovieSoundPlayer.h>
#include <QuickTime/Movies.h>

#include <CoreFoundation/CFURL.h>
#include <CoreServices/MacMemory.h>

#include "JackServer.h"
#include "RenderWatch.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

namespace
{

using MovieSoundPlayerJack = lwtest::JackServerTest;

// The movie ffmpeg makes of the inputs at path, or null.
Movie makeMovie(const std::string& path, const std::string& inputs)
{
    lwtest::commandOutput("ffmpeg -nostdin -v error -y " + inputs + " '" + path + "'");
    EnterMovies();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false);
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    const OSErr made = QTNewDataReferenceFromCFURL(url, 0, &dataRef, &dataRefType);
    CFRelease(url);
    if (made != noErr)
        return nullptr;
    DataReferenceRecord reference { dataRefType, dataRef };
    Boolean active = true;
    QTNewMoviePropertyElement properties[] = {
        { 'dloc', 'dref', sizeof reference, &reference, 0 },
        { 'mprp', 'actv', sizeof active, &active, 0 },
    };
    Movie movie = nullptr;
    if (NewMovieFromProperties(2, properties, 0, nullptr, &movie) != noErr)
        movie = nullptr;
    DisposeHandle(dataRef);
    return movie;
}

TEST_F(MovieSoundPlayerJack, PlaysWithoutAllocatingOrLockingOnTheRenderThread)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    lwtest::ScratchDir scratch;
    Movie movie = makeMovie(
        (scratch.path() / "tone.mov").string(), "-f lavfi -i sine=f=1000:r=44100:d=10 -ac 2 -c:a aac");
    ASSERT_TRUE(movie);
    {
        auto player = quicktime::MovieSoundPlayer::create(movie);
        ASSERT_TRUE(player);
        lwtest::RenderWatch watch;
        ASSERT_EQ(noErr, AudioUnitAddRenderNotify(player->outputUnit(), lwtest::RenderWatch::notify, &watch));
        // About half a second each, at 256 frames a period; the second from the middle of the movie.
        player->startAtTime(0.0);
        EXPECT_TRUE(watch.waitForRenders(90));
        player->setGain(0.25f);
        player->startAtTime(5.0);
        EXPECT_TRUE(watch.waitForRenders(180));
        player->stop();
        EXPECT_FALSE(player->isPlaying());
        EXPECT_EQ(watch.allocated.load(), 0u);
        EXPECT_EQ(watch.freed.load(), 0u);
        EXPECT_EQ(watch.locked.load(), 0u);
        AudioUnitRemoveRenderNotify(player->outputUnit(), lwtest::RenderWatch::notify, &watch);
    }
    DisposeMovie(movie);
}

// The loudest sample of each output channel over the renders, seen after each render.
struct ChannelPeaks {
    std::atomic<float> peak[2] { 0.0f, 0.0f };
    lwtest::RenderWatch watch;

    static OSStatus notify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp,
        UInt32 bus, UInt32 frames, AudioBufferList* data)
    {
        auto* self = static_cast<ChannelPeaks*>(refCon);
        if ((*flags & kAudioUnitRenderAction_PostRender) && data) {
            for (UInt32 b = 0; b < data->mNumberBuffers && b < 2; ++b) {
                const auto* samples = static_cast<const float*>(data->mBuffers[b].mData);
                float loudest = self->peak[b].load();
                for (UInt32 i = 0; samples && i < frames; ++i)
                    loudest = std::max(loudest, std::fabs(samples[i]));
                self->peak[b].store(loudest);
            }
        }
        return lwtest::RenderWatch::notify(&self->watch, flags, stamp, bus, frames, data);
    }
};

// A tone on the left and silence on the right come out as they are, each on its own side.
TEST_F(MovieSoundPlayerJack, PlaysEachChannelOnItsOwnSide)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    lwtest::ScratchDir scratch;
    Movie movie = makeMovie((scratch.path() / "left.mov").string(),
        "-f lavfi -i sine=f=1000:r=44100:d=10 -f lavfi -i anullsrc=r=44100:cl=mono -filter_complex "
        "\"[0:a][1:a]join=inputs=2:channel_layout=stereo\" -t 10 -c:a pcm_f32le");
    ASSERT_TRUE(movie);
    {
        auto player = quicktime::MovieSoundPlayer::create(movie);
        ASSERT_TRUE(player);
        ChannelPeaks peaks;
        ASSERT_EQ(noErr, AudioUnitAddRenderNotify(player->outputUnit(), ChannelPeaks::notify, &peaks));
        player->startAtTime(1.0);
        EXPECT_TRUE(peaks.watch.waitForRenders(90));
        player->stop();
        AudioUnitRemoveRenderNotify(player->outputUnit(), ChannelPeaks::notify, &peaks);
        // The generated tone peaks at about 0.125.
        EXPECT_GT(peaks.peak[0].load(), 0.1f);
        EXPECT_LT(peaks.peak[1].load(), 0.001f);
    }
    DisposeMovie(movie);
}

TEST_F(MovieSoundPlayerJack, AMovieWithoutSoundMakesNoPlayer)
{
    lwtest::ScratchDir scratch;
    Movie movie = makeMovie(
        (scratch.path() / "picture.mov").string(), "-f lavfi -i testsrc=size=64x48:rate=10:d=1 -c:v mpeg4");
    ASSERT_TRUE(movie);
    EXPECT_FALSE(quicktime::MovieSoundPlayer::create(movie));
    DisposeMovie(movie);
}

} // namespace
