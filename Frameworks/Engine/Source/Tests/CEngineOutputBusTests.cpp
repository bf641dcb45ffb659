// The output buses' list of hardware output layouts, from which the engine sizes its main bus.

#include "CEngineOutputBus.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace
{

using loop::CEngineOutputBus;

AudioChannelLayout layoutOf(AudioChannelLayoutTag tag, AudioChannelBitmap bitmap)
{
    AudioChannelLayout layout {};
    layout.mChannelLayoutTag = tag;
    layout.mChannelBitmap = bitmap;
    return layout;
}

TEST(CEngineOutputBusLayouts, ChannelCountsByTagAndBitmap)
{
    CEngineOutputBus::freeOutputChannelLayouts();
    EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(0), 6u); // the 5.1 default
    EXPECT_EQ(CEngineOutputBus::numberOfOutputChannelLayouts(), 1u);
    EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(1), 2u); // past the end

    struct Case {
        AudioChannelLayoutTag tag;
        AudioChannelBitmap bitmap;
        std::uint32_t channels;
    };
    const Case cases[] = {
        { kAudioChannelLayoutTag_UseChannelBitmap, 0b101, 3 },
        { kAudioChannelLayoutTag_UseChannelBitmap, 0b1011, 4 },
        { kAudioChannelLayoutTag_UseChannelBitmap, 0b111111, 6 },
        { kAudioChannelLayoutTag_UseChannelBitmap, 0, 0 }, { kAudioChannelLayoutTag_Stereo, 0, 2 },
        { kAudioChannelLayoutTag_MPEG_5_1_D, 0, 6 },
        { (102U << 16) | 4, 0, 2 }, // a tag the buses do not place
    };
    for (const Case& c : cases) {
        CEngineOutputBus::addOutputChannelLayout(layoutOf(c.tag, c.bitmap));
        EXPECT_EQ(CEngineOutputBus::numberOfOutputChannelLayouts(), 1u); // the last one added alone
        EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(0), c.channels) << c.bitmap;
    }
    CEngineOutputBus::freeOutputChannelLayouts();
}

TEST(CEngineOutputBusLayouts, CopiesTheDescriptionsThatFollowTheRecord)
{
    // A record with three descriptions laid out after it, as callers build them.
    std::vector<std::byte> storage(
        offsetof(AudioChannelLayout, mChannelDescriptions) + 3 * sizeof(AudioChannelDescription));
    auto* layout = reinterpret_cast<AudioChannelLayout*>(storage.data());
    layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelBitmap;
    layout->mChannelBitmap = 0b111;
    layout->mNumberChannelDescriptions = 3;
    CEngineOutputBus::addOutputChannelLayout(*layout);
    storage.assign(storage.size(), std::byte { 0xFF }); // the list keeps its own copy
    EXPECT_EQ(CEngineOutputBus::getOutputChannelLayoutChannelCount(0), 3u);
    CEngineOutputBus::freeOutputChannelLayouts();
}

} // namespace
