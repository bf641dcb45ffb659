// The tagging window's preview: a multitrack model with one row and the pattern "Main", one
// section of the selected loop file, played at a tempo, then given another file and dropped.

#include "DocumentTestSupport.h"
#include "LoopFileSupport.h"

#include "AudioSection.h"
#include "AudioSource.h"
#include "CFileAudioSource.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopPattern.h"
#include "LoopRow.h"
#include "MTModel.h"
#include "RowInstance.h"
#include "ZodiZerivazeriz.h"

#include <TestScratch.h>

using namespace doctest;

namespace
{

// Each call writes its own file with the same contents settings, so the two sources differ in name
// and identity but are interchangeable in the preview.
std::shared_ptr<AudioSource> loopSource(const lwtest::ScratchDir& scratch, const std::string& name)
{
    const std::string path = (scratch / name).string();
    writeLoopFile(path, 4.0, 8);
    return AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
}

} // namespace

TEST_F(DocumentTest, ThePreviewModelPlaysALoopAtItsTempoAndLetsGoOfEverySource)
{
    ZodiZerivazeriz::initializeDefaults();
    // Declared before the sources, so the directory is destroyed after they are.
    lwtest::ScratchDir scratch;
    const auto first = loopSource(scratch, "First.aiff");
    const auto second = loopSource(scratch, "Second.aiff");
    // A weak pointer doesn't keep the model alive, so it can show after the block whether anything
    // else still does.
    std::weak_ptr<MTModel> watched;
    {
        const auto model = std::make_shared<MTModel>();
        watched = model;
        model->createRowWithName(QStringLiteral("Preview"), 0);
        const auto main = model->createPattern(QStringLiteral("Main"), 0);
        // The pattern was created after the row and already has a row instance for it; the test
        // adds none.
        const auto rows = main->rowInstanceAtIndex(0);
        ASSERT_TRUE(rows);

        auto section = std::make_shared<AudioSection>(first, 0.0, 8.0);
        rows->addObject(section);
        EXPECT_EQ(section->mode(), loop::CAudioSection::kModeLoop);
        EXPECT_EQ(first->documentCount(), 1u);

        model->setTempo(120.0f);
        model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
        // The conversions below are read after the map is updated: 8 beats at 120 bpm are 8 * 60 /
        // 120 = 4 seconds.
        model->updateTempoMap();
        EXPECT_DOUBLE_EQ(model->beatsToSeconds(8.0), 4.0);
        EXPECT_DOUBLE_EQ(model->beatsToSeconds(section->duration(), section->position()), 4.0);
        // The model's duration is in beats, hence 8 and not 4.
        EXPECT_DOUBLE_EQ(model->duration(), 8.0);

        section->makeOneshotWithDuration(4.0);
        EXPECT_EQ(section->mode(), loop::CAudioSection::kModeOneShot);
        section->setMode(loop::CAudioSection::kModeLoop);
        EXPECT_EQ(section->mode(), loop::CAudioSection::kModeLoop);

        // Another file selected: its section replaces the first one.
        rows->removeObject(section);
        rows->addObject(std::make_shared<AudioSection>(second, 0.0, 8.0));
        // The local section still holds the first source here, so this count follows membership in
        // the row, not the section's lifetime.
        EXPECT_EQ(first->documentCount(), 0u);
        EXPECT_EQ(second->documentCount(), 1u);
    }
    // The block's end released the local model, pattern, row and section; an owner left over, such
    // as a reference cycle, would keep this from expiring.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(first->documentCount(), 0u);
    EXPECT_EQ(second->documentCount(), 0u) << "the dropped model gives up what it still used";
    // Only the test's own pointer is left, so no section still holds the source.
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 1);
}
