// The channel-layout holder: empty layouts, layouts from tags and copies of any layout.

#include "CAudioChannelLayout.h"
#include "CException.h"

#include <gtest/gtest.h>

#include <vector>

using rurize::CAudioChannelLayout;
using rurize::CAudioChannelLayoutRef;

namespace
{

// Reads the descriptions alone, ignoring tag and bitmap. A layout that merely stored its tag would
// give an empty list here, so the tests below prove that tags and bitmaps were expanded.
std::vector<AudioChannelLabel> labels(const CAudioChannelLayoutRef& layout)
{
    std::vector<AudioChannelLabel> result;
    for (UInt32 i = 0; i < layout->getLayout()->mNumberChannelDescriptions; ++i)
        result.push_back(layout->getLayout()->mChannelDescriptions[i].mChannelLabel);
    return result;
}

} // namespace

TEST(ChannelLayoutHolder, NewLayoutHasUnknownDescriptions)
{
    CAudioChannelLayoutRef layout(new CAudioChannelLayout(3));
    // The header of tag, bitmap and count takes 12 bytes and a description takes 20, so three
    // descriptions need 12 + 60.
    EXPECT_EQ(12u + 60u, layout->getSize());
    EXPECT_EQ(0u, layout->getLayout()->mChannelLayoutTag);
    EXPECT_EQ((std::vector<AudioChannelLabel>(3, kAudioChannelLabel_Unknown)), labels(layout));
    // This many 20-byte descriptions cannot be sized in 32 bits, so the constructor must throw
    // before a wrapped, far too small size is used.
    EXPECT_THROW(CAudioChannelLayout(0xFFFFFFFFu), rurize::CException);
}

TEST(ChannelLayoutHolder, FromTagExpandsToLabels)
{
    using V = std::vector<AudioChannelLabel>;
    EXPECT_EQ((V { 1, 2 }), labels(CAudioChannelLayout::createFromTag(kAudioChannelLayoutTag_Stereo)));
    EXPECT_EQ((V { 1, 2, 3, 4, 5, 6 }),
        labels(CAudioChannelLayout::createFromTag(kAudioChannelLayoutTag_MPEG_5_1_A)));
    // These two tags say "use the bitmap" and "use the descriptions". Alone they name no channels,
    // so the result is the bare 12-byte header with its tag cleared to 0.
    for (AudioChannelLayoutTag empty : { 0x10000u, 0u }) {
        CAudioChannelLayoutRef layout = CAudioChannelLayout::createFromTag(empty);
        EXPECT_EQ(12u, layout->getSize());
        EXPECT_EQ(0u, layout->getLayout()->mChannelLayoutTag);
        EXPECT_EQ(0u, layout->getLayout()->mNumberChannelDescriptions);
    }
}

TEST(ChannelLayoutHolder, FromLayoutCopiesTagBitmapAndDescriptions)
{
    using V = std::vector<AudioChannelLabel>;
    AudioChannelLayout byTag {};
    byTag.mChannelLayoutTag = kAudioChannelLayoutTag_MPEG_3_0_A;
    EXPECT_EQ((V { 1, 2, 3 }), labels(CAudioChannelLayout::createFromLayout(&byTag, sizeof byTag)));

    AudioChannelLayout byBitmap {};
    byBitmap.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelBitmap;
    // Bit n of the bitmap stands for label n + 1. Bits 0, 1 and 3 are set, which gives labels 1, 2
    // and 4.
    byBitmap.mChannelBitmap = kAudioChannelBit_Left | kAudioChannelBit_Right | kAudioChannelBit_LFEScreen;
    EXPECT_EQ((V { 1, 2, 4 }), labels(CAudioChannelLayout::createFromLayout(&byBitmap, sizeof byBitmap)));

    CAudioChannelLayoutRef described(new CAudioChannelLayout(2));
    described->getLayout()->mChannelDescriptions[0].mChannelLabel = kAudioChannelLabel_Center;
    described->getLayout()->mChannelDescriptions[1].mChannelLabel = kAudioChannelLabel_LFEScreen;
    // The described layout is longer than a plain AudioChannelLayout, which has room for one
    // description, so its real size is passed along.
    CAudioChannelLayoutRef copy
        = CAudioChannelLayout::createFromLayout(described->getLayout(), described->getSize());
    EXPECT_EQ((V { 3, 4 }), labels(copy));
    // The copy must own its storage, or it would dangle once the first layout is released.
    EXPECT_NE(copy->getLayout(), described->getLayout());
}

TEST(ChannelLayoutHolder, DescriptionCountBeyondTheBytesIsRefused)
{
    AudioChannelLayout lying {};
    // A thousand descriptions would need 12 + 20000 bytes, while the struct passed in has room for
    // one. The count must be checked against the size before anything is copied.
    lying.mNumberChannelDescriptions = 1000;
    EXPECT_THROW(CAudioChannelLayout::createFromLayout(&lying, sizeof lying), rurize::CException);
}
