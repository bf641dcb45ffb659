// Elements of the private units: parameter storage and its saved block, scopes, and the buffers
// that inputs and outputs prepare without allocating on the render path.

#include "AUElement.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace
{

// A unit as far as its elements see it.
struct FakeUnit : AUElementCreator {
    // The output test clears this before it constructs its element, so the element starts without
    // sample memory.
    bool initialized = true;
    UInt32 maxFrames = 512;
    // One entry per MakeElement call in call order, so made[2] holds the scope and index of the
    // third element created.
    std::vector<std::pair<AudioUnitScope, UInt32>> made;
    // Raised only by CountedElement's destructor; inputs and outputs made by this unit leave it
    // alone.
    int deleted = 0;

    // The destructor writes to the unit through the stored reference, so a unit must outlive the
    // elements it made.
    struct CountedElement : AUElement {
        CountedElement(FakeUnit& unit)
            : AUElement(unit)
            , unit(unit)
        {
        }
        ~CountedElement() override { ++unit.deleted; }
        FakeUnit& unit;
    };

    // Hands out a raw pointer from new, and the caller has to delete it. The scope test relies on
    // that: it never deletes an element itself, yet sees the deletion count rise.
    AUElement* MakeElement(AudioUnitScope scope, UInt32 index) override
    {
        // Recorded ahead of the switch, so a request is logged whichever scope it names.
        made.emplace_back(scope, index);
        switch (scope) {
        case kAudioUnitScope_Input:
            return new AUInputElement(*this);
        case kAudioUnitScope_Output:
            return new AUOutputElement(*this);
        // The group scope lands here, which is what makes its deletions countable.
        default:
            return new CountedElement(*this);
        }
    }
    bool IsInitialized() const override { return initialized; }
    UInt32 GetMaxFramesPerSlice() const override { return maxFrames; }
};

// Describes packed 32-bit float PCM at 48000 Hz. The byte counts cover one buffer's frame: two
// interleaved channels give 4 * 2 = 8 bytes, while non-interleaved stereo gives 4, since each
// buffer then carries a single channel.
AudioStreamBasicDescription FloatFormat(UInt32 channels, bool interleaved)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = 48000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked
        | (interleaved ? 0u : UInt32(kAudioFormatFlagIsNonInterleaved));
    f.mBytesPerFrame = f.mBytesPerPacket = 4 * (interleaved ? channels : 1);
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// Turns a thrown OSStatus into a return value so that a test can compare it; a call that returns
// normally yields noErr. Only OSStatus is caught, so an exception of another type still escapes
// and fails the test.
OSStatus Throws(auto&& call)
{
    try {
        call();
    } catch (OSStatus status) {
        return status;
    }
    return noErr;
}

} // namespace

TEST(AUElement, ParametersAreStoredByIDAndMissingOnesAreRefused)
{
    FakeUnit unit;
    AUElement element(unit);
    element.SetParameter(7, 0.5f);
    element.SetParameter(2, -1.0f);
    // Setting id 7 again replaces 0.5 by 0.25 instead of adding an entry, hence the count of 2
    // below.
    element.SetParameter(7, 0.25f);
    EXPECT_EQ(element.GetParameter(7), 0.25f);
    EXPECT_EQ(element.GetParameterCount(), 2u);
    std::vector<AudioUnitParameterID> ids;
    element.CopyParameterIDs(ids);
    // The ids come back ascending, although 7 was set before 2.
    EXPECT_EQ(ids, (std::vector<AudioUnitParameterID> { 2, 7 }));
    // Id 3 lies between the stored 2 and 7, so a lookup that settled for a neighbour would be
    // caught.
    EXPECT_EQ(Throws([&] { element.GetParameter(3); }), kAudioUnitErr_InvalidParameter);
}

// Small elements are scanned and large ones searched: both find every stored id, whatever the
// order they were set in, and refuse the ids around them.
TEST(AUElement, ParametersAreFoundAtEverySizeAndInsertionOrder)
{
    // The sizes crowd around 8 and add both a single entry and a clearly larger element.
    for (UInt32 count : { 1u, 2u, 7u, 8u, 9u, 10u, 33u }) {
        SCOPED_TRACE(testing::Message() << count << " parameters");
        FakeUnit unit;
        AUElement element(unit);
        // Odd ids 1, 3, 5, ... set in a scrambled order.
        for (UInt32 i = 0; i < count; ++i) {
            // 13 shares no factor with these counts, so k takes each value below count exactly
            // once. For count 7 the order is 3, 2, 1, 0, 6, 5, 4, which sets ids 7, 5, 3, 1, 13,
            // 11, 9. A count that is a multiple of 13 would repeat a single k and fail the count
            // check.
            const UInt32 k = (i * 13 + 3) % count;
            element.SetParameter(2 * k + 1, float(k));
        }
        ASSERT_EQ(element.GetParameterCount(), count);
        for (UInt32 k = 0; k < count; ++k) {
            EXPECT_EQ(element.GetParameter(2 * k + 1), float(k)) << "id " << 2 * k + 1;
            // The even ids sit in the gaps: 0 lies below the smallest stored id, and each later
            // one between two neighbours.
            EXPECT_EQ(Throws([&] { element.GetParameter(2 * k); }), kAudioUnitErr_InvalidParameter);
        }
        // The highest stored id is 2 * count - 1, so this one lies past the end: 15 against 13 for
        // count 7.
        EXPECT_EQ(Throws([&] { element.GetParameter(2 * count + 1); }), kAudioUnitErr_InvalidParameter);
        element.SetParameter(2 * count - 1, -1.0f); // the last one, overwritten in place
        EXPECT_EQ(element.GetParameter(2 * count - 1), -1.0f);
        EXPECT_EQ(element.GetParameterCount(), count);
    }
}

TEST(AUElement, ParameterBlockRoundTripsAndRefusesWhatDoesNotFit)
{
    FakeUnit unit;
    AUElement source(unit);
    source.SetParameter(1, 0.75f);
    source.SetParameter(0x01020304, -2.5f);
    std::vector<UInt8> block;
    source.WriteParameterBlock(block);
    // Big-endian throughout: a four-byte count of 2, then an id and the float's bits for each
    // pair. 0x3F400000 is 0.75 and 0xC0200000 is -2.5, which makes 4 + 2 * 8 = 20 bytes. The id
    // 0x01020304 has four different bytes, so any swap in byte order shows.
    const std::vector<UInt8> expected
        = { 0, 0, 0, 2, 0, 0, 0, 1, 0x3F, 0x40, 0, 0, 1, 2, 3, 4, 0xC0, 0x20, 0, 0 };
    EXPECT_EQ(block, expected);

    AUElement copy(unit);
    // Success is reported as the address just past the bytes consumed, so a caller can go on
    // reading whatever follows the block.
    EXPECT_EQ(
        copy.ReadParameterBlock(block.data(), block.data() + block.size()), block.data() + block.size());
    EXPECT_EQ(copy.GetParameter(0x01020304), -2.5f);

    const UInt8 empty[] = { 0, 0, 0, 0, 9, 9 }; // a count of 0 consumes the count only
    EXPECT_EQ(copy.ReadParameterBlock(empty, empty + sizeof empty), empty + 4);

    struct Case {
        const char* what;
        size_t length;
        // A nonzero value replaces the first byte of the count; 0 leaves the block's own byte.
        UInt8 countByte0;
    };
    // The block announces two pairs and so needs 20 bytes; the lengths here are 3, 12, 19 and 20.
    // In the last case the count becomes 0xFF000002, far more pairs than the 20 bytes hold.
    const Case refused[] = {
        { "no room for the count", 3, 0 },
        { "one pair short", block.size() - 8, 0 },
        { "one byte short", block.size() - 1, 0 },
        { "a count of four billion", block.size(), 0xFF },
    };
    for (const Case& c : refused) {
        std::vector<UInt8> bytes(block.begin(), block.begin() + c.length);
        if (c.countByte0)
            bytes[0] = c.countByte0;
        // A fresh element for each case shows that refusal stores nothing, not even the first
        // pair, which is complete in the 12-byte case.
        AUElement target(unit);
        EXPECT_EQ(target.ReadParameterBlock(bytes.data(), bytes.data() + bytes.size()), nullptr) << c.what;
        EXPECT_EQ(target.GetParameterCount(), 0u) << c.what;
    }
}

TEST(AUElement, ParameterBlockInAnyOrderMergesWithStoredValuesAndTheLaterPairWins)
{
    FakeUnit unit;
    AUElement element(unit);
    element.SetParameter(2, 0.5f);
    element.SetParameter(9, 0.75f);
    // Ids 9, 5, 2, 5: descending with a repeat; 1.0 ends up the value of 5.
    const UInt8 block[] = { 0, 0, 0, 4, 0, 0, 0, 9, 0x40, 0, 0, 0, 0, 0, 0, 5, 0xBF, 0x80, 0, 0, 0, 0, 0, 2,
        0, 0, 0, 0, 0, 0, 0, 5, 0x3F, 0x80, 0, 0 };
    // The block's values are 2.0 for id 9, -1.0 and later 1.0 for id 5, and 0.0 for id 2. They
    // replace the stored 0.75 and 0.5, and id 5 is new.
    EXPECT_EQ(element.ReadParameterBlock(block, block + sizeof block), block + sizeof block);
    std::vector<AudioUnitParameterID> ids;
    element.CopyParameterIDs(ids);
    EXPECT_EQ(ids, (std::vector<AudioUnitParameterID> { 2, 5, 9 }));
    EXPECT_EQ(element.GetParameter(2), 0.0f);
    EXPECT_EQ(element.GetParameter(5), 1.0f);
    EXPECT_EQ(element.GetParameter(9), 2.0f);
    element.SetParameter(3, 0.125f); // stored values stay searchable after the merge
    EXPECT_EQ(element.GetParameter(3), 0.125f);
    EXPECT_EQ(element.GetParameterCount(), 4u);
}

TEST(AUElementScope, GrowsInOrderAndShrinksFromTheEnd)
{
    // Declared outside the inner braces so that the deletion count can still be read after the
    // scope is destroyed.
    FakeUnit unit;
    {
        AUElementScope scope(unit, kAudioUnitScope_Group);
        scope.SetElementCount(3);
        EXPECT_EQ(unit.made.size(), 3u);
        EXPECT_EQ(unit.made[2], std::make_pair(AudioUnitScope(kAudioUnitScope_Group), 2u));
        AUElement* first = scope.GetElement(0);
        // Shrinking to 1 removes indexes 1 and 2. Element 0 must survive at the same address,
        // since pointers to it may still be held.
        scope.SetElementCount(1);
        EXPECT_EQ(unit.deleted, 2);
        EXPECT_EQ(scope.GetElement(0), first);
        // An index past the end gives a null pointer and does not throw, unlike a missing
        // parameter.
        EXPECT_EQ(scope.GetElement(1), nullptr);
    }
    // Destroying the scope deletes the one element left: 2 + 1 = 3.
    EXPECT_EQ(unit.deleted, 3);
}

TEST(AUElementBuffer, NonInterleavedStereoGetsOneBufferPerChannel)
{
    AUElementBuffer buffer;
    const auto format = FloatFormat(2, false);
    // Reserving comes first, because preparing only lays buffers out in memory already there. This
    // reserves 2 * 512 * 4 = 4096 bytes.
    buffer.Reserve(format, 512);
    AudioBufferList& list = buffer.PrepareOwnBuffers(format, 512);
    ASSERT_EQ(list.mNumberBuffers, 2u);
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, 2048u);
    EXPECT_EQ(list.mBuffers[0].mNumberChannels, 1u);
    // Both channels share one block, the second starting 512 * 4 = 2048 bytes after the first.
    EXPECT_EQ(
        static_cast<UInt8*>(list.mBuffers[1].mData) - static_cast<UInt8*>(list.mBuffers[0].mData), 2048);
    EXPECT_EQ(buffer.GetState(), AUElementBuffer::kPreparedOwn);

    // A shorter slice keeps the stride of the reserved frames.
    AudioBufferList& shorter = buffer.PrepareOwnBuffers(format, 100);
    // The byte size follows the slice, 100 * 4 = 400, while the second channel's address stays
    // where 512 frames put it.
    EXPECT_EQ(shorter.mBuffers[0].mDataByteSize, 400u);
    EXPECT_EQ(static_cast<UInt8*>(shorter.mBuffers[1].mData) - static_cast<UInt8*>(shorter.mBuffers[0].mData),
        2048);

    const auto interleaved = FloatFormat(2, true);
    // Borrowing only shapes the list, one buffer of two channels here, and leaves the data pointer
    // null for memory that comes from elsewhere.
    AudioBufferList& one = buffer.PrepareBorrowedBuffers(interleaved, 512);
    ASSERT_EQ(one.mNumberBuffers, 1u);
    EXPECT_EQ(one.mBuffers[0].mNumberChannels, 2u);
    EXPECT_EQ(one.mBuffers[0].mData, nullptr);
    EXPECT_EQ(buffer.GetState(), AUElementBuffer::kBorrowed);
}

TEST(AUElementBuffer, GrowingKeepsTheSamplesAndEveryBlockStartsOnACacheLine)
{
    AUElementBuffer buffer;
    const auto format = FloatFormat(1, false);
    // These need 12, 400 and 16396 bytes, none of them a multiple of 64, so the alignment cannot
    // come from the sizes themselves.
    for (UInt32 frames : { 3u, 100u, 4099u }) {
        buffer.Reserve(format, frames);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.GetSampleMemory()) % 64, 0u) << frames;
    }
    auto* samples = static_cast<float*>(buffer.PrepareOwnBuffers(format, 4099).mBuffers[0].mData);
    for (UInt32 i = 0; i < 4099; ++i)
        samples[i] = float(i);
    buffer.Reserve(format, 9000);
    // The address is fetched again because growing may move the block; samples must not be used
    // after the Reserve above.
    const auto* grown = static_cast<const float*>(buffer.GetSampleMemory());
    for (UInt32 i = 0; i < 4099; ++i)
        ASSERT_EQ(grown[i], float(i)) << i;
    // Frames added by the growth read as zero.
    for (UInt32 i = 4099; i < 9000; ++i)
        ASSERT_EQ(grown[i], 0.0f) << i;
}

TEST(AUElementBuffer, RefusesPreparationsBeyondItsRoom)
{
    AUElementBuffer buffer;
    buffer.Reserve(FloatFormat(2, false), 64);
    // Two limits, two codes: six channels exceed the reserved two and count as a format problem,
    // while 65 frames against 64 count as too many frames.
    EXPECT_EQ(Throws([&] { buffer.PrepareOwnBuffers(FloatFormat(6, false), 64); }),
        kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(Throws([&] { buffer.PrepareOwnBuffers(FloatFormat(2, false), 65); }),
        kAudioUnitErr_TooManyFramesToProcess);
    AUElementBuffer empty;
    // With nothing reserved, even one frame of one channel is refused, and as a format problem.
    EXPECT_EQ(
        Throws([&] { empty.PrepareOwnBuffers(FloatFormat(1, true), 1); }), kAudioUnitErr_FormatNotSupported);
}

TEST(AUElementBuffer, ExternalMemoryIsTakenOnlyWhenLargeEnough)
{
    AUElementBuffer buffer;
    const auto format = FloatFormat(2, false);
    buffer.Reserve(format, 256); // 2048 bytes
    const void* own = buffer.GetSampleMemory();
    alignas(16) static UInt8 small[1024], large[4096];
    // Half the 2048 bytes needed: the offer is ignored without an error and the buffer keeps its
    // own memory.
    buffer.UseExternalMemory(small, sizeof small);
    EXPECT_EQ(buffer.GetSampleMemory(), own);
    EXPECT_FALSE(buffer.IsExternal());
    buffer.UseExternalMemory(large, sizeof large);
    EXPECT_EQ(buffer.GetSampleMemory(), large);
    // The size reported is the host's whole block, not the 2048 bytes in use.
    EXPECT_EQ(buffer.GetMemorySize(), 4096u);
    // The second channel starts at 256 * 4 = 1024, so the stride comes from the reserved frames
    // and not from half the larger block.
    EXPECT_EQ(buffer.PrepareOwnBuffers(format, 256).mBuffers[1].mData, large + 1024);
    // Growing past the host's block forgets it: the host's bytes are not touched or freed.
    std::memset(large, 0x5A, sizeof large);
    // Needs 2 * 1024 * 4 = 8192 bytes, twice what the host's block holds.
    buffer.Reserve(format, 1024);
    EXPECT_FALSE(buffer.IsExternal());
    EXPECT_NE(buffer.GetSampleMemory(), large);
    EXPECT_EQ(large[4095], 0x5A);
}

TEST(AUIOElement, OutputsSizeTheirBuffersOnlyWhileTheUnitIsInitialized)
{
    FakeUnit unit;
    unit.initialized = false;
    AUOutputElement output(unit);
    EXPECT_EQ(output.GetBuffer().GetMemorySize(), 0u);
    // 41 is float (1) plus packed (8) plus non-interleaved (32), the format a new output starts
    // with.
    EXPECT_EQ(output.GetStreamFormat().mFormatFlags, 41u);
    unit.initialized = true;
    // Setting the flag changes no memory by itself; the output has to be told to size its buffer.
    // The expected 4096 bytes are two channels of 512 four-byte samples.
    output.SizeBuffer();
    EXPECT_EQ(output.GetBuffer().GetMemorySize(), 2u * 512 * 4);
}

namespace
{

// Passed to FillOnes as its refCon, so it must stay alive while the callback is set.
struct CallbackLog {
    int calls = 0;
    UInt32 frames = 0;
    void* firstData = nullptr;
};

// Writes frames floats into each buffer, which suits only lists with one channel per buffer.
OSStatus FillOnes(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
    AudioBufferList* data)
{
    auto* log = static_cast<CallbackLog*>(refCon);
    ++log->calls;
    log->frames = frames;
    log->firstData = data->mBuffers[0].mData;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
        for (UInt32 i = 0; i < frames; ++i)
            static_cast<float*>(data->mBuffers[b].mData)[i] = 1.0f;
    return noErr;
}

} // namespace

TEST(AUInputElement, FetchesFromItsCallbackAndGrowsWhenAskedForMore)
{
    FakeUnit unit;
    AUInputElement input(unit);
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp stamp {};
    EXPECT_EQ(input.FetchInput(flags, stamp, 0, 64), kAudioUnitErr_NoConnection);

    CallbackLog log;
    // Setting the callback already prepares memory for the unit's 512 frames, so that the fetch
    // below has nothing to allocate.
    input.SetRenderCallback(FillOnes, &log);
    EXPECT_TRUE(input.OwnsSampleMemory());
    EXPECT_EQ(input.GetBuffer().GetPreparedFrames(), 512u);
    {
        lwtest::AllocationScope scope;
        EXPECT_EQ(input.FetchInput(flags, stamp, 0, 512), noErr);
        EXPECT_EQ(scope.count(), 0u);
    }
    // 2000 frames exceed the prepared 512, so this fetch grows the buffer instead of refusing. It
    // stays outside the allocation count for that reason.
    EXPECT_EQ(input.FetchInput(flags, stamp, 0, 2000), noErr);
    EXPECT_EQ(log.frames, 2000u);
    EXPECT_EQ(input.GetBuffer().GetPreparedFrames(), 2000u);
    // The last frame of the second channel proves that both channels received room for all 2000
    // frames.
    EXPECT_EQ(static_cast<float*>(input.GetBuffer().GetBufferList().mBuffers[1].mData)[1999], 1.0f);

    input.SetRenderCallback(nullptr, nullptr);
    EXPECT_EQ(input.FetchInput(flags, stamp, 0, 64), kAudioUnitErr_NoConnection);
    EXPECT_EQ(input.GetBuffer().GetMemorySize(), 0u);
    // Only the fetches of 512 and 2000 frames reached the callback; the two made without a
    // connection did not.
    EXPECT_EQ(log.calls, 2);
}
