/*
 * Finds which compressed sample belongs to a media time, loads its bytes and prepares a libavcodec
 * decoder for it. Lookups walk the runs of an EditMedia and yield a SamplePlace, which the other
 * calls step, trace back to a sync sample or hand to the reader. To show a frame, a caller finds
 * it with sampleShownAt, gets the first sample to decode from decodeStartFor, then alternates read
 * and nextSample. Decode times are sums of run durations, while display times add the run's
 * displayOffset. A SamplePlace holds indexes into media.runs, so it is valid just as long as those
 * runs stay unchanged.
 */
#include "EditedSamples.h"

#include "BigEndian.h"
#include "MovieEditingPrivate.h"

#include <CoreFoundation/RegularFile.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// Fixed fields of a stored image description before its extension atoms.
constexpr std::size_t kImageDescriptionFixedSize = 86;

// The payload of the first extension atom of the given type after the fixed fields.
std::vector<UInt8> extension(const std::vector<UInt8>& stored, std::size_t from, OSType type)
{
    std::size_t at = from;
    while (at + 8 <= stored.size()) {
        const UInt32 size = qtbytes::readBig32(stored.data() + at);
        // The size counts the 8-byte atom header, so a smaller value is malformed, and zero would
        // keep the loop on the same atom for ever. The second test keeps the payload copy inside
        // the stored bytes.
        if (size < 8 || size > stored.size() - at)
            break;
        if (qtbytes::readBig32(stored.data() + at + 4) == UInt32(type))
            return std::vector<UInt8>(
                stored.begin() + std::ptrdiff_t(at + 8), stored.begin() + std::ptrdiff_t(at + size));
        at += size;
    }
    return {};
}

// A stored four-character code as the demuxer's tag tables hold it (first character lowest).
unsigned int tagOf(UInt32 code)
{
    // Reverses the four bytes: 'avc1' is 0x61766331 here and becomes 0x31637661.
    return (code >> 24) | ((code >> 8) & 0xff00u) | ((code << 8) & 0xff0000u) | (code << 24);
}

bool setExtradata(AVCodecParameters* parameters, const std::vector<UInt8>& bytes)
{
    if (bytes.empty())
        return true;
    // libavcodec may read past the end of extradata, so the buffer carries zeroed padding that
    // extradata_size leaves out. The parameters own the buffer, and avcodec_parameters_free
    // releases it.
    parameters->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata)
        return false;
    std::memcpy(parameters->extradata, bytes.data(), bytes.size());
    parameters->extradata_size = int(bytes.size());
    return true;
}

} // namespace

// Walks the runs adding up their lengths. With runs of 10 samples of 100 and 5 of 200, time 1250
// passes the first run's end at 1000 and gives run 1, index (1250 - 1000) / 200 = 1, start 1200.
bool sampleAtTime(const EditMedia& media, SInt64 mediaTime, SamplePlace& place)
{
    SInt64 start = 0;
    for (std::size_t r = 0; r < media.runs.size(); ++r) {
        const SampleRun& run = media.runs[r];
        const SInt64 end = start + run.count * run.durationPerSample;
        if (mediaTime < end || r + 1 == media.runs.size()) {
            // The last run also takes times past the end, so the index needs the clamp: time 2500
            // in runs of 10 x 100 and 5 x 200 computes 7 and is held at 4. A negative time is held
            // at sample 0.
            const SInt64 index
                = std::clamp<SInt64>((mediaTime - start) / run.durationPerSample, 0, run.count - 1);
            place = { r, index, start + index * run.durationPerSample, run.durationPerSample };
            return true;
        }
        start = end;
    }
    return false;
}

bool nextSample(const EditMedia& media, SamplePlace& place)
{
    const SampleRun& run = media.runs[place.run];
    if (place.index + 1 < run.count) {
        ++place.index;
        place.start += run.durationPerSample;
        return true;
    }
    if (place.run + 1 >= media.runs.size())
        return false;
    // The next run starts where this sample ends, so the old run's duration moves the start while
    // the new run supplies the length.
    place = { place.run + 1, 0, place.start + run.durationPerSample,
        media.runs[place.run + 1].durationPerSample };
    return true;
}

SInt64 displayStartOf(const EditMedia& media, const SamplePlace& place)
{
    return place.start + media.runs[place.run].displayOffset;
}

// Scans a window of samples in decode order and keeps the one with the latest display start not
// after mediaTime. With four samples of 100 decoded at 0, 100, 200, 300 and shown at 100, 400,
// 200, 300, time 250 picks the third, shown at 200.
bool sampleShownAt(const EditMedia& media, SInt64 mediaTime, SamplePlace& place)
{
    SInt64 later = 0; // the most a sample shows after it decodes
    SInt64 earlier = 0; // the most a sample shows before it decodes
    SInt64 longest = 0;
    for (const SampleRun& run : media.runs) {
        later = std::max(later, run.displayOffset);
        earlier = std::max(earlier, -run.displayOffset);
        longest = std::max(longest, run.durationPerSample);
    }
    if (later == 0 && earlier == 0)
        return sampleAtTime(media, mediaTime, place);
    // Only samples decoded within the reach of the offsets can be shown at mediaTime.
    SamplePlace at;
    // A sample on screen may have started up to one duration earlier and been decoded up to
    // "later" before that, so the scan starts that far back. A time before the media is clamped to
    // the first sample.
    if (!sampleAtTime(media, mediaTime - later - longest, at))
        return false;
    bool found = false;
    SamplePlace first = at;
    do {
        const SInt64 shown = displayStartOf(media, at);
        if (shown <= mediaTime && (!found || shown > displayStartOf(media, place))) {
            place = at;
            found = true;
        }
        // Remembers the earliest shown sample of the window, the answer when mediaTime precedes
        // them all.
        if (shown < displayStartOf(media, first))
            first = at;
    } while (at.start <= mediaTime + earlier && nextSample(media, at));
    if (!found)
        place = first;
    return true;
}

SamplePlace syncSampleBefore(const EditMedia& media, const SamplePlace& place)
{
    // Rewinds from the sample to the start of its run. The loop then keeps start equal to the
    // start of run r by subtracting each earlier run's length.
    SInt64 start = place.start - place.index * media.runs[place.run].durationPerSample;
    // The index is unsigned, so the test comes before the decrement: r runs from place.run down to
    // 0 without wrapping.
    for (std::size_t r = place.run + 1; r-- > 0;) {
        const SampleRun& run = media.runs[r];
        if (r != place.run)
            start -= run.count * run.durationPerSample;
        if (run.sync) {
            // The sync flag covers a whole run, so a sample in a sync run is its own answer, while
            // an earlier sync run is entered at its last sample.
            const SInt64 index = r == place.run ? place.index : run.count - 1;
            return { r, index, start + index * run.durationPerSample, run.durationPerSample };
        }
    }
    return { 0, 0, 0, media.runs.empty() ? 0 : media.runs[0].durationPerSample };
}

// Goes back one sync sample at a time until one is shown no later than the target. If the nearest
// is shown at 400 and the target at 300, the search resumes from the sample decoded just before
// that sync sample. It stops at the first sample of the media, whatever its display time.
SamplePlace decodeStartFor(const EditMedia& media, const SamplePlace& place)
{
    const SInt64 shown = displayStartOf(media, place);
    SamplePlace sync = syncSampleBefore(media, place);
    while (displayStartOf(media, sync) > shown && (sync.run > 0 || sync.index > 0)) {
        SamplePlace before = sync;
        if (before.index > 0) {
            --before.index;
            before.start -= media.runs[before.run].durationPerSample;
        } else {
            --before.run;
            const SampleRun& run = media.runs[before.run];
            before.index = run.count - 1;
            // Stepping into the previous run subtracts that run's duration, because its last
            // sample ends where the current one starts.
            before.start -= run.durationPerSample;
            before.duration = run.durationPerSample;
        }
        sync = syncSampleBefore(media, before);
    }
    return sync;
}

AVCodecParameters* codecParametersFor(const EditMedia& media, UInt32 descriptionIndex, OSType mediaType)
{
    if (descriptionIndex < 1 || descriptionIndex > media.descriptions.size())
        return nullptr;
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (!parameters)
        return nullptr;
    if (descriptionIndex <= media.codecs.size() && media.codecs[descriptionIndex - 1]) {
        // avcodec_parameters_free also sets the pointer to null, so a failed copy returns null
        // below.
        if (avcodec_parameters_copy(parameters, media.codecs[descriptionIndex - 1].get()) < 0)
            avcodec_parameters_free(&parameters);
        return parameters;
    }
    // A description the caller made: its format code names the codec, as a movie file would.
    const std::vector<UInt8>& stored = media.descriptions[descriptionIndex - 1];
    if (stored.size() < 16) {
        avcodec_parameters_free(&parameters);
        return nullptr;
    }
    const UInt32 code = qtbytes::readBig32(stored.data() + 4);
    if (mediaType == 'vide' && stored.size() >= kImageDescriptionFixedSize) {
        const AVCodecTag* tables[] = { avformat_get_mov_video_tags(), nullptr };
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = av_codec_get_id(tables, tagOf(code));
        // Width and height are big-endian 16-bit values: bytes 0x05 0x00 give 1280.
        parameters->width = int(UInt16(stored[32] << 8 | stored[33]));
        parameters->height = int(UInt16(stored[34] << 8 | stored[35]));
        // The first non-empty payload wins, in the order avcC, hvcC, glbl. Having none is no
        // error, as setExtradata accepts an empty vector.
        std::vector<UInt8> config;
        for (OSType type : { OSType('avcC'), OSType('hvcC'), OSType('glbl') })
            if (config.empty())
                config = extension(stored, kImageDescriptionFixedSize, type);
        if (!setExtradata(parameters, config))
            parameters->codec_id = AV_CODEC_ID_NONE;
    } else if (mediaType == 'soun') {
        AudioStreamBasicDescription format {};
        Handle native = nativeDescription(stored, 'soun');
        const bool known
            = native && formatOfSoundDescription(reinterpret_cast<SoundDescriptionHandle>(native), format);
        if (native)
            DisposeHandle(native);
        const AVCodecTag* tables[] = { avformat_get_mov_audio_tags(), nullptr };
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->codec_id = known ? av_codec_get_id(tables, tagOf(code)) : AV_CODEC_ID_NONE;
        parameters->sample_rate = int(format.mSampleRate);
        av_channel_layout_default(&parameters->ch_layout, int(format.mChannelsPerFrame));
    }
    // Newly allocated parameters start with AV_CODEC_ID_NONE, so a media type that matched neither
    // branch ends here too, as does a format code absent from the tables.
    if (parameters->codec_id == AV_CODEC_ID_NONE)
        avcodec_parameters_free(&parameters);
    return parameters;
}

SampleStoreReader::~SampleStoreReader()
{
    for (const auto& [path, fd] : m_files)
        if (fd >= 0)
            ::close(fd);
}

bool SampleStoreReader::read(const EditMedia& media, const SamplePlace& place, AVPacket* packet)
{
    const SampleRun& run = media.runs[place.run];
    const SInt64 offset = run.offset + place.index * SInt64(run.sampleSize);
    // Drops the payload of an earlier read, so a caller can pass the same packet again and again.
    av_packet_unref(packet);
    if (av_new_packet(packet, int(run.sampleSize)) < 0)
        return false;
    const std::size_t size = run.sampleSize;
    bool complete = false;
    if (run.store->path.empty()) {
        // Checks the sign before the cast to unsigned, since a negative offset would turn into a
        // huge one.
        complete = offset >= 0 && UInt64(offset) + size <= run.store->memory.size();
        if (complete)
            std::memcpy(packet->data, run.store->memory.data() + offset, size);
    } else {
        auto found = m_files.find(run.store->path);
        if (found == m_files.end())
            found = m_files.emplace(run.store->path, regularfile::open(run.store->path.c_str(), O_RDONLY))
                        .first;
        std::size_t got = 0;
        if (!writePendingSamples(*run.store))
            return false;
        // pread may return fewer bytes than asked, so it repeats from the first missing byte. End
        // of file leaves got short of size, which makes the sample incomplete.
        while (found->second >= 0 && got < size) {
            const ssize_t n
                = ::pread(found->second, packet->data + got, size - got, off_t(offset) + off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        complete = got == size;
    }
    if (!complete) {
        av_packet_unref(packet);
        return false;
    }
    // Decode and display stamps differ by the run's offset: a sample starting at 100 with offset
    // 300 gets dts 100 and pts 400.
    packet->dts = place.start;
    packet->pts = displayStartOf(media, place);
    packet->duration = place.duration;
    packet->flags = run.sync ? AV_PKT_FLAG_KEY : 0;
    return true;
}

AVCodecContext* openSampleDecoder(
    const EditMedia& media, UInt32 descriptionIndex, OSType mediaType, TimeScale mediaTimeScale)
{
    AVCodecParameters* parameters = codecParametersFor(media, descriptionIndex, mediaType);
    const AVCodec* decoder = parameters ? avcodec_find_decoder(parameters->codec_id) : nullptr;
    AVCodecContext* context = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    // The context takes its own copy of the parameters, extradata included, so they can be freed
    // right away whether or not this worked.
    const bool ready = context && avcodec_parameters_to_context(context, parameters) >= 0;
    avcodec_parameters_free(&parameters);
    if (!ready) {
        avcodec_free_context(&context);
        return nullptr;
    }
    // One tick is one media unit: at a scale of 600, a dts of 1200 means 2 seconds. The lower
    // bound keeps the denominator from being zero.
    context->pkt_timebase = AVRational { 1, std::max<TimeScale>(1, mediaTimeScale) };
    // Slice threads only: frame threads hold frames back, and a draw wants its frame at once.
    context->thread_type = FF_THREAD_SLICE;
    // Zero lets libavcodec choose the number of threads.
    context->thread_count = 0;
    if (avcodec_open2(context, decoder, nullptr) < 0)
        avcodec_free_context(&context);
    return context;
}

// Uses the description of the first run. The two outputs are written on success alone, so a
// caller's values survive a false result.
bool editedCompressedSoundFormat(const MovieTrack& track, int& sampleRate, int& channels)
{
    if (track.mediaType != 'soun' || !track.edit || track.edit->runs.empty())
        return false;
    AVCodecParameters* parameters
        = codecParametersFor(*track.edit, track.edit->runs.front().descriptionIndex, track.mediaType);
    const bool known = parameters && parameters->sample_rate > 0 && parameters->ch_layout.nb_channels > 0;
    if (known) {
        sampleRate = parameters->sample_rate;
        channels = parameters->ch_layout.nb_channels;
    }
    avcodec_parameters_free(&parameters);
    return known;
}
