// Front sections and row instances over real sources made by sox: names and their undo, the
// channel window while the document plays, the "items" announcements, the conversions when a
// source is renamed, and what placed sections read of real files.

#include "DocumentTestSupport.h"
#include "LoopFileSupport.h"

#include "AudioSection.h"
#include "AudioSource.h"
#include "CCoreAudioFileWriter.h"
#include "CFileAudioSource.h"
#include "LoopModel.h"
#include "LoopRow.h"
#include "RowInstance.h"

#include <Foundation/NotificationCenter.h>
#include <Foundation/UndoManager.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <AudioToolbox/AudioToolbox.h>

#include <string>

using namespace doctest;

namespace
{

// A document with an undo manager that may be playing.
class PlayingDocument : public FakeDocument
{
public:
    bool isPlaying() const override { return playing; }
    Foundation::UndoManager* undoManager() override { return &undo; }
    // The base handles the call first and the flag flips after it, so isPlaying() follows the
    // transport calls that the code under test makes.
    void stopTransport(Foundation::Object* sender) override
    {
        FakeDocument::stopTransport(sender);
        playing = false;
    }
    void startTransport(Foundation::Object* sender) override
    {
        FakeDocument::startTransport(sender);
        playing = true;
    }
    // Tests also set this directly, to begin in the playing state without going through
    // startTransport.
    bool playing = false;
    Foundation::UndoManager undo;
};

// Gives each test a model on a playing-capable document, with one row and one empty row instance
// linked to it.
class SectionFrontTest : public DocumentTest
{
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        model = std::make_shared<LoopModel>(&document);
        row = std::make_shared<LoopRow>(QStringLiteral("Track"));
        row->setModel(model.get());
        rows = std::make_shared<RowInstance>();
        // The model goes in before the row, so that setRow has a model to compare with the row's
        // own.
        rows->setModel(model.get());
        rows->setRow(row.get());
    }

    // A file made by sox from args (after the output name), opened as a real source.
    std::shared_ptr<AudioSource> soxSource(const std::string& name, const std::string& args)
    {
        const std::string path = (scratch / name).string();
        // The arguments are split at " synth" because sox wants the output name between format and
        // effect: "-r 8000 -c 1 synth 0.5 sine 440" becomes sox -n -r 8000 -c 1 'path' synth 0.5
        // sine 440. Arguments without " synth" make the second substr throw.
        lwtest::commandOutput("sox -n " + args.substr(0, args.find(" synth")) + " '" + path + "'"
            + args.substr(args.find(" synth")) + " 2>&1");
        return sourceAt(path);
    }
    std::shared_ptr<AudioSource> sourceAt(const std::string& path)
    {
        return AudioSource::initWithAudioSourceRef(
            loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
    }
    // The section joins the row instance at once, so renames and long one-shot counts reach it.
    // Position and duration are in beats.
    std::shared_ptr<AudioSection> placed(
        const std::shared_ptr<AudioSource>& source, double position = 0.0, double duration = 4.0)
    {
        auto section = std::make_shared<AudioSection>(source, position, duration);
        rows->addObject(section);
        return section;
    }

    // Members are destroyed in reverse order: the row instance and row go before the model, and
    // the model before the document, which it was given as a raw pointer.
    lwtest::ScratchDir scratch;
    PlayingDocument document;
    std::shared_ptr<LoopModel> model;
    std::shared_ptr<LoopRow> row;
    std::shared_ptr<RowInstance> rows;
};

} // namespace

TEST_F(SectionFrontTest, NamesStoreNoneForEmptyOrTheDisplayNameAndAreUndoneInOneStep)
{
    const auto section = placed(soxSource("Kick.wav", "-r 8000 -c 1 synth 0.5 sine 440"));
    int posted = 0;
    // The null filter hears this notification from whichever object posts it, so the check inside
    // is what shows that the model is the sender.
    Foundation::NotificationCenter::defaultCenter().addObserver(
        this, DidChangeAudioSectionsNotification, nullptr, [&](const Foundation::Notification& note) {
            EXPECT_EQ(note.object(), model.get());
            ++posted;
        });

    // Each case starts from the name the one before left. An empty name shows the source's display
    // name, "Kick", and the last case repeats the name already set.
    const std::pair<QString, QString> cases[] = { { "Snare", "Snare" }, { "", "Kick" }, { "Kick", "Kick" },
        { "Snare", "Snare" }, { "Snare", "Snare" } };
    for (const auto& [given, shown] : cases) {
        section->_setName(given);
        EXPECT_EQ(section->name(), shown) << given.toStdString();
    }
    EXPECT_EQ(posted, 5); // also when nothing changed

    section->_setName("Kick");
    // The name before this call is "Kick", so a single undo that brings it back shows the rename
    // to be one step.
    section->setName("Loud kick");
    EXPECT_EQ(document.undo.undoActionName(), "Rename Audio Clip");
    document.undo.undo();
    EXPECT_EQ(section->name(), "Kick");
    // The observer captures a local counter by reference and must be gone before the test returns.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(SectionFrontTest, SettingChannelsWhilePlayingStopsAppliesPostsAndRestarts)
{
    const auto section = placed(soxSource("eight.wav", "-r 44100 -c 8 synth 2 sine 440"));
    std::int32_t count = 0, first = 0;
    EXPECT_TRUE(section->getPlaybackChannels(count, first));
    EXPECT_EQ(std::pair(count, first), std::pair(6, 0)); // made with the 6-channel limit

    // The same source is set again without the limit; the section then has no channel window, and
    // the query answers false.
    section->setAudioSourceWithNoPlaybackChannelLimit(section->audioSource()->sharedAs<AudioSource>());
    EXPECT_FALSE(section->getPlaybackChannels(count, first));

    std::vector<std::string> order;
    Foundation::NotificationCenter::defaultCenter().addObserver(this,
        DidSetAudioSectionPlaybackChannelsNotification, section.get(),
        [&](const Foundation::Notification&) { order.push_back("posted"); });
    document.playing = true;
    // Cleared so that the list compared below holds only the calls made by setPlaybackChannels.
    document.calls.clear();
    section->setPlaybackChannels(2, 6);
    EXPECT_EQ(document.calls, (std::vector<std::string> { "stopTransport", "startTransport" }));
    EXPECT_EQ(order.size(), 1u);
    EXPECT_TRUE(document.playing);
    // Two channels from index 6, counted from zero: the last two of the file's eight.
    EXPECT_EQ(section->playbackChannelMap(), (std::vector<std::int32_t> { 6, 7 }));

    // An empty map means no map at all, so it reads back as nullopt and not as an empty vector.
    section->setPlaybackChannelMap(std::vector<std::int32_t> {});
    EXPECT_EQ(section->playbackChannelMap(), std::nullopt);
    section->setPlaybackChannelMap(std::vector<std::int32_t> { 2, 3 });
    EXPECT_EQ(section->playbackChannelMap(), (std::vector<std::int32_t> { 2, 3 }));
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(SectionFrontTest, SectionsAreAnnouncedToTheirSourcesProxyOncePerSection)
{
    const auto source = soxSource("Pad.wav", "-r 8000 -c 1 synth 0.5 sine 220");
    auto proxy = std::make_shared<Foundation::Object>();
    RecordingObserver heard;
    proxy->addObserver(&heard, "items");
    bool proxyExists = false;
    // Answers for this one source and only while the flag is set, so the test decides when the
    // proxy can be found.
    document.proxyFor
        = [&](AudioSource* asked) { return proxyExists && asked == source.get() ? proxy : nullptr; };

    auto first = std::make_shared<AudioSection>(source, 0.0, 1.0);
    document.calls.clear();
    proxyExists = false;
    rows->addObject(first); // the proxy appears during the insertion
    // Set once the insertion has returned: during it the lookup gave null, so nothing may have
    // been heard.
    proxyExists = true;
    EXPECT_TRUE(heard.log.empty());
    rows->addObject(std::make_shared<AudioSection>(source, 2.0, 1.0));
    EXPECT_EQ(heard.log, (std::vector<std::string> { "will items", "did items" }));

    heard.log.clear();
    rows->removeAllObjects();
    // Both sections have the same source, so its proxy hears one pair for each; all the "will"
    // calls come before the first "did".
    EXPECT_EQ(heard.log, (std::vector<std::string> { "will items", "will items", "did items", "did items" }));

    // The row instance is empty by now, so the copy starts without sections, and adding one to it
    // must stay silent although the proxy can be found.
    const auto copy = rows->nonNotifyingCopy();
    heard.log.clear();
    copy->appendObject(std::make_shared<AudioSection>(source, 0.0, 1.0));
    EXPECT_TRUE(heard.log.empty());
    proxy->removeObserver(&heard, "items");
}

TEST_F(SectionFrontTest, RenamedSourcesConvertTheirSectionsAndTheLongOneShotCountFollows)
{
    // At 31 seconds this one-shot is counted as long, as the check after placing it shows.
    const auto source = soxSource("Long.aiff", "-r 8000 -c 1 synth 31 sine 330");
    ASSERT_EQ(source->sourceType(), loop::IAudioSource::kSourceTypeOneShot);
    const auto section = placed(source, 0.0, 4.0);
    rows->rowInstanceRef()->attachToPattern(nullptr, model->modelRef().get());
    EXPECT_TRUE(rows->hasLongOneShots());

    // A looped section of a one-shot file that cannot become a loop: a one-shot of its seconds.
    section->setMode(loop::CAudioSection::kModeLoop);
    // Speed and transpose are moved off their neutral values so that the reset made by the
    // conversion can be seen.
    section->setSpeedMultiplier(2.0f);
    section->setTranspose(3.0f);
    EXPECT_TRUE(rows->didRenameAudioSource(source.get()));
    EXPECT_EQ(section->mode(), loop::CAudioSection::kModeOneShot);
    // The 4 beats the section had as a loop are turned into seconds at the model's tempo.
    EXPECT_DOUBLE_EQ(section->durationSeconds(), model->beatsToSeconds(4.0));
    EXPECT_EQ(section->speedMultiplier(), 1.0f);
    EXPECT_EQ(section->transpose(), 0.0f);

    // Renames repeated: the count stays the number of long one-shot sections.
    for (int rename = 0; rename < 3; ++rename)
        rows->didRenameAudioSource(source.get());
    // The section is already a one-shot here, so the repeated renames convert nothing and only
    // recount; a count that added up would have grown past 1.
    EXPECT_EQ(rows->rowInstanceRef()->numberOfLongOneShots(), 1u);
    EXPECT_FALSE(rows->didRenameAudioSource(nullptr));
}

TEST_F(SectionFrontTest, RealFilesGiveFramesChannelsAndLoopOffsets)
{
    // The selection over a whole mono 48 kHz file at 120 bpm counts its frames.
    const auto caf = soxSource("Mono.caf", "-r 48000 -c 1 synth 1.5 sine 440");
    // At 120 bpm 3 beats last 1.5 seconds, the length of the file, and the next line sets that
    // same length in seconds.
    const auto section = placed(caf, 0.0, 3.0);
    section->makeOneshotWithDuration(1.5);
    section->setSelectedRange(BeatRange { 0.0, section->endPosition() });
    const std::string path = (scratch / "Mono.caf").string();
    // soxi -s prints the length in samples, so the expected value comes from the file itself: 1.5
    // seconds at 48000 Hz is 72000 frames.
    const std::int64_t frames = std::stoll(lwtest::commandOutput("soxi -s '" + path + "'"));
    EXPECT_EQ(section->selectedFrameRange().numberOfFrames, frames);

    // An 8-beat loop description written into a sox file: a loop whose offsets wrap at 8.
    const std::string loopPath = (scratch / "Loop.aiff").string();
    writeLoopFile(loopPath, 4.0, 8);
    const auto loopSource = sourceAt(loopPath);
    const auto loopSection = placed(loopSource, 8.0, 8.0);
    EXPECT_EQ(loopSection->mode(), loop::CAudioSection::kModeLoop);
    loopSection->setOffset(11.0);
    // 11 wraps once around the 8-beat loop, leaving 3.
    EXPECT_EQ(loopSection->offset(), 3.0);

    // A one-shot section of what is now a loop file becomes a loop of the same beats from 0.
    loopSection->makeOneshotWithDuration(2.0);
    // A non-zero offset, so that its return to 0 after the conversion proves something.
    loopSection->setOffsetSeconds(1.0);
    // Read after the change to a one-shot, since this is the length in beats that the conversion
    // has to keep.
    const double beats = loopSection->duration();
    EXPECT_TRUE(rows->didRenameAudioSource(loopSource.get()));
    EXPECT_EQ(loopSection->mode(), loop::CAudioSection::kModeLoop);
    EXPECT_DOUBLE_EQ(loopSection->duration(), beats);
    EXPECT_EQ(loopSection->offset(), 0.0);
}

TEST_F(SectionFrontTest, PointerStateIsNeverCopiedAndTheToolTipNamesTheSource)
{
    const auto section = placed(soxSource("Kick.wav", "-r 8000 -c 1 synth 0.5 sine 440"));
    using Flag = std::pair<bool (AudioSection::*)() const noexcept, void (AudioSection::*)(bool) noexcept>;
    // Pairs each getter with its setter so that both flags go through the same checks.
    const Flag flags[] = { { &AudioSection::isMouseOverCrossfade, &AudioSection::setMouseOverCrossfade },
        { &AudioSection::isMouseOverFadeOut, &AudioSection::setMouseOverFadeOut } };
    // Both flags are left on, so the copy made next would show them if copying carried them over.
    for (const auto& [get, set] : flags) {
        EXPECT_FALSE((*section.*get)());
        (*section.*set)(true);
        EXPECT_TRUE((*section.*get)());
    }
    const auto copy = std::dynamic_pointer_cast<AudioSection>(section->copy());
    // Stops the test here if the copy is of another class, before the loop dereferences it.
    ASSERT_TRUE(copy);
    for (const auto& [get, set] : flags) {
        EXPECT_TRUE((*section.*get)()) << "the original keeps its state";
        EXPECT_FALSE((*copy.*get)());
    }

    // The tool tip shows the file, whatever the section was called.
    EXPECT_EQ(section->toolTip(), "Kick");
    section->_setName(QStringLiteral("Snare"));
    EXPECT_EQ(section->name(), "Snare");
    EXPECT_EQ(section->toolTip(), "Kick");
    // A section made without a source has no file to name, so its tool tip is empty.
    EXPECT_EQ(std::make_shared<AudioSection>()->toolTip(), QString());

    EXPECT_EQ(section->multitakeAction(), nullptr);
    EXPECT_FALSE(section->isMulticlip());
}
