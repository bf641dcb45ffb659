// A media's samples as the demuxer indexed them: decode times, durations and sizes, in the
// media's time scale. Media the demuxer did not index answer noSampleFoundErr-style failures.

#include "MoviePrivate.h"

#include <algorithm>

namespace
{

// The demuxer's index of a track's samples, in decode order; empty when there is none.
struct SampleIndex {
    const AVStream* stream = nullptr;
    int count = 0;
    const AVIndexEntry* entry(int i) const { return avformat_index_get_entry(const_cast<AVStream*>(stream), i); }
};

SampleIndex indexOf(const MovieTrack* track)
{
    SampleIndex index;
    if (!track || track->mediaType == 'soun')
        return index;
    index.stream = track->stream();
    index.count = std::max(0, avformat_index_get_entries_count(index.stream));
    return index;
}

// Times are in the stream's time base; the media counts from its first sample.
SInt64 toMedia(const MovieTrack* track, const SampleIndex& index, SInt64 timestamp)
{
    const SInt64 first = index.entry(0)->timestamp;
    return av_rescale_q(timestamp - first, index.stream->time_base, AVRational {1, track->mediaTimeScale});
}

SInt64 durationOf(const MovieTrack* track, const SampleIndex& index, int i)
{
    if (i + 1 < index.count)
        return toMedia(track, index, index.entry(i + 1)->timestamp) - toMedia(track, index, index.entry(i)->timestamp);
    return std::max<SInt64>(0, track->mediaDuration - toMedia(track, index, index.entry(i)->timestamp));
}

} // namespace

extern "C" {

void SampleNumToMediaDecodeTime(
    Media theMedia, TimeValue64 logicalSampleNum, TimeValue64* sampleDecodeTime, TimeValue64* sampleDecodeDuration)
{
    const MovieTrack* track = mediaBody(theMedia);
    const SampleIndex index = indexOf(track);
    if (!track || logicalSampleNum < 1 || logicalSampleNum > index.count) {
        if (sampleDecodeTime)
            *sampleDecodeTime = -1;
        if (sampleDecodeDuration)
            *sampleDecodeDuration = 0;
        setMoviesError(track ? qtParamErr : invalidMedia);
        return;
    }
    const int i = int(logicalSampleNum - 1);
    if (sampleDecodeTime)
        *sampleDecodeTime = toMedia(track, index, index.entry(i)->timestamp);
    if (sampleDecodeDuration)
        *sampleDecodeDuration = durationOf(track, index, i);
    setMoviesError(noErr);
}

OSErr GetMediaSample2(Media theMedia, UInt8* dataOut, ByteCount maxDataSize, ByteCount* size, TimeValue64 decodeTime,
    TimeValue64* sampleDecodeTime, TimeValue64* decodeDurationPerSample, TimeValue64* displayOffset,
    SampleDescriptionHandle sampleDescriptionH, ItemCount* sampleDescriptionIndex, ItemCount maxNumberOfSamples,
    ItemCount* numberOfSamples, MediaSampleFlags* sampleFlags)
{
    const MovieTrack* track = mediaBody(theMedia);
    if (!track)
        return invalidMedia;
    const SampleIndex index = indexOf(track);
    if (index.count == 0 || decodeTime < 0 || maxNumberOfSamples < 1)
        return qtParamErr;
    // The last sample that starts at or before decodeTime.
    int low = 0, high = index.count - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (toMedia(track, index, index.entry(middle)->timestamp) <= decodeTime)
            low = middle;
        else
            high = middle - 1;
    }
    const AVIndexEntry* entry = index.entry(low);
    const ByteCount bytes = ByteCount(std::max(0, entry->size));
    if (dataOut) {
        if (bytes > maxDataSize)
            return qtParamErr;
        AVIOContext* io = track->movie->format->pb;
        if (!io || avio_seek(io, entry->pos, SEEK_SET) < 0 || avio_read(io, dataOut, int(bytes)) != int(bytes))
            return qtParamErr;
    }
    if (size)
        *size = bytes;
    if (sampleDecodeTime)
        *sampleDecodeTime = toMedia(track, index, entry->timestamp);
    if (decodeDurationPerSample)
        *decodeDurationPerSample = durationOf(track, index, low);
    if (displayOffset)
        *displayOffset = 0;
    if (sampleDescriptionIndex)
        *sampleDescriptionIndex = 1;
    if (sampleDescriptionH)
        GetMediaSampleDescription(theMedia, 1, sampleDescriptionH);
    if (numberOfSamples)
        *numberOfSamples = 1;
    if (sampleFlags)
        *sampleFlags = (entry->flags & AVINDEX_KEYFRAME) ? 0 : mediaSampleNotSync;
    return noErr;
}

} // extern "C"
