// Image sequences as a media kind of the factory: durations and starts, reel name, field
// dominance, sound from the sidecar's audio file, and the neutral answers without a sidecar.

#include "CImageSequenceMedia.h"
#include "ImageSequenceFixtures.h"

#include "RurizeTestSupport.h"

#include <CException.h>
#include <CRate.h>

#include <gtest/gtest.h>

using rurize::CMediaRef;
using rurize::CVideoUtilities;

namespace
{

// The tests reach image sequences only through the media factory, never by the reader class alone.
// SetUp installs the maker first, because createMedia throws for this kind when none is installed.
// A test typically builds frames and a sidecar with Sequence, and mediaOf turns the sidecar's path
// into a media to question. After a change to the sidecar a new media is made, so that its answers
// come from the file as it now stands.
class ImageSequenceMediaKind : public ::testing::Test
{
protected:
    void SetUp() override { rurize::InstallImageSequenceMedia(); }

    static CMediaRef mediaOf(const QUrl& sidecar)
    {
        const CURLRef url = lwtest::url("imagesequence://" + sidecar.path().toStdString());
        EXPECT_EQ(CVideoUtilities::getMediaKind(url), CVideoUtilities::kMediaKindImageSequence);
        return CMediaRef(CVideoUtilities::createMedia(url));
    }
};

} // namespace

TEST_F(ImageSequenceMediaKind, DurationAndStartFromTheHeader)
{
    Sequence s;
    const std::string recipe = "-size 6x4 xc:red -define dpx:television.time.code=01:00:00:00 -define "
                               "dpx:television.frame_rate=29.97";
    s.make("dpx", { recipe, recipe, recipe });
    const CMediaRef media = mediaOf(s.url);
    CTimeCode start;
    const CTimeCode duration = media->getDuration(&start);
    // The header's rate as read the first time; the snapped rate from the sidecar afterwards.
    EXPECT_NEAR(duration.m_rate.getValue(), 29.97, 1e-5);
    // 30000/1001 is about 29.97003, some 0.00003 above 29.97, so the tolerance of 0.00001 above
    // tells the header's rate from the snapped one.
    EXPECT_DOUBLE_EQ(mediaOf(s.url)->getDuration(nullptr).m_rate.getValue(), 30000.0 / 1001);
    EXPECT_TRUE(duration.m_isDropFrame);
    EXPECT_EQ(duration.getFrameNumber(), 3);
    // One hour at 30 frames a second is 108000 frames. Drop-frame counting skips two numbers in 54
    // of the 60 minutes, which is 108, and leaves 107892. The rate makes it drop-frame although
    // the header text is written with colons only.
    EXPECT_EQ(start.getFrameNumber(), 107892);
    EXPECT_EQ(lwtest::textOf(start.getString()), "01:00:00;00");
    EXPECT_EQ(media->naturalBounds().width(), 6);
    EXPECT_EQ(media->naturalBounds().height(), 4);
    EXPECT_TRUE(media->isNativePixelFormat('r4fl'));
    EXPECT_TRUE(media->hasVideo());
}

TEST_F(ImageSequenceMediaKind, StartFromTheSidecarTextOrTheFirstFrame)
{
    Sequence s;
    // Set before make, so that the frames are numbered from 10. TIFF frames bring no timecode
    // here, and the start then falls back to the first frame's number.
    s.firstNumber = 10;
    s.make("tif", { "-size 4x4 xc:red", "-size 4x4 xc:red" });
    CTimeCode start;
    CTimeCode duration = mediaOf(s.url)->getDuration(&start);
    EXPECT_DOUBLE_EQ(duration.m_rate.getValue(), ImageSequenceMedia::defaultRate());
    EXPECT_EQ(duration.getFrameNumber(), 2);
    EXPECT_EQ(start.getFrameNumber(), 10);

    // A start text in the sidecar goes before the first frame's number. At 25 frames a second
    // nothing is dropped, so one hour is 3600 * 25 = 90000.
    s.editSidecar("d[\"startTimeCode\"]=\"01:00:00:00\"; d[\"frameRate\"]=25.0");
    duration = mediaOf(s.url)->getDuration(&start);
    EXPECT_DOUBLE_EQ(duration.m_rate.getValue(), 25.0);
    EXPECT_FALSE(duration.m_isDropFrame);
    EXPECT_EQ(duration.getFrameNumber(), 2);
    EXPECT_EQ(start.getFrameNumber(), 90000);
}

TEST_F(ImageSequenceMediaKind, ReelNameAndFieldDominance)
{
    Sequence s;
    s.make("tif", { "-size 4x4 xc:red", "-size 4x4 xc:red" });
    EXPECT_EQ(lwtest::textOf(mediaOf(s.url)->getReelName()), s.frames.path().filename().string());
    struct Case {
        const char* statement;
        int dominance;
    };
    // The values 1 to 3 pass through; a missing key, a number outside that range and a text all
    // give 1.
    for (const Case& c : { Case { "d.pop(\"fieldOrder\", None)", 1 }, Case { "d[\"fieldOrder\"]=1", 1 },
             Case { "d[\"fieldOrder\"]=2", 2 }, Case { "d[\"fieldOrder\"]=3", 3 },
             Case { "d[\"fieldOrder\"]=7", 1 }, Case { "d[\"fieldOrder\"]=\"x\"", 1 } }) {
        s.editSidecar(c.statement);
        EXPECT_EQ(mediaOf(s.url)->fieldDominance(), c.dominance) << c.statement;
    }
}

TEST_F(ImageSequenceMediaKind, SoundComesFromTheAudioFile)
{
    Sequence s;
    s.make("tif", { "-size 4x4 xc:red", "-size 4x4 xc:red" });
    EXPECT_FALSE(mediaOf(s.url)->hasAudio());
    AudioStreamBasicDescription description {};
    SInt64 frameCount = 0;
    EXPECT_FALSE(mediaOf(s.url)->getAudioFormat(description, frameCount));
    EXPECT_EQ(lwtest::textOf(mediaOf(s.url)->getAudioDescription()), "");

    const std::string aiff = (s.frames / "sound.aiff").string();
    lwtest::commandOutput("sox -n -r 48000 -c 2 -b 16 '" + aiff + "' synth 0.5 sine 440");
    // The path has to reach the sidecar file, because mediaOf below builds a separate object that
    // knows nothing of s.media.
    s.media->setAudioFileURL(QUrl::fromLocalFile(QString::fromStdString(aiff)));
    const CMediaRef media = mediaOf(s.url);
    EXPECT_TRUE(media->hasAudio());
    // The same file opened directly supplies the expected values, so the sequence must report
    // exactly what its sound file does.
    const CMediaRef file(CVideoUtilities::createMedia(lwtest::fileURL(aiff)));
    AudioStreamBasicDescription expected {};
    SInt64 expectedCount = 0;
    ASSERT_TRUE(file->getAudioFormat(expected, expectedCount));
    ASSERT_TRUE(media->getAudioFormat(description, frameCount));
    EXPECT_EQ(description.mSampleRate, 48000.0);
    EXPECT_EQ(description.mChannelsPerFrame, expected.mChannelsPerFrame);
    EXPECT_EQ(description.mBitsPerChannel, expected.mBitsPerChannel);
    EXPECT_EQ(frameCount, expectedCount);
    EXPECT_EQ(lwtest::textOf(media->getAudioDescription()), lwtest::textOf(file->getAudioDescription()));
}

TEST_F(ImageSequenceMediaKind, MissingSidecarGivesNeutralAnswers)
{
    lwtest::ScratchDir folder;
    // The folder exists but the name in it was never made. The factory still hands out a media,
    // and each answer must then do without a dictionary.
    const CMediaRef media = mediaOf(QUrl::fromLocalFile(QString::fromStdString((folder / "gone").string())));
    CTimeCode start;
    const CTimeCode duration = media->getDuration(&start);
    EXPECT_EQ(duration.m_rate.getValue(), 0.0);
    EXPECT_EQ(duration.m_hours + duration.m_minutes + duration.m_seconds + duration.m_frames, 0);
    EXPECT_EQ(lwtest::textOf(media->getReelName()), "");
    EXPECT_EQ(media->naturalBounds().width(), 0);
    EXPECT_EQ(media->fieldDominance(), 1);
    EXPECT_FALSE(media->isNativePixelFormat(32));
    EXPECT_FALSE(media->hasAudio());
    EXPECT_TRUE(media->hasVideo());
    AudioStreamBasicDescription description {};
    SInt64 frameCount = 0;
    EXPECT_FALSE(media->getAudioFormat(description, frameCount));
}

TEST_F(ImageSequenceMediaKind, RefusedWithoutAMaker)
{
    // The call returns the maker it replaces, which is kept because the table of makers outlives
    // this test.
    const auto maker = CVideoUtilities::installMediaMaker(CVideoUtilities::kMediaKindImageSequence, nullptr);
    EXPECT_THROW(
        CMediaRef(CVideoUtilities::createMedia(lwtest::url("imagesequence:///nowhere"))), rurize::CException);
    // EXPECT_THROW does not leave the test when it fails, so the maker is put back in that case
    // too.
    CVideoUtilities::installMediaMaker(CVideoUtilities::kMediaKindImageSequence, maker);
}
