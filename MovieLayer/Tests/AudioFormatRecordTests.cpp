// The PCM format record: validation, default layout tags, the stream description and the text form.

#include "CAudioFormat.h"
#include "CException.h"
#include "CString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using rurize::CAudioFormat;

namespace
{

// Wraps a literal in the reference type that fromString takes.
rurize::CDataValueRef text(const char* s)
{
    return rurize::CDataValueRef(new rurize::CString(s, kCFStringEncodingUTF8));
}

// Runs f and gives the message of the CException it raises. The fixed text for no exception makes
// a missing throw show up as a plain string mismatch.
std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const rurize::CException& e) {
        return e.getMessage();
    }
    return "(no exception)";
}

} // namespace

// The refused cases start from a default record, so the last check also shows that a failed set
// does not make a record valid.
TEST(AudioFormatRecord, FloatNeedsAtLeast32BitsIntegersAnySize)
{
    struct Case {
        int bits;
        bool isFloat;
        bool accepted;
    };
    const Case cases[] = { { 24, true, false }, { 16, true, false }, { 32, true, true }, { 64, true, true },
        { 8, false, true }, { 16, false, true }, { 24, false, true }, { 32, false, true } };
    for (const Case& c : cases) {
        CAudioFormat format;
        if (c.accepted) {
            format.set(44100.0, 2, c.bits, 512, c.isFloat, false);
            EXPECT_TRUE(format.isValid()) << c.bits;
        } else {
            EXPECT_EQ("Can't set floating point format and sample-size > 32 bits",
                messageOf([&] { format.set(44100.0, 2, c.bits, 512, c.isFloat, false); }));
            EXPECT_FALSE(format.isValid());
        }
    }
}

// Every argument of the refused call differs from the record's own value, so a set that stored
// some fields before checking the sample size would be caught by the comparison.
TEST(AudioFormatRecord, RejectedSetLeavesTheRecordUnchanged)
{
    CAudioFormat format(48000.0, 6, 24, 1024, false, true);
    const CAudioFormat before = format;
    EXPECT_THROW(format.set(44100.0, 2, 16, 0, true, false), rurize::CException);
    EXPECT_EQ(before, format);
}

// The low 16 bits of a tag are its channel count and the high bits the layout: 0x650002 is stereo
// with 2 channels. From 7 channels on, and for 0, the default is the discrete layout 0x93 with the
// count added.
TEST(AudioFormatRecord, ChannelCountGivesTheDefaultTag)
{
    struct Case {
        UInt32 channels;
        AudioChannelLayoutTag tag;
    };
    const Case cases[] = { { 1, 0x640001 }, { 2, 0x650002 }, { 3, 0x710003 }, { 4, 0x730004 },
        { 5, 0x750005 }, { 6, 0x790006 }, { 7, 0x930007 }, { 8, 0x930008 }, { 0, 0x930000 } };
    for (const Case& c : cases)
        EXPECT_EQ(c.tag, CAudioFormat(44100.0, c.channels, 16, 0, false, false).getChannelLayoutTag())
            << c.channels;
}

// A tag whose low half is 0 names no count, so the record's 4 channels are filled in: 0x930000
// becomes 0x930004. A tag with its own count wins over the record, and the channels drop from 4 to
// 2.
TEST(AudioFormatRecord, TagWithoutChannelsTakesTheRecordsCount)
{
    CAudioFormat format(44100.0, 4, 16, 0, false, false);
    format.setChannelLayoutTag(0x930000);
    EXPECT_EQ(0x930004u, format.getChannelLayoutTag());
    EXPECT_EQ(4u, format.getChannels());
    format.setChannelLayoutTag(0x650002);
    EXPECT_EQ(0x650002u, format.getChannelLayoutTag());
    EXPECT_EQ(2u, format.getChannels());
}

// After clear the tag still says two channels while the channel count is 0, so the tag alone must
// not be taken as a sign of a valid record.
TEST(AudioFormatRecord, ClearKeepsTagAndByteOrder)
{
    CAudioFormat format(96000.0, 2, 24, 256, false, true);
    format.clear();
    EXPECT_FALSE(format.isValid());
    EXPECT_EQ(0.0, format.getSampleRate());
    EXPECT_EQ(0u, format.getChannels());
    EXPECT_EQ(0x650002u, format.getChannelLayoutTag());
    EXPECT_TRUE(format.isBigEndian());
}

// The flags add up from float 1, big-endian 2, signed integer 4 and packed 8: big-endian 24-bit
// integers give 2 + 4 + 8 = 14, little-endian floats 1 + 8 = 9. A frame is channels times bits
// over 8, so 6 channels of 64 bits take 48 bytes. A packet is one frame, hence the equal sizes.
TEST(AudioFormatRecord, StreamDescriptionFlagsAndSizes)
{
    struct Case {
        UInt32 channels;
        int bits;
        bool isFloat;
        bool bigEndian;
        UInt32 flags;
        UInt32 bytesPerFrame;
    };
    const Case cases[] = { { 2, 24, false, true, 14, 6 }, { 2, 16, false, false, 12, 4 },
        { 1, 32, true, false, 9, 4 }, { 6, 64, true, true, 11, 48 } };
    for (const Case& c : cases) {
        const AudioStreamBasicDescription asbd
            = CAudioFormat(44100.0, c.channels, c.bits, 0, c.isFloat, c.bigEndian).getASBD();
        EXPECT_EQ(44100.0, asbd.mSampleRate);
        EXPECT_EQ(UInt32(kAudioFormatLinearPCM), asbd.mFormatID);
        EXPECT_EQ(c.flags, asbd.mFormatFlags);
        EXPECT_EQ(c.bytesPerFrame, asbd.mBytesPerFrame);
        EXPECT_EQ(c.bytesPerFrame, asbd.mBytesPerPacket);
        EXPECT_EQ(1u, asbd.mFramesPerPacket);
        EXPECT_EQ(c.channels, asbd.mChannelsPerFrame);
        EXPECT_EQ(UInt32(c.bits), asbd.mBitsPerChannel);
        EXPECT_EQ(0u, asbd.mReserved);
    }
}

TEST(AudioFormatRecord, TextFormRoundTrips)
{
    const CAudioFormat format(44100.0, 2, 16, 44100, false, true);
    rurize::CStringRef s = format.toString();
    // The N marks integer samples, and 6619138 is the stereo tag 0x650002 in decimal.
    EXPECT_STREQ("44100.000000 2 16 44100 N 6619138", s->getCString());
    CAudioFormat back;
    back.fromString(s);
    // The text has no field for byte order, so the big-endian record comes back as a little-endian
    // one.
    CAudioFormat expected(44100.0, 2, 16, 44100, false, false);
    EXPECT_EQ(expected, back);

    const CAudioFormat floatFormat(48000.0, 1, 32, 0, true, false);
    CAudioFormat floatBack;
    floatBack.fromString(floatFormat.toString());
    EXPECT_EQ(floatFormat, floatBack);
    EXPECT_STREQ("NONE", CAudioFormat().toString()->getCString());
}

// Four numbers are the least that make a record; without the letter it is integer, and without the
// tag it gets the default of its channel count. Three fields or a negative count are refused
// without an exception.
TEST(AudioFormatRecord, ShortOrBadTextsLeaveTheRecordInvalid)
{
    CAudioFormat format;
    format.fromString(text("48000 2 24 0"));
    EXPECT_TRUE(format.isValid());
    EXPECT_EQ(24, format.getBitsPerSample());
    EXPECT_FALSE(format.isFloat());
    EXPECT_EQ(0x650002u, format.getChannelLayoutTag());

    for (const char* bad : { "48000 2 24", "NONE", "", "48000 -2 24 0 N 6619138" }) {
        // Starts out valid, so the check below proves that a bad text clears what the record held
        // before.
        CAudioFormat f(44100.0, 2, 16, 0, false, false);
        f.fromString(text(bad));
        EXPECT_FALSE(f.isValid()) << bad;
    }
    CAudioFormat f;
    // Well-formed text, but Y asks for 24-bit floats, which breaks the sample-size rule and raises
    // instead of quietly leaving the record invalid.
    EXPECT_THROW(f.fromString(text("48000 2 24 0 Y 6619138")), rurize::CException);
    EXPECT_FALSE(f.isValid());
    EXPECT_THROW(f.fromString(rurize::CDataValueRef()), rurize::CException);
}

// ---- The record as a QuickTime sound description.

#include "CAudioChannelLayout.h"

#include <CoreFoundation/CFScoped.h>

// Covers 6 sample kinds, 2 byte orders and 4 channel counts, 48 records in all, and reads each one
// back out of the sound description it creates.
TEST(AudioFormatRecord, SoundDescriptionHoldsTheRecordAndItsLayout)
{
    struct Sample {
        SInt32 bits;
        bool isFloat;
    };
    for (const Sample sample : { Sample { 8, false }, Sample { 16, false }, Sample { 24, false },
             Sample { 32, false }, Sample { 32, true }, Sample { 64, true } }) {
        const SInt32 bits = sample.bits;
        const bool isFloat = sample.isFloat;
        {
            for (const bool bigEndian : { false, true }) {
                for (const UInt32 channels : { 1u, 2u, 6u, 8u }) {
                    SCOPED_TRACE(testing::Message() << bits << (isFloat ? " float " : " int ")
                                                    << (bigEndian ? "BE " : "LE ") << channels);
                    const rurize::CAudioFormat record(44100, channels, bits, 4096, isFloat, bigEndian);
                    const SoundDescriptionHandle description = record.createSoundDescription();
                    AudioStreamBasicDescription format {};
                    ASSERT_EQ(QTSoundDescriptionGetProperty(
                                  description, 'sdes', 'asbd', sizeof format, &format, nullptr),
                        noErr);
                    const AudioStreamBasicDescription expected = record.getASBD();
                    // Comparing raw bytes works because the structure is one 8-byte float and
                    // eight 4-byte integers, 40 bytes with no padding between them.
                    EXPECT_EQ(std::memcmp(&format, &expected, sizeof format), 0);
                    const rurize::CAudioChannelLayoutRef layout(new rurize::CAudioChannelLayout(description));
                    // The record's tag, spelled out channel by channel.
                    const rurize::CAudioChannelLayoutRef expectedLayout
                        = rurize::CAudioChannelLayout::createFromTag(record.getChannelLayoutTag());
                    // Must stop the test on a mismatch: the comparison below reads this many bytes
                    // from both layouts.
                    ASSERT_EQ(layout->getSize(), expectedLayout->getSize());
                    EXPECT_EQ(
                        std::memcmp(layout->getLayout(), expectedLayout->getLayout(), layout->getSize()), 0);
                    EXPECT_EQ(layout->getLayout()->mNumberChannelDescriptions, channels);
                    // The handle is the caller's to dispose of; the checks after this use only the
                    // record.
                    DisposeHandle(reinterpret_cast<Handle>(description));

                    const std::string summary = record.getSummaryString()->getUTF8String();
                    EXPECT_NE(summary.find(std::to_string(bits) + "-bit"), std::string::npos) << summary;
                    EXPECT_NE(summary.find(isFloat ? "float" : "integer"), std::string::npos) << summary;
                    EXPECT_NE(summary.find("44.100 kHz"), std::string::npos) << summary;
                    const std::string channelsText = record.getChannelLayoutString()->getUTF8String();
                    // Searching backwards from position 0 can match only at the start, so a result
                    // of 0 means the text begins with the expected words, such as "6 channels".
                    EXPECT_EQ(channelsText.rfind(channels == 1 ? "Mono"
                                      : channels == 2          ? "Stereo"
                                                               : std::to_string(channels) + " channels",
                                  0),
                        0u)
                        << channelsText;
                }
            }
        }
    }
}

// Six channels get the discrete tag 0x930006 here, not the 0x790006 that a record of six channels
// takes by default.
TEST(AudioFormatRecord, DescriptionWithoutLayoutGetsTheDefaultOfItsChannels)
{
    struct Case {
        UInt32 channels;
        AudioChannelLayoutTag tag;
    } cases[] = { { 1, kAudioChannelLayoutTag_Mono }, { 2, kAudioChannelLayoutTag_Stereo },
        { 6, kAudioChannelLayoutTag_DiscreteInOrder | 6 } };
    for (const Case& c : cases) {
        const AudioStreamBasicDescription format
            = rurize::CAudioFormat(48000, c.channels, 16, 1024, false, false).getASBD();
        SoundDescriptionHandle description = nullptr;
        // The null layout of size 0 leaves the description without one, which is the case the
        // constructor below has to fill in.
        ASSERT_EQ(QTSoundDescriptionCreate(&format, nullptr, 0, nullptr, 0, 'mvv2', &description), noErr);
        const rurize::CAudioChannelLayoutRef layout(new rurize::CAudioChannelLayout(description));
        EXPECT_EQ(layout->getLayout()->mChannelLayoutTag, c.tag) << c.channels;
        // 32 bytes is the plain structure: a 12-byte head and room for one 20-byte channel
        // description.
        EXPECT_EQ(layout->getSize(), 32u);
        DisposeHandle(reinterpret_cast<Handle>(description));
    }
}
