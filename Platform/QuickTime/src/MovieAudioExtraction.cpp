/*
 * Delivers the enabled sound tracks of a movie as linear PCM, mixed together or channel by
 * channel. A session is begun, set up through properties and then filled again and again; the
 * first fill after a change of format rebuilds one decoder per track, and a pending seek moves
 * them all to the session's position. Each decoder takes frames from a demuxer or from the track's
 * edit list, passes them through takeFrame and convert, and queues planar floats at the output
 * rate. The fill reads those queues, writes the caller's sample format and advances queues and
 * positions together.
 */
#include "EditedSamples.h"
#include "MovieEditingPrivate.h"

#include <CoreFoundation/RegularFile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <new>
#include <unistd.h>

namespace
{

// Frames of an edited track read from its media at a time.
constexpr SInt64 kEditedBlockFrames = 4096;

// Sources closer to the start than this are reached by decoding from the start, which is exact
// whatever the codec; later ones by a demuxer seek and the decoded frames' time stamps.
constexpr SInt64 kDecodeFromStartSeconds = 10;

// One enabled sound track, decoded through a demuxer of its own and converted to planar float
// at the output rate with the channels it contributes.
struct TrackDecoder {
    MovieTrack* track = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    // What the resampler was made for: a stream may change its layout, rate or sample format at
    // any frame (a joined MP3 with mono frames in a stereo stream).
    AVChannelLayout resamplerLayout {};
    int resamplerRate = 0;
    int resamplerFormat = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int sourceRate = 0;
    int sourceChannels = 0;
    int channels = 0; // in the queue
    // One vector per channel, all of the same length; consumed is an offset into each of them.
    std::vector<std::vector<float>> queue;
    size_t consumed = 0; // frames of the queue already delivered
    SInt64 position = 0; // output frame of the first undelivered frame
    // Stays at the maximum when the duration is unknown, so that nothing is cut off.
    SInt64 endFrame = std::numeric_limits<SInt64>::max(); // the track's duration in output frames
    // Together with discardUntil this makes seeking exact: takeFrame compares the two and drops
    // the part of a frame that lies before the target.
    SInt64 sourcePosition = 0; // source frames handed to the resampler or discarded
    SInt64 discardUntil = 0; // source frames before this are dropped
    bool positionFromTimeStamp = false; // set sourcePosition from the next frame's time stamp
    // The codec has been told that no more packets follow; it may still hand out frames it was
    // holding.
    bool inputEnded = false;
    // Nothing more will be queued. The queue itself may still hold undelivered frames.
    bool drained = false;
    // A track the edit model plays: its linear PCM read from the media's sample runs along the
    // track's edit list, in place of a demuxer's stream.
    bool fromEdits = false;
    AudioStreamBasicDescription editFormat {};
    SInt64 editCursor = 0; // source frames along the edit list
    SInt64 editEnd = 0; // the edit list's length in source frames
    // Kept across close(), so a seek does not open the files again. A failed open is kept too, as
    // a negative descriptor.
    std::map<std::string, int> files; // sample stores, open for reading
    std::vector<UInt8> bytes; // one block as stored
    // Compressed samples of the edit model: decoded in media order into pcm (interleaved), which
    // holds the media's frames from pcmStart on (-1: none decoded since the last start).
    bool compressedEdits = false;
    UInt32 editDescription = 0;
    // The sample to be fed to the codec next; meaningful while editMore is true.
    SamplePlace editNext {};
    bool editMore = false;
    bool editInputEnded = false;
    AVFrame* decoded = nullptr;
    std::vector<float> pcm;
    SInt64 pcmStart = -1;
    std::unique_ptr<SampleStoreReader> editReader;

    TrackDecoder() = default;
    // The raw pointers and descriptors are released in the destructor, so a copy would release
    // them twice.
    TrackDecoder(const TrackDecoder&) = delete;
    TrackDecoder& operator=(const TrackDecoder&) = delete;
    ~TrackDecoder()
    {
        close();
        for (const auto& [path, fd] : files)
            if (fd >= 0)
                ::close(fd);
    }

    // The channels are equally long, so the first one speaks for all.
    size_t queued() const { return queue.empty() ? 0 : queue[0].size() - consumed; }
    // What may be delivered: decoders run past a track's end (codec padding), the movie does not.
    size_t available() const { return size_t(std::clamp<SInt64>(endFrame - position, 0, SInt64(queued()))); }
    // True as soon as the queue reaches the track's end, even if the codec could go on. With
    // endFrame 48000, position 47000 and 1152 frames queued the track is finished, and available()
    // gives 1000.
    bool finished() const { return drained || position + SInt64(queued()) >= endFrame; }

    void freeResampler()
    {
        // swr_free also nulls the pointer, which is how convert and resamplerTakes see that there
        // is no resampler.
        swr_free(&resampler);
        av_channel_layout_uninit(&resamplerLayout);
    }

    // Releases the demuxer, codec, resampler, packet and frames. The queue, the positions and the
    // open sample files stay as they are; resetQueue and the openers deal with the first two.
    void close()
    {
        freeResampler();
        avcodec_free_context(&codec);
        movieinput::close(&format);
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&decoded);
    }
};

} // namespace

// The state behind a caller's session. Setting a property only records the wish: prepared and
// needsSeek tell the next fill what work to do before it delivers frames.
struct MovieAudioExtractionRefRecord {
    // Not owned: ending the session leaves the movie alone, and the movie has to outlive the
    // session.
    MovieBody* movie = nullptr;
    std::vector<std::unique_ptr<TrackDecoder>> decoders;
    // False after a change of format or of the discrete setting, since both decide how many
    // channels a decoder queues or at what rate.
    bool prepared = false;
    bool discrete = false;
    bool formatSetByCaller = false;
    AudioStreamBasicDescription format {};
    std::vector<UInt8> layout; // as the caller set it; empty for the summary layout
    // Counts at the rate of the current output format and moves on with each fill by the frames
    // produced.
    SInt64 position = 0; // output frames
    bool needsSeek = false;
    std::vector<float> row; // one output channel of a fill, reused
};

namespace
{

int outputRate(const MovieAudioExtractionRefRecord& session)
{
    // The resampler takes a whole rate, and the time conversions use the same rounded number so
    // that positions and queued frames agree.
    return int(std::lround(session.format.mSampleRate));
}

std::vector<MovieTrack*> audioTracks(const MovieAudioExtractionRefRecord& session)
{
    return enabledAudioTracks(session.movie);
}

// Needs decoder.channels to be set, as it sizes the queue. It also clears discardUntil, so
// seekDecoder has to set its target after calling an opener, not before. The output position and
// endFrame are left alone.
void resetQueue(TrackDecoder& decoder)
{
    decoder.queue.assign(size_t(decoder.channels), {});
    decoder.consumed = 0;
    decoder.sourcePosition = 0;
    decoder.discardUntil = 0;
    decoder.positionFromTimeStamp = false;
    decoder.inputEnded = false;
    decoder.drained = false;
}

// Puts a track played from its edit list back at source frame 0. close() has freed the codec by
// then, which makes the first compressed read go through restartCompressed.
OSStatus openEdited(TrackDecoder& decoder)
{
    decoder.close();
    decoder.frame = av_frame_alloc();
    if (!decoder.frame)
        return memFullErr;
    if (decoder.compressedEdits) {
        // Opened on the first block, for the description of the samples it reads.
        decoder.editDescription = 0;
        decoder.pcm.clear();
        decoder.pcmStart = -1;
        decoder.editReader = std::make_unique<SampleStoreReader>();
        decoder.packet = av_packet_alloc();
        decoder.decoded = av_frame_alloc();
        if (!decoder.packet || !decoder.decoded)
            return memFullErr;
    } else {
        // PCM takes its rate and channel count from the edit format here; for compressed edits
        // prepare has already filled them in.
        decoder.sourceRate = int(std::lround(decoder.editFormat.mSampleRate));
        decoder.sourceChannels = int(decoder.editFormat.mChannelsPerFrame);
    }
    decoder.editCursor = 0;
    resetQueue(decoder);
    return noErr;
}

// Opens the track from its beginning, for prepare and again for seeks near the start. After a
// failure part of the objects may exist; the next close() or the destructor frees them.
OSStatus openDecoder(TrackDecoder& decoder)
{
    if (decoder.fromEdits)
        return openEdited(decoder);
    decoder.close();
    // The demuxer reads a track's samples from the movie's own file only.
    for (const MovieDataReference& reference : decoder.track->dataReferences)
        if (!reference.self)
            return kQTMovieAudioExtractionErr;
    const std::string& path = decoder.track->movie->path;
    if (movieinput::open(path, &decoder.format) < 0)
        return kQTMovieAudioExtractionErr;
    // The index was found when the movie was read, so it is checked against the streams this new
    // demuxer reports.
    const int index = decoder.track->streamIndex;
    if (avformat_find_stream_info(decoder.format, nullptr) < 0 || index >= int(decoder.format->nb_streams))
        return kQTMovieAudioExtractionErr;
    // The other streams are marked for discarding to spare the demuxer their packets. decodeMore
    // still compares the stream index of what it gets.
    for (unsigned i = 0; i < decoder.format->nb_streams; ++i)
        decoder.format->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVCodecParameters* parameters = decoder.format->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return kQTMovieAudioExtractionErr;
    decoder.codec = avcodec_alloc_context3(codec);
    decoder.packet = av_packet_alloc();
    decoder.frame = av_frame_alloc();
    if (!decoder.codec || !decoder.packet || !decoder.frame)
        return memFullErr;
    if (avcodec_parameters_to_context(decoder.codec, parameters) < 0
        || avcodec_open2(decoder.codec, codec, nullptr) < 0)
        return kQTMovieAudioExtractionErr;
    decoder.sourceRate = parameters->sample_rate;
    decoder.sourceChannels = parameters->ch_layout.nb_channels;
    // Both are used later as divisors or sizes, in time conversions and in the resampler's setup.
    if (decoder.sourceRate <= 0 || decoder.sourceChannels <= 0)
        return kQTMovieAudioExtractionErr;
    resetQueue(decoder);
    return noErr;
}

// One stored sample of an edited track's PCM as a float in [-1, 1).
float pcmSample(const UInt8* at, const AudioStreamBasicDescription& format)
{
    // Bits are rounded up to whole bytes, and the scale below goes by those stored bytes.
    const UInt32 width = (format.mBitsPerChannel + 7) / 8;
    const bool big = (format.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    UInt64 word = 0;
    // Collects the bytes from the most significant down. Little-endian 34 12 is read from its far
    // end: 0x12 << 8, then 0x34, giving 0x1234.
    for (UInt32 i = 0; i < width; ++i)
        word |= UInt64(at[big ? i : width - 1 - i]) << (8 * (width - 1 - i));
    if (format.mFormatFlags & kAudioFormatFlagIsFloat) {
        if (width == 8) {
            double value;
            std::memcpy(&value, &word, 8);
            return float(value);
        }
        const UInt32 word32 = UInt32(word);
        float value;
        std::memcpy(&value, &word32, 4);
        return value;
    }
    // Unsigned samples have their zero in the middle of the range: for eight bits 0x80 becomes 0.0
    // and 0x00 becomes -1.0.
    const UInt32 bits = width * 8;
    if (!(format.mFormatFlags & kAudioFormatFlagIsSignedInteger))
        return float((double(word) - double(UInt64(1) << (bits - 1))) / double(UInt64(1) << (bits - 1)));
    // Shifting up and back down spreads the sign bit: the 24-bit word 0xFFFFFF goes up and down by
    // 40 bits and ends as -1.
    const SInt64 value = SInt64(word << (64 - bits)) >> (64 - bits);
    return float(double(value) / double(UInt64(1) << (bits - 1)));
}

int storeFile(TrackDecoder& decoder, const std::string& path)
{
    auto found = decoder.files.find(path);
    // The result is stored even when the open fails, so a missing file costs one attempt and not
    // one per block.
    if (found == decoder.files.end())
        found = decoder.files.emplace(path, regularfile::open(path.c_str(), O_RDONLY)).first;
    return found->second;
}

// Reads count frames of the media from mediaFrame on into decoder.bytes; frames past the media's
// end, or that cannot be read, are silence.
void readMediaFrames(TrackDecoder& decoder, SInt64 mediaFrame, SInt64 count)
{
    const UInt32 frameBytes = decoder.editFormat.mBytesPerFrame;
    // The block starts out as silence, and the reads below write over what they can. That is why a
    // failed or short read needs no cleaning up.
    decoder.bytes.assign(size_t(count) * frameBytes, 0);
    const bool unsignedSilence
        = !(decoder.editFormat.mFormatFlags & (kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsFloat));
    // Zero bytes would be the lowest value of an unsigned format, not its middle.
    if (unsignedSilence)
        std::fill(decoder.bytes.begin(), decoder.bytes.end(), UInt8(0x80));
    // runFrame is the media frame at which the current run begins; done counts the frames of the
    // request already dealt with, whether read or left silent.
    SInt64 runFrame = 0;
    SInt64 done = 0;
    for (const SampleRun& run : decoder.track->edit->runs) {
        const SInt64 runFrames = run.count * SInt64(run.sampleSize) / frameBytes;
        // A request may cross runs. For 4096 frames from frame 6000, with runs of 8000 and 5000
        // frames, the first run gives its last 2000 and the second its first 2096.
        const SInt64 want = mediaFrame + done;
        if (want >= runFrame + runFrames) {
            runFrame += runFrames;
            continue;
        }
        const SInt64 part = std::min(count - done, runFrame + runFrames - want);
        const SInt64 offset = run.offset + (want - runFrame) * frameBytes;
        UInt8* into = decoder.bytes.data() + done * frameBytes;
        const size_t size = size_t(part) * frameBytes;
        // A store without a path keeps its samples in memory; the copy is made only if the whole
        // part lies within it.
        if (run.store->path.empty()) {
            if (UInt64(offset) + size <= run.store->memory.size())
                std::memcpy(into, run.store->memory.data() + offset, size);
        } else if (const int fd = storeFile(decoder, run.store->path);
                   fd >= 0 && writePendingSamples(*run.store)) {
            size_t got = 0;
            // pread may return fewer bytes than asked or be interrupted by a signal, so it is
            // repeated. At the end of the file or on an error the rest of the part stays silent.
            while (got < size) {
                const ssize_t n = ::pread(fd, into + got, size - got, off_t(offset) + off_t(got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += size_t(n);
            }
        }
        // Moves on after a failed read as well, so that the frames of later runs keep their place
        // in the block.
        done += part;
        runFrame += runFrames;
        if (done == count)
            break;
    }
}

// One decoded sample as a float, of a packed or planar sample format.
float decodedSample(const AVFrame* frame, int channel, int index)
{
    const AVSampleFormat format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = frame->ch_layout.nb_channels;
    const UInt8* plane = frame->extended_data[planar ? channel : 0];
    // A planar format has one plane per channel, while a packed one interleaves them all in plane
    // 0: frame 3 of the second stereo channel is value 3 * 2 + 1 = 7.
    const size_t at = planar ? size_t(index) : size_t(index) * size_t(channels) + size_t(channel);
    // Switching on the packed equivalent lets the planar and packed kinds of a type share one
    // case.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        return float((int(plane[at]) - 128) / 128.0);
    case AV_SAMPLE_FMT_S16:
        return float(reinterpret_cast<const int16_t*>(plane)[at] / 32768.0);
    case AV_SAMPLE_FMT_S32:
        return float(reinterpret_cast<const int32_t*>(plane)[at] / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
        return float(double(reinterpret_cast<const int64_t*>(plane)[at]) / 9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(plane)[at];
    case AV_SAMPLE_FMT_DBL:
        return float(reinterpret_cast<const double*>(plane)[at]);
    default:
        return 0.0f;
    }
}

// Starts decoding the edited media a few samples before the one that plays mediaFrame (source
// frames): codecs that overlap their blocks need the sample before to decode the first one right.
OSStatus restartCompressed(TrackDecoder& decoder, SInt64 mediaFrame)
{
    const MovieTrack& track = *decoder.track;
    const EditMedia& media = *track.edit;
    // Source frames become units of the media's time scale: frame 22050 at 44100 Hz is time 300 in
    // a scale of 600.
    const SInt64 mediaTime = av_rescale(mediaFrame, track.mediaTimeScale, decoder.sourceRate);
    SamplePlace place;
    if (!sampleAtTime(media, mediaTime, place))
        return kQTMovieAudioExtractionErr;
    constexpr SInt64 kRunInSamples = 2;
    // Steps back by two sample durations: from a sample starting at 4096 with a duration of 1024
    // to the one at 2048. The start is held at 0 for the first samples.
    if (!sampleAtTime(media, std::max<SInt64>(0, place.start - kRunInSamples * place.duration), place))
        return kQTMovieAudioExtractionErr;
    // Decoding can begin only at a sync sample, which may lie still further back.
    // readCompressedFrames drops the surplus that results.
    place = syncSampleBefore(media, place);
    const UInt32 description = media.runs[place.run].descriptionIndex;
    // The codec is kept while the description stays the same and only flushed, which rids it of
    // frames from the old place and of a finished input. A new description needs a newly opened
    // codec.
    if (!decoder.codec || decoder.editDescription != description) {
        avcodec_free_context(&decoder.codec);
        decoder.codec = openSampleDecoder(media, description, track.mediaType, track.mediaTimeScale);
        if (!decoder.codec)
            return kQTMovieAudioExtractionErr;
        decoder.editDescription = description;
    } else {
        avcodec_flush_buffers(decoder.codec);
    }
    decoder.editNext = place;
    decoder.editMore = true;
    decoder.editInputEnded = false;
    // With pcm empty and pcmStart at -1, the next decoded frame decides from its time stamp where
    // pcm begins.
    decoder.pcm.clear();
    decoder.pcmStart = -1;
    return noErr;
}

// Decodes one more frame of the edited media into pcm; false when the media is used up.
bool decodeCompressed(TrackDecoder& decoder)
{
    const MovieTrack& track = *decoder.track;
    const EditMedia& media = *track.edit;
    const size_t channels = size_t(decoder.sourceChannels);
    // Asks for a decoded frame first and feeds a sample only when the codec wants input, since one
    // sample may yield no frame or several.
    for (;;) {
        const int received = avcodec_receive_frame(decoder.codec, decoder.decoded);
        if (received == 0) {
            const AVFrame* frame = decoder.decoded;
            const SInt64 stamp
                = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            // Only the first frame after a restart is placed by its time stamp. Later frames are
            // appended directly behind, so pcm has no gaps and pcmStart with its size describes it
            // fully.
            if (decoder.pcmStart < 0)
                decoder.pcmStart = stamp != AV_NOPTS_VALUE
                    ? av_rescale(stamp, decoder.sourceRate, track.mediaTimeScale)
                    : 0;
            const int frameChannels = frame->ch_layout.nb_channels;
            const size_t at = decoder.pcm.size();
            // The new frames start as zeros: channels the frame lacks stay silent, and channels
            // beyond the expected count are left out by the loop.
            decoder.pcm.resize(at + size_t(frame->nb_samples) * channels, 0.0f);
            for (int i = 0; i < frame->nb_samples; ++i)
                for (int c = 0; c < std::min(frameChannels, int(channels)); ++c)
                    decoder.pcm[at + size_t(i) * channels + size_t(c)] = decodedSample(frame, c, i);
            av_frame_unref(decoder.decoded);
            return true;
        }
        // AVERROR(EAGAIN) asks for more input. Anything else, or the same answer after the input
        // has ended, means that no frame will follow.
        if (received != AVERROR(EAGAIN) || decoder.editInputEnded)
            return false;
        // Samples of another description need another decoder: this one ends before them.
        if (!decoder.editMore
            || media.runs[decoder.editNext.run].descriptionIndex != decoder.editDescription) {
            // A null packet makes the codec hand out the frames it still holds, which the next
            // rounds of the loop collect.
            avcodec_send_packet(decoder.codec, nullptr);
            decoder.editInputEnded = true;
            continue;
        }
        if (decoder.editReader->read(media, decoder.editNext, decoder.packet))
            avcodec_send_packet(decoder.codec, decoder.packet); // a damaged sample is skipped
        av_packet_unref(decoder.packet);
        // Steps editNext on whether or not the sample could be read, so a bad sample cannot stall
        // the loop.
        decoder.editMore = nextSample(media, decoder.editNext);
    }
}

// count frames of the edited media from mediaFrame on (source frames), interleaved; what cannot
// be decoded is silence.
OSStatus readCompressedFrames(TrackDecoder& decoder, SInt64 mediaFrame, SInt64 count, float* into)
{
    const size_t channels = size_t(decoder.sourceChannels);
    // The media frame just behind the last one in pcm; of use only once pcmStart is known.
    auto pcmEnd = [&] { return decoder.pcmStart + SInt64(decoder.pcm.size() / channels); };
    // Decoding goes on from where it stands up to a second ahead; otherwise it starts again.
    if (!decoder.codec || decoder.pcmStart > mediaFrame
        || (decoder.pcmStart >= 0 && mediaFrame > pcmEnd() + decoder.sourceRate)) {
        if (const OSStatus status = restartCompressed(decoder, mediaFrame); status != noErr)
            return status;
    }
    // Runs until pcm covers the end of the request or the media gives no more frames. Before the
    // first frame pcmStart is negative and pcmEnd says nothing, hence the separate test.
    while ((decoder.pcmStart < 0 || pcmEnd() < mediaFrame + count) && decodeCompressed(decoder)) {
        // What lies before the wanted frames is dropped as it comes.
        if (decoder.pcmStart < mediaFrame) {
            // The drop is limited to what pcm holds; a frame wholly before the request is removed
            // and pcmStart moves to its end.
            const SInt64 drop
                = std::min<SInt64>(mediaFrame - decoder.pcmStart, SInt64(decoder.pcm.size() / channels));
            decoder.pcm.erase(
                decoder.pcm.begin(), decoder.pcm.begin() + std::ptrdiff_t(size_t(drop) * channels));
            decoder.pcmStart += drop;
        }
    }
    // Silence first, then the overlap of request and pcm on top. The overlap may begin late or end
    // early.
    std::fill(into, into + size_t(count) * channels, 0.0f);
    if (decoder.pcmStart < 0)
        return noErr;
    const SInt64 from = std::max(mediaFrame, decoder.pcmStart);
    const SInt64 to = std::min(mediaFrame + count, pcmEnd());
    if (to > from)
        std::copy(decoder.pcm.begin() + std::ptrdiff_t(size_t(from - decoder.pcmStart) * channels),
            decoder.pcm.begin() + std::ptrdiff_t(size_t(to - decoder.pcmStart) * channels),
            into + size_t(from - mediaFrame) * channels);
    // Frames up to the end of the request are given up and the rest is kept for the next block. If
    // pcm starts at 1000 with 5120 frames and the request is 1000 to 5096, 4096 go and 1024 remain
    // from 5096 on.
    const SInt64 used
        = std::clamp<SInt64>(mediaFrame + count - decoder.pcmStart, 0, pcmEnd() - decoder.pcmStart);
    decoder.pcm.erase(decoder.pcm.begin(), decoder.pcm.begin() + std::ptrdiff_t(size_t(used) * channels));
    decoder.pcmStart += used;
    return noErr;
}

OSStatus takeFrame(TrackDecoder& decoder, int rate);

// The next block of an edited track: its edit list's segment at the cursor, as far as the
// segment goes; an empty segment is silence.
OSStatus readEditedBlock(TrackDecoder& decoder, int rate)
{
    const MovieTrack& track = *decoder.track;
    const SInt64 movieScale = track.movie->timeScale;
    const SInt64 sourceRate = decoder.sourceRate;
    // Segment durations are added up in movie time and each boundary is converted from the sum, so
    // rounding does not pile up along the edit list.
    SInt64 movieTime = 0;
    SInt64 count = std::min(kEditedBlockFrames, decoder.editEnd - decoder.editCursor);
    SInt64 mediaFrame = -1;
    for (const EditSegment& segment : track.segments) {
        const SInt64 start = av_rescale(movieTime, sourceRate, movieScale);
        movieTime += segment.duration;
        const SInt64 end = av_rescale(movieTime, sourceRate, movieScale);
        if (decoder.editCursor >= end)
            continue;
        // A block does not cross a segment's end, as the next segment may play from quite another
        // place in the media.
        count = std::min(count, end - decoder.editCursor);
        // A negative media time marks an empty segment; mediaFrame then stays -1 and the block is
        // filled with silence.
        if (segment.mediaTime >= 0)
            mediaFrame = av_rescale(segment.mediaTime, sourceRate, track.mediaTimeScale) + decoder.editCursor
                - start;
        break;
    }
    if (count <= 0)
        return noErr;
    AVFrame* frame = decoder.frame;
    // Edited samples are wrapped in an AVFrame so that they take the same way through takeFrame
    // and convert as decoded ones. av_frame_get_buffer needs format, sample count and layout to be
    // set before it.
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = decoder.sourceRate;
    frame->nb_samples = int(count);
    av_channel_layout_default(&frame->ch_layout, decoder.sourceChannels);
    if (av_frame_get_buffer(frame, 0) < 0)
        return memFullErr;
    auto* samples = reinterpret_cast<float*>(frame->data[0]);
    const size_t values = size_t(count) * size_t(decoder.sourceChannels);
    if (mediaFrame < 0) {
        std::fill(samples, samples + values, 0.0f);
    } else if (decoder.compressedEdits) {
        if (const OSStatus status = readCompressedFrames(decoder, mediaFrame, count, samples);
            status != noErr)
            return status;
    } else {
        readMediaFrames(decoder, mediaFrame, count);
        const UInt32 width = (decoder.editFormat.mBitsPerChannel + 7) / 8;
        for (size_t i = 0; i < values; ++i)
            samples[i] = pcmSample(decoder.bytes.data() + i * width, decoder.editFormat);
    }
    // The cursor moves once the block has been read; after a failed read it still points at the
    // same block.
    decoder.editCursor += count;
    return takeFrame(decoder, rate);
}

// Called by convert when a frame's format, rate or layout differs from what the resampler was made
// for. Its output is planar float with decoder.channels channels at the output rate.
OSStatus makeResampler(TrackDecoder& decoder, const AVFrame* frame, int rate)
{
    decoder.freeResampler();
    // The frame's own count of channels tells how many planes it holds.
    if (frame->ch_layout.nb_channels <= 0)
        return kQTMovieAudioExtractionErr;
    AVChannelLayout in {};
    // A layout that gives just a number of channels does not say where they belong, so the usual
    // layout for that number stands in.
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_copy(&in, &frame->ch_layout);
    else
        av_channel_layout_default(&in, frame->ch_layout.nb_channels);
    AVChannelLayout out {};
    // With equal counts the input layout is reused and the channels pass through unmixed; with
    // different ones libswresample mixes up or down to the default layout.
    if (decoder.channels == in.nb_channels)
        av_channel_layout_copy(&out, &in);
    else
        av_channel_layout_default(&out, decoder.channels);
    const int made = swr_alloc_set_opts2(&decoder.resampler, &out, AV_SAMPLE_FMT_FLTP, rate, &in,
        AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    // The frame's own layout is remembered, not the one that stood in for it. Otherwise an
    // unspecified layout would compare as different and a new resampler would be made for each
    // frame.
    if (made < 0 || swr_init(decoder.resampler) < 0
        || av_channel_layout_copy(&decoder.resamplerLayout, &frame->ch_layout) < 0) {
        decoder.freeResampler();
        return kQTMovieAudioExtractionErr;
    }
    decoder.resamplerRate = frame->sample_rate;
    decoder.resamplerFormat = frame->format;
    return noErr;
}

bool resamplerTakes(const TrackDecoder& decoder, const AVFrame* frame)
{
    return decoder.resampler && decoder.resamplerRate == frame->sample_rate
        && decoder.resamplerFormat == frame->format
        && av_channel_layout_compare(&decoder.resamplerLayout, &frame->ch_layout) == 0;
}

void compact(TrackDecoder& decoder)
{
    // Erasing waits until at least as much has been consumed as remains, so the cost of moving
    // stays in step with what was delivered: with 3000 consumed and 2000 left it erases, with 1000
    // and 4000 it does not.
    if (decoder.consumed == 0 || decoder.consumed < decoder.queued())
        return;
    for (auto& channel : decoder.queue)
        channel.erase(channel.begin(), channel.begin() + std::ptrdiff_t(decoder.consumed));
    decoder.consumed = 0;
}

// Hands count source frames of the frame, from offset on (null frame: the resampler's tail), to
// the resampler and queues what comes out.
OSStatus convert(TrackDecoder& decoder, const AVFrame* frame, int offset, int count, int rate)
{
    // The order matters: the old resampler's tail belongs before the new frame, and makeResampler
    // would throw it away. The nested call passes a null frame and so goes no deeper.
    if (frame && !resamplerTakes(decoder, frame)) {
        // A frame of another kind: what the old resampler holds back comes out first.
        if (decoder.resampler)
            if (const OSStatus status = convert(decoder, nullptr, 0, 0, rate); status != noErr)
                return status;
        if (makeResampler(decoder, frame, rate) != noErr)
            return kQTMovieAudioExtractionErr;
    }
    // Reached without a resampler when a track is drained before any frame got this far; there is
    // no tail to fetch.
    if (!decoder.resampler)
        return noErr;
    // An upper limit for the output, including what the resampler still holds from earlier input.
    const int room = swr_get_out_samples(decoder.resampler, frame ? count : 0);
    if (room < 0)
        return kQTMovieAudioExtractionErr;
    if (room == 0)
        return noErr;
    // Must come before the size and the output pointers are taken, since it shifts the queue's
    // contents.
    compact(decoder);
    std::vector<uint8_t*> outputs(size_t(decoder.channels));
    const size_t start = decoder.queue[0].size();
    for (int c = 0; c < decoder.channels; ++c) {
        // Room is made for the upper limit, and the queue is cut back to the frames really made
        // after the conversion.
        decoder.queue[size_t(c)].resize(start + size_t(room));
        outputs[size_t(c)] = reinterpret_cast<uint8_t*>(decoder.queue[size_t(c)].data() + start);
    }
    // One pointer a plane: planar frames may have more planes than AVFrame's data array.
    std::vector<const uint8_t*> inputs;
    if (frame) {
        const AVSampleFormat sampleFormat = AVSampleFormat(frame->format);
        const int bytes = av_get_bytes_per_sample(sampleFormat);
        const bool planar = av_sample_fmt_is_planar(sampleFormat);
        const int planes = planar ? frame->ch_layout.nb_channels : 1;
        // The offset skips frames in bytes: 100 frames of packed 16-bit stereo are 100 * 2 * 2 =
        // 400 bytes in the one plane, but 200 bytes in each plane if planar.
        for (int p = 0; p < planes; ++p)
            inputs.push_back(frame->extended_data[p]
                + size_t(offset) * size_t(bytes) * size_t(planar ? 1 : frame->ch_layout.nb_channels));
    }
    const int made = swr_convert(
        decoder.resampler, outputs.data(), room, frame ? inputs.data() : nullptr, frame ? count : 0);
    if (made < 0)
        return kQTMovieAudioExtractionErr;
    // Cutting all channels to the same length keeps the rule that queued() relies on.
    for (auto& channel : decoder.queue)
        channel.resize(start + size_t(made));
    return noErr;
}

OSStatus takeFrame(TrackDecoder& decoder, int rate)
{
    AVFrame* frame = decoder.frame;
    // After a demuxer seek the place reached is known only from the first frame that comes out.
    // Edited tracks have no demuxer and set their position themselves.
    if (decoder.positionFromTimeStamp && decoder.format) {
        const AVStream* stream = decoder.format->streams[decoder.track->streamIndex];
        decoder.positionFromTimeStamp = false;
        SInt64 stamp
            = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        if (stamp != AV_NOPTS_VALUE) {
            // Source frames count from the stream's start, so its start time is taken off here
            // just as seekDecoder adds it for the seek.
            if (stream->start_time != AV_NOPTS_VALUE)
                stamp -= stream->start_time;
            decoder.sourcePosition
                = av_rescale_q(stamp, stream->time_base, AVRational { 1, decoder.sourceRate });
        }
    }
    int offset = 0;
    // With sourcePosition 1000 and discardUntil 1500, a frame of 1152 samples loses its first 500
    // and passes on 652. A frame wholly before the target gives an offset equal to its length and
    // is not converted.
    if (decoder.sourcePosition < decoder.discardUntil)
        offset = int(std::min<SInt64>(frame->nb_samples, decoder.discardUntil - decoder.sourcePosition));
    decoder.sourcePosition += frame->nb_samples;
    OSStatus status = noErr;
    if (offset < frame->nb_samples)
        status = convert(decoder, frame, offset, frame->nb_samples - offset, rate);
    // Releases the frame's buffers after a failure too; the frame itself is used again for the
    // next block or packet.
    av_frame_unref(frame);
    return status;
}

// Decodes until something more is queued or the track is drained; false when drained.
bool decodeMore(TrackDecoder& decoder, int rate, OSStatus& status)
{
    // An edited track gives one block a call. At the end of its edit list the resampler's tail is
    // fetched once and the track counts as drained.
    if (decoder.fromEdits && !decoder.drained) {
        if (decoder.editCursor < decoder.editEnd) {
            status = readEditedBlock(decoder, rate);
            return status == noErr;
        }
        status = convert(decoder, nullptr, 0, 0, rate);
        decoder.drained = true;
        return status == noErr;
    }
    while (!decoder.drained) {
        const int received = avcodec_receive_frame(decoder.codec, decoder.frame);
        if (received == 0) {
            // True is returned even when the whole frame was discarded, so a caller has to look at
            // the queue again and go on calling.
            if ((status = takeFrame(decoder, rate)) != noErr)
                return false;
            return true;
        }
        // The codec is empty, but the resampler may still hold frames; they are queued before the
        // track counts as drained.
        if (received == AVERROR_EOF) {
            status = convert(decoder, nullptr, 0, 0, rate);
            decoder.drained = true;
            return status == noErr;
        }
        if (received != AVERROR(EAGAIN)) {
            // A stream the decoder cannot go on with ends here, as a player would end it.
            decoder.drained = true;
            return false;
        }
        // The codec wants input after the end was announced; stopping here keeps the loop from
        // running on for ever.
        if (decoder.inputEnded) {
            decoder.drained = true;
            return false;
        }
        const int read = av_read_frame(decoder.format, decoder.packet);
        // The end of the file and a read error both end the input. The null packet then brings out
        // the frames the codec is holding.
        if (read < 0) {
            avcodec_send_packet(decoder.codec, nullptr);
            decoder.inputEnded = true;
            continue;
        }
        if (decoder.packet->stream_index == decoder.track->streamIndex)
            avcodec_send_packet(decoder.codec, decoder.packet); // a damaged packet is skipped
        av_packet_unref(decoder.packet);
    }
    return false;
}

// Arranges for the next delivered frame to be outputFrame. It places the source at or before the
// target and leaves the exact cut to takeFrame, through discardUntil.
OSStatus seekDecoder(TrackDecoder& decoder, SInt64 outputFrame, int rate)
{
    // Output frame 96000 at 48000 Hz is source frame 88200 at 44100 Hz.
    const SInt64 sourceFrame = av_rescale(outputFrame, decoder.sourceRate, rate);
    if (decoder.fromEdits) {
        // Any frame of an edit list is reached directly.
        const OSStatus status = openEdited(decoder);
        // Set after openEdited, which puts the cursor back to 0. A target past the end stops at
        // editEnd, so that decodeMore finds nothing to read and drains the track.
        decoder.editCursor = std::min(sourceFrame, decoder.editEnd);
        decoder.sourcePosition = decoder.editCursor;
        decoder.discardUntil = sourceFrame;
        decoder.position = outputFrame;
        return status;
    }
    if (sourceFrame < kDecodeFromStartSeconds * decoder.sourceRate) {
        // Reopening starts exactly as the first read did: decoder delay and edits included.
        const OSStatus status = openDecoder(decoder);
        // Has to follow openDecoder, whose resetQueue clears it. Decoding then starts at frame 0
        // and everything up to the target is dropped.
        decoder.discardUntil = sourceFrame;
        decoder.position = outputFrame;
        return status;
    }
    const AVStream* stream = decoder.format->streams[decoder.track->streamIndex];
    const SInt64 backOff = sourceFrame - decoder.sourceRate; // a second of decoder run-in
    SInt64 stamp = av_rescale_q(backOff, AVRational { 1, decoder.sourceRate }, stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE)
        stamp += stream->start_time;
    // The flag asks for a place at or before the stamp, since frames after the target could not be
    // made up for. If the demuxer cannot seek, the target is reached by decoding from the start.
    if (av_seek_frame(decoder.format, decoder.track->streamIndex, stamp, AVSEEK_FLAG_BACKWARD) < 0) {
        const OSStatus status = openDecoder(decoder);
        decoder.discardUntil = sourceFrame;
        decoder.position = outputFrame;
        return status;
    }
    // The codec may hold frames from the old place or have been told that its input ended;
    // flushing clears both. The resampler goes for the same reason, and convert makes a new one.
    avcodec_flush_buffers(decoder.codec);
    decoder.freeResampler();
    for (auto& channel : decoder.queue)
        channel.clear();
    decoder.consumed = 0;
    decoder.inputEnded = false;
    decoder.drained = false;
    decoder.positionFromTimeStamp = true;
    // An assumed place that holds if the first frame has no time stamp; with a stamp takeFrame
    // replaces it.
    decoder.sourcePosition = backOff;
    decoder.discardUntil = sourceFrame;
    decoder.position = outputFrame;
    return noErr;
}

// Builds one decoder per enabled sound track, choosing for each where its samples come from. On a
// failure the session stays unprepared, and the next fill begins again with an empty list.
OSStatus prepare(MovieAudioExtractionRefRecord& session)
{
    session.decoders.clear();
    const std::vector<MovieTrack*> tracks = audioTracks(session);
    for (MovieTrack* track : tracks) {
        auto decoder = std::make_unique<TrackDecoder>();
        decoder->track = track;
        int sourceChannels = 0;
        if (!track->dataReferences.empty() && !track->dataReferences.front().self) {
            if (track->dataReferences.front().unresolved)
                return kQTMovieAudioExtractionErr; // the file its samples lie in is gone
            editModelOf(track); // its samples are read where they lie
        }
        // Like the call above this comes before the playsEditModel tests, which decide between the
        // edit list and the demuxer.
        if (track->offset > 0)
            editModelOf(track); // the demuxer would play it from the movie's start
        // The choice goes in order: PCM of the edit model, compressed samples of the edit model,
        // then the demuxer's stream.
        if (playsEditModel(*track) && editedSoundFormat(*track, decoder->editFormat)) {
            decoder->fromEdits = true;
            sourceChannels = int(decoder->editFormat.mChannelsPerFrame);
        } else if (playsEditModel(*track)
            && editedCompressedSoundFormat(*track, decoder->sourceRate, decoder->sourceChannels)) {
            decoder->fromEdits = decoder->compressedEdits = true;
            sourceChannels = decoder->sourceChannels;
        } else if (track->streamIndex >= 0) {
            sourceChannels = track->stream()->codecpar->ch_layout.nb_channels;
        } else {
            return kQTMovieAudioExtractionErr; // a format no decoder is known for
        }
        // In discrete mode a track keeps its own channels; otherwise the resampler brings it to
        // the output's count, so a mono track in a stereo session queues two channels. This is set
        // before openDecoder, which sizes the queue by it.
        decoder->channels = session.discrete ? sourceChannels : int(session.format.mChannelsPerFrame);
        if (decoder->channels <= 0)
            return kQTMovieAudioExtractionErr;
        if (const OSStatus status = openDecoder(*decoder); status != noErr)
            return status;
        // Follows openDecoder because that is where a PCM track gets its sourceRate.
        if (decoder->fromEdits) {
            const SInt64 movieScale = track->movie->timeScale;
            // The same duration in two units: two seconds are 88200 source frames at 44100 Hz for
            // editEnd and 96000 output frames at 48000 Hz for endFrame.
            decoder->editEnd = av_rescale(editedDuration(*track), decoder->sourceRate, movieScale);
            decoder->endFrame = av_rescale(editedDuration(*track), outputRate(session), movieScale);
        } else if (track->mediaDuration > 0 && track->mediaTimeScale > 0) {
            decoder->endFrame = av_rescale(track->mediaDuration, outputRate(session), track->mediaTimeScale);
        }
        session.decoders.push_back(std::move(decoder));
    }
    session.prepared = true;
    // New decoders stand at frame 0, so any other position has to be sought before the first
    // delivery.
    session.needsSeek = session.position != 0;
    return noErr;
}

// Where each output channel comes from: a track and its channel, or nothing.
struct ChannelSource {
    // -1 leaves the output channel silent.
    int decoder = -1;
    int channel = 0;
};

// Lists the channels of all tracks one after another and picks one for each output channel. A
// stereo track followed by a mono one gives the sources 0 and 1 from the first and 2 from the
// second.
std::vector<ChannelSource> routing(const MovieAudioExtractionRefRecord& session)
{
    std::vector<ChannelSource> all;
    for (size_t d = 0; d < session.decoders.size(); ++d)
        for (int c = 0; c < session.decoders[d]->channels; ++c)
            all.push_back({ int(d), c });
    std::vector<ChannelSource> route(session.format.mChannelsPerFrame);
    const auto* layout = reinterpret_cast<const AudioChannelLayout*>(session.layout.data());
    // Channel descriptions count only if the caller set a layout that uses them; the layout
    // pointer is not followed when the stored bytes are empty.
    const size_t described
        = session.layout.empty() || layout->mChannelLayoutTag != kAudioChannelLayoutTag_UseChannelDescriptions
        ? 0
        : layout->mNumberChannelDescriptions;
    for (size_t i = 0; i < route.size(); ++i) {
        size_t source = i;
        if (i < described) {
            const AudioChannelLabel label = layout->mChannelDescriptions[i].mChannelLabel;
            // A label with 1 in its upper half is a discrete one whose lower half numbers the
            // source: 0x10002 picks source 2. With other labels the channel keeps its own index.
            if ((label >> 16) == 1)
                source = label & 0xffff;
        }
        // An index beyond the sources leaves the channel silent.
        if (source < all.size())
            route[i] = all[source];
    }
    return route;
}

// Goes through memcpy because a sample's address in the caller's buffer need not be aligned for T.
template <typename T> void store(UInt8* at, T value, bool swap)
{
    if (swap) {
        UInt8 bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(at, bytes, sizeof(T));
    } else {
        std::memcpy(at, &value, sizeof(T));
    }
}

// Writes samples of one output format; set up once per fill, not per sample.
struct SampleWriter {
    bool isFloat;
    bool swap;
    bool isSigned;
    UInt32 bits;
    // Full scale for integer output, 2^(bits - 1): 32768 for 16 bits. The clamp keeps the shift
    // within SInt64 for 64-bit floats, which do not use the scale.
    double scale;

    explicit SampleWriter(const AudioStreamBasicDescription& format)
        : isFloat((format.mFormatFlags & kAudioFormatFlagIsFloat) != 0)
        , swap((format.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0)
        , isSigned((format.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0)
        , bits(format.mBitsPerChannel)
        , scale(double(SInt64(1) << (std::clamp<UInt32>(format.mBitsPerChannel, 8, 32) - 1)))
    {
    }

    // Rounds half to even, as nearbyint does in the default mode, without a library call per
    // sample: adding and taking away 1.5 * 2^52 leaves the nearest integer of any |x| < 2^51.
    static double nearest(double x)
    {
        // At this size neighbouring doubles are 1 apart, so the addition itself rounds: 2.5 gives
        // 2 and 3.5 gives 4. It depends on the compiler keeping the order of the two operations.
        constexpr double kShift = 6755399441055744.0;
        return (x + kShift) - kShift;
    }

    void operator()(UInt8* at, float value) const
    {
        if (isFloat) {
            // Floats are written as they are, so a mix louder than full scale keeps its values
            // above 1.0.
            if (bits == 64)
                store<double>(at, double(value), swap);
            else
                store<float>(at, value, swap);
            return;
        }
        const double scaled = double(value) * scale;
        // The upper limit is one step below full scale: for 16 bits 1.0 gives 32768 and is held at
        // 32767, while -1.0 fits as -32768.
        const SInt64 whole = SInt64(nearest(std::clamp(scaled, -scale, scale - 1)));
        switch (bits) {
        case 8:
            *at = isSigned ? UInt8(SInt8(whole)) : UInt8(whole + 128);
            break;
        case 16:
            store<SInt16>(at, SInt16(whole), swap);
            break;
        case 24: {
            // The low 24 bits of the two's complement value are the sample: -1 becomes 0xffffff.
            const UInt32 word = UInt32(whole) & 0xffffff;
            const UInt8 bytes[3] = { UInt8(word), UInt8(word >> 8), UInt8(word >> 16) };
            for (int i = 0; i < 3; ++i)
                at[i] = swap ? bytes[2 - i] : bytes[i];
            break;
        }
        // supportedOutput lets through 8, 16, 24 and 32 bits for integers, so 32 is what arrives
        // here.
        default:
            store<SInt32>(at, SInt32(whole), swap);
            break;
        }
    }
};

bool supportedOutput(const AudioStreamBasicDescription& format)
{
    // The rate's test is written as a negated range so that a NaN, which fails every comparison,
    // is refused too. The channel limit also bounds the frame size computed in a fill.
    if (format.mFormatID != kAudioFormatLinearPCM || format.mChannelsPerFrame == 0
        || format.mChannelsPerFrame > 1024 || !(format.mSampleRate >= 1 && format.mSampleRate <= 1536000))
        return false;
    if (format.mFormatFlags & kAudioFormatFlagIsFloat)
        return format.mBitsPerChannel == 32 || format.mBitsPerChannel == 64;
    return format.mBitsPerChannel == 8 || format.mBitsPerChannel == 16 || format.mBitsPerChannel == 24
        || format.mBitsPerChannel == 32;
}

// Once the caller has set a format it is kept, even when the discrete setting changes afterwards.
void refreshDefaultFormat(MovieAudioExtractionRefRecord& session)
{
    if (!session.formatSetByCaller)
        session.format = summaryFormat(audioTracks(session), session.discrete);
}

} // namespace

OSStatus MovieAudioExtractionBegin(Movie m, UInt32, MovieAudioExtractionRef* outSession)
{
    if (!outSession)
        return paramErr;
    *outSession = nullptr;
    MovieBody* body = movieBody(m);
    if (!body)
        return invalidMovie;
    auto* session = new (std::nothrow) MovieAudioExtractionRefRecord();
    if (!session)
        return memFullErr;
    session->movie = body;
    // Gives the session a usable format at once, so it can be asked for or used in a fill without
    // being set.
    refreshDefaultFormat(*session);
    *outSession = session;
    return noErr;
}

OSStatus MovieAudioExtractionEnd(MovieAudioExtractionRef session)
{
    if (!session)
        return paramErr;
    // Deleting the session destroys its decoders, which close their demuxers, codecs and sample
    // files.
    delete session;
    return noErr;
}

OSStatus MovieAudioExtractionGetPropertyInfo(MovieAudioExtractionRef session, QTPropertyClass inPropClass,
    QTPropertyID inPropID, QTPropertyValueType* outPropType, ByteCount* outPropValueSize,
    UInt32* outPropertyFlags)
{
    if (!session)
        return paramErr;
    // Besides describing a property this is the check that GetProperty relies on. Only the layout
    // varies in size: the header alone until the caller has set one, then as many bytes as were
    // stored.
    ByteCount size = 0;
    if (inPropClass == 'xmov' && inPropID == 'disc')
        size = sizeof(Boolean);
    else if (inPropClass == 'xmov' && inPropID == 'time')
        size = sizeof(TimeRecord);
    else if (inPropClass == 'xaud' && inPropID == 'asbd')
        size = sizeof(AudioStreamBasicDescription);
    else if (inPropClass == 'xaud' && inPropID == 'clay')
        size = session->layout.empty() ? offsetof(AudioChannelLayout, mChannelDescriptions)
                                       : session->layout.size();
    else
        return kQTPropertyNotSupportedErr;
    if (outPropType)
        *outPropType = inPropID;
    if (outPropValueSize)
        *outPropValueSize = size;
    if (outPropertyFlags)
        *outPropertyFlags = 3; // readable and writable
    return noErr;
}

OSStatus MovieAudioExtractionGetProperty(MovieAudioExtractionRef session, QTPropertyClass inPropClass,
    QTPropertyID inPropID, ByteCount inPropValueSize, QTPropertyValuePtr outPropValueAddress,
    ByteCount* outPropValueSizeUsed)
{
    ByteCount size = 0;
    // Refuses a null session and unknown pairs of class and ID, which is why the branches below
    // compare the ID alone.
    if (const OSStatus status
        = MovieAudioExtractionGetPropertyInfo(session, inPropClass, inPropID, nullptr, &size, nullptr);
        status != noErr)
        return status;
    if (!outPropValueAddress)
        return paramErr;
    if (inPropValueSize < size)
        return kQTPropertyBadValueSizeErr;
    if (inPropID == 'disc') {
        *static_cast<Boolean*>(outPropValueAddress) = session->discrete;
    } else if (inPropID == 'time') {
        TimeRecord time {};
        // The 64-bit position is split over the two halves of the record: 0x100000005 becomes hi 1
        // and lo 5. The scale is the output rate, so the value is a count of frames.
        time.value.lo = UInt32(session->position);
        time.value.hi = SInt32(session->position >> 32);
        time.scale = outputRate(*session);
        std::memcpy(outPropValueAddress, &time, sizeof time);
    } else if (inPropID == 'asbd') {
        std::memcpy(outPropValueAddress, &session->format, sizeof session->format);
    } else if (session->layout.empty()) {
        auto* layout = static_cast<AudioChannelLayout*>(outPropValueAddress);
        // With no layout set, one is made up from a tag. Zeroing the header leaves the number of
        // descriptions at 0, in keeping with the reported size.
        std::memset(layout, 0, size);
        // The discrete tag carries the channel count in its low bits.
        layout->mChannelLayoutTag = session->discrete
            ? kAudioChannelLayoutTag_DiscreteInOrder | session->format.mChannelsPerFrame
            : summaryLayoutTag(session->format.mChannelsPerFrame);
    } else {
        std::memcpy(outPropValueAddress, session->layout.data(), session->layout.size());
    }
    if (outPropValueSizeUsed)
        *outPropValueSizeUsed = size;
    return noErr;
}

OSStatus MovieAudioExtractionSetProperty(MovieAudioExtractionRef session, QTPropertyClass inPropClass,
    QTPropertyID inPropID, ByteCount inPropValueSize, ConstQTPropertyValuePtr inPropValueAddress)
{
    if (!session || !inPropValueAddress)
        return paramErr;
    if (inPropClass == 'xmov' && inPropID == 'disc') {
        if (inPropValueSize != sizeof(Boolean))
            return kQTPropertyBadValueSizeErr;
        session->discrete = *static_cast<const Boolean*>(inPropValueAddress) != 0;
        refreshDefaultFormat(*session);
        // The decoders' channel counts depend on this setting, so the next fill builds them anew.
        session->prepared = false;
        return noErr;
    }
    if (inPropClass == 'xmov' && inPropID == 'time') {
        if (inPropValueSize != sizeof(TimeRecord))
            return kQTPropertyBadValueSizeErr;
        TimeRecord time;
        std::memcpy(&time, inPropValueAddress, sizeof time);
        // The upper half goes through UInt32 so that its sign does not spread into the shift; a
        // set top bit still makes the value negative, which is refused.
        const SInt64 value = SInt64(UInt64(UInt32(time.value.hi)) << 32 | time.value.lo);
        if (time.scale <= 0 || value < 0)
            return paramErr;
        // Converted with the output rate in force now: value 1200 in a scale of 600 is frame 96000
        // at 48000 Hz. The decoders move only at the next fill.
        session->position = av_rescale(value, outputRate(*session), time.scale);
        session->needsSeek = true;
        return noErr;
    }
    if (inPropClass == 'xaud' && inPropID == 'asbd') {
        if (inPropValueSize != sizeof(AudioStreamBasicDescription))
            return kQTPropertyBadValueSizeErr;
        AudioStreamBasicDescription format;
        std::memcpy(&format, inPropValueAddress, sizeof format);
        if (!supportedOutput(format))
            return kQTMovieAudioExtractionErr;
        session->format = format;
        session->formatSetByCaller = true;
        // Rate and channel count shape the resamplers and queues, so the decoders are built anew.
        session->prepared = false;
        return noErr;
    }
    if (inPropClass == 'xaud' && inPropID == 'clay') {
        const ByteCount head = offsetof(AudioChannelLayout, mChannelDescriptions);
        if (inPropValueSize < head)
            return kQTPropertyBadValueSizeErr;
        const auto* layout = static_cast<const AudioChannelLayout*>(inPropValueAddress);
        // Dividing the bytes that remain, rather than multiplying the caller's count, keeps a huge
        // count from overflowing the check.
        if (layout->mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions
            && (inPropValueSize - head) / sizeof(AudioChannelDescription)
                < layout->mNumberChannelDescriptions)
            return kQTPropertyBadValueSizeErr;
        const auto* bytes = static_cast<const UInt8*>(inPropValueAddress);
        // Kept as raw bytes, since a layout varies in length. The decoders stay prepared because
        // routing reads the layout afresh in each fill.
        session->layout.assign(bytes, bytes + inPropValueSize);
        return noErr;
    }
    return kQTPropertyNotSupportedErr;
}

// Delivers up to ioNumFrames frames in the session's format and reports the number written.
// Decoding for all tracks comes first, then the output channel by channel, and only then are the
// queues advanced.
OSStatus MovieAudioExtractionFillBuffer(
    MovieAudioExtractionRef session, UInt32* ioNumFrames, AudioBufferList* ioData, UInt32* outFlags)
{
    if (!session || !ioNumFrames || !ioData)
        return paramErr;
    if (outFlags)
        *outFlags = 0;
    const AudioStreamBasicDescription& format = session->format;
    const UInt32 channels = format.mChannelsPerFrame;
    const bool interleaved = !(format.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
    const UInt32 bytesPerSample = (format.mBitsPerChannel + 7) / 8;
    // Interleaved output goes into one buffer, otherwise each channel has its own.
    const UInt32 buffers = interleaved ? 1 : channels;
    if (!supportedOutput(format) || ioData->mNumberBuffers < buffers)
        return paramErr;
    const UInt32 bufferFrameBytes = bytesPerSample * (interleaved ? channels : 1);
    UInt32 wanted = *ioNumFrames;
    for (UInt32 b = 0; b < buffers; ++b) {
        if (!ioData->mBuffers[b].mData)
            return paramErr;
        // The smallest buffer limits the request: 4096 frames of 16-bit stereo asked for with 8192
        // bytes of room become 8192 / 4 = 2048.
        wanted = std::min(wanted, ioData->mBuffers[b].mDataByteSize / bufferFrameBytes);
    }
    *ioNumFrames = 0;
    OSStatus status = noErr;
    if (!session->prepared && (status = prepare(*session)) != noErr) {
        session->prepared = false;
        return status;
    }
    const int rate = outputRate(*session);
    if (session->needsSeek) {
        for (auto& decoder : session->decoders)
            if ((status = seekDecoder(*decoder, session->position, rate)) != noErr)
                return status;
        // Cleared only after all decoders have moved, so a fill that fails halfway seeks them all
        // again next time.
        session->needsSeek = false;
    }
    size_t produced = 0;
    // Stays true for a movie without enabled sound tracks, whose first fill reports completion
    // with no frames.
    bool allDrained = true;
    for (auto& decoder : session->decoders) {
        // decodeMore may return true without queuing anything, so the amount available is looked
        // at again each time. Its false means either an error, seen in status, or a drained track.
        while (decoder->available() < wanted && !decoder->finished() && decodeMore(*decoder, rate, status)) {
        }
        if (status != noErr)
            return status;
        // The track with the most to give sets the length; shorter ones are padded with silence.
        produced = std::max(produced, std::min<size_t>(decoder->available(), wanted));
        // Complete when no track has anything left after this fill, so the flag comes with the
        // last frames and not with an empty fill after them.
        allDrained = allDrained && decoder->finished() && decoder->available() <= wanted;
    }
    const std::vector<ChannelSource> route = routing(*session);
    const SampleWriter write(format);
    std::vector<float>& row = session->row;
    for (UInt32 c = 0; c < channels; ++c) {
        AudioBuffer& buffer = ioData->mBuffers[interleaved ? 0 : c];
        // An interleaved channel starts at its own sample within the first frame and steps by
        // whole frames; in 16-bit stereo the second channel begins at byte 2 with a stride of 4.
        UInt8* base = static_cast<UInt8*>(buffer.mData) + (interleaved ? c * bytesPerSample : 0);
        const size_t stride = bufferFrameBytes;
        // The channel's frames first: a discrete source's, or the sum of the tracks'.
        row.assign(produced, 0.0f);
        if (session->discrete) {
            const ChannelSource& source = route[c];
            if (source.decoder >= 0) {
                const TrackDecoder& decoder = *session->decoders[size_t(source.decoder)];
                const size_t frames = std::min(produced, decoder.available());
                const float* from = decoder.queue[size_t(source.channel)].data() + decoder.consumed;
                std::copy(from, from + frames, row.begin());
            }
        } else {
            for (const auto& decoder : session->decoders) {
                if (c >= UInt32(decoder->channels))
                    continue;
                const size_t frames = std::min(produced, decoder->available());
                const float* from = decoder->queue[c].data() + decoder->consumed;
                // The sum is not limited here. For integer output SampleWriter does that: 0.8 +
                // 0.5 = 1.3 ends at full scale.
                for (size_t f = 0; f < frames; ++f)
                    row[f] += from[f];
            }
        }
        for (size_t f = 0; f < produced; ++f)
            write(base + f * stride, row[f]);
    }
    // Now states the bytes written. A caller that uses the list again has to put the full sizes
    // back, as they are read as the room available.
    for (UInt32 b = 0; b < buffers; ++b)
        ioData->mBuffers[b].mDataByteSize = UInt32(produced) * bufferFrameBytes;
    // Has to wait until all channels are written, because consumed and position decide what
    // available() and the queue pointers refer to.
    for (auto& decoder : session->decoders) {
        const size_t taken = std::min(produced, decoder->available());
        decoder->consumed += taken;
        // Moves by the frames produced even if this track had fewer, so that all tracks stay on
        // one time line.
        decoder->position += SInt64(produced);
        if (taken < produced) {
            // A track that ended early: what it still holds lies beyond its end.
            decoder->consumed += std::min(decoder->queued(), produced - taken);
        }
    }
    session->position += SInt64(produced);
    *ioNumFrames = UInt32(produced);
    if (outFlags && allDrained)
        *outFlags = kQTMovieAudioExtractionComplete;
    return noErr;
}
