/*
 * Opens the inputs, keeps the mono linear-PCM ones that share a rate, and writes their samples
 * side by side as big-endian integer AIFF. Reading and writing both use 32-bit float, so
 * ExtAudioFile does the conversion on each side. Each pass fills one block per input, pads short
 * ones with silence and writes the blocks as the channels of one list, with no copy between them.
 * The result goes through a replacement file that is committed only after the output has closed.
 */
#include "QZPInterleave.h"

#include "CAAudioFile.h"
#include "CABufferList.h"
#include "CAXException.h"
#include "PosixPathToParentFSRefAndName.h"

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/FileReplacement.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr UInt32 kFramesPerPass = 32768;
constexpr UInt32 kBytesPerPass = kFramesPerPass * sizeof(float);

// 32-bit float, packed, non-interleaved, host order: what every input is read as and what the
// output is written from.
CAStreamBasicDescription floatClientFormat(Float64 rate, UInt32 channels)
{
    CAStreamBasicDescription format;
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags
        = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // Sizes describe a single channel, because in a non-interleaved format each buffer carries
    // one; a 6-channel frame still counts 4 bytes here.
    format.mBytesPerPacket = sizeof(float);
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = sizeof(float);
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return format;
}

struct BufferListDeleter {
    void operator()(CABufferList* list) const { CABufferList::Delete(list); }
};
using BufferListPtr = std::unique_ptr<CABufferList, BufferListDeleter>;

// An input with its read memory and a pointer list that the reads go through.
class FileAndBuffer : public CAAudioFile
{
public:
    BufferListPtr mReadBuf;
    BufferListPtr mReadPtrs;
};

// The file layer opens by path: the replacement's unnamed file is reached through its descriptor.
FSRef descriptorFolder()
{
    FSRef folder;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>("/proc/self/fd"), &folder, nullptr) != noErr)
        throw CAXException("ExtAudioFileCreateNew failed", fnfErr);
    return folder;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void Interleave(
    std::int32_t inputCount, const char* const* inputPaths, const char* outputPath)
{
    std::vector<std::unique_ptr<FileAndBuffer>> accepted;
    Float64 rate = 0.0;
    UInt32 deepestBits = 0;
    const std::int32_t count = inputPaths ? std::max(inputCount, 0) : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        auto input = std::make_unique<FileAndBuffer>();
        input->Open(inputPaths[i] ? inputPaths[i] : "");
        const CAStreamBasicDescription& format = input->GetFileDataFormat();
        if (format.mFormatID != kAudioFormatLinearPCM || format.mChannelsPerFrame != 1)
            continue;
        // Zero means no input has been accepted yet, so the first mono PCM file sets the rate for
        // the rest.
        if (rate == 0.0)
            rate = format.mSampleRate;
        if (format.mSampleRate != rate)
            continue;
        deepestBits = std::max(deepestBits, format.mBitsPerChannel);
        const CAStreamBasicDescription client = floatClientFormat(rate, 1);
        input->SetClientFormat(client);
        input->mReadBuf.reset(CABufferList::New("readbuf", client));
        input->mReadBuf->AllocateBuffers(kBytesPerPass);
        input->mReadPtrs.reset(CABufferList::New("readptrs", client));
        accepted.push_back(std::move(input));
    }
    if (accepted.empty())
        return;
    const auto channels = static_cast<UInt32>(accepted.size());

    // Whole bytes: a 12- or 20-bit input needs 2 or 3 bytes, and the output says so.
    const UInt32 bytesPerSample = (deepestBits + 7) / 8;
    CAStreamBasicDescription outputFormat;
    outputFormat.mSampleRate = rate;
    outputFormat.mFormatID = kAudioFormatLinearPCM;
    outputFormat.mFormatFlags
        = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    outputFormat.mBitsPerChannel = bytesPerSample * 8;
    outputFormat.mChannelsPerFrame = channels;
    outputFormat.mFramesPerPacket = 1;
    // Three inputs whose deepest sample has 20 bits give 3 bytes per sample, 24 bits per channel
    // and 9 bytes per frame.
    outputFormat.mBytesPerFrame = bytesPerSample * channels;
    outputFormat.mBytesPerPacket = outputFormat.mBytesPerFrame;

    FSRef parent;
    CFStringRef rawName = nullptr;
    const OSStatus located = PosixPathToParentFSRefAndName(outputPath, parent, rawName);
    const CFScoped<CFStringRef> name(rawName);
    if (located != noErr)
        throw CAXException("Couldn't locate output directory", located);

    // The old output stays until the new one is complete; a failure leaves no temporary file.
    filereplace::Replacement replacement(outputPath);
    if (replacement.error() != 0)
        throw CAXException("ExtAudioFileCreateNew failed", ioErr);
    const CFScoped<CFStringRef> descriptorName(
        CFStringCreateWithCString(nullptr, std::to_string(replacement.fd()).c_str(), kCFStringEncodingUTF8));
    // Declared after replacement, so on an exception the audio file is disposed of before the
    // replacement is destroyed.
    CAAudioFile output;
    output.CreateNew(descriptorFolder(), descriptorName.get(), 'AIFF', outputFormat, nullptr);
    output.SetClientFormat(floatClientFormat(rate, channels));

    // Output channel k is written straight from input k's read memory.
    const BufferListPtr writePtrs(CABufferList::New("writeptrs", floatClientFormat(rate, channels)));
    AudioBufferList& writeList = writePtrs->GetModifiableBufferList();
    for (UInt32 k = 0; k < channels; ++k)
        writeList.mBuffers[k] = accepted[k]->mReadBuf->GetBufferList().mBuffers[0];

    for (;;) {
        UInt32 largest = 0;
        for (auto& input : accepted) {
            // Restores the full size and the data pointer, as the previous pass's read may have
            // left a smaller size in the record.
            input->mReadPtrs->SetFrom(*input->mReadBuf);
            UInt32 frames = kFramesPerPass;
            input->Read(frames, &input->mReadPtrs->GetModifiableBufferList());
            largest = std::max(largest, frames);
            // The block still holds the previous pass's samples, which would sound again without
            // the padding. Inputs of 40000 and 70000 frames deliver 7232 and 32768 on the second
            // pass, then 0 and 4464 on the third.
            if (frames < kFramesPerPass)
                input->mReadPtrs->PadWithZeroes(kBytesPerPass);
        }
        // Reached when the longest input is an exact multiple of 32768 frames, or when all inputs
        // are empty.
        if (largest == 0)
            break;
        for (UInt32 k = 0; k < channels; ++k)
            writeList.mBuffers[k].mDataByteSize = largest * sizeof(float);
        output.Write(largest, &writeList);
        // A short pass means every input has ended: in the example above 4464 frames are written
        // last, making 70000 in all.
        if (largest < kFramesPerPass)
            break;
    }
    // Closed explicitly so that a failure to finish the file throws before the commit, leaving the
    // old output in place.
    output.Close();
    if (!replacement.commit().saved())
        throw CAXException("Couldn't write audio file", ioErr);
}
