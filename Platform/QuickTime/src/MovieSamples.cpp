// A media's samples as the demuxer indexed them: decode times, durations and sizes, in the
// media's time scale. Media the demuxer did not index answer noSampleFoundErr-style failures.

#include "MoviePrivate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{

// The demuxer's index of a track's samples, in decode order; empty when there is none.
struct SampleIndex {
    // Null exactly when count is 0, since indexOf() fills both or neither; testing count is enough
    // before using the stream.
    const AVStream* stream = nullptr;
    int count = 0;
    // The const_cast is there because libavformat takes a non-const stream even to read its index.
    // It answers null outside 0 to count - 1, and the callers here follow the pointer at once, so
    // i has to be in range.
    const AVIndexEntry* entry(int i) const
    {
        return avformat_index_get_entry(const_cast<AVStream*>(stream), i);
    }
};

// A null track, a sound track and a track with no stream all come back with count 0. Callers
// therefore need one test for all three, though it doesn't tell them which it was.
SampleIndex indexOf(const MovieTrack* track)
{
    SampleIndex index;
    if (!track || track->mediaType == 'soun' || track->streamIndex < 0)
        return index;
    index.stream = track->stream();
    // A negative count is raised to 0 because callers turn it into size_t, where it would become a
    // huge number.
    index.count = std::max(0, avformat_index_get_entries_count(index.stream));
    return index;
}

// Times are in the stream's time base; the media counts from its first sample.
SInt64 toMedia(const MovieTrack* track, const SampleIndex& index, SInt64 timestamp)
{
    // Needs at least one entry in the index, as entry 0 is the origin of the media's time. With a
    // time base of 1/90000 and a media scale of 1000, a timestamp 3003 ticks after the first
    // becomes 33 (33.37 rounded to nearest).
    const SInt64 first = index.entry(0)->timestamp;
    return av_rescale_q(timestamp - first, index.stream->time_base, AVRational { 1, track->mediaTimeScale });
}

// A duration is the difference of two converted start times, not a converted difference, so
// rounding never builds up. At 3003 ticks a frame in 1/90000, scale 1000, the starts are 0, 33,
// 67, 100 and the durations 33, 34, 33, which still add up to 100.
SInt64 durationOf(const MovieTrack* track, const SampleIndex& index, int i)
{
    if (i + 1 < index.count)
        return toMedia(track, index, index.entry(i + 1)->timestamp)
            - toMedia(track, index, index.entry(i)->timestamp);
    // The last sample has no successor, so it lasts to the end of the media, or 0 when it starts
    // beyond that end.
    return std::max<SInt64>(0, track->mediaDuration - toMedia(track, index, index.entry(i)->timestamp));
}

// The presentation times of the first `wanted` packets of the track's stream, in decode order,
// read by a demuxer of its own so that the movie's reading position stays where it is.
std::vector<SInt64> readPacketTimes(const MovieTrack* track, size_t wanted)
{
    // Returns fewer than `wanted` times, possibly none, when the file can't be opened or the
    // reading ends early. Callers compare the size with what they asked for.
    std::vector<SInt64> times;
    AVFormatContext* format = nullptr;
    if (movieinput::open(track->movie->path, &format) < 0)
        return times;
    AVPacket* packet = av_packet_alloc();
    if (packet && track->streamIndex < int(format->nb_streams)) {
        // Discarding the other streams lets the demuxer drop their packets. The stream test in the
        // loop below still keeps a foreign packet's time out of the list.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = int(i) == track->streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        while (times.size() < wanted && av_read_frame(format, packet) >= 0) {
            // The times stay in the stream's time base; displayTimesOf() converts them. A packet
            // without a presentation time counts as shown when it is decoded.
            if (packet->stream_index == track->streamIndex)
                times.push_back(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    movieinput::close(&format);
    return times;
}

// Display times (media scale) of the first `wanted` samples, kept on the track; read again, for
// twice as many, when a later sample is asked for.
const std::vector<SInt64>& displayTimesOf(MovieTrack* track, const SampleIndex& index, size_t wanted)
{
    // Capping at the index's count lets callers ask for some samples more than they need without
    // checking for the end.
    wanted = std::min(wanted, size_t(index.count));
    // The list is built on the first call even if nothing was read, so the dereference at the end
    // is always valid. A list as long as the index is complete and isn't read again.
    if (!track->displayTimes
        || (track->displayTimes->size() < wanted && track->displayTimes->size() < size_t(index.count))) {
        // Each read starts again at the beginning of the file, so growing by one sample at a time
        // would cost a full read per sample. With 1000 samples and 65 times held, a request for 66
        // reads 130, and one for 131 then reads 260.
        const size_t reading = std::min(size_t(index.count),
            std::max(wanted, 2 * (track->displayTimes ? track->displayTimes->size() : 0)));
        std::vector<SInt64> times = readPacketTimes(track, reading);
        for (SInt64& t : times)
            t = toMedia(track, index, t);
        // This replaces the vector instead of extending it, so a reference returned by an earlier
        // call must not be used after another call for the same track.
        track->displayTimes = std::make_shared<std::vector<SInt64>>(std::move(times));
    }
    return *track->displayTimes;
}

// Samples past the last one asked for whose display time may still come before it.
constexpr size_t kReorderReach = 64;

} // namespace

// The codec's video_delay counts the frames a decoder holds back for reordering. Zero means decode
// order is display order, and the index alone then gives the display times without reading
// packets.
bool hasDisplayOffsets(const MovieTrack* track)
{
    return track && track->mediaType == 'vide' && track->streamIndex >= 0
        && track->stream()->codecpar->video_delay > 0;
}

// Start times in ascending order, so a position in the result is a place in display order and not
// a sample number. Reordered video costs a read of the whole stream the first time. Without
// reordering the index supplies the times.
std::vector<SInt64> displayStartTimes(MovieTrack* track)
{
    const SampleIndex index = indexOf(track);
    if (index.count == 0)
        return {};
    std::vector<SInt64> times;
    if (hasDisplayOffsets(track)) {
        times = displayTimesOf(track, index, size_t(index.count));
    } else {
        times.reserve(size_t(index.count));
        for (int i = 0; i < index.count; ++i)
            times.push_back(toMedia(track, index, index.entry(i)->timestamp));
    }
    std::sort(times.begin(), times.end());
    return times;
}

// Element i belongs to sample number i + 1. An empty result means either that the track has no
// display offsets or that the times could not all be read. A partial list is never returned,
// because its length would no longer match the samples.
std::vector<SInt64> displayTimesInDecodeOrder(MovieTrack* track)
{
    const SampleIndex index = indexOf(track);
    if (index.count == 0 || !hasDisplayOffsets(track))
        return {};
    std::vector<SInt64> times = displayTimesOf(track, index, size_t(index.count));
    if (times.size() != size_t(index.count))
        return {};
    return times;
}

extern "C" {

void SampleNumToMediaDecodeTime(Media theMedia, TimeValue64 logicalSampleNum, TimeValue64* sampleDecodeTime,
    TimeValue64* sampleDecodeDuration)
{
    const MovieTrack* track = mediaBody(theMedia);
    const SampleIndex index = indexOf(track);
    // Sample numbers count from 1 while the index counts from 0. The range test also catches an
    // empty index, so a sound track ends here with qtParamErr.
    if (!track || logicalSampleNum < 1 || logicalSampleNum > index.count) {
        // There is no return value to carry an error, so the outputs get -1 and 0, and the reason
        // goes through setMoviesError(). A caller may pass null for either output.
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

OSErr GetMediaSample2(Media theMedia, UInt8* dataOut, ByteCount maxDataSize, ByteCount* size,
    TimeValue64 decodeTime, TimeValue64* sampleDecodeTime, TimeValue64* decodeDurationPerSample,
    TimeValue64* displayOffset, SampleDescriptionHandle sampleDescriptionH, ItemCount* sampleDescriptionIndex,
    ItemCount maxNumberOfSamples, ItemCount* numberOfSamples, MediaSampleFlags* sampleFlags)
{
    const MovieTrack* track = mediaBody(theMedia);
    if (!track)
        return invalidMedia;
    const SampleIndex index = indexOf(track);
    if (index.count == 0 || decodeTime < 0 || maxNumberOfSamples < 1)
        return qtParamErr;
    // The last sample that starts at or before decodeTime.
    int low = 0, high = index.count - 1;
    // Binary search for the greatest index whose start is not after decodeTime. Entry 0 starts at
    // 0 and decodeTime is not negative, so an answer exists. A time past the end gives the last
    // sample.
    while (low < high) {
        // The middle is rounded up because `low = middle` has to make progress. With low 3 and
        // high 4 it is 4; rounded down it would be 3, and the loop would never end.
        const int middle = low + (high - low + 1) / 2;
        if (toMedia(track, index, index.entry(middle)->timestamp) <= decodeTime)
            low = middle;
        else
            high = middle - 1;
    }
    const AVIndexEntry* entry = index.entry(low);
    const ByteCount bytes = ByteCount(std::max(0, entry->size));
    // With a null dataOut nothing is read, so a caller can first ask for the size and then call
    // again with a large enough buffer.
    if (dataOut) {
        // Checked before reading and before any output is set: a buffer that is too small gets
        // qtParamErr, not a truncated sample, and *size stays as the caller left it.
        if (bytes > maxDataSize)
            return qtParamErr;
        AVIOContext* io = track->movie->format->pb;
        if (!io || avio_seek(io, entry->pos, SEEK_SET) < 0
            || avio_read(io, dataOut, int(bytes)) != int(bytes))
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
    // The answer is always one whole sample, however many the caller allows, and it always names
    // description 1.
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

OSErr GetMediaSampleReferences64(Media theMedia, TimeValue64 time, TimeValue64* sampleTime,
    SampleReference64Ptr sampleRefs, long maxNumberOfEntries, long* actualNumberOfEntries)
{
    // Set first so that every early return, including the noErr for containers without a full
    // table, leaves a count of 0.
    if (actualNumberOfEntries)
        *actualNumberOfEntries = 0;
    const MovieTrack* track = mediaBody(theMedia);
    if (!track)
        return invalidMedia;
    if (!sampleRefs || maxNumberOfEntries < 0 || time < 0)
        return qtParamErr;
    const SampleIndex index = indexOf(track);
    // Only a stored sample table lists every sample; other containers index what they met.
    if (index.count == 0 || !track->movie->format || !std::strstr(track->movie->format->iformat->name, "mov"))
        return noErr;
    // The records filled below have no place for a display offset, so reordered video is refused
    // instead of being described wrongly.
    if (hasDisplayOffsets(track))
        return mediaHasDisplayOffsetsErr;
    // Finds the same sample as the search in GetMediaSample2(), but by walking from the start, so
    // the cost grows with the time asked for.
    int first = 0;
    while (first + 1 < index.count && toMedia(track, index, index.entry(first + 1)->timestamp) <= time)
        ++first;
    if (sampleTime)
        *sampleTime = toMedia(track, index, index.entry(first)->timestamp);
    long made = 0;
    // A maximum of 0 fills no record yet still reports the start time above. One record is made
    // for each sample, with no merging of equal neighbours.
    for (int i = first; i < index.count && made < maxNumberOfEntries; ++i, ++made) {
        const AVIndexEntry* entry = index.entry(i);
        SampleReference64Record& record = sampleRefs[made];
        // The 64-bit file position is split into an unsigned low half and a signed high half:
        // 0x100000010 gives lo 0x10 and hi 1.
        record.dataOffset.lo = UInt32(UInt64(entry->pos) & 0xffffffffu);
        record.dataOffset.hi = SInt32(entry->pos >> 32);
        record.dataSize = UInt32(std::max(0, entry->size));
        // The record's duration is narrower than the computed one, so a longer duration is held at
        // 0x7fffffff instead of wrapping.
        record.durationPerSample = TimeValue(std::clamp<SInt64>(durationOf(track, index, i), 0, 0x7fffffff));
        record.numberOfSamples = 1;
        record.sampleFlags = short((entry->flags & AVINDEX_KEYFRAME) ? 0 : mediaSampleNotSync);
    }
    if (actualNumberOfEntries)
        *actualNumberOfEntries = made;
    return noErr;
}

void SampleNumToMediaDisplayTime(Media theMedia, TimeValue64 logicalSampleNum, TimeValue64* sampleDisplayTime,
    TimeValue64* sampleDisplayDuration)
{
    MovieTrack* track = mediaBody(theMedia);
    const SampleIndex index = indexOf(track);
    if (!track || logicalSampleNum < 1 || logicalSampleNum > index.count) {
        if (sampleDisplayTime)
            *sampleDisplayTime = -1;
        if (sampleDisplayDuration)
            *sampleDisplayDuration = 0;
        setMoviesError(track ? qtParamErr : invalidMedia);
        return;
    }
    const size_t i = size_t(logicalSampleNum - 1);
    // Without reordering both kinds of time agree, and the decode function also sets the error
    // status.
    if (!hasDisplayOffsets(track)) {
        SampleNumToMediaDecodeTime(theMedia, logicalSampleNum, sampleDisplayTime, sampleDisplayDuration);
        return;
    }
    // Samples decoded later may be shown sooner, so 64 more than the one asked for are requested.
    // The first sample of a long track therefore asks for 65 times.
    const std::vector<SInt64>& times = displayTimesOf(track, index, i + 1 + kReorderReach);
    // Reached when the packets could not be read this far; the decode time stands in for the
    // display time.
    if (i >= times.size()) {
        SampleNumToMediaDecodeTime(theMedia, logicalSampleNum, sampleDisplayTime, sampleDisplayDuration);
        return;
    }
    // The next start in display order among the samples read; the media's end after the last.
    SInt64 next = track->mediaDuration + (times.empty() ? 0 : std::max<SInt64>(0, times.front()));
    // Until a later start is found, `next` holds the media's end shifted by the first sample's
    // display time. The flag makes the first later start replace that value even if it is larger;
    // after that only a smaller one does.
    bool found = false;
    // Takes the smallest start greater than this sample's among the 64 neighbours on either side.
    // For display times 0, 3, 1, 2 in decode order, the first sample meets 3 and then 1, so it
    // lasts 1. Equal starts are skipped.
    for (size_t j = (i > kReorderReach ? i - kReorderReach : 0); j < times.size() && j <= i + kReorderReach;
         ++j)
        if (times[j] > times[i] && (!found || times[j] < next))
            next = times[j], found = true;
    if (sampleDisplayTime)
        *sampleDisplayTime = times[i];
    if (sampleDisplayDuration)
        *sampleDisplayDuration = std::max<SInt64>(0, next - times[i]);
    setMoviesError(noErr);
}

ComponentResult MediaGetPublicInfo(MediaHandler mh, OSType infoSelector, void* infoDataPtr, Size* ioDataSize)
{
    // The handler is the track pointer itself, unlike a Media, which goes through mediaBody().
    const auto* track = reinterpret_cast<const MovieTrack*>(mh);
    if (!track || !ioDataSize)
        return paramErr;
    if (infoSelector != 'orat' || !track->movie->mpegContainer)
        return kQTPropertyNotSupportedErr;
    if (*ioDataSize < 4 || !infoDataPtr)
        return paramErr;
    // The video rate of the MPEG media, whichever of its streams this handler stands for.
    AVRational rate { 0, 1 };
    // The first video track with a positive rate wins, since the test on rate.num skips the rest.
    // The average rate is preferred and r_frame_rate fills in when there is none.
    for (const auto& other : track->movie->tracks)
        if (other->mediaType == 'vide' && other->streamIndex >= 0 && rate.num <= 0)
            rate = other->stream()->avg_frame_rate.num > 0 ? other->stream()->avg_frame_rate
                                                           : other->stream()->r_frame_rate;
    // The rate is given as 16.16 fixed point, so 25 frames a second becomes 1638400. With no
    // usable rate the answer is 0, still with noErr.
    const UInt32 fixed = rate.num > 0 && rate.den > 0 ? UInt32(std::lround(av_q2d(rate) * 65536.0)) : 0;
    std::memcpy(infoDataPtr, &fixed, 4);
    *ioDataSize = 4;
    return noErr;
}

} // extern "C"
