// The audio-track mute: muted while the file editor's preview is soloed, its stored value kept
// and archived untouched; made for the document's rows once the engine manager exists.

#include "AudioTrackMuteParameter.h"
#include "CEngineManager.h"
#include "EngineTestSupport.h"
#include "PlaybackServices.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <Foundation/KeyedArchiver.h>

#include <gtest/gtest.h>

#include <QFile>

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

namespace
{

// Playback services whose solo state a test switches by hand; the mute under test sees the change
// at its next read.
class PreviewSolo : public PlaybackServices
{
public:
    bool soloMWEPreview() override { return soloed; }
    bool soloed = false;
};

class AudioTrackMute : public testing::Test
{
protected:
    // The services are process-wide, so each test installs its own and TearDown takes them out
    // again before the fixture goes.
    void SetUp() override { InstallPlaybackServices(m_services); }
    void TearDown() override { InstallPlaybackServices(nullptr); }

    std::shared_ptr<PreviewSolo> m_services = std::make_shared<PreviewSolo>();
};

TEST_F(AudioTrackMute, ReadsMutedOnlyWhileThePreviewIsSoloedAndKeepsItsStoredValue)
{
    struct Case {
        float stored;
        float whileSoloed;
    };
    // A stored 0 must turn to 1 under the solo and back to 0 after it; a stored 1 reads 1
    // throughout.
    const Case cases[] = { { 0.0f, 1.0f }, { 1.0f, 1.0f } };
    for (const Case& c : cases) {
        AudioTrackMuteParameter mute(2, "Mute", c.stored, 0.0f, 1.0f, 2);
        EXPECT_EQ(mute.value(), c.stored);
        m_services->soloed = true;
        EXPECT_EQ(mute.value(), c.whileSoloed) << "stored " << c.stored;
        m_services->soloed = false;
        EXPECT_EQ(mute.value(), c.stored) << "the solo ended";
    }
}

TEST_F(AudioTrackMute, EncodingWhileSoloedReadsTheStoredValueEvenWhenItFails)
{
    AudioTrackMuteParameter mute(2, "Mute", 0.0f, 0.0f, 1.0f, 2);
    m_services->soloed = true;
    {
        // While this scope lives the mute reads its stored 0 although the preview is soloed; when
        // the block closes it reads 1 again.
        AudioTrackMuteParameter::EncodingScope encoding(mute);
        EXPECT_EQ(mute.value(), 0.0f);
    }
    EXPECT_EQ(mute.value(), 1.0f);
    // An archive that fails midway leaves the parameter following the solo again.
    EXPECT_THROW(
        {
            AudioTrackMuteParameter::EncodingScope encoding(mute);
            throw std::runtime_error("write failed");
        },
        std::runtime_error);
    EXPECT_FALSE(mute.isEncoding());
    EXPECT_EQ(mute.value(), 1.0f);
}

// The "value" of the one parameter record in a keyed archive, as the outside property-list tool
// prints it.
double archivedValue(const QByteArray& archive)
{
    // Goes through a file and a separate program, so the archive is not judged by the same library
    // that wrote it. A missing value reports a failure and answers -1, which neither stored value
    // equals.
    lwtest::ScratchDir scratch;
    const std::string path = (scratch.path() / "mute.bplist").string();
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(archive);
    file.close();
    const std::string xml = lwtest::commandOutput("plistutil -i '" + path + "' -o - 2>&1");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(xml, m, std::regex(R"(<key>value</key>\s*<real>([^<]*)</real>)"))) << xml;
    EXPECT_NE(xml.find("<string>AudioTrackMuteParameter</string>"), std::string::npos) << xml;
    return m.empty() ? -1.0 : std::stod(m[1].str());
}

TEST_F(AudioTrackMute, ArchivingWhileSoloedWritesTheStoredValueAndReadsBackAsAMute)
{
    // The unarchiver makes objects by class name, so the class has to be registered before the
    // archive is read back.
    AudioTrackMuteParameter::registerClass();
    for (const float stored : { 0.0f, 1.0f }) {
        SCOPED_TRACE(stored);
        auto mute = std::make_shared<AudioTrackMuteParameter>(2, "Mute", stored, 0.0f, 1.0f, 2);
        m_services->soloed = true;
        const QByteArray archive = Foundation::KeyedArchiver::archivedDataWithRootObject(mute);
        // The solo is on while archiving, so a stored 0 written as 1 would show here.
        EXPECT_EQ(archivedValue(archive), double(stored));
        EXPECT_FALSE(mute->isEncoding());
        // Archiving has ended, so the mute follows the solo again, also for a stored 0.
        EXPECT_EQ(mute->value(), 1.0f);

        auto read = std::dynamic_pointer_cast<AudioTrackMuteParameter>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(archive));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->parameterID(), 2u);
        // The object read back asks the same services: it reads 1 until the solo ends, then the
        // value from the archive.
        EXPECT_EQ(read->value(), 1.0f) << "still soloed";
        m_services->soloed = false;
        EXPECT_EQ(read->value(), stored);
    }
}

TEST_F(AudioTrackMute, TheEngineManagerMakesTheRowsUseIt)
{
    enginetest::useNullDeviceAt44100();
    // Empty factories replace a registration that an earlier test in this process may have made,
    // so the object made further down can only come from the manager's creation.
    Foundation::KeyedUnarchiver::registerClassFactory(kAudioTrackMuteParameterClassName, {}, {});
    EXPECT_EQ(Foundation::KeyedUnarchiver::makeObjectOfClass(kAudioTrackMuteParameterClassName), nullptr);
    loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
    auto made = Foundation::KeyedUnarchiver::makeObjectOfClass(kAudioTrackMuteParameterClassName);
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::dynamic_pointer_cast<AudioTrackMuteParameter>(made));
}

} // namespace
