// A file audio source made editable through the file layer's edited data: the data source is
// wrapped once, and a memory context over it picks up a changed map at its next read.

#include "AudioSource.h"
#include "CEditedFileData.h"
#include "CFileAudioSource.h"
#include "EditedFileDataInstall.h"
#include "MediaTestSupport.h"
#include "TestScratch.h"

#include <CoreAudio/CoreAudioTypes.h>
#include <gtest/gtest.h>

#include <vector>

using namespace loop;
using mediatest::fileURL;

TEST(EditedFileWiring, MakeEditableWrapsOnceAndAMemoryContextTakesANewMapAtItsNextRead)
{
    // The operations go in before makeEditable, which relies on them to wrap the data. Each test
    // here ends by installing an empty set, so later tests don't inherit the wrapping.
    InstallEditedFileData();
    lwtest::ScratchDir dir;
    const std::string path = (dir / "edit.wav").string();
    mediatest::makeSine(path, 0.5); // 4000 frames at 8 kHz
    const IAudioSourceRef source = CFileAudioSource::create(fileURL(path), 0, false, false, false, false);
    const IFileDataRef original = source->getFileData();
    ASSERT_FALSE(original->isEdited());
    source->makeEditable();
    const IFileDataRef edited = source->getFileData();
    ASSERT_TRUE(edited->isEdited());
    // Wrapping an already edited source again would put a wrapper around the wrapper, and
    // originalData() would no longer be the file's own data.
    source->makeEditable();
    EXPECT_EQ(source->getFileData().get(), edited.get());
    auto* data = dynamic_cast<CEditedFileData*>(edited.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->originalData().get(), original.get());

    const IFileContextRef context = edited->createContext(IFileData::kMemoryContext);
    ASSERT_EQ(context->lengthInFrames(), 4000);
    SegmentMap map;
    // The map is copied out, changed and set back. The edit leaves the data 1000 frames shorter:
    // 4000 - 1000 = 3000.
    data->copySegmentMap(&map);
    CEditedFileData::replaceSegments(
        map, CSegmentContainerRef(new CSegmentContainer(map.front()->segment(), 0, 0)), 1000);
    data->setSegmentMap(&map);
    EXPECT_EQ(edited->lengthInFrames(), 3000);
    // The data already answers 3000, but refresh alone leaves the context on its old map. Only the
    // read below makes it take the new one.
    context->refresh();
    EXPECT_EQ(context->lengthInFrames(), 4000); // until its next read
    std::vector<float> frame(1);
    AudioBufferList buffers {};
    buffers.mNumberBuffers = 1;
    // Room for one mono float frame, the smallest read that makes the context look at its map
    // again. The vector owns the memory.
    buffers.mBuffers[0] = { 1, UInt32(sizeof(float)), frame.data() };
    context->readBuffers(0, 1, buffers, true);
    EXPECT_EQ(context->lengthInFrames(), 3000);

    InstallEditedDataOperations({});
}

TEST(EditedFileWiring, TheSharedOfflineFileIsNeverWrapped)
{
    InstallEditedFileData();
    // An offline source takes its file from the registry, so the scope must exist before
    // getFileData.
    mediatest::RegistryScope registry;
    lwtest::ScratchDir dir;
    const std::string path = (dir / "gone.wav").string();
    const IAudioSourceRef offline = CFileAudioSource::create(fileURL(path), 0, false, true, false, false);
    ASSERT_TRUE(offline->isOffline());
    offline->makeEditable();
    const IFileDataRef data = offline->getFileData();
    // Having no data at all is as good an answer as unwrapped data.
    EXPECT_TRUE(!data || !data->isEdited());
    InstallEditedDataOperations({});
}

TEST(EditedFileWiring, TheFrontSourceAnswersWhetherItsDataIsEditableAndMakesItSoOnce)
{
    InstallEditedFileData();
    mediatest::RegistryScope registry;
    lwtest::ScratchDir dir;
    const std::string path = (dir / "front.wav").string();
    mediatest::makeSine(path, 0.1);
    const auto front = AudioSource::initWithAudioSourceRef(
        CFileAudioSource::create(fileURL(path), 0, false, false, false, false));
    EXPECT_FALSE(front->hasEditableFileData());
    // With false the call only asks: it returns an empty reference and leaves the source
    // unwrapped, as the next line checks.
    EXPECT_FALSE(front->editableFileDataMakeEditableIfNecessary(false));
    EXPECT_FALSE(front->hasEditableFileData());
    const CEditedFileDataRef made = front->editableFileDataMakeEditableIfNecessary(true);
    ASSERT_TRUE(made);
    EXPECT_TRUE(front->hasEditableFileData());
    EXPECT_EQ(front->editableFileDataMakeEditableIfNecessary(true).get(), made.get());
    // Once the data is editable the flag makes no difference, and both calls return the same
    // object.
    EXPECT_EQ(front->editableFileDataMakeEditableIfNecessary(false).get(), made.get());
    InstallEditedDataOperations({});
}
