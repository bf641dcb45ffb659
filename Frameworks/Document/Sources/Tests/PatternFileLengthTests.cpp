// The audible duration of a pattern of real one-shot files, checked against sox's own reading
// of their lengths.

#include "SectionTestSupport.h"

#include "CAudioSection.h"
#include "CFileAudioSource.h"
#include "CPattern.h"
#include "CRowInstance.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <string>

using namespace doctest;

// Lays three one-shots end to end, each starting where the last one ends, and compares the
// pattern's length in beats with sox's total in seconds. Files of 1.5, 2.25 and 3 seconds make
// 6.75 seconds, so 13.5 beats. The tolerance, 2 / 44100 beats, is one sample frame at this tempo.
TEST(PatternFileLength, OneShotsEndToEndLastAsLongAsTheirFiles)
{
    lwtest::ScratchDir dir;
    TimedModel timed(120.0f);
    const loop::CPatternRef pattern(new loop::CPattern());
    pattern->setModel(timed.model);
    const loop::CRowInstanceRef rows(new loop::CRowInstance());
    pattern->insertRowInstance(rows, 0);

    double position = 0.0;
    double soxSeconds = 0.0;
    int n = 0;
    for (const char* seconds : { "1.5", "2.25", "3.0" }) {
        const std::string path = (dir.path() / ("shot" + std::to_string(n++) + ".wav")).string();
        lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth " + seconds + " sine 440");
        soxSeconds += std::stod(lwtest::commandOutput("soxi -D '" + path + "'"));
        const loop::IAudioSourceRef source
            = loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false);
        ASSERT_TRUE(source) << path;
        source->setSourceType(loop::IAudioSource::kSourceTypeOneShot);
        // The row's reference takes over this bare pointer in addObject; it stays usable
        // afterwards because the row holds the section.
        auto* section = new loop::CAudioSection(
            source, position, timed.model->secondsToBeats(source->lengthInSeconds()), -1);
        rows->addObject(loop::CSequencedObjectRef(section));
        section->makeOneShot(source->lengthInSeconds());
        // Read only after makeOneShot, so the next section starts at the end the one-shot finally
        // has.
        position = section->endPosition();
    }
    // Two beats a second at 120 bpm.
    EXPECT_NEAR(pattern->audibleDuration(), 2.0 * soxSeconds, 2.0 / 44100.0);
}
