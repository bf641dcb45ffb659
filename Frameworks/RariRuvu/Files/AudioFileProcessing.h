#pragma once
// Whole-file processing: turns the frames of a buffer, a file's data or a set of mono files into
// a new audio file, changing on the way the sample rate (highest quality), the channels (a gain
// matrix) and the word length (dither); writes seamless loops; copies file data unchanged; and
// makes the buffers of file data. Every function runs on the caller's thread, reports to its
// progress task and allocates only before its block loop. The writers they answer are open: the
// caller releases them, which closes the file. A failure leaves a partly written destination on
// disk, except where convertFileDataToFile says otherwise.

#include "CAudioFileBuffer.h"
#include "CAudioMemoryBuffer.h"
#include "CBuffer.h"
#include "IAudioBuffer.h"
#include "IFileData.h"
#include "IFileWriter.h"

#include <AudioToolbox/AudioConverter.h>

#include <vector>

namespace loop
{

// Bytes per processing block: the "File Processing Size In Bytes" preference, read once per
// process. Missing, 0 or less (and beyond 64 MiB, which no block needs): 262144. A value that is
// not a multiple of 8 throws CParamException "File processing size must be a multiple of 8"
// from that first read.
SInt64 fileProcessingSizeInBytes();
// What fileProcessingSizeInBytes makes of a stored value (valid: whether there is one).
SInt64 fileProcessingSizeFromPreference(SInt64 stored, bool valid);
// fileProcessingSizeInBytes / mBytesPerFrame, at least 1; 0 bytes per frame throws
// CParamException.
SInt64 fileProcessingSizeInFrames(const AudioStreamBasicDescription& format);

// The frames a conversion reads. Made on the caller's stack.
class dataSource
{
public:
    virtual ~dataSource() = default;
    // Up to count frames from start; negative on failure.
    virtual SInt64 read(SInt64 start, SInt64 count, void* out) = 0;
    virtual SInt64 lengthInFrames() = 0;
};

class audioBufferSource : public dataSource
{
public:
    explicit audioBufferSource(const IAudioBufferRef& buffer);
    SInt64 read(SInt64 start, SInt64 count, void* out) override;
    SInt64 lengthInFrames() override;

private:
    IAudioBufferRef m_buffer;
};

class fileDataSource : public dataSource
{
public:
    fileDataSource(const IFileDataRef& data, const IFileContextRef& context);
    SInt64 read(SInt64 start, SInt64 count, void* out) override;
    // At the context's sample rate.
    SInt64 lengthInFrames() override;

private:
    IFileDataRef m_data;
    IFileContextRef m_context;
};

// What a conversion hands its converter's input procedure: one per run.
struct ConversionInputState {
    dataSource* source = nullptr;
    SInt64 lengthInFrames = 0;
    SInt64 position = 0;
    UInt32 sourceChannels = 0;
    UInt32 matrixChannels = 0;
    bool applyMatrix = false;
    // matrixChannels × sourceChannels gains, row-major by output channel.
    std::vector<Float32> gains;
    UInt32 blockFrames = 1024;
    std::vector<UInt8> sourceBlock;
    std::vector<UInt8> matrixBlock;
    AudioStreamBasicDescription sourceFormat {};
    AudioStreamBasicDescription inputFormat {};
};

// The converter's input procedure over a ConversionInputState: up to blockFrames frames per call,
// through the gain matrix when it applies; 0 frames at the end of the source. A failed read
// throws CParamException "Error reading from file.".
OSStatus conversionInputProc(AudioConverterRef converter, UInt32* ioPackets, AudioBufferList* ioData,
    AudioStreamPacketDescription** packetDescriptions, void* state);

// Converts every frame of source (in sourceFormat) into a new file of fileType in destFormat.
// gainMatrix: none, or destination-channels × source-channels gains (gain of source channel s in
// output channel o at o × source-channels + s), for 32-bit float sources only. ditherMode: 0, or a
// CPOWrDither mode for reducing the word length to destFormat's bits.
IFileWriterRef convertToFile(dataSource& source, const AudioStreamBasicDescription& sourceFormat,
    const CURLRef& destination, const AudioStreamBasicDescription& destFormat, const Float32* gainMatrix,
    UInt32 ditherMode, UInt32 fileType);
IFileWriterRef convertBufferToFile(const IAudioBufferRef& buffer, const CURLRef& destination,
    const AudioStreamBasicDescription& destFormat, const Float32* gainMatrix, UInt32 ditherMode,
    UInt32 fileType);
// Through a converting context of the data. When no writer results, a destination that did not
// exist before is deleted.
IFileWriterRef convertFileDataToFile(const IFileDataRef& data, const CURLRef& destination,
    const AudioStreamBasicDescription& destFormat, const Float32* gainMatrix, UInt32 ditherMode,
    UInt32 fileType);

// A buffer of L frames (32-bit float) as a loop of L − N frames: the first N frames are the last
// N crossfaded into the first N with equal power (√t in, √(1 − t) out), then frames N to L − N − 1,
// so the loop point is seamless. Not resampled. L ≤ 2N: a plain conversion of the whole buffer
// into destFormat.
IFileWriterRef writeCrossfadedLoop(const IAudioBufferRef& buffer, const CURLRef& destination,
    const AudioStreamBasicDescription& destFormat, UInt32 fileType, SInt64 crossfadeFrames);

// The frames of the data's converting context, unchanged, into a new file of fileType; the
// writer is released (the file closed) before it returns.
void writeFileDataToFile(const IFileDataRef& data, const CURLRef& destination, UInt32 fileType);

// One AIFC file of 32-bit float channels, channel n from mono file n, as long as the longest
// (shorter ones end in silence). An empty list, a file that is not mono ("source file is not
// monophonic") or a rate other than the first file's ("incompatible sample rates") throws
// CParamException.
IFileWriterRef interleaveMonoFiles(const std::vector<CURLRef>& sources, const CURLRef& destination);

// buffer's whole frames of format as a new AIFC file; the writer is released before it returns.
void writeBufferToFile(
    const rurize::CBufferRef& buffer, const AudioStreamBasicDescription& format, const CURLRef& url);

// count frames (fewer when the data ends first) from start of the data's converting context, in
// its format (32-bit float). channelMask must be 3 or 0xFFFFFFFF (all channels), else
// CParamException "channels bitmap not supported". Empty for a count of 0 or less or when
// nothing can be read.
CAudioMemoryBufferRef createAudioMemoryBufferFromFileData(
    const IFileDataRef& data, UInt32 channelMask, SInt64 start, SInt64 count);
// As above into a new render file (32-bit float AIFC) of the channels whose mask bit is set,
// reporting to the progress task; a cancelled run keeps the frames written so far.
rurize::CSharedObjectRef<CAudioFileBuffer> createAudioFileBufferFromFileData(
    const IFileDataRef& data, UInt32 channelMask, SInt64 start, SInt64 count, bool temporary);

} // namespace loop
