// The document model's time base for audio sources: a source opened after the installation
// converts through a LoopTimeMapper at its file's tempo and rate and holds its sync points, in
// time order, in a LoopMarkerContainer.

#include "DocumentAudioSourceTimeBase.h"
#include "DocumentTestSupport.h"
#include "LoopMarkerContainer.h"
#include "LoopTimeMapper.h"
#include "ZodiZerivazeriz.h"

#include <AudioSource.h>
#include <AudioSourceTimeBase.h>
#include <CFileAudioSource.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <TimelineMarker.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

namespace
{

// The factory for time bases is set for the whole process and not for one source, so the fixture
// installs it before each test and takes it out afterwards. Sources opened by later tests would
// otherwise still get the document's time base.
class AudioSourceTimeBaseTest : public doctest::DocumentTest
{
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
        InstallDocumentAudioSourceTimeBase();
    }
    void TearDown() override
    {
        // A null factory undoes the installation, and this comes before the base class tears down
        // what the document needs.
        InstallAudioSourceTimeBaseFactory(nullptr);
        DocumentTest::TearDown();
    }

    lwtest::ScratchDir dir;
};

TEST_F(AudioSourceTimeBaseTest, SyncPointsOfAFileAreOrderedInTheDocumentsContainer)
{
    // The file lists its marks out of time order.
    const std::string aiff = (dir / "Marks.aif").string();
    // The script stands in double quotes for the shell and so uses single quotes inside, and the
    // path is passed as an argument. It needs a python3 with the aifc module. It writes one second
    // of 16-bit mono silence, with Snare at frame 11025 and Kick at 2205.
    lwtest::commandOutput("python3 -c \"import aifc, sys\n"
                          "f = aifc.open(sys.argv[1], 'wb')\nf.setnchannels(1); f.setsampwidth(2); "
                          "f.setframerate(22050)\nf.writeframes(bytes(2 * 22050))\n"
                          "f.setmark(1, 11025, b'Snare'); f.setmark(2, 2205, b'Kick')\nf.close()\" '"
        + aiff + "'");

    auto source = AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(aiff), 0, false, false, false, false));
    auto mapper = std::dynamic_pointer_cast<LoopTimeMapper>(source->timeMapperForAudioSource());
    ASSERT_TRUE(mapper);
    EXPECT_EQ(mapper->sampleRate(), 22050.0f);
    // Tempo / 60 is the number of beats in one second, 2 at 120 bpm for example, so the check
    // holds whatever tempo the file gets.
    EXPECT_NEAR(mapper->beatsToSeconds(source->tempo() / 60.0), 1.0, 1e-6)
        << "one second of beats at the file's tempo";

    auto markers = source->markers();
    ASSERT_TRUE(markers);
    auto* container = dynamic_cast<LoopMarkerContainer*>(markers->markerContainer());
    ASSERT_TRUE(container);
    // This has to stop the test on a wrong count, as the lines below index both markers.
    ASSERT_EQ(container->numberOfMarkers(), 2u);
    EXPECT_EQ(container->markerAtIndex(0)->title(), QStringLiteral("Kick"));
    EXPECT_EQ(container->markerAtIndex(1)->title(), QStringLiteral("Snare"));
    // Frame 2205 at 22050 frames a second is 0.1 seconds, and frame 11025 is 0.5.
    EXPECT_NEAR(container->markerAtIndex(0)->positionInSeconds(), 0.1, 1e-9);
    EXPECT_NEAR(container->markerAtIndex(1)->positionInSeconds(), 0.5, 1e-9);
    EXPECT_EQ(container->markerAtIndex(0)->markerContainer(), container);
}

} // namespace
