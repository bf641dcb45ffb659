#pragma once
// loop::CCoreAudioFileReader: plain, unbuffered reading of the linear-PCM audio of one file the
// AudioFile service opens, handed out in a client format of the caller's choice. Used by whole-
// file processing; playback reads through the file-data layer instead. One thread at a time.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CURL.h"

#include <AudioToolbox/AudioConverter.h>
#include <AudioToolbox/AudioFile.h>

#include <cstdint>
#include <vector>

namespace loop
{

class CCoreAudioFileReader : public rurize::CSharedObject
{
public:
    // Opens the file for reading; the client format starts as the file's format in native byte
    // order. Throws a type-1 CException (with the status where one failed); an empty URL throws
    // the null-reference exception.
    explicit CCoreAudioFileReader(const CURLRef& url);
    ~CCoreAudioFileReader() noexcept(false) override;

    void getFileFormat(AudioStreamBasicDescription& out) const { out = m_fileFormat; }
    void getClientFormat(AudioStreamBasicDescription& out) const { out = m_clientFormat; }
    // Makes a new converter from the file's format to this one; interleaved formats at the file's
    // sample rate.
    void setClientFormat(const AudioStreamBasicDescription& format);

    // Frames of the file's audio (whole frames of its data bytes).
    std::uint64_t lengthInFrames() const { return m_lengthInFrames; }

    // Reads frameCount frames (its low 32 bits) from startFrame into destination, which holds
    // frameCount client frames. Answers the frames read: fewer at the end of the file.
    std::uint32_t read(std::int64_t startFrame, std::int64_t frameCount, void* destination);

private:
    void close() noexcept;

    AudioFileID m_audioFile = nullptr;
    std::uint64_t m_lengthInFrames = 0;
    std::uint64_t m_dataByteCount = 0;
    std::uint64_t m_dataOffset = 0;
    AudioConverterRef m_converter = nullptr;
    std::vector<std::uint8_t> m_stagingBuffer; // file-format frames on their way to the converter
    AudioStreamBasicDescription m_fileFormat {};
    AudioStreamBasicDescription m_clientFormat {};
};

using CCoreAudioFileReaderRef = rurize::CSharedObjectRef<CCoreAudioFileReader>;

} // namespace loop
