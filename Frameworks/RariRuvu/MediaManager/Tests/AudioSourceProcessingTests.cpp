// The processing entry points of media sources: their data through the file-data functions, and
// the errors of an empty source.

#include "AudioSourceProcessing.h"
#include "CException.h"
#include "CFileAudioSource.h"
#include "CString.h"
#include "MediaTestSupport.h"
#include "TestScratch.h"

#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using lwtest::commandOutput;
using lwtest::soxSamples;

namespace
{

// Turns the outcome into a text, so that a call that wrongly succeeds fails the comparison with a
// readable value. Only CException is caught; any other exception goes through and fails the test.
template <class F> std::string failureOf(F f)
{
    try {
        f();
    } catch (const rurize::CException& e) {
        return e.getMessage();
    }
    return "no failure";
}

} // namespace

TEST(AudioSourceProcessing, BuffersAndCopiesHoldTheSourcesFrames)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "tone.wav").string();
    commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 0.4 sine 300 sine 500");
    const std::vector<float> sox = soxSamples<float>(path, "f32");
    // The samples are interleaved in two channels, so the frame count is half the number of
    // values.
    const SInt64 frames = SInt64(sox.size() / 2);
    const loop::IMediaSourceRef source(
        new loop::CFileAudioSource(mediatest::fileURL(path), 0, false, false, false, false));

    const loop::CAudioMemoryBufferRef memory = loop::createAudioMemoryBuffer(source, 3, 0, frames);
    ASSERT_TRUE(memory);
    ASSERT_EQ(memory->lengthInFrames(), frames);
    std::vector<float> all(sox.size());
    memory->read(0, frames, all.data());
    EXPECT_EQ(all, sox);

    // The channel argument is a bit mask. 3 above asks for both channels, and 0b10 asks for the
    // second alone, so the buffer holds one value per frame. That is why frame f is compared with
    // sox[f * 2 + 1].
    const auto file = loop::createAudioFileBuffer(source, 0b10, 0, frames, true);
    ASSERT_TRUE(file);
    std::vector<float> right(static_cast<std::size_t>(frames));
    ASSERT_EQ(file->read(0, frames, right.data()), frames);
    for (SInt64 f = 0; f < frames; f += 101)
        EXPECT_EQ(right[std::size_t(f)], sox[std::size_t(f) * 2 + 1]);

    const std::string copy = (dir / "copy.aif").string();
    loop::writeSourceToPath(
        source, rurize::CStringRef::fromCString(copy.c_str(), kCFStringEncodingUTF8), 'AIFC');
    EXPECT_EQ(soxSamples<float>(copy, "f32"), sox);

    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        { "memory buffer", [] { loop::createAudioMemoryBuffer(loop::IMediaSourceRef(), 3, 0, 10); } },
        { "file buffer", [] { loop::createAudioFileBuffer(loop::IMediaSourceRef(), 3, 0, 10, true); } },
        { "copy",
            [&] { loop::writeSourceToFile(loop::IMediaSourceRef(), mediatest::fileURL(copy), 'AIFC'); } },
    };
    // Each call gets a null source with otherwise usable arguments, so the message can only be
    // about the source. The last check turns this round, with a real source and a null URL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.call), "Error: source is null!");
    }
    EXPECT_EQ(failureOf([&] { loop::writeSourceToFile(source, CURLRef(), 'AIFC'); }), "Error: url is null!");
}
