/*
 * Moves audio frames block by block from buffers, file data or mono files into new audio files,
 * and from file data into memory or file-backed buffers. Conversions work by pull: the loop in
 * convertToFile asks the system audio converter for up to 1024 frames, the converter calls
 * conversionInputProc, and that reads the dataSource and mixes it through the gains. Dither and
 * the file writer follow each fill. The crossfade, copy, interleave and buffer functions run their
 * own read and write loops without a converter. Where a writer gets a virtual format, it is set
 * before the first write, since it describes the samples passed in. The processing size is the one
 * value shared between calls.
 */
#include "AudioFileProcessing.h"

#include "AudioFileUtilities.h"
#include "CCoreAudioFileReader.h"
#include "CCoreAudioFileWriter.h"
#include "CDitheringConverter.h"
#include "CException.h"
#include "CString.h"
#include "ChannelCopies.h"
#include "LongRunningTaskFunctions.h"
#include "MixerAPI.h"

#include <CoreFoundation/CFPreferences.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace loop
{

namespace
{

// In bytes, not frames: with 8-byte stereo float frames it gives 32768 frames per block.
constexpr SInt64 kDefaultProcessingSize = 262144;
// No block needs more; a larger value would only make huge allocations.
constexpr SInt64 kLargestProcessingSize = SInt64(64) << 20;
// Sizes the staging blocks of convertToFile, writeCrossfadedLoop and writeFileDataToFile, and also
// caps what they read at a time. The two uses must stay equal, or a read could run past its block.
constexpr UInt32 kConverterBlockFrames = 1024;

// Big-endian is asked for just by the AIFC file format in interleaveMonoFiles; samples that are
// handled in memory use false, the byte order isNativeFloat32 accepts.
AudioStreamBasicDescription floatDescription(UInt32 channels, Float64 rate, bool bigEndian)
{
    AudioStreamBasicDescription format {};
    const OSStatus status
        = QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreFloat, bigEndian, true, 32, &format);
    if (status != noErr)
        raiseStatus(status, "Could not build a stream description.");
    return format;
}

// Guards the code that treats raw bytes as a Float32 array with one element per channel. The last
// test rejects padded layouts: a stereo frame has to be exactly 8 bytes, otherwise indexing by
// frame × channels would drift away from the real samples.
bool isNativeFloat32(const AudioStreamBasicDescription& format)
{
    return format.mFormatID == kAudioFormatLinearPCM && (format.mFormatFlags & kAudioFormatFlagIsFloat)
        && !(format.mFormatFlags & kAudioFormatFlagIsBigEndian)
        && !(format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && format.mBitsPerChannel == 32
        && format.mChannelsPerFrame > 0 && format.mBytesPerFrame == 4 * format.mChannelsPerFrame;
}

// Block sizes are multiplied by, and frame counts divided by, these fields. Core Audio describes
// compressed formats with 0 bytes per frame, so those are refused here as well, including as a
// destination of convertToFile.
void checkFrameSize(const AudioStreamBasicDescription& format)
{
    if (format.mBytesPerFrame == 0 || format.mChannelsPerFrame == 0)
        rurize::CParamException("stream description has no frame size").raise();
}

// Begins a progress subtask and ends it when it goes, whether the work ends or throws.
class ProgressSubtask
{
public:
    ProgressSubtask()
        : m_hasTask(LongRunningTaskBeginSubtask())
    {
    }
    // Ends the subtask only if the constructor's begin call returned true, so begin and end stay
    // paired when there is no task to report to.
    ~ProgressSubtask()
    {
        if (m_hasTask)
            LongRunningTaskEndSubtask();
    }
    // A copy would end the same subtask a second time.
    ProgressSubtask(const ProgressSubtask&) = delete;
    ProgressSubtask& operator=(const ProgressSubtask&) = delete;
    bool hasTask() const { return m_hasTask; }
    // Does nothing without a subtask, so the block loops can call it unconditionally. With one, it
    // stores the fraction first and then runs the modal session, once per block.
    void report(double fraction) const
    {
        if (!m_hasTask)
            return;
        LongRunningTaskSetFractionComplete(float(fraction));
        LongRunningTaskRunModalSession();
    }

private:
    bool m_hasTask;
};

// Lets a unique_ptr own the converter, so it is disposed of when a later step of convertToFile
// throws as well as on a normal return.
struct ConverterDisposer {
    void operator()(OpaqueAudioConverter* converter) const noexcept { AudioConverterDispose(converter); }
};

} // namespace

// ---- block size

SInt64 fileProcessingSizeFromPreference(SInt64 stored, bool valid)
{
    // The range is tested before the multiple of 8, so an unusable value falls back quietly and
    // just an in-range one can throw: −3 gives 262144, 4096 is returned as it is, and 100 throws
    // because 100 % 8 is 4.
    if (!valid || stored <= 0 || stored > kLargestProcessingSize)
        return kDefaultProcessingSize;
    if (stored % 8 != 0)
        rurize::CParamException("File processing size must be a multiple of 8").raise();
    return stored;
}

SInt64 fileProcessingSizeInBytes()
{
    // The recording writer and edited files ask too, from their own threads.
    static std::once_flag once;
    static SInt64 size = kDefaultProcessingSize;
    // Concurrent first callers wait until one of them has stored the size; later calls read it
    // without a lock. If the lambda throws, call_once leaves the flag unset, so the next caller
    // reads the preference again.
    std::call_once(once, [] {
        Boolean valid = false;
        const CFIndex stored = CFPreferencesGetAppIntegerValue(
            CFSTR("File Processing Size In Bytes"), kCFPreferencesCurrentApplication, &valid);
        size = fileProcessingSizeFromPreference(SInt64(stored), valid);
    });
    return size;
}

SInt64 fileProcessingSizeInFrames(const AudioStreamBasicDescription& format)
{
    if (format.mBytesPerFrame == 0)
        rurize::CParamException("stream description has no frame size").raise();
    // The division rounds down. The lower bound of 1 matters for a frame larger than the
    // processing size, which would otherwise give blocks of 0 frames and loops that read nothing.
    return std::max<SInt64>(1, fileProcessingSizeInBytes() / SInt64(format.mBytesPerFrame));
}

// ---- sources

audioBufferSource::audioBufferSource(const IAudioBufferRef& buffer)
    : m_buffer(buffer)
{
    if (!m_buffer)
        rurize::CNullPointerException("Error: buffer is null!").raise();
}

SInt64 audioBufferSource::read(SInt64 start, SInt64 count, void* out)
{
    return m_buffer->read(start, count, out);
}

SInt64 audioBufferSource::lengthInFrames()
{
    return m_buffer->lengthInFrames();
}

// Reads and the length both go through the context, so frame positions are counted in the
// context's format and not in that of the data.
fileDataSource::fileDataSource(const IFileDataRef& data, const IFileContextRef& context)
    : m_data(data)
    , m_context(context)
{
    if (!m_context)
        rurize::CNullPointerException("Error: context is null!").raise();
}

SInt64 fileDataSource::read(SInt64 start, SInt64 count, void* out)
{
    return m_context->readFrames(start, count, out, true);
}

SInt64 fileDataSource::lengthInFrames()
{
    return m_context->lengthInFrames();
}

// ---- conversion

OSStatus conversionInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
    AudioStreamPacketDescription** packetDescriptions, void* user)
{
    // The pointer is the state that convertToFile passes to each fill call; position in it carries
    // the reading place from one callback to the next.
    auto& state = *static_cast<ConversionInputState*>(user);
    // Frames have a fixed byte size here, so there are no packet descriptions to supply.
    if (packetDescriptions != nullptr)
        *packetDescriptions = nullptr;
    AudioBuffer& buffer = ioData->mBuffers[0];
    // 0 packets together with noErr tells the converter that the input has ended. It then gives
    // out what it still holds, and convertToFile sees 0 frames once that is used up.
    if (state.position >= state.lengthInFrames) {
        *ioPackets = 0;
        buffer.mDataByteSize = 0;
        return noErr;
    }
    // Three limits apply: what the converter asks for, what the block holds and what is left. At
    // position 2048 of 2500, a request for 4096 becomes min(4096, 1024, 452) = 452. Supplying less
    // than asked is allowed; the converter calls again for more.
    const SInt64 wanted = std::min<SInt64>(
        std::min<SInt64>(*ioPackets, state.blockFrames), state.lengthInFrames - state.position);
    const SInt64 count = state.source->read(state.position, wanted, state.sourceBlock.data());
    // A count above wanted would mean the block was overrun. A count of 0 passes, and since it is
    // handed on as 0 packets it ends the conversion early without an error.
    if (count < 0 || count > wanted)
        rurize::CParamException("Error reading from file.").raise();
    state.position += count;
    *ioPackets = UInt32(count);
    // Without gains the source block itself is handed over, with no copy. The converter reads the
    // memory after this procedure returns, which is why both blocks live in the state and not in
    // locals; the next call overwrites them.
    if (!state.applyMatrix) {
        buffer.mNumberChannels = state.sourceChannels;
        buffer.mData = state.sourceBlock.data();
        buffer.mDataByteSize = UInt32(count) * state.sourceFormat.mBytesPerFrame;
        return noErr;
    }
    const UInt32 sourceChannels = state.sourceChannels;
    const UInt32 outputChannels = state.matrixChannels;
    const auto* in = reinterpret_cast<const Float32*>(state.sourceBlock.data());
    auto* out = reinterpret_cast<Float32*>(state.matrixBlock.data());
    // Each output sample is the dot product of one matrix row with the source frame. Stereo to
    // mono with gains 0.5 and 0.5 turns the samples 0.4 and 0.2 into 0.2 + 0.1 = 0.3. Sums are not
    // clipped.
    for (SInt64 frame = 0; frame < count; ++frame) {
        const Float32* samples = in + frame * sourceChannels;
        for (UInt32 o = 0; o < outputChannels; ++o) {
            // Start of the row for output channel o: with 2 source channels, the gains of output
            // channel 1 begin at index 2.
            const Float32* gains = state.gains.data() + std::size_t(o) * sourceChannels;
            Float32 sum = 0.0f;
            for (UInt32 s = 0; s < sourceChannels; ++s)
                sum += gains[s] * samples[s];
            out[frame * outputChannels + o] = sum;
        }
    }
    buffer.mNumberChannels = outputChannels;
    buffer.mData = state.matrixBlock.data();
    buffer.mDataByteSize = UInt32(count) * outputChannels * 4;
    return noErr;
}

// Splits the work into stages: the input procedure applies the gains, the converter changes the
// rate, the dither reduces the word length, and the writer encodes from its virtual format to
// destFormat. When the channel counts differ and no matrix is given, the samples reach the writer
// with the source's channel count. The argument checks come before the writer is constructed.
IFileWriterRef convertToFile(dataSource& source, const AudioStreamBasicDescription& sourceFormat,
    const CURLRef& destination, const AudioStreamBasicDescription& destFormat, const Float32* gainMatrix,
    UInt32 ditherMode, UInt32 fileType)
{
    if (!destination)
        rurize::CNullPointerException("Error: url is null!").raise();
    checkFrameSize(sourceFormat);
    checkFrameSize(destFormat);
    // Both rates must be positive because their quotient scales the expected length below.
    if (sourceFormat.mSampleRate <= 0 || destFormat.mSampleRate <= 0)
        rurize::CParamException("stream description has no sample rate").raise();
    // The gains are applied to 32-bit float samples: anything else would be read as noise.
    if (gainMatrix != nullptr && !isNativeFloat32(sourceFormat))
        rurize::CParamException("gain matrix needs 32-bit float samples").raise();

    const UInt32 sourceChannels = sourceFormat.mChannelsPerFrame;
    const UInt32 destChannels = destFormat.mChannelsPerFrame;
    // What the converter receives. A matrix that changes the channel count yields new interleaved
    // float frames with the destination's channels; with equal counts the source format already
    // fits, having passed the float check above.
    const AudioStreamBasicDescription inputFormat = (gainMatrix == nullptr || sourceChannels == destChannels)
        ? sourceFormat
        : floatDescription(destChannels, sourceFormat.mSampleRate, false);
    // Differs from the input in the sample rate alone, which leaves the converter no other change
    // to make.
    AudioStreamBasicDescription outputFormat = inputFormat;
    outputFormat.mSampleRate = destFormat.mSampleRate;

    ConversionInputState state;
    state.source = &source;
    state.lengthInFrames = source.lengthInFrames();
    state.sourceChannels = sourceChannels;
    state.matrixChannels = inputFormat.mChannelsPerFrame;
    state.sourceFormat = sourceFormat;
    state.inputFormat = inputFormat;
    state.blockFrames = kConverterBlockFrames;
    // Holds kConverterBlockFrames frames, the same number as blockFrames, to which the input
    // procedure limits its reads.
    state.sourceBlock.resize(std::size_t(kConverterBlockFrames) * sourceFormat.mBytesPerFrame);
    if (gainMatrix != nullptr) {
        state.applyMatrix = true;
        // The pointer carries no length, so the caller must supply destination × source gains: 6
        // channels down to 2 needs 12 values.
        state.gains.assign(gainMatrix, gainMatrix + std::size_t(sourceChannels) * state.matrixChannels);
        state.matrixBlock.resize(std::size_t(kConverterBlockFrames) * inputFormat.mBytesPerFrame);
    }
    std::vector<UInt8> output(std::size_t(kConverterBlockFrames) * outputFormat.mBytesPerFrame);

    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(destination, fileType, destFormat, true));
    // Tells the writer that the samples passed to write are in outputFormat, while the file itself
    // is in destFormat.
    writer->setVirtualFormat(outputFormat);

    AudioConverterRef made = nullptr;
    if (const OSStatus status = AudioConverterNew(&inputFormat, &outputFormat, &made); status != noErr)
        raiseStatus(status, "Could not create audio converter.");
    const std::unique_ptr<OpaqueAudioConverter, ConverterDisposer> converter(made);
    // Quality and priming concern the rate converter, so they are set just when the rates differ.
    if (inputFormat.mSampleRate != outputFormat.mSampleRate) {
        const UInt32 quality = kAudioConverterQuality_Max;
        if (const OSStatus status = AudioConverterSetProperty(
                made, kAudioConverterSampleRateConverterQuality, sizeof quality, &quality);
            status != noErr)
            raiseStatus(status, "Could not set sample rate conversion quality.");
        // Normal priming takes the frames before the first one as silence, which suits a source
        // read from frame 0 with no lead-in supplied.
        const UInt32 prime = kConverterPrimeMethod_Normal;
        if (const OSStatus status
            = AudioConverterSetProperty(made, kAudioConverterPrimeMethod, sizeof prime, &prime);
            status != noErr)
            raiseStatus(status, "Could not reset sample rate conversion priming method.");
    }

    std::optional<CDitheringConverter> dither;
    std::vector<UInt8> ditherBlock;
    if (ditherMode != 0) {
        // Input and output share one sample format; the word length to reduce to is passed
        // separately, as destFormat's bits. The last argument matches the largest block the loop
        // below passes in.
        dither.emplace(
            outputFormat, outputFormat, destFormat.mBitsPerChannel, ditherMode, kConverterBlockFrames);
        ditherBlock.resize(output.size());
    }

    // Used for progress alone; the converter decides when the loop ends. 44100 frames going from
    // 44100 Hz to 48000 Hz give 48000. An empty source gives 0, hence the test before the
    // division.
    const double expectedFrames = double(
        std::lrint(double(state.lengthInFrames) * destFormat.mSampleRate / sourceFormat.mSampleRate));
    const ProgressSubtask progress;
    SInt64 position = 0;
    // With dither the converter fills a separate block and the dithered result goes to output, so
    // the writer takes its samples from output in both cases.
    UInt8* const fillTarget = dither ? ditherBlock.data() : output.data();
    for (;;) {
        // The list and the frame count are rebuilt on each pass because the fill call overwrites
        // them with what it produced. Carried over, a short block would shrink the next request.
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = outputFormat.mChannelsPerFrame;
        list.mBuffers[0].mData = fillTarget;
        list.mBuffers[0].mDataByteSize = UInt32(output.size());
        UInt32 frames = kConverterBlockFrames;
        if (const OSStatus status
            = AudioConverterFillComplexBuffer(made, conversionInputProc, &state, &frames, &list, nullptr);
            status != noErr)
            raiseStatus(status, "Error during audio conversion.");
        // Reached when the input procedure has reported the end and the converter has nothing left
        // to give. An empty source gets here on the first pass, so the writer is returned with
        // nothing written.
        if (frames == 0)
            break;
        if (dither)
            dither->convert(ditherBlock.data(), output.data(), frames);
        writer->write(position, frames, output.data());
        position += frames;
        if (expectedFrames > 0)
            progress.report(double(position) / expectedFrames);
    }
    return writer;
}

IFileWriterRef convertBufferToFile(const IAudioBufferRef& buffer, const CURLRef& destination,
    const AudioStreamBasicDescription& destFormat, const Float32* gainMatrix, UInt32 ditherMode,
    UInt32 fileType)
{
    // Built before buffer is used below, because its constructor is what rejects a null buffer.
    audioBufferSource source(buffer);
    const AudioStreamBasicDescription sourceFormat = buffer->format();
    return convertToFile(source, sourceFormat, destination, destFormat, gainMatrix, ditherMode, fileType);
}

IFileWriterRef convertFileDataToFile(const IFileDataRef& data, const CURLRef& destination,
    const AudioStreamBasicDescription& destFormat, const Float32* gainMatrix, UInt32 ditherMode,
    UInt32 fileType)
{
    if (!data)
        rurize::CNullPointerException("Error: fileData is null!").raise();
    // Repeated from convertToFile because the destination is already used below, before that call.
    if (!destination)
        rurize::CNullPointerException("Error: url is null!").raise();
    const IFileContextRef context = data->createContext(IFileData::kConvertingContext);
    AudioStreamBasicDescription sourceFormat {};
    context->getFormat(sourceFormat);
    FSRef existing {};
    // Asked before the conversion, since afterwards the file it makes would count as existing.
    const bool existed = destination->getFSRef(&existing);
    fileDataSource source(data, context);
    IFileWriterRef writer
        = convertToFile(source, sourceFormat, destination, destFormat, gainMatrix, ditherMode, fileType);
    if (!writer && !existed)
        deleteFile(destination);
    return writer;
}

// ---- loops

IFileWriterRef writeCrossfadedLoop(const IAudioBufferRef& buffer, const CURLRef& destination,
    const AudioStreamBasicDescription& destFormat, UInt32 fileType, SInt64 crossfadeFrames)
{
    if (!buffer)
        rurize::CNullPointerException("Error: buffer is null!").raise();
    if (!destination)
        rurize::CNullPointerException("Error: url is null!").raise();
    if (crossfadeFrames < 0)
        rurize::CParamException("crossfade length is negative").raise();
    audioBufferSource source(buffer);
    const AudioStreamBasicDescription format = buffer->format();
    const SInt64 length = source.lengthInFrames();
    // Also takes an empty buffer with no fade. A length above 0 with a fade of 0 goes on below and
    // is copied whole, without a mix.
    if (length <= 2 * crossfadeFrames)
        return convertToFile(source, format, destination, destFormat, nullptr, 0, fileType);
    // The mix weighs samples as 32-bit floats.
    if (!isNativeFloat32(format))
        rurize::CParamException("crossfade needs 32-bit float samples").raise();

    const SInt64 fade = crossfadeFrames;
    const UInt32 channels = format.mChannelsPerFrame;
    const std::size_t fadeSamples = std::size_t(fade) * channels;
    std::vector<Float32> head(fadeSamples), tail(fadeSamples), mix(fadeSamples);
    std::vector<UInt8> block(std::size_t(kConverterBlockFrames) * format.mBytesPerFrame);

    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(destination, fileType, destFormat, true));
    writer->setVirtualFormat(format);

    // Skipped for a fade of 0, which would divide by zero in step.
    if (fade > 0) {
        // With 1000 frames and a fade of 100, head is frames 0 to 99 and tail is 900 to 999. Both
        // must arrive complete, since each mixed frame needs one from either side.
        if (source.read(0, fade, head.data()) != fade
            || source.read(length - fade, fade, tail.data()) != fade)
            rurize::CParamException("Incorrect number of frames read").raise();
        const Float32 step = 1.0f / Float32(fade);
        // At i = 0 the mix is purely tail frame L − N, which continues from the last frame
        // written, L − N − 1, when the loop wraps. Towards the end it approaches head, and frame N
        // follows. The squares of the two gains add up to 1: with a fade of 4, i = 2 gives t = 0.5
        // and about 0.707 for each.
        for (SInt64 i = 0; i < fade; ++i) {
            const Float32 t = Float32(i) * step;
            const Float32 in = std::sqrt(t), out = std::sqrt(1.0f - t);
            for (UInt32 c = 0; c < channels; ++c) {
                const std::size_t at = std::size_t(i) * channels + c;
                mix[at] = in * head[at] + out * tail[at];
            }
        }
        writer->write(0, fade, mix.data());
    }

    const ProgressSubtask progress;
    // The last fade frames are already in the mix and are not written again. Since the mix fills
    // positions 0 to fade − 1, each later frame keeps its source position in the file: 1000 frames
    // with a fade of 100 make a loop of 900.
    const SInt64 end = length - fade;
    for (SInt64 position = fade; position < end;) {
        const SInt64 wanted = std::min<SInt64>(kConverterBlockFrames, end - position);
        const SInt64 got = source.read(position, wanted, block.data());
        if (got > SInt64(kConverterBlockFrames))
            rurize::CParamException("Number of frames read is greater than number of frames requested")
                .raise();
        // A source that ends early would leave a hole in the loop.
        if (got <= 0)
            rurize::CParamException("Incorrect number of frames read").raise();
        writer->write(position, got, block.data());
        // Advances by what was read, so a short read is continued from where it stopped.
        position += got;
        progress.report(double(position) / double(end));
    }
    return writer;
}

// ---- copies

void writeFileDataToFile(const IFileDataRef& data, const CURLRef& destination, UInt32 fileType)
{
    if (!data)
        rurize::CNullPointerException("Error: fileData is null!").raise();
    if (!destination)
        rurize::CNullPointerException("Error: url is null!").raise();
    const IFileContextRef context = data->createContext(IFileData::kConvertingContext);
    AudioStreamBasicDescription format {};
    context->getFormat(format);
    checkFrameSize(format);
    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(destination, fileType, format, true));
    if (!writer)
        rurize::CNullPointerException("Error: writer is null!").raise();
    std::vector<UInt8> block(std::size_t(kConverterBlockFrames) * format.mBytesPerFrame);
    // The same format as the file's, so the samples are passed on without a change of format.
    writer->setVirtualFormat(format);
    const SInt64 length = data->lengthInFrames();
    for (SInt64 position = 0; position < length;) {
        const SInt64 count = context->readFrames(position, kConverterBlockFrames, block.data(), true);
        if (count < 0 || count > SInt64(kConverterBlockFrames))
            rurize::CParamException("Error reading audio file data").raise();
        // Data that ends before its stated length ends the copy without an error, unlike in
        // writeCrossfadedLoop, where a gap would break the loop.
        if (count == 0)
            break;
        writer->write(position, count, block.data());
        position += count;
    }
    writer.reset();
}

IFileWriterRef interleaveMonoFiles(const std::vector<CURLRef>& sources, const CURLRef& destination)
{
    if (sources.empty())
        rurize::CParamException("no source files").raise();
    if (!destination)
        rurize::CNullPointerException("Error: url is null!").raise();
    std::vector<CCoreAudioFileReaderRef> readers;
    readers.reserve(sources.size());
    for (const CURLRef& url : sources)
        readers.emplace_back(new CCoreAudioFileReader(url));

    AudioStreamBasicDescription first {};
    readers.front()->getFileFormat(first);
    if (first.mChannelsPerFrame != 1)
        rurize::CParamException("source file is not monophonic").raise();
    const Float64 rate = first.mSampleRate;
    const UInt32 channels = UInt32(readers.size());
    // Three layouts of the same float samples: big-endian for the AIFC file, one native channel
    // for each reader, and native interleaved for the writer's input.
    const AudioStreamBasicDescription fileFormat = floatDescription(channels, rate, true);
    const AudioStreamBasicDescription monoFormat = floatDescription(1, rate, false);
    const AudioStreamBasicDescription interleavedFormat = floatDescription(channels, rate, false);

    SInt64 length = 0;
    for (const CCoreAudioFileReaderRef& reader : readers) {
        AudioStreamBasicDescription format {};
        reader->getFileFormat(format);
        if (format.mSampleRate != rate)
            rurize::CParamException("incompatible sample rates").raise();
        if (format.mChannelsPerFrame != 1)
            rurize::CParamException("source file is not monophonic").raise();
        // Makes the reader deliver 32-bit native floats whatever the file stores; the 4 bytes per
        // frame used in the loop below rely on it.
        reader->setClientFormat(monoFormat);
        length = std::max(length, SInt64(reader->lengthInFrames()));
    }

    // In frames, at 4 bytes per mono sample: 262144 bytes give 65536 frames. Each mono buffer has
    // the processing size, while the interleaved one grows with the channels, to 524288 bytes for
    // two.
    const SInt64 block = fileProcessingSizeInBytes() / 4;
    std::vector<rurize::CBufferRef> monoBuffers;
    monoBuffers.reserve(readers.size());
    for (std::size_t i = 0; i < readers.size(); ++i)
        monoBuffers.emplace_back(new rurize::CBuffer(byteBufferSizeOfFrames(block, monoFormat), false));
    const rurize::CBufferRef interleaved(
        new rurize::CBuffer(byteBufferSizeOfFrames(block, interleavedFormat), false));

    CCoreAudioFileWriterRef writer(
        new CCoreAudioFileWriter(destination, kAudioFileAIFCType, fileFormat, true));
    writer->setVirtualFormat(interleavedFormat);
    for (SInt64 position = 0; position < length;) {
        const SInt64 frames = std::min(block, length - position);
        for (std::size_t i = 0; i < readers.size(); ++i) {
            UInt8* mono = monoBuffers[i]->getBufferPtr();
            // Limited to frames so that the remainder cleared below cannot wrap round when it is
            // converted to an unsigned size.
            const SInt64 got = std::min<SInt64>(readers[i]->read(position, frames, mono), frames);
            // Fills the part a shorter file could not supply: 1000 frames read out of 65536 leave
            // 64536 to clear. The buffers are reused, so without this the samples of the previous
            // block would be heard again.
            std::memset(mono + got * 4, 0, std::size_t(frames - got) * 4);
        }
        interleaveBuffers(monoBuffers, interleaved, frames, channels);
        writer->write(position, frames, interleaved->getBufferPtr());
        position += frames;
    }
    return writer;
}

// ---- buffers of file data

void writeBufferToFile(
    const rurize::CBufferRef& buffer, const AudioStreamBasicDescription& format, const CURLRef& url)
{
    if (!buffer)
        rurize::CNullPointerException("Error: buffer is null!").raise();
    if (!url)
        rurize::CNullPointerException("Error: url is null!").raise();
    checkFrameSize(format);
    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(url, kAudioFileAIFCType, format, true));
    if (!writer)
        rurize::CNullPointerException("Error: writer is null!").raise();
    // Rounds down, so a trailing partial frame is dropped: 1003 bytes at 8 per frame are 125
    // frames, and 3 bytes are left out. A buffer shorter than one frame makes a writer but no
    // write.
    const SInt64 frames = SInt64(buffer->getSize()) / SInt64(format.mBytesPerFrame);
    if (frames > 0)
        writer->write(0, frames, buffer->getBufferPtr());
    writer.reset();
}

namespace
{

// The mask is checked and then selects nothing: createAudioMemoryBufferFromFileData keeps the
// channels of the context as they are for both accepted values.
void checkWholeChannelsMask(UInt32 channelMask)
{
    if (channelMask != 3 && channelMask != 0xFFFFFFFFu)
        rurize::CParamException("channels bitmap not supported").raise();
}

} // namespace

CAudioMemoryBufferRef createAudioMemoryBufferFromFileData(
    const IFileDataRef& data, UInt32 channelMask, SInt64 start, SInt64 count)
{
    checkWholeChannelsMask(channelMask);
    if (!data)
        rurize::CNullPointerException("Error: fileData is null!").raise();
    const IFileContextRef context = data->createContext(IFileData::kConvertingContext);
    AudioStreamBasicDescription format {};
    context->getFormat(format);
    checkFrameSize(format);
    // No more than the data holds: the buffer is allocated at once.
    count = std::min(count, context->lengthInFrames() - start);
    // A start beyond the end makes the limited count negative: 1000 frames and a start of 1200
    // give −200, and so an empty result. A negative start would raise the limit instead, so it is
    // refused here too.
    if (start < 0 || count <= 0)
        return CAudioMemoryBufferRef();
    CAudioMemoryBufferRef buffer(new CAudioMemoryBuffer(count, format, false));
    if (!buffer)
        rurize::CNullPointerException("Error: audioBuffer is null!").raise();
    const SInt64 block = fileProcessingSizeInFrames(format);
    std::vector<UInt8> staging(std::size_t(block) * format.mBytesPerFrame);
    SInt64 done = 0;
    while (done < count) {
        const SInt64 wanted = std::min(count - done, block);
        const SInt64 got = context->readFrames(start + done, wanted, staging.data(), true);
        // A failed read ends the loop just as the end of the data does; the frames copied up to
        // then are kept.
        if (got <= 0)
            break;
        buffer->write(done, std::min(got, wanted), staging.data());
        done += std::min(got, wanted);
    }
    if (done == 0)
        return CAudioMemoryBufferRef();
    // The buffer was allocated for count frames. Cutting its length to what was copied keeps
    // unfilled frames out of it: 600 read out of 1000 leaves a length of 600.
    buffer->setLengthInFrames(done);
    return buffer;
}

rurize::CSharedObjectRef<CAudioFileBuffer> createAudioFileBufferFromFileData(
    const IFileDataRef& data, UInt32 channelMask, SInt64 start, SInt64 count, bool temporary)
{
    if (!data)
        rurize::CNullPointerException("Error: fileData is null!").raise();
    // One output channel per set bit: a mask of 5 (binary 101) makes a two-channel file.
    const UInt32 outputChannels = UInt32(std::popcount(channelMask));
    if (outputChannels == 0)
        rurize::CParamException("channels bitmap not supported").raise();
    const IFileContextRef context = data->createContext(IFileData::kConvertingContext);
    AudioStreamBasicDescription sourceFormat {};
    context->getFormat(sourceFormat);
    checkFrameSize(sourceFormat);
    // Throws, where createAudioMemoryBufferFromFileData returns an empty result for a negative
    // start.
    if (start < 0)
        rurize::CParamException("start frame is negative").raise();
    const AudioStreamBasicDescription fileFormat
        = floatDescription(outputChannels, sourceFormat.mSampleRate, false);
    const CURLRef url = getRenderFileLocationURL(rurize::CStringRef(), rurize::CStringRef());

    const SInt64 block = fileProcessingSizeInFrames(sourceFormat);
    const rurize::CBufferRef readBuffer(
        new rurize::CBuffer(byteBufferSizeOfFrames(block, sourceFormat), false));
    // For a 32-bit float source, equal frame sizes mean equal channel counts. Then nothing has to
    // be extracted, and one buffer serves for both reading and writing.
    const bool sameFrameSize = sourceFormat.mBytesPerFrame == fileFormat.mBytesPerFrame;
    const rurize::CBufferRef writeBuffer = sameFrameSize
        ? readBuffer
        : rurize::CBufferRef(new rurize::CBuffer(byteBufferSizeOfFrames(block, fileFormat), false));
    {
        CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(url, kAudioFileAIFCType, fileFormat, true));
        if (!writer)
            rurize::CNullPointerException("Error: writer is null!").raise();
        const ProgressSubtask progress;
        const bool extract = sourceFormat.mChannelsPerFrame != outputChannels;
        SInt64 done = 0;
        while (done < count) {
            const SInt64 wanted = std::min(count - done, block);
            // A failed read and the end of the data both come out below 1 and end the file at the
            // frames written so far, without an error.
            const SInt64 got = std::min(
                context->readFrames(start + done, wanted, readBuffer->getBufferPtr(), true), wanted);
            if (got < 1)
                break;
            // A full block matches the size of both buffers, so they can be passed directly,
            // without making views.
            if (extract && got == block) {
                extractChannels(readBuffer, writeBuffer, sourceFormat.mChannelsPerFrame, channelMask);
            } else if (extract) {
                // The copy takes its frame count from the source's size: borrowed views of got
                // frames for the short last block.
                const rurize::CBufferRef in(new rurize::CBuffer(
                    readBuffer->getBufferPtr(), byteBufferSizeOfFrames(got, sourceFormat), false));
                const rurize::CBufferRef out(new rurize::CBuffer(
                    writeBuffer->getBufferPtr(), byteBufferSizeOfFrames(got, fileFormat), false));
                extractChannels(in, out, sourceFormat.mChannelsPerFrame, channelMask);
            }
            writer->write(done, got, writeBuffer->getBufferPtr());
            done += got;
            // Cancelling is checked after the write, so the current block is kept, and only when
            // there is a task. count is not limited to the data's length, so the fraction may stop
            // short of 1.
            if (progress.hasTask()) {
                if (LongRunningTaskIsCancelled())
                    break;
                progress.report(double(done) / double(count));
            }
        }
        // Released before a CAudioFileBuffer is made on the same URL, so that the file is closed
        // by then.
        writer.reset();
    }
    return rurize::CSharedObjectRef<CAudioFileBuffer>(new CAudioFileBuffer(url, temporary));
}

} // namespace loop
