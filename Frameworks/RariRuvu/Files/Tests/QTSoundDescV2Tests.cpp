// The sound description holder: its default, its setters and queries, its conversions to the
// lowest version and back for every PCM format, and the programming errors that stop it.

#include "QTSoundDescV2.h"

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{

// Sizes follow from bits and channels: 24-bit stereo gives 24 / 8 * 2 = 6 bytes per frame, and a
// packet is one frame. The packed flag is added here, so callers pass just the number type and
// byte order; flags of 0 mean unsigned little-endian integers.
AudioStreamBasicDescription pcm(UInt32 bits, UInt32 flags, UInt32 channels = 2, Float64 rate = 48000)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = flags | kAudioFormatFlagIsPacked;
    f.mBitsPerChannel = bits;
    f.mChannelsPerFrame = channels;
    f.mBytesPerFrame = bits / 8 * channels;
    f.mBytesPerPacket = f.mBytesPerFrame;
    f.mFramesPerPacket = 1;
    return f;
}

// The caller owns the returned handle and must dispose of it or hand it to a holder's init. A
// failure is recorded with EXPECT because gtest's ASSERT macros can't be used in a function that
// returns a value.
SoundDescriptionHandle described(const AudioStreamBasicDescription& format, OSType kind = 'mvv2')
{
    SoundDescriptionHandle desc = nullptr;
    EXPECT_EQ(QTSoundDescriptionCreate(&format, nullptr, 0, nullptr, 0, kind, &desc), noErr);
    return desc;
}

AudioStreamBasicDescription formatOf(SoundDescriptionHandle desc)
{
    AudioStreamBasicDescription format {};
    EXPECT_EQ(QTSoundDescriptionGetProperty(desc, 'sdes', 'asbd', sizeof format, &format, nullptr), noErr);
    return format;
}

// The byte comparison covers mReserved too, so both sides must start out zeroed, as pcm and
// formatOf do with their empty braces. The struct is one Float64 followed by eight UInt32 fields,
// so no padding can upset the result.
bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr UInt32 kInt = kAudioFormatFlagIsSignedInteger;
constexpr UInt32 kBig = kAudioFormatFlagIsBigEndian;
constexpr UInt32 kFloat = kAudioFormatFlagIsFloat;

struct SetterCase {
    const char* name;
    std::function<void(loop::CQTSoundDescV2&)> apply;
    Float64 rate;
    UInt32 channels, bits, flags, bytesPerPacket;
    bool isFloat, isLittle, isUnsigned;
};

} // namespace

TEST(QTSoundDescV2, SettersDescribeTheFormatTheyName)
{
    // The flags column is a sum of the Core Audio bits float 1, big-endian 2, signed integer 4 and
    // packed 8: 14 is signed big-endian, 12 signed little-endian, 10 unsigned big-endian and 11
    // float big-endian. Bytes per packet is channels times sample bytes, so six 16-bit channels
    // give 12. The float row expects isUnsigned to be true, as 11 lacks the signed bit.
    const SetterCase cases[] = {
        { "default", [](auto&) {}, 0, 2, 16, 14, 4, false, false, false },
        { "48 kHz, six channels", [](auto& d) { d.setSampleRate(48000), d.setNumChannels(6); }, 48000, 6, 16,
            14, 12, false, false, false },
        { "24-bit signed little-endian", [](auto& d) { d.setSampleFormatInteger(24, false, false); }, 0, 2,
            24, 12, 6, false, true, false },
        { "8-bit unsigned", [](auto& d) { d.setSampleFormatInteger(8, true, true); }, 0, 2, 8, 10, 2, false,
            false, true },
        { "float big-endian, mono", [](auto& d) { d.setSampleFormatFloat32(true), d.setNumChannels(1); }, 0,
            1, 32, 11, 4, true, false, true },
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        loop::CQTSoundDescV2 desc;
        ASSERT_EQ(desc.init(), noErr);
        c.apply(desc);
        // This reference points straight into the handle's block, so it is taken after the setter
        // has run: a block that is resized may move and leave an earlier reference dangling.
        const SoundDescriptionV2& v2 = **reinterpret_cast<SoundDescriptionV2**>(desc.handle());
        // 72 bytes is the fixed version 2 structure alone, with no extensions after it.
        EXPECT_EQ(v2.descSize, 72);
        EXPECT_EQ(v2.dataFormat, OSType('lpcm'));
        EXPECT_EQ(v2.version, 2);
        EXPECT_EQ(v2.formatSpecificFlags, c.flags);
        EXPECT_EQ(v2.constBytesPerAudioPacket, c.bytesPerPacket);
        EXPECT_EQ(v2.constLPCMFramesPerAudioPacket, 1u);
        EXPECT_EQ(desc.sampleRate(), c.rate);
        EXPECT_EQ(desc.numChannels(), c.channels);
        EXPECT_EQ(desc.sampleSize(), c.bits);
        EXPECT_FALSE(desc.isCompressedFormat());
        EXPECT_EQ(desc.isFloatFormat(), c.isFloat);
        EXPECT_EQ(desc.isLittleEndianFormat(), c.isLittle);
        EXPECT_EQ(desc.isUnsignedIntegerFormat(), c.isUnsigned);
    }
}

TEST(QTSoundDescV2, ACompressedDescriptionIsNeitherFloatNorLittleEndianNorUnsigned)
{
    // Bits and byte counts stay 0, as is usual for a compressed format, yet sampleSize is expected
    // to answer 16 below.
    AudioStreamBasicDescription aac {};
    aac.mSampleRate = 44100;
    aac.mFormatID = 'aac ';
    aac.mChannelsPerFrame = 2;
    aac.mFramesPerPacket = 1024;
    SoundDescriptionHandle source = described(aac);
    (*source)->dataRefIndex = 3;
    loop::CQTSoundDescV2 desc;
    // initCopy leaves the source with the caller, which is why this test disposes of it at the
    // end. init, by contrast, takes its handle over.
    ASSERT_EQ(desc.initCopy(source), noErr);
    EXPECT_TRUE(desc.isCompressedFormat());
    EXPECT_FALSE(desc.isFloatFormat());
    EXPECT_FALSE(desc.isLittleEndianFormat());
    EXPECT_FALSE(desc.isUnsignedIntegerFormat());
    EXPECT_EQ(desc.sampleSize(), 16u);
    EXPECT_EQ(desc.dataRefIndex(), 3);
    DisposeHandle(reinterpret_cast<Handle>(source));
}

TEST(QTSoundDescV2, EveryPCMFormatConvertsToEachVersionItFitsAndBack)
{
    struct Case {
        const char* name;
        AudioStreamBasicDescription format;
        int lowest; // the version the lowest conversion gives
        bool fitsV0, fitsV1;
    };
    // Fitting an older version does not mean the lowest conversion picks it: 16-bit little-endian
    // converts to version 0 on request, yet the lowest conversion keeps it at 2. The two rates sit
    // on either side of a limit: versions 0 and 1 store the rate as unsigned 16.16 fixed point, so
    // 65535 Hz fits and 96000 Hz does not.
    const Case cases[] = {
        { "8-bit unsigned", pcm(8, 0), 0, true, true },
        { "8-bit signed", pcm(8, kInt), 0, true, true },
        { "16-bit big-endian", pcm(16, kInt | kBig), 0, true, true },
        { "16-bit big-endian at 65535 Hz", pcm(16, kInt | kBig, 2, 65535), 0, true, true },
        { "16-bit big-endian at 96 kHz", pcm(16, kInt | kBig, 2, 96000), 2, false, false },
        { "16-bit little-endian", pcm(16, kInt), 2, true, true },
        { "24-bit big-endian", pcm(24, kInt | kBig), 2, false, true },
        { "24-bit little-endian", pcm(24, kInt), 2, false, false },
        { "32-bit big-endian", pcm(32, kInt | kBig), 2, false, true },
        { "32-bit little-endian", pcm(32, kInt), 2, false, false },
        { "float big-endian", pcm(32, kFloat | kBig), 2, false, true },
        { "float little-endian", pcm(32, kFloat), 2, false, false },
        { "double big-endian", pcm(64, kFloat | kBig, 6), 2, false, true },
        { "double little-endian", pcm(64, kFloat, 6), 2, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundDescriptionHandle v2 = described(c.format);
        (*v2)->dataRefIndex = 5;
        loop::CQTSoundDescV2 holder;
        ASSERT_EQ(holder.initCopy(v2), noErr);
        // The result pointer must be nil on entry, because copyConvertToLowestRev asserts it. The
        // handle then goes to back.init, so it must not be disposed of here.
        SoundDescriptionHandle lowest = nullptr;
        ASSERT_EQ(holder.copyConvertToLowestRev(&lowest), noErr);
        EXPECT_EQ((*lowest)->version, c.lowest);
        EXPECT_EQ((*lowest)->dataRefIndex, 5);
        // Back to version 2 through the holder, which takes the lower one over.
        loop::CQTSoundDescV2 back;
        ASSERT_EQ(back.init(lowest), noErr);
        EXPECT_EQ(back.dataRefIndex(), 5);
        EXPECT_TRUE(sameFormat(formatOf(back.handle()), c.format));

        for (const auto& [kind, fits] :
            { std::pair { OSType('mvv0'), c.fitsV0 }, std::pair { OSType('mvv1'), c.fitsV1 } }) {
            // Starting from null lets the check below tell a refused conversion, which has nothing
            // to compare or dispose of, from one that produced a handle.
            SoundDescriptionHandle older = nullptr;
            EXPECT_EQ(QTSoundDescriptionConvert('mvv2', v2, kind, &older),
                fits ? OSStatus(noErr) : OSStatus(paramErr));
            if (!older)
                continue;
            EXPECT_EQ((*older)->version, kind == 'mvv1' ? 1 : 0);
            SoundDescriptionHandle again = nullptr;
            ASSERT_EQ(QTSoundDescriptionConvert(kind, older, 'mvv2', &again), noErr);
            EXPECT_TRUE(sameFormat(formatOf(again), c.format));
            DisposeHandle(reinterpret_cast<Handle>(older));
            DisposeHandle(reinterpret_cast<Handle>(again));
        }
        DisposeHandle(reinterpret_cast<Handle>(v2));
    }
}

// gtest runs suites whose names end in DeathTest before the others, so their child processes start
// before other tests can have left threads running.
TEST(QTSoundDescV2DeathTest, UsingAnEmptyHolderIsAProgrammingError)
{
    const std::pair<const char*, std::function<void(loop::CQTSoundDescV2&)>> uses[] = {
        { "sampleRate", [](auto& d) { (void)d.sampleRate(); } },
        { "numChannels", [](auto& d) { (void)d.numChannels(); } },
        { "isFloatFormat", [](auto& d) { (void)d.isFloatFormat(); } },
        { "setNumChannels", [](auto& d) { d.setNumChannels(2); } },
        { "setSampleFormatInteger", [](auto& d) { d.setSampleFormatInteger(16, false, true); } },
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        loop::CQTSoundDescV2 empty;
        // The expected text begins with the method's name, so a use passes only if the assertion
        // fires in that very method and not in some other one it calls.
        EXPECT_DEATH(use(empty), std::string(name) + ": assertion failed: _desc != nil");
    }
    loop::CQTSoundDescV2 holder;
    // The death happens in a child process, so the holder here is still empty and usable for the
    // init that follows.
    EXPECT_DEATH(holder.initCopy(nullptr), "initCopy: assertion failed: sdh != nil");
    holder.init();
    // The holder is initialised first, so the assertion reached is the one about the result
    // pointer. It refuses a handle that is already set, which would otherwise be overwritten and
    // leaked.
    SoundDescriptionHandle taken = described(pcm(16, kInt | kBig));
    EXPECT_DEATH(holder.copyConvertToLowestRev(&taken),
        "copyConvertToLowestRev: assertion failed: \\*resultHandle == nil");
    DisposeHandle(reinterpret_cast<Handle>(taken));
    AudioStreamBasicDescription alac = pcm(16, kInt);
    alac.mFormatID = 'alac';
    // This second init replaces the default description with the compressed one and takes the new
    // handle over. setNumChannels works on linear PCM, as the setter cases show, but asserts on
    // this format.
    holder.init(described(alac));
    EXPECT_DEATH(holder.setNumChannels(4), "setNumChannels: assertion failed: false");
}
