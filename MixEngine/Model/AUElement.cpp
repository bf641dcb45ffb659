/*
 * Implements the elements of a unit's scopes: sorted parameter values, stream formats, sample
 * buffers and the source of an input. A new format or source leads through SizeBuffer to Reserve,
 * which allocates once the owner is initialized and keeps memory that is already large enough.
 * Release gives the sample memory up. Failed allocations and missing parameters are thrown as
 * OSStatus values, while a malformed parameter block is reported by a null return.
 */
#include "AUElement.h"

#include <AudioUnit/Components.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace
{

[[noreturn]] void Throw(OSStatus status)
{
    throw status;
}

// Shifts put the highest byte first whatever the machine's byte order: 1.0f, with the bits
// 0x3F800000, is stored as 3F 80 00 00.
void AppendBigEndian(std::vector<UInt8>& data, UInt32 word)
{
    const UInt8 bytes[4] = { UInt8(word >> 24), UInt8(word >> 16), UInt8(word >> 8), UInt8(word) };
    data.insert(data.end(), bytes, bytes + 4);
}

UInt32 ReadBigEndian(const UInt8* p)
{
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | UInt32(p[3]);
}

} // namespace

// ---- AUElementBuffer ----

AUElementBuffer::~AUElementBuffer()
{
    // Release keeps the buffer list itself, so it is freed separately.
    Release();
    std::free(mBufferList);
}

// Makes room for a list and one sample block that serves all its buffers. Stereo floats at 512
// frames need 2 × 512 × 4 = 4096 bytes non-interleaved, and 1 × 512 × 8, the same, interleaved.
// With 0 frames only the list is provided for.
void AUElementBuffer::Reserve(const AudioStreamBasicDescription& format, UInt32 frames)
{
    const bool nonInterleaved = IsNonInterleaved(format);
    const UInt32 bufferCount = nonInterleaved ? format.mChannelsPerFrame : 1;
    if ((!nonInterleaved && mCapacity == 0) || (nonInterleaved && bufferCount > mCapacity)) {
        // A missing list counts as 0 bytes, so a first allocation is cleared from its start. After
        // Release the list still exists with capacity 0, and realloc takes it over.
        const size_t oldBytes = mBufferList ? AudioBufferListByteSize(mCapacity) : 0;
        const size_t newBytes = AudioBufferListByteSize(bufferCount);
        auto* grown = static_cast<AudioBufferList*>(std::realloc(mBufferList, newBytes));
        if (!grown)
            Throw(-108);
        if (newBytes > oldBytes)
            std::memset(reinterpret_cast<UInt8*>(grown) + oldBytes, 0, newBytes - oldBytes);
        mBufferList = grown;
        mCapacity = bufferCount;
    }
    // Worked out in 64 bits so that a size too large for the 32-bit mMemorySize is refused instead
    // of being cut short.
    const UInt64 size = UInt64(bufferCount) * frames * format.mBytesPerFrame;
    if (size > UINT32_MAX)
        Throw(-108);
    if (size > mMemorySize) {
        if (mExternal) {
            // The host's block stays the host's: forget it and start a block of our own.
            mExternal = false;
            mSampleMemory = nullptr;
            mMemorySize = 0;
        }
        // On a cache line: no vector load or store of the units' kernels or of a copy straddles
        // two lines, and a store can hand its data on to the next unit's load of it.
        auto* grown = static_cast<UInt8*>(std::aligned_alloc(
            kSampleAlignment, (size + kSampleAlignment - 1) / kSampleAlignment * kSampleAlignment));
        if (!grown)
            Throw(-108);
        // Old samples are carried over and only the rest is zeroed. After an external block was
        // dropped, mMemorySize is 0 and the whole new block is zeroed.
        if (mSampleMemory)
            std::memcpy(grown, mSampleMemory, mMemorySize);
        std::memset(grown + mMemorySize, 0, size - mMemorySize);
        std::free(mSampleMemory);
        mSampleMemory = grown;
        // Records the size asked for, without the rounding up to a multiple of the alignment that
        // aligned_alloc was given.
        mMemorySize = UInt32(size);
    }
    // Even when nothing was allocated, the buffer has to be prepared again after this call.
    mState = kNotPrepared;
    mPreparedFrames = frames;
}

void AUElementBuffer::ThrowStatus(OSStatus status)
{
    Throw(status);
}

// Swaps in the caller's block, which neither Reserve nor Release frees, so it must outlive its use
// here. The call does nothing unless the buffer already has memory and the block is at least as
// large: with 4096 bytes held, 2048 are ignored and 8192 taken. Samples are not copied over.
void AUElementBuffer::UseExternalMemory(void* memory, UInt32 sizeInBytes)
{
    if (!mSampleMemory || sizeInBytes < mMemorySize)
        return;
    if (!mExternal)
        std::free(mSampleMemory);
    mSampleMemory = static_cast<UInt8*>(memory);
    mExternal = true;
    mMemorySize = sizeInBytes;
}

void AUElementBuffer::Release()
{
    if (!mExternal)
        std::free(mSampleMemory);
    mSampleMemory = nullptr;
    mExternal = false;
    mCapacity = 0;
    mPreparedFrames = 0;
    mMemorySize = 0;
    mState = kNotPrepared;
}

// ---- AUElement ----

void AUElement::ThrowMissingParameter()
{
    Throw(kAudioUnitErr_InvalidParameter);
}

// Inserting at the found position keeps the list sorted by ID, which the merge in
// ReadParameterBlock depends on: with 3 and 7 present, 5 goes between them.
void AUElement::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value)
{
    const auto found = FindParameter(id);
    if (found != mParameters.end() && found->first == id)
        mParameters[size_t(found - mParameters.begin())].second.Set(value);
    else
        mParameters.insert(found, { id, value });
}

void AUElement::CopyParameterIDs(std::vector<AudioUnitParameterID>& ids) const
{
    ids.resize(mParameters.size());
    CopyParameterIDs(ids.data());
}

// The caller provides room for one ID per parameter.
void AUElement::CopyParameterIDs(AudioUnitParameterID* ids) const
{
    for (const auto& [id, value] : mParameters)
        *ids++ = id;
}

// Writes a count, then an ID and the value's bits for each parameter: two parameters take 4 + 2 ×
// 8 = 20 bytes.
void AUElement::WriteParameterBlock(std::vector<UInt8>& data) const
{
    AppendBigEndian(data, UInt32(mParameters.size()));
    for (const auto& [id, value] : mParameters) {
        AppendBigEndian(data, id);
        AppendBigEndian(data, std::bit_cast<UInt32>(value.Get()));
    }
}

// Returns the position behind the block, or null with the parameters untouched if it is too short.
// Parameters the block does not name keep their values: 1 and 4 merged with a block of 4 and 2
// give 1, 2 and 4, with 4 taken from the block.
const UInt8* AUElement::ReadParameterBlock(const UInt8* block, const UInt8* end)
{
    if (end - block < 4)
        return nullptr;
    const UInt32 count = ReadBigEndian(block);
    block += 4;
    // Checked against the bytes left before anything is stored: a hostile count reads nothing.
    if (UInt64(end - block) / 8 < count)
        return nullptr;
    // Sorted and merged in one go rather than inserted one by one, which a block in descending
    // order would make quadratic. A later pair for the same id wins, as SetParameter would.
    std::vector<std::pair<AudioUnitParameterID, AudioUnitParameterValue>> incoming;
    incoming.reserve(count);
    for (UInt32 i = 0; i < count; ++i, block += 8)
        incoming.emplace_back(ReadBigEndian(block), std::bit_cast<Float32>(ReadBigEndian(block + 4)));
    // The sort must be stable: equal IDs stay in block order, so the last of a run is the one that
    // came last.
    std::stable_sort(
        incoming.begin(), incoming.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Parameters merged;
    merged.reserve(mParameters.size() + incoming.size());
    auto old = mParameters.begin();
    for (auto in = incoming.begin(); in != incoming.end(); ++in) {
        if (in + 1 != incoming.end() && (in + 1)->first == in->first)
            continue; // a later pair for this id follows
        while (old != mParameters.end() && old->first < in->first)
            merged.push_back(*old++);
        // The block's value replaces the old entry of the same ID, which is skipped.
        if (old != mParameters.end() && old->first == in->first)
            ++old;
        merged.push_back(*in);
    }
    merged.insert(merged.end(), old, mParameters.end());
    // Replaced only once the merge is complete, so a failed allocation on the way leaves the old
    // list whole.
    mParameters = std::move(merged);
    return block;
}

// ---- AUIOElement ----

AUIOElement::AUIOElement(AUElementCreator& owner)
    : AUElement(owner)
{
    mStreamFormat = {};
    mStreamFormat.mSampleRate = 44100.0;
    mStreamFormat.mFormatID = kAudioFormatLinearPCM;
    mStreamFormat.mFormatFlags
        = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // Bytes per frame count one channel here, because the format is non-interleaved: 4 even with
    // two channels.
    mStreamFormat.mBytesPerPacket = 4;
    mStreamFormat.mFramesPerPacket = 1;
    mStreamFormat.mBytesPerFrame = 4;
    mStreamFormat.mChannelsPerFrame = 2;
    mStreamFormat.mBitsPerChannel = 32;
}

OSStatus AUIOElement::SetStreamFormat(const AudioStreamBasicDescription& format)
{
    mStreamFormat = format;
    return noErr;
}

// Does nothing before the owner is initialized. An element without sample memory of its own asks
// for 0 frames and so gets just the list.
void AUIOElement::SizeBuffer()
{
    if (!mOwner.IsInitialized())
        return;
    mBuffer.Reserve(mStreamFormat, OwnsSampleMemory() ? mOwner.GetMaxFramesPerSlice() : 0);
}

// ---- AUInputElement ----

OSStatus AUInputElement::SetStreamFormat(const AudioStreamBasicDescription& format)
{
    AUIOElement::SetStreamFormat(format);
    SizeBuffer();
    return noErr;
}

void AUInputElement::Connect(const AudioUnitConnection& connection)
{
    if (!connection.sourceAudioUnit) {
        mInputKind = kNoInput;
        mBuffer.Release();
        return;
    }
    // Stays 1 while the fields of the new source are being written; a field added to them belongs
    // before the store of 0.
    mChanging = 1;
    mInputKind = kFromConnection;
    mConnection = connection;
    // Cleared first, so that a source that gives no direct render procedure does not leave the
    // previous source's in place.
    mSourceFastRender = nullptr;
    SizeBuffer();
    AudioUnitRenderProc render = nullptr;
    UInt32 size = sizeof render;
    if (AudioUnitGetProperty(connection.sourceAudioUnit, kAudioUnitProperty_FastDispatch,
            kAudioUnitScope_Global, kAudioUnitRenderSelect, &render, &size)
            == noErr
        && size == sizeof render)
        mSourceFastRender = render;
    mSourceStorage = GetComponentInstanceStorage(connection.sourceAudioUnit);
    mChanging = 0;
}

// A null procedure disconnects: the old pointer stays stored, and mInputKind alone marks it as out
// of use.
void AUInputElement::SetRenderCallback(AURenderCallback procedure, void* refCon)
{
    if (!procedure) {
        mInputKind = kNoInput;
        mBuffer.Release();
        return;
    }
    mChanging = 1;
    mInputKind = kFromCallback;
    mRenderCallback = procedure;
    mRenderCallbackRefCon = refCon;
    SizeBuffer();
    mChanging = 0;
}

// ---- AUOutputElement ----

AUOutputElement::AUOutputElement(AUElementCreator& owner, bool ownsSampleMemory)
    : AUIOElement(owner)
    , mOwnsSampleMemory(ownsSampleMemory)
{
    // An output made after the owner was initialized gets its buffer at once.
    SizeBuffer();
}

OSStatus AUOutputElement::SetStreamFormat(const AudioStreamBasicDescription& format)
{
    // The format is stored first because SizeBuffer computes from the stored one.
    AUIOElement::SetStreamFormat(format);
    SizeBuffer();
    return noErr;
}

// ---- AUElementScope ----

AUElementScope::~AUElementScope()
{
    for (AUElement* element : mElements)
        delete element;
}

void AUElementScope::SetElementCount(UInt32 count)
{
    if (count > mElements.size()) {
        // Room is made beforehand, so no push_back has to allocate and lose the element just made.
        // From 2 to 4, elements 2 and 3 are new and the first two stay.
        mElements.reserve(count);
        for (UInt32 index = UInt32(mElements.size()); index < count; ++index)
            mElements.push_back(mCreator.MakeElement(mScope, index));
    } else {
        while (mElements.size() > count) {
            delete mElements.back();
            mElements.pop_back();
        }
    }
}
