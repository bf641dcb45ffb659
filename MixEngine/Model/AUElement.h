#pragma once
// Elements of the private Audio Units: per-place parameter storage, the stream format and buffers
// of inputs and outputs, and the per-scope element lists. Failures are thrown as OSStatus values
// (32-bit), which the unit's entry routine and render flow turn into results.

#include <AudioUnit/AUComponent.h>
#include <AudioUnit/AudioUnitProperties.h>
#include <CoreAudio/CoreAudioTypes.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

class AUElement;

// Copies count buffer entries (not samples). Lists hold a channel or two, where a call into
// memmove costs more than the copy: those are copied inline.
inline void CopyBufferEntries(AudioBuffer* to, const AudioBuffer* from, UInt32 count)
{
    if (count > 2) {
        std::copy(from, from + count, to);
        return;
    }
    if (count > 0)
        to[0] = from[0];
    if (count > 1)
        to[1] = from[1];
}

// Makes the elements of a unit's scopes and tells them what they need of their unit.
class AUElementCreator
{
public:
    virtual ~AUElementCreator() = default;
    virtual AUElement* MakeElement(AudioUnitScope scope, UInt32 index) = 0;
    // Elements size their buffers only while the unit is initialised, for this many frames.
    virtual bool IsInitialized() const = 0;
    virtual UInt32 GetMaxFramesPerSlice() const = 0;
};

// The buffer list and sample memory of an input or output element. Sized on control threads;
// the Prepare calls run on the render thread and never allocate.
class AUElementBuffer
{
public:
    enum State : UInt32 { kNotPrepared = 0, kPreparedOwn = 1, kBorrowed = 2 };

    AUElementBuffer() = default;
    ~AUElementBuffer();
    AUElementBuffer(const AUElementBuffer&) = delete;
    AUElementBuffer& operator=(const AUElementBuffer&) = delete;

    // Makes room for frames of format; memory only grows. Throws -108 when it cannot.
    void Reserve(const AudioStreamBasicDescription& format, UInt32 frames);
    // Render thread. Throws -10868 for more channels than the list holds, -10874 past the memory.
    // Inline, as FillList: every unit render prepares a list or two.
    AudioBufferList& PrepareOwnBuffers(const AudioStreamBasicDescription& format, UInt32 frames)
    {
        FillList(format, frames, true);
        mState = kPreparedOwn;
        return *mBufferList;
    }
    // Render thread: the byte sizes with null data, for a source to fill in.
    AudioBufferList& PrepareBorrowedBuffers(const AudioStreamBasicDescription& format, UInt32 frames)
    {
        FillList(format, frames, false);
        mState = kBorrowed;
        return *mBufferList;
    }
    // The host's block (size in bytes) replaces the sample memory unless it is smaller; the host
    // keeps owning it.
    void UseExternalMemory(void* memory, UInt32 sizeInBytes);
    // Render thread: the list refers to source's buffers (entries copied, samples not). Throws -1
    // when the list cannot hold that many buffers. Inline: every unit that hands on its input's
    // buffers calls it once a slice.
    void BorrowList(const AudioBufferList& source)
    {
        if (!mBufferList || source.mNumberBuffers > mCapacity) [[unlikely]]
            ThrowStatus(-1);
        mBufferList->mNumberBuffers = source.mNumberBuffers;
        CopyBufferEntries(mBufferList->mBuffers, source.mBuffers, source.mNumberBuffers);
        mState = kBorrowed;
    }
    void Release();

    State GetState() const { return mState; }
    void SetState(State state) { mState = state; }
    bool IsExternal() const { return mExternal; }
    AudioBufferList& GetBufferList() { return *mBufferList; }
    // Render thread: the list, or -1 thrown when nothing prepared or filled it this slice.
    AudioBufferList& GetPreparedList()
    {
        if (mState == kNotPrepared) [[unlikely]]
            ThrowStatus(-1);
        return *mBufferList;
    }
    UInt32 GetCapacity() const { return mCapacity; }
    UInt32 GetPreparedFrames() const { return mPreparedFrames; }
    UInt32 GetMemorySize() const { return mMemorySize; }
    const void* GetSampleMemory() const { return mSampleMemory; }

private:
    static bool IsNonInterleaved(const AudioStreamBasicDescription& format)
    {
        return format.mFormatID == kAudioFormatLinearPCM
            && (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    }
    [[noreturn]] static void ThrowStatus(OSStatus status);
    static constexpr UInt64 kSampleAlignment = 64;
    void FillList(const AudioStreamBasicDescription& format, UInt32 frames, bool withData)
    {
        const bool nonInterleaved = IsNonInterleaved(format);
        const UInt32 bufferCount = nonInterleaved ? format.mChannelsPerFrame : 1;
        if (bufferCount > mCapacity || !mBufferList) [[unlikely]]
            ThrowStatus(kAudioUnitErr_FormatNotSupported);
        const UInt32 channels = nonInterleaved ? 1 : format.mChannelsPerFrame;
        const UInt64 stride = UInt64(format.mBytesPerFrame) * mPreparedFrames;
        // A slice longer than the memory was sized for would run past it.
        if (withData && (frames > mPreparedFrames || UInt64(bufferCount) * stride > mMemorySize)) [[unlikely]]
            ThrowStatus(kAudioUnitErr_TooManyFramesToProcess);
        mBufferList->mNumberBuffers = bufferCount;
        for (UInt32 i = 0; i < bufferCount; ++i) {
            AudioBuffer& b = mBufferList->mBuffers[i];
            b.mNumberChannels = channels;
            b.mDataByteSize = format.mBytesPerFrame * frames;
            b.mData = withData ? mSampleMemory + i * stride : nullptr;
        }
    }

    State mState = kNotPrepared;
    bool mExternal = false;
    AudioBufferList* mBufferList = nullptr;
    UInt8* mSampleMemory = nullptr;
    UInt32 mCapacity = 0;
    UInt32 mPreparedFrames = 0;
    UInt32 mMemorySize = 0;
};

// A place of a scope: its parameter values, ascending by id.
class AUElement
{
public:
    explicit AUElement(AUElementCreator& owner)
        : mOwner(owner)
    {
    }
    virtual ~AUElement() = default;
    AUElement(const AUElement&) = delete;
    AUElement& operator=(const AUElement&) = delete;

    // Throws -10878 for an id the element does not hold. Inline: kernels read their parameters
    // every slice.
    AudioUnitParameterValue GetParameter(AudioUnitParameterID id) const
    {
        const auto found = FindParameter(id);
        if (found == mParameters.end() || found->first != id) [[unlikely]]
            ThrowMissingParameter();
        return found->second.Get();
    }
    void SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value);
    UInt32 GetParameterCount() const { return UInt32(mParameters.size()); }
    void CopyParameterIDs(std::vector<AudioUnitParameterID>& ids) const;
    void CopyParameterIDs(AudioUnitParameterID* ids) const;

    // Appends the big-endian count, then each id and float's bits.
    void WriteParameterBlock(std::vector<UInt8>& data) const;
    // Reads a block written by WriteParameterBlock from [block, end) and stores its values.
    // Returns the byte after it, or null, storing nothing, when the block does not fit.
    const UInt8* ReadParameterBlock(const UInt8* block, const UInt8* end);

protected:
    AUElementCreator& mOwner;

private:
    // A parameter's value: set on control threads and by the event queue while kernels read it on
    // the render thread, so each is one relaxed atomic. Adding a parameter is no such change: units
    // add theirs before they render.
    class Value
    {
    public:
        Value(AudioUnitParameterValue value = 0.0f) noexcept
            : mValue(value)
        {
        }
        Value(const Value& other) noexcept
            : mValue(other.Get())
        {
        }
        Value& operator=(const Value& other) noexcept
        {
            Set(other.Get());
            return *this;
        }
        AudioUnitParameterValue Get() const noexcept { return mValue.load(std::memory_order_relaxed); }
        void Set(AudioUnitParameterValue value) noexcept { mValue.store(value, std::memory_order_relaxed); }

    private:
        std::atomic<AudioUnitParameterValue> mValue;
    };
    using Parameters = std::vector<std::pair<AudioUnitParameterID, Value>>;
    // The first parameter whose id is not below id. A handful is scanned in order: the halving
    // of a binary search mispredicts its branches on every render, a short scan does not.
    Parameters::const_iterator FindParameter(AudioUnitParameterID id) const
    {
        if (mParameters.size() <= kScannedParameters) {
            auto it = mParameters.begin();
            while (it != mParameters.end() && it->first < id)
                ++it;
            return it;
        }
        return std::lower_bound(mParameters.begin(), mParameters.end(), id,
            [](const auto& parameter, AudioUnitParameterID wanted) { return parameter.first < wanted; });
    }
    static constexpr size_t kScannedParameters = 8;
    [[noreturn]] static void ThrowMissingParameter();

    // Ascending by id: a handful per element, looked up on the render thread, where a search of
    // a flat array beats walking a tree.
    Parameters mParameters;
};

// An input or output: a stream format (linear PCM float, non-interleaved stereo at 44.1 kHz
// until set) and the buffers its samples flow through.
class AUIOElement : public AUElement
{
public:
    explicit AUIOElement(AUElementCreator& owner);

    const AudioStreamBasicDescription& GetStreamFormat() const { return mStreamFormat; }
    virtual OSStatus SetStreamFormat(const AudioStreamBasicDescription& format);
    virtual bool OwnsSampleMemory() const = 0;
    // Sizes the buffer for the unit's maximum frames (none for borrowed memory); only while the
    // unit is initialised.
    void SizeBuffer();
    AUElementBuffer& GetBuffer() { return mBuffer; }

protected:
    AudioStreamBasicDescription mStreamFormat;
    AUElementBuffer mBuffer;
};

class AUInputElement : public AUIOElement
{
public:
    enum InputKind : UInt32 { kNoInput = 0, kFromConnection = 1, kFromCallback = 2 };

    using AUIOElement::AUIOElement;

    OSStatus SetStreamFormat(const AudioStreamBasicDescription& format) override;
    bool OwnsSampleMemory() const override { return mInputKind == kFromCallback; }

    // Control thread. A connection without a source unit drops the input.
    void Connect(const AudioUnitConnection& connection);
    // Control thread. A null procedure drops the input.
    void SetRenderCallback(AURenderCallback procedure, void* refCon);
    // Render thread: pulls frames from the source into the buffers; -10876 without a source or
    // while it changes. Inline: every unit with an input calls it once a slice.
    OSStatus FetchInput(
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 element, UInt32 frames)
    {
        if (mInputKind == kNoInput || mChanging) [[unlikely]]
            return kAudioUnitErr_NoConnection;
        if (mInputKind == kFromConnection) {
            AudioBufferList& list = mBuffer.PrepareBorrowedBuffers(mStreamFormat, frames);
            if (mSourceFastRender) [[likely]]
                return mSourceFastRender(
                    mSourceStorage, &flags, &timeStamp, mConnection.sourceOutputNumber, frames, &list);
            return AudioUnitRender(mConnection.sourceAudioUnit, &flags, &timeStamp,
                mConnection.sourceOutputNumber, frames, &list);
        }
        // The one growth on the render path: a callback-fed input asked for more than it was sized.
        if (frames > mBuffer.GetPreparedFrames()) [[unlikely]]
            mBuffer.Reserve(mStreamFormat, frames);
        AudioBufferList& list = mBuffer.PrepareOwnBuffers(mStreamFormat, frames);
        return mRenderCallback(mRenderCallbackRefCon, &flags, &timeStamp, element, frames, &list);
    }

    InputKind GetInputKind() const { return mInputKind; }
    const AudioUnitConnection& GetConnection() const { return mConnection; }

private:
    InputKind mInputKind = kNoInput;
    // Set while the source changes, so that a render meanwhile answers -10876.
    UInt8 mChanging = 0;
    AURenderCallback mRenderCallback = nullptr;
    void* mRenderCallbackRefCon = nullptr;
    AudioUnitConnection mConnection {};
    AudioUnitRenderProc mSourceFastRender = nullptr;
    void* mSourceStorage = nullptr;
};

class AUOutputElement : public AUIOElement
{
public:
    // An output without sample memory of its own carries its input's buffers.
    explicit AUOutputElement(AUElementCreator& owner, bool ownsSampleMemory = true);
    OSStatus SetStreamFormat(const AudioStreamBasicDescription& format) override;
    // Not virtual below here: the render flow asks every output once a slice.
    bool OwnsSampleMemory() const final { return mOwnsSampleMemory; }

private:
    bool mOwnsSampleMemory;
};

// The elements of one scope of a unit; an element's index is its position.
class AUElementScope
{
public:
    AUElementScope(AUElementCreator& creator, AudioUnitScope scope)
        : mCreator(creator)
        , mScope(scope)
    {
    }
    ~AUElementScope();
    AUElementScope(const AUElementScope&) = delete;
    AUElementScope& operator=(const AUElementScope&) = delete;

    // Grows by asking the creator for each missing index in order; shrinks from the end.
    void SetElementCount(UInt32 count);
    UInt32 GetElementCount() const { return UInt32(mElements.size()); }
    // Null when there is no such element.
    AUElement* GetElement(UInt32 index) const
    {
        return index < mElements.size() ? mElements[index] : nullptr;
    }
    AudioUnitScope GetScope() const { return mScope; }

private:
    AUElementCreator& mCreator;
    AudioUnitScope mScope;
    std::vector<AUElement*> mElements;
};
