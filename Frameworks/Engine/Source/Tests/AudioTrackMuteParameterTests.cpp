// The audio-track mute: muted while the file editor's preview is soloed, its stored value kept
// and archived untouched; made for the document's rows once the engine manager exists.

#include "AudioTrackMuteParameter.h"
#include "CEngineManager.h"
#include "EngineTestSupport.h"
#include "PlaybackServices.h"

#include <Foundation/KeyedArchiver.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace
{

// Lets a test switch the preview's solo on and off through the services the mute parameter asks.
class PreviewSolo : public PlaybackServices
{
public:
    bool soloMWEPreview() override { return soloed; }
    bool soloed = false;
};

class AudioTrackMute : public testing::Test
{
protected:
    void SetUp() override { InstallPlaybackServices(m_services); }
    // Takes the services out again, so that one test's solo can't reach the next.
    void TearDown() override { InstallPlaybackServices(nullptr); }

    std::shared_ptr<PreviewSolo> m_services = std::make_shared<PreviewSolo>();
};

TEST_F(AudioTrackMute, ReadsMutedOnlyWhileThePreviewIsSoloedAndKeepsItsStoredValue)
{
    struct Case {
        float stored;
        float whileSoloed;
    };
    // Stored 0 must read 0, then 1 during the solo, then 0 again. Stored 1 reads 1 throughout,
    // which shows that the solo's end doesn't unmute a track that was muted itself.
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
        // The inner block ends the scope before the next check, so value() is seen both inside and
        // outside it with the solo still on.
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
    // The throw unwinds the scope, so its destructor has to clear the encoding state.
    EXPECT_FALSE(mute.isEncoding());
    EXPECT_EQ(mute.value(), 1.0f);
}

TEST_F(AudioTrackMute, TheEngineManagerMakesTheRowsUseIt)
{
    enginetest::useNullDeviceAt44100();
    // Empty factories replace whatever an earlier test's manager registered. The null result
    // proves that, and the object made further down can then only come from the manager created
    // here.
    Foundation::KeyedUnarchiver::registerClassFactory(kAudioTrackMuteParameterClassName, {}, {});
    EXPECT_EQ(Foundation::KeyedUnarchiver::makeObjectOfClass(kAudioTrackMuteParameterClassName), nullptr);
    loop::IEngineManagerRef manager(loop::CEngineManager::createInstance());
    auto made = Foundation::KeyedUnarchiver::makeObjectOfClass(kAudioTrackMuteParameterClassName);
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::dynamic_pointer_cast<AudioTrackMuteParameter>(made));
}

} // namespace
