// Output slots: each picture a slot holds counts one use, handed over when the slot takes another
// picture and given back when the slot is released.

#include "OutputLogCapture.h"
#include "ZRKNOutputData.h"

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

namespace
{

using OutputDataTest = OutputLogCapture;

// Exercises how an output slot counts uses of its pictures and owns its sound. Small real picture
// buffers go into slots through the setters, and useCount is read after each exchange or release,
// so a missed or doubled count shows at the step that caused it. The log lines gathered in g_lines
// must stay empty to the end of both tests.
std::shared_ptr<ZRKNVideoBuffer> smallFrame()
{
    ImageDescriptionHandle description = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', 32, 8);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(description);
    DisposeHandle(reinterpret_cast<Handle>(description));
    return buffer;
}

TEST_F(OutputDataTest, SlotsCountOneUseOfEachPictureTheyHold)
{
    using Setter = void (ZRKNOutputData::*)(std::shared_ptr<ZRKNVideoBuffer>);
    using Getter = std::shared_ptr<ZRKNVideoBuffer> (ZRKNOutputData::*)() const;
    // Member pointers run the same steps on both picture fields, with new pictures and a new slot
    // per case so that counts start from zero.
    const struct {
        const char* name;
        Setter set;
        Getter get;
    } cases[] = {
        { "video", &ZRKNOutputData::setVideoBuffer, &ZRKNOutputData::videoBuffer },
        { "local", &ZRKNOutputData::setLocalVideoBuffer, &ZRKNOutputData::localVideoBuffer },
    };
    for (const auto& s : cases) {
        SCOPED_TRACE(s.name);
        auto first = smallFrame();
        auto second = smallFrame();
        ASSERT_TRUE(first && second);
        ZRKNOutputData slot;
        (slot.*s.set)(first);
        (slot.*s.set)(first); // the same picture again counts once
        EXPECT_EQ(first->useCount(), 1);
        (slot.*s.set)(second);
        EXPECT_EQ(first->useCount(), 0);
        EXPECT_EQ(second->useCount(), 1);
        EXPECT_EQ((slot.*s.get)(), second);
        (slot.*s.set)(nullptr);
        EXPECT_EQ(second->useCount(), 0);
        EXPECT_FALSE((slot.*s.get)());
    }
    EXPECT_TRUE(g_lines.empty()) << "no count went below zero";
}

TEST_F(OutputDataTest, ReleasingASlotGivesBackItsPicturesAndAudio)
{
    auto picture = smallFrame();
    ASSERT_TRUE(picture);
    AudioStreamBasicDescription format {};
    format.mSampleRate = 48000;
    format.mFormatID = 'lpcm';
    format.mFormatFlags = 0xC; // signed integer, packed
    // Two channels of 16 bits make 4 bytes.
    format.mBytesPerPacket = format.mBytesPerFrame = 4;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 16;
    std::weak_ptr<ZRKNAudioBuffer> audio;
    {
        auto slot = std::make_shared<ZRKNOutputData>();
        auto other = std::make_shared<ZRKNOutputData>();
        slot->setVideoBuffer(picture);
        slot->setLocalVideoBuffer(picture);
        other->setVideoBuffer(picture);
        // Two fields of one slot and one of another hold the picture, 2 + 1 = 3.
        EXPECT_EQ(picture->useCount(), 3);
        auto sound = ZRKNAudioBuffer::audioBufferForFormat(&format, 1602);
        ASSERT_TRUE(sound);
        slot->setAudioBuffer(sound);
        audio = sound;
        // Leaves the slot as the sound's only owner; the weak pointer watches without keeping it
        // alive.
        sound.reset();
        EXPECT_FALSE(audio.expired());
        slot.reset();
        // The released slot gave back two uses, and the other slot still holds one.
        EXPECT_EQ(picture->useCount(), 1);
        EXPECT_TRUE(audio.expired());
    }
    EXPECT_EQ(picture->useCount(), 0);
    EXPECT_TRUE(g_lines.empty());
}

} // namespace
