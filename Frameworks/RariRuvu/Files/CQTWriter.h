#pragma once
// loop::CQTWriter: appends linear PCM to a movie's sound track (a new one, or the caller's)
// through one media edit session, converting from a virtual format; the destructor places the
// whole media at the start of the track and enables it. Construction stops silently at a movie
// toolbox error, and write then answers kFileWriteFailed. One thread at a time.

#include "IFileWriter.h"

#include <AudioToolbox/AudioConverter.h>
#include <QuickTime/MovieEditing.h>

#include <vector>

namespace loop
{

class CQTSoundDescV2;

class CQTWriter : public IFileWriter
{
public:
    // trackFormat: the samples as the track keeps them. description: describes them (set to the
    // format here); null: a default one. It stays the caller's.
    CQTWriter(Movie movie, const AudioStreamBasicDescription& trackFormat, Track track = nullptr,
        CQTSoundDescV2* description = nullptr);
    ~CQTWriter() noexcept(false) override;

    // Appends frameCount frames in the virtual format; startFrame is not used: samples go to the
    // writer's own position. Answers the frames written, kFileWriteFailed for a negative count
    // or when the toolbox refuses. Throws type 1 when the converter fails.
    std::uint32_t write(std::int64_t startFrame, std::int64_t frameCount, const void* data) override;
    std::uint64_t packetCount() override { return 0; }
    void trim(std::uint64_t) override { }

    // Interleaved linear PCM at the track's rate; throws type 1 otherwise, keeping the last one.
    void setVirtualFormat(const AudioStreamBasicDescription& format);
    void getVirtualFormat(AudioStreamBasicDescription& out) const { out = m_virtualFormat; }
    // The file offset of the sample data at mediaTime, as the toolbox reports it; mediaTime and
    // sampleCount become the run's start and length. -1 when there is none.
    long sampleDataOffset(TimeValue& mediaTime, long& sampleCount);

protected:
    struct NoTrack {
    };
    // For the raw writer: keeps the movie, the format and the media; makes nothing.
    CQTWriter(Movie movie, const AudioStreamBasicDescription& trackFormat, Media media, NoTrack);

    // The track format with the big-endian flag cleared (linear PCM).
    AudioStreamBasicDescription nativeFormat() const;
    // data in the track format: converted into m_buffer when converting. Throws type 1.
    const void* converted(std::int64_t frames, const void* data);
    // Adds frames of track-format data as one sample run; false when the toolbox refuses.
    bool appendSamples(std::int64_t frames, const void* data);

    Movie m_movie;
    Track m_track = nullptr;
    Media m_media = nullptr;
    bool m_isConverting = false;
    bool m_swapsBytes = false; // converting is only a byte swap
    AudioConverterRef m_converter = nullptr;
    AudioStreamBasicDescription m_trackFormat;
    AudioStreamBasicDescription m_virtualFormat {};
    SoundDescriptionHandle m_sampleDescription = nullptr;

private:
    void disposeConverter() noexcept;
    std::vector<UInt8> m_buffer;
};

using CQTWriterRef = rurize::CSharedObjectRef<CQTWriter>;

} // namespace loop
