// Channel layouts: tags to labels, bitmaps, channel counts, and back to tags.

#include <AudioToolbox/AudioFormat.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Asks the AudioFormat property calls to expand layout tags and bitmaps into channel labels, to
// count a layout's channels, and to find the tag for a list of labels. The helper here asks for
// the size first, then fills a buffer of that size, and answers an empty list when the size query
// is refused, which is how an unknown tag shows itself. The other tests build their layouts in raw
// byte arrays, because a layout is a fixed head followed by as many descriptions as it counts.
std::vector<AudioChannelLabel> labelsFor(AudioChannelLayoutTag tag)
{
    UInt32 size = 0;
    if (AudioFormatGetPropertyInfo(kAudioFormatProperty_ChannelLayoutForTag, sizeof tag, &tag, &size)
        != noErr)
        return {};
    std::vector<unsigned char> storage(size);
    EXPECT_EQ(noErr,
        AudioFormatGetProperty(
            kAudioFormatProperty_ChannelLayoutForTag, sizeof tag, &tag, &size, storage.data()));
    const auto* layout = reinterpret_cast<const AudioChannelLayout*>(storage.data());
    // The size handed back must be exactly the head plus the counted descriptions, so a caller can
    // allocate from it alone.
    EXPECT_EQ(size, AudioChannelLayoutByteSize(layout->mNumberChannelDescriptions));
    std::vector<AudioChannelLabel> labels;
    for (UInt32 i = 0; i < layout->mNumberChannelDescriptions; ++i)
        labels.push_back(layout->mChannelDescriptions[i].mChannelLabel);
    return labels;
}

TEST(ChannelLayout, StandardTagsGiveTheirLabelsInOrder)
{
    using V = std::vector<AudioChannelLabel>;
    struct Case {
        AudioChannelLayoutTag tag;
        V labels;
    };
    // The low 16 bits of a tag are its channel count, so 0x650002 must give two labels. Order
    // matters: the AAC tags hold the same labels as their MPEG relatives but start with the
    // centre, label 3.
    const Case cases[] = {
        { 0x640001, { 42 } },
        { 0x650002, { 1, 2 } },
        { kAudioChannelLayoutTag_MPEG_3_0_A, { 1, 2, 3 } },
        { kAudioChannelLayoutTag_MPEG_4_0_A, { 1, 2, 3, 9 } },
        { kAudioChannelLayoutTag_MPEG_5_0_A, { 1, 2, 3, 5, 6 } },
        { kAudioChannelLayoutTag_MPEG_5_1_A, { 1, 2, 3, 4, 5, 6 } },
        { kAudioChannelLayoutTag_Quadraphonic, { 1, 2, 5, 6 } },
        { kAudioChannelLayoutTag_MPEG_6_1_A, { 1, 2, 3, 4, 5, 6, 9 } },
        { kAudioChannelLayoutTag_MPEG_7_1_C, { 1, 2, 3, 4, 5, 6, 33, 34 } },
        { kAudioChannelLayoutTag_AAC_5_1, { 3, 1, 2, 5, 6, 4 } },
        { kAudioChannelLayoutTag_AAC_7_1, { 3, 7, 8, 1, 2, 5, 6, 4 } },
        { kAudioChannelLayoutTag_StereoHeadphones, { 301, 302 } },
        { kAudioChannelLayoutTag_DiscreteInOrder | 3, { 0x10000, 0x10001, 0x10002 } },
        { kAudioChannelLayoutTag_Unknown | 2, { kAudioChannelLabel_Unknown, kAudioChannelLabel_Unknown } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.labels, labelsFor(c.tag)) << std::hex << c.tag;
    // The low bits ask for two channels, but the upper part names no known layout, so the size
    // query itself has to fail.
    EXPECT_TRUE(labelsFor(0x12340002).empty());
}

TEST(ChannelLayout, BitmapGivesOneLabelPerSetBit)
{
    const AudioChannelBitmap bitmap
        = kAudioChannelBit_Left | kAudioChannelBit_Right | kAudioChannelBit_LFEScreen;
    unsigned char storage[AudioChannelLayoutByteSize(3)];
    UInt32 size = sizeof storage;
    ASSERT_EQ(noErr,
        AudioFormatGetProperty(
            kAudioFormatProperty_ChannelLayoutForBitmap, sizeof bitmap, &bitmap, &size, storage));
    const auto* layout = reinterpret_cast<const AudioChannelLayout*>(storage);
    ASSERT_EQ(3u, layout->mNumberChannelDescriptions);
    // Labels follow the bit positions plus one: bits 0, 1 and 3 give 1, 2 and 4, and the unset
    // centre bit leaves no gap in the list.
    EXPECT_EQ(1u, layout->mChannelDescriptions[0].mChannelLabel);
    EXPECT_EQ(2u, layout->mChannelDescriptions[1].mChannelLabel);
    EXPECT_EQ(4u, layout->mChannelDescriptions[2].mChannelLabel);
    // On input the size is the room in the buffer. One byte too few must be refused, not answered
    // with a cut-off layout.
    size = sizeof storage - 1;
    EXPECT_EQ(OSStatus(kAudioFormatBadPropertySizeError),
        AudioFormatGetProperty(
            kAudioFormatProperty_ChannelLayoutForBitmap, sizeof bitmap, &bitmap, &size, storage));
}

TEST(ChannelLayout, ChannelCountOfTagsBitmapsAndDescriptions)
{
    AudioChannelLayout byTag { kAudioChannelLayoutTag_MPEG_5_1_A, 0, 0, {} };
    AudioChannelLayout byBitmap { kAudioChannelLayoutTag_UseChannelBitmap,
        kAudioChannelBit_Left | kAudioChannelBit_Center, 0, {} };
    // The zeroed bytes leave the tag at 0, which means that the descriptions name the channels.
    unsigned char storage[AudioChannelLayoutByteSize(3)] = {};
    auto* byDescriptions = reinterpret_cast<AudioChannelLayout*>(storage);
    byDescriptions->mNumberChannelDescriptions = 3;
    struct Case {
        const AudioChannelLayout* layout;
        UInt32 specifierSize;
        OSStatus status;
        UInt32 count;
    };
    // The specifier size is checked as well as the layout: 8 bytes cannot hold the three 32-bit
    // fields that precede the descriptions, so even a plain tag is refused at that size.
    const Case cases[] = {
        { &byTag, AudioChannelLayoutByteSize(0), noErr, 6 },
        { &byBitmap, AudioChannelLayoutByteSize(0), noErr, 2 },
        { byDescriptions, sizeof storage, noErr, 3 },
        // A layout that claims more descriptions than the specifier holds is refused, not read.
        { byDescriptions, AudioChannelLayoutByteSize(2), kAudioFormatBadSpecifierSizeError, 0 },
        { &byTag, 8, kAudioFormatBadSpecifierSizeError, 0 },
    };
    for (const Case& c : cases) {
        UInt32 count = 0, size = sizeof count;
        EXPECT_EQ(c.status,
            AudioFormatGetProperty(
                kAudioFormatProperty_NumberOfChannelsForLayout, c.specifierSize, c.layout, &size, &count));
        // The count is compared only on success; the 0 in the failing rows is a filler.
        if (c.status == noErr) {
            EXPECT_EQ(c.count, count);
        }
    }
}

TEST(ChannelLayout, DescriptionsFindTheirStandardTag)
{
    unsigned char storage[AudioChannelLayoutByteSize(6)] = {};
    auto* layout = reinterpret_cast<AudioChannelLayout*>(storage);
    const AudioChannelLabel fiveOne[] = { 1, 2, 3, 4, 5, 6 };
    layout->mNumberChannelDescriptions = 6;
    for (int i = 0; i < 6; ++i)
        layout->mChannelDescriptions[i].mChannelLabel = fiveOne[i];
    AudioChannelLayoutTag tag = 0;
    UInt32 size = sizeof tag;
    ASSERT_EQ(noErr,
        AudioFormatGetProperty(
            kAudioFormatProperty_TagForChannelLayout, sizeof storage, layout, &size, &tag));
    EXPECT_EQ(AudioChannelLayoutTag(kAudioChannelLayoutTag_MPEG_5_1_A), tag);
    for (UInt32 i = 0; i < 6; ++i)
        layout->mChannelDescriptions[i].mChannelLabel = kAudioChannelLabel_Discrete | i;
    ASSERT_EQ(noErr,
        AudioFormatGetProperty(
            kAudioFormatProperty_TagForChannelLayout, sizeof storage, layout, &size, &tag));
    // This tag family carries its channel count in the low bits, so six numbered labels in order
    // give the family value with 6 added.
    EXPECT_EQ(AudioChannelLayoutTag(kAudioChannelLayoutTag_DiscreteInOrder | 6), tag);
    // One label outside the numbered run is enough: the list now matches no tag, and the call must
    // fail instead of answering a near match.
    layout->mChannelDescriptions[0].mChannelLabel = 17;
    EXPECT_EQ(OSStatus(kAudioFormatUnsupportedDataFormatError),
        AudioFormatGetProperty(
            kAudioFormatProperty_TagForChannelLayout, sizeof storage, layout, &size, &tag));
}

} // namespace
