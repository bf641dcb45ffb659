// A bounce at another export rate than its file's, measured against sox's very-high-quality
// rate converter: the engine's conversion of a 44.1 kHz one-shot into a 48 kHz bounce.

#include "EngineTestSupport.h"
#include "OneShotBounce.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

struct Match {
    int lagFrames = 0; // the bounce's frame k matches the reference's frame k + lagFrames
    double maxDifference = INFINITY;
    std::size_t worstSample = 0;
};

// The largest difference per sample of two interleaved stereo signals, at the lag (of the few a
// converter's start could leave) that makes it least.
Match bestMatch(const std::vector<float>& bounce, const std::vector<float>& reference)
{
    Match best;
    for (int lag = -8; lag <= 8; ++lag) {
        Match here { lag, 0.0, 0 };
        for (std::size_t k = 0; k < bounce.size(); ++k) {
            const auto r = std::ptrdiff_t(k) + 2 * lag;
            const double expected
                = r >= 0 && std::size_t(r) < reference.size() ? reference[std::size_t(r)] : 0.0;
            const double difference = std::fabs(bounce[k] - expected);
            if (difference > here.maxDifference) {
                here.maxDifference = difference;
                here.worstSample = k;
            }
        }
        if (here.maxDifference < best.maxDifference)
            best = here;
    }
    return best;
}

class BounceExportRateOutsideTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    std::string at(const std::string& name) const { return (scratch.path() / name).string(); }
    lwtest::ScratchDir scratch;
};

// The engine converts a file to another rate through its sample-rate-converting cache, at the
// converter's minimum quality: flat to within 1e-4 of sox's very-high-quality converter below a
// few kHz, drooping towards the top of the band. Either way the bounce starts on time and no
// block of the cache shows a seam. 10 ms fades keep the ends from ringing through the filters.
TEST_F(BounceExportRateOutsideTests, A44100HzOneShotBouncedAt48000HzMatchesSoxsVeryHighQualityRate)
{
    struct Case {
        const char* what;
        const char* synth; // 2 s, left then right
        double tolerance;
    };
    const Case cases[] = {
        { "tones of 997 Hz and 5 kHz", "sine 997 sine 5000", 1e-4 },
        { "a sweep to 16 kHz beside a 997 Hz tone", "sine 50-16000 sine 997", 1e-2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = at("one-shot.wav");
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 24 '" + source + "' synth 2 " + c.synth
            + " vol 0.5 fade 0.01 2 0.01 2>&1");
        const std::string wav = at("bounce.wav");
        const std::int64_t frames = bouncetest::bounceOneShots({ source }, 2.0, 48000.0, wav, true);
        EXPECT_EQ(frames, 96000);

        const std::vector<float> bounce = lwtest::soxSamples<float>(wav, "f32");
        const std::vector<float> reference = lwtest::samplesOf<float>(
            lwtest::commandOutput("sox '" + source + "' -t f32 -L - rate -v 48000 2>/dev/null"));
        ASSERT_EQ(bounce.size(), std::size_t(2 * frames));
        ASSERT_EQ(reference.size(), bounce.size());

        const Match match = bestMatch(bounce, reference);
        std::printf("%s: lag %d frames, max difference %.3g at frame %zu\n", c.what, match.lagFrames,
            match.maxDifference, match.worstSample / 2);
        EXPECT_EQ(match.lagFrames, 0);
        EXPECT_LE(match.maxDifference, c.tolerance) << "at frame " << match.worstSample / 2;
    }
}

} // namespace
