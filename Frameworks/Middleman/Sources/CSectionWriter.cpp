#include "CSectionWriter.h"

#include "AudioFileProcessing.h"
#include "CCoreAudioFileWriter.h"
#include "CException.h"
#include "IAudioSource.h"
#include "IFileContext.h"
#include "IFileData.h"
#include "LongRunningTaskFunctions.h"

#include <MixerAPI.h>

#include <AudioToolbox/AudioFile.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace loop
{

namespace
{

// A fade longer than this is a caller's mistake, not a length to allocate for.
constexpr double kMostFadeFrames = double(1 << 28);

void raiseFormat(OSStatus status)
{
    rurize::CParamException("Could not describe the section's file format (%d)", int(status)).raise();
}

// Seconds × rate as whole frames, truncated; times that no file could hold are refused rather
// than converted (a float-to-integer cast of them is undefined).
std::int64_t framesOf(double seconds, double rate)
{
    const double frames = std::trunc(seconds * rate);
    if (!std::isfinite(frames) || std::fabs(frames) >= 9.0e18)
        rurize::CParamException("Section time out of range").raise();
    return std::int64_t(frames);
}

// Ends the progress subtask however writing ends.
class SubtaskScope
{
public:
    SubtaskScope()
        : m_hasTask(LongRunningTaskBeginSubtask())
    {
    }
    ~SubtaskScope()
    {
        if (m_hasTask)
            LongRunningTaskEndSubtask();
    }
    SubtaskScope(const SubtaskScope&) = delete;
    SubtaskScope& operator=(const SubtaskScope&) = delete;
    bool hasTask() const { return m_hasTask; }

private:
    bool m_hasTask;
};

// Frame i of count frames (channels samples each) times gain(i × π/2 / count).
template <class Gain> void applyFade(float* samples, std::int64_t count, UInt32 channels, Gain gain)
{
    const double step = std::numbers::pi / 2.0 / double(count);
    for (std::int64_t i = 0; i < count; ++i) {
        const float g = float(gain(double(i) * step));
        float* frame = samples + i * channels;
        for (UInt32 c = 0; c < channels; ++c)
            frame[c] *= g;
    }
}

// Stored frames the writer can take as they are: whole interleaved linear PCM frames of the
// section's rate and channels, read by the data source without a converter.
bool isCopyableStoredFormat(const AudioStreamBasicDescription& stored, double rate, UInt32 channels)
{
    const UInt32 bits = stored.mBitsPerChannel;
    return stored.mFormatID == kAudioFormatLinearPCM && stored.mSampleRate == rate
        && stored.mChannelsPerFrame == channels && stored.mFramesPerPacket == 1
        && !(stored.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && bits >= 8 && bits <= 32
        && bits % 8 == 0 && stored.mBytesPerFrame == channels * (bits / 8)
        && stored.mBytesPerPacket == stored.mBytesPerFrame;
}

} // namespace

CSectionWriter::CSectionWriter(const CSequencedObjectRef& section, const CURLRef& fileURL,
    const CLoopModelRef& model, bool isOneShot, double beats, bool flag, float fadeSeconds)
    : m_section(section)
    , m_fileURL(fileURL)
    , m_model(model)
    , m_isOneShot(isOneShot)
    , m_beats(beats)
    , m_flag(flag)
    , m_fadeSeconds(fadeSeconds)
{
    m_sourceFormat.mSampleRate = -1.0;
}

CSectionWriter::~CSectionWriter() noexcept(false) = default;

void CSectionWriter::fillBasicInfo(BasicInfo& info) const
{
    if (!m_model)
        rurize::raiseNullPointer("model");
    const LoopTimeSignature signature = m_model->timeSignature();
    const double beats = signature.denominator == 8 ? m_beats * 2.0 : m_beats;
    const double rounded = std::round(beats);
    info.version = 1;
    info.numberOfBeats = rounded >= 0.0 && rounded <= double(std::numeric_limits<std::uint32_t>::max())
        ? std::uint32_t(rounded)
        : 0;
    // Keys 0 to 11 go to one octave of notes (key 3 is its lowest, 48); 12 is "no key". A key
    // outside them (a damaged document) is no key either, rather than a note outside the octave.
    const std::int32_t key = m_model->key();
    std::int16_t root = -1;
    if (!m_isOneShot && key >= 0 && key < 12) {
        const std::int32_t note = key + 57;
        root = std::int16_t(note > 59 ? note % 60 + 48 : note);
    }
    info.rootNote = root;
    info.scaleType = BasicInfo::kScaleNeither;
    info.timeSignatureNumerator = signature.numerator;
    info.timeSignatureDenominator = signature.denominator;
    info.loopType = m_isOneShot ? BasicInfo::kOneShot : BasicInfo::kLoop;
}

bool CSectionWriter::writeSection()
{
    auto* section = dynamic_cast<CAudioSection*>(m_section.get());
    if (!section)
        rurize::raiseNullPointer("section");
    if (!m_model)
        rurize::raiseNullPointer("model");
    const IAudioSourceRef source = section->source();
    if (!source)
        rurize::raiseNullPointer("source");
    const IFileParserRef parser = source->getParser();
    if (!parser)
        rurize::raiseNullPointer("parser");
    FormatInfo formatInfo;
    parser->getFormatInfo(formatInfo);
    m_sourceFormat = formatInfo.description;
    const IFileDataRef data = source->getFileData();
    if (!data)
        rurize::raiseNullPointer("fileData");
    const IFileContextRef reader = data->createContext(IFileData::kConvertingContext);
    if (!reader)
        rurize::raiseNullPointer("reader");

    const double rate = m_sourceFormat.mSampleRate;
    const UInt32 channels = m_sourceFormat.mChannelsPerFrame;
    if (!(rate > 0.0) || !std::isfinite(rate) || channels == 0)
        rurize::CParamException("Could not read audio data").raise();

    m_frameCount = std::max<std::int64_t>(0, framesOf(m_model->beatsToSeconds(section->duration()), rate));
    m_sourceStartFrame = framesOf(m_model->beatsToSeconds(section->offset()), rate);

    // Integer sources keep their word length; anything else (float, or a compressed source that
    // has none) is written as 32-bit float.
    const UInt32 bits = m_sourceFormat.mBitsPerChannel;
    const bool isInteger = m_sourceFormat.mFormatID == kAudioFormatLinearPCM
        && !(m_sourceFormat.mFormatFlags & kAudioFormatFlagIsFloat) && bits >= 8 && bits <= 32
        && bits % 8 == 0;
    AudioStreamBasicDescription fileFormat {};
    if (const OSStatus status = QZStreamFormatBuildDescription(channels, rate,
            isInteger ? kQZSamplesAreSignedInteger : kQZSamplesAreFloat, true, true,
            UInt16(isInteger ? bits : 32), &fileFormat);
        status != noErr)
        raiseFormat(status);
    AudioStreamBasicDescription clientFormat {};
    if (const OSStatus status = QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreFloat,
            std::endian::native == std::endian::big, true, 32, &clientFormat);
        status != noErr)
        raiseFormat(status);

    // Created to replace whatever the path names when it closes: nothing half-written ever
    // bears the name.
    CCoreAudioFileWriterRef writer(
        new CCoreAudioFileWriter(m_fileURL, kAudioFileAIFCType, fileFormat, true, true));
    if (!writer)
        rurize::raiseNullPointer("writer");
    bool allWritten = true;
    try {
        BasicInfo info;
        info.timeSignatureNumerator = 4;
        info.timeSignatureDenominator = 4;
        fillBasicInfo(info);
        writer->writeBasicInfo(info);

        writer->setVirtualFormat(clientFormat);
        AudioStreamBasicDescription virtualFormat {};
        writer->getVirtualFormat(virtualFormat);
        if (virtualFormat.mFormatFlags != clientFormat.mFormatFlags
            || virtualFormat.mBytesPerFrame != clientFormat.mBytesPerFrame)
            rurize::CParamException("Could not write float audio to the section's file").raise();
        reader->setClientFormat(clientFormat);

        const SubtaskScope progress;
        const auto readExactly = [&](std::int64_t start, std::int64_t count, float* out) {
            if (reader->readFrames(start, count, out, true) != count)
                rurize::CParamException("Could not read audio data").raise();
        };

        const double fadeFrames = std::round(double(m_fadeSeconds) * rate);
        const std::int64_t fade = fadeFrames > 0.0 ? std::int64_t(std::min(fadeFrames, kMostFadeFrames)) : 0;
        std::int64_t position = 0;
        if (fade > 0) {
            std::vector<float> fadeBuffer(std::size_t(fade) * channels);
            readExactly(m_sourceStartFrame, fade, fadeBuffer.data());
            applyFade(fadeBuffer.data(), fade, channels, [](double x) { return std::sin(x); });
            allWritten = writer->write(0, fade, fadeBuffer.data()) >= fade;
            position = fade;
        }

        // The middle needs no float samples: its stored frames go to the writer as they are, which
        // converts them once at most (not at all when the source is stored as the file is).
        const AudioStreamBasicDescription& stored = data->format();
        const bool copiesStored = isCopyableStoredFormat(stored, rate, channels);
        if (copiesStored)
            writer->setVirtualFormat(stored);
        const std::int64_t chunk = fileProcessingSizeInFrames(copiesStored ? stored : clientFormat);
        const std::size_t chunkBytes
            = std::size_t(chunk) * (copiesStored ? stored.mBytesPerFrame : clientFormat.mBytesPerFrame);
        std::vector<float> buffer((chunkBytes + sizeof(float) - 1) / sizeof(float));
        const std::int64_t middleEnd = m_frameCount - fade;
        while (allWritten && position < middleEnd) {
            const std::int64_t count = std::min(chunk, middleEnd - position);
            if (copiesStored) {
                if (data->readFrames(m_sourceStartFrame + position, count, buffer.data(), true) != count)
                    rurize::CParamException("Could not read audio data").raise();
            } else {
                readExactly(m_sourceStartFrame + position, count, buffer.data());
            }
            const std::int64_t written = writer->write(position, count, buffer.data());
            if (written < count)
                allWritten = false;
            position += written;
            if (progress.hasTask()) {
                LongRunningTaskSetFractionComplete(float(double(position) / double(m_frameCount)));
                LongRunningTaskRunModalSession();
            }
        }

        if (allWritten && fade > 0) {
            if (copiesStored)
                writer->setVirtualFormat(clientFormat);
            std::vector<float> fadeBuffer(std::size_t(fade) * channels);
            readExactly(m_sourceStartFrame + position, fade, fadeBuffer.data());
            applyFade(fadeBuffer.data(), fade, channels, [](double x) { return std::cos(x); });
            allWritten = writer->write(position, fade, fadeBuffer.data()) >= fade;
        }
    } catch (...) {
        writer->abandon();
        throw;
    }
    // A file that lacks frames is not a section: it never takes the name.
    if (!allWritten)
        writer->abandon();
    writer.reset(); // closes the file, which then takes its name; a failed close throws here
    return allWritten;
}

} // namespace loop
