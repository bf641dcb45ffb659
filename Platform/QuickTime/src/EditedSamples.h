#pragma once
// Compressed samples of an edit-model media, fed to a decoder one by one: where a media time
// falls among the sample runs, the bytes of a sample, and a decoder for a description.

#include "MoviePrivate.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <map>
#include <string>
#include <vector>

// One sample of a media: its run, its place in the run, its start and length (media units).
struct SamplePlace {
    std::size_t run = 0;
    SInt64 index = 0;
    SInt64 start = 0;
    SInt64 duration = 0;
};

// The sample that plays at mediaTime; the last one for a time past the end. False for an empty
// media.
bool sampleAtTime(const EditMedia& media, SInt64 mediaTime, SamplePlace& place);
// The sample shown at mediaTime: the one whose display time is the latest at or before it (the
// first shown for a time before every sample). The same as sampleAtTime for media stored in
// display order.
bool sampleShownAt(const EditMedia& media, SInt64 mediaTime, SamplePlace& place);
// The display start of a sample (media units).
SInt64 displayStartOf(const EditMedia& media, const SamplePlace& place);
// The sample after place; false at the last one.
bool nextSample(const EditMedia& media, SamplePlace& place);
// The nearest sync sample at or before place (the first sample when there is none).
SamplePlace syncSampleBefore(const EditMedia& media, const SamplePlace& place);

// Where decoding starts to show place: the nearest sync sample before it that is shown no later
// than it. Frames decoded after a sync sample but shown before it may refer to the frames before
// that sync sample.
SamplePlace decodeStartFor(const EditMedia& media, const SamplePlace& place);

// Codec parameters for the description (from 1) of a media: those of the stream it was read
// from, else made from its format and extension atoms. Null when no decoder can be named. The
// caller frees them with avcodec_parameters_free.
AVCodecParameters* codecParametersFor(const EditMedia& media, UInt32 descriptionIndex, OSType mediaType);

// Reads samples from their stores, keeping each store file open for the reader's life.
class SampleStoreReader
{
public:
    SampleStoreReader() = default;
    SampleStoreReader(const SampleStoreReader&) = delete;
    SampleStoreReader& operator=(const SampleStoreReader&) = delete;
    ~SampleStoreReader();

    // The sample's bytes into the packet, with its time stamps (media units) and key flag.
    bool read(const EditMedia& media, const SamplePlace& place, AVPacket* packet);

private:
    std::map<std::string, int> m_files;
};

// A decoder opened for a description of the media, its packets timed in media units; null when
// the description names no decoder.
AVCodecContext* openSampleDecoder(
    const EditMedia& media, UInt32 descriptionIndex, OSType mediaType, TimeScale mediaTimeScale);

// The rate and channels of an edit-model sound media of compressed samples (its first
// description); false where no decoder can be named.
bool editedCompressedSoundFormat(const MovieTrack& track, int& sampleRate, int& channels);
