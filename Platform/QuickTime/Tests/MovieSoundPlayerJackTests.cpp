// A movie's sound played on a private JACK server's default output: the device's thread renders
// it without allocating, freeing or waiting on a lock, across a stop and a start elsewhere in the
// movie and a change of gain; a movie without sound makes no player.

#include <QuickTime/MovieReading.h>
#include <QuickTime/MovieSoundPlayer.h>
#include <QuickTime/Movies.h>

#include <CoreFoundation/CFURL.h>
#include <MacMemory.h>

#include "JackServer.h"
#include "RenderWatch.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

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
