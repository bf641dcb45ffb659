// The sources behind ExtAudioFile's reads. Decoded data is handed on as interleaved native
// float32, which holds every sample of these codecs (at most 24 significant bits) exactly.

#include "ExtAudioFileSources.h"

#include "AudioFileContainer.h"

#include <AudioToolbox/ExtendedAudioFile.h>

#include "FFmpegLibraries.h"

#include <AudioToolbox/FFmpegFileReader.h>
#include <CoreFoundation/RegularFile.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace audiotoolbox
{

namespace
{

// The libraries, once a maker below has found them loaded.
const FFmpegFunctions& av()
{
    return *ffmpeg();
}

constexpr std::uint32_t kIMA4PacketsPerRead = 64;
constexpr std::uint32_t kPacketsPerRead = 4096; // u-law, A-law: one frame a packet
// The file is outside input: FFmpeg may read only the file itself, as one of the audio
// containers, never a playlist or a URL that a file names.
constexpr const char* kAudioContainers = "mov,mp4,m4a,3gp,3g2,mj2,mp3,caf,aiff,wav,au,flac,ogg";

AudioStreamBasicDescription floatFormat(double rate, std::uint32_t channels)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    f.mBytesPerPacket = 4 * channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4 * channels;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// Decoded frames not handed out yet, and the frames still to be dropped before the wanted one.
struct Pending {
    std::vector<float> samples;
    std::size_t firstFrame = 0;
    std::int64_t skip = 0;

    std::size_t frames(std::uint32_t channels) const { return samples.size() / channels - firstFrame; }
    void clear()
    {
        samples.clear();
        firstFrame = 0;
    }
    // Copies up to n frames to out; answers the count.
    std::uint32_t take(std::uint32_t channels, std::uint32_t n, float* out)
    {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(n, frames(channels)));
        std::memcpy(
            out, samples.data() + firstFrame * channels, std::size_t(count) * channels * sizeof(float));
        firstFrame += count;
        if (frames(channels) == 0)
            clear();
        return count;
    }
    void drop(std::uint32_t channels, std::size_t n)
    {
        firstFrame += std::min(n, frames(channels));
        if (frames(channels) == 0)
            clear();
    }
    // Moves ahead by n frames: the buffered ones are dropped now, the rest as they are decoded.
    void skipAhead(std::uint32_t channels, std::size_t n)
    {
        const std::size_t buffered = std::min(n, frames(channels));
        drop(channels, buffered);
        skip += static_cast<std::int64_t>(n - buffered);
    }
    // Hands out up to ioFrames frames to out, calling decode() for more whenever none are
    // buffered, until ended(); ioFrames becomes the count, or 0 with the status of a failed decode.
    template <class Ended, class Decode>
    OSStatus fill(std::uint32_t channels, float* out, std::uint32_t& ioFrames, Ended ended, Decode decode)
    {
        std::uint32_t done = 0;
        while (done < ioFrames) {
            if (frames(channels) > 0) {
                done += take(channels, ioFrames - done, out + std::size_t(done) * channels);
                continue;
            }
            if (ended())
                break;
            if (const OSStatus status = decode(); status != noErr) {
                ioFrames = 0;
                return status;
            }
        }
        ioFrames = done;
        return noErr;
    }
    // Appends a decoded frame after dropping what `skip` still asks to drop. A frame of another
    // channel count than the stream's (a joined MP3 with mono frames in a stereo stream) is mapped
    // as the converter maps channels: a mono frame feeds every channel, others one to one.
    OSStatus append(const AVFrame& frame, std::uint32_t channels)
    {
        const int frameChannels = frame.ch_layout.nb_channels;
        if (frameChannels < 1)
            return kAudioFileUnsupportedDataFormatError;
        const auto inChannels = static_cast<std::uint32_t>(frameChannels);
        const auto format = static_cast<AVSampleFormat>(frame.format);
        const bool planar = av().av_sample_fmt_is_planar(format);
        const AVSampleFormat packed = av().av_get_packed_sample_fmt(format);
        const int width = av().av_get_bytes_per_sample(format);
        const auto total = static_cast<std::int64_t>(frame.nb_samples);
        const std::int64_t first = std::min(skip, total);
        skip -= first;
        const std::size_t base = samples.size();
        samples.resize(base + static_cast<std::size_t>(total - first) * channels);
        float* out = samples.data() + base;
        for (std::int64_t i = first; i < total; ++i) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const std::uint32_t from = inChannels == 1 ? 0 : c;
                if (from >= inChannels) {
                    *out++ = 0.0f;
                    continue;
                }
                const std::uint8_t* p = planar ? frame.extended_data[from] + i * width
                                               : frame.extended_data[0] + (i * inChannels + from) * width;
                float v;
                switch (packed) {
                case AV_SAMPLE_FMT_U8:
                    v = (float(*p) - 128.0f) / 128.0f;
                    break;
                case AV_SAMPLE_FMT_S16: {
                    std::int16_t s;
                    std::memcpy(&s, p, 2);
                    v = float(s) / 32768.0f;
                    break;
                }
                case AV_SAMPLE_FMT_S32: {
                    std::int32_t s;
                    std::memcpy(&s, p, 4);
                    v = float(double(s) / 2147483648.0);
                    break;
                }
                case AV_SAMPLE_FMT_FLT:
                    std::memcpy(&v, p, 4);
                    break;
                case AV_SAMPLE_FMT_DBL: {
                    double d;
                    std::memcpy(&d, p, 8);
                    v = float(d);
                    break;
                }
                default:
                    samples.resize(base);
                    return kAudioFileUnsupportedDataFormatError;
                }
                *out++ = v;
            }
        }
        return noErr;
    }
};

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { av().avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av().av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av().av_packet_free(&p); }
};

// Receives every frame the decoder has ready into pending.
OSStatus receiveAll(AVCodecContext& codec, AVFrame& frame, Pending& pending, std::uint32_t channels)
{
    for (;;) {
        const int r = av().avcodec_receive_frame(&codec, &frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return noErr;
        if (r < 0)
            return kAudioFileInvalidFileError;
        const OSStatus status = pending.append(frame, channels);
        av().av_frame_unref(&frame);
        if (status != noErr)
            return status;
    }
}

// ---- Linear PCM -------------------------------------------------------------------------------

class PcmSource final : public ExtAudioSource
{
public:
    PcmSource(AudioFileID file, const AudioStreamBasicDescription& format)
        : m_file(file)
    {
        m_decoded = format;
    }

    OSStatus lengthFrames(std::int64_t& out) override
    {
        UInt64 packets = 0;
        UInt32 size = sizeof packets;
        const OSStatus status
            = AudioFileGetProperty(m_file, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
        out = static_cast<std::int64_t>(packets);
        return status;
    }
    OSStatus seek(std::int64_t frame) override
    {
        m_position = frame;
        return noErr;
    }
    OSStatus read(std::uint32_t& ioFrames, void* out) override
    {
        UInt32 packets = ioFrames, bytes = 0;
        const OSStatus status
            = AudioFileReadPackets(m_file, false, &bytes, nullptr, m_position, &packets, out);
        ioFrames = status == noErr ? packets : 0;
        m_position += ioFrames;
        return status;
    }

private:
    AudioFileID m_file;
    std::int64_t m_position = 0;
};

// ---- u-law, A-law, IMA4 packets of an AudioFile -------------------------------------------------

AVCodecID codecForPacketFormat(UInt32 formatID)
{
    switch (formatID) {
    case kAudioFormatULaw:
        return AV_CODEC_ID_PCM_MULAW;
    case kAudioFormatALaw:
        return AV_CODEC_ID_PCM_ALAW;
    case kAudioFormatIMA4:
        return AV_CODEC_ID_ADPCM_IMA_QT;
    default:
        return AV_CODEC_ID_NONE;
    }
}

class PacketDecoderSource final : public ExtAudioSource
{
public:
    PacketDecoderSource(AudioFileID file, const AudioStreamBasicDescription& format)
        : m_file(file)
        , m_format(format)
    {
        m_decoded = floatFormat(format.mSampleRate, format.mChannelsPerFrame);
    }

    OSStatus open()
    {
        if (m_format.mBytesPerPacket == 0 || m_format.mFramesPerPacket == 0)
            return kAudioFileUnsupportedDataFormatError;
        const AVCodec* codec = av().avcodec_find_decoder(codecForPacketFormat(m_format.mFormatID));
        if (!codec)
            return kAudioFileUnsupportedDataFormatError;
        m_codec.reset(av().avcodec_alloc_context3(codec));
        m_frame.reset(av().av_frame_alloc());
        m_packet.reset(av().av_packet_alloc());
        if (!m_codec || !m_frame || !m_packet)
            return memFullErr;
        m_codec->sample_rate = static_cast<int>(m_format.mSampleRate);
        av().av_channel_layout_default(&m_codec->ch_layout, static_cast<int>(m_format.mChannelsPerFrame));
        m_codec->block_align = static_cast<int>(m_format.mBytesPerPacket);
        if (av().avcodec_open2(m_codec.get(), codec, nullptr) < 0)
            return kAudioFileUnsupportedDataFormatError;

        UInt64 packets = 0;
        UInt32 size = sizeof packets;
        if (const OSStatus s
            = AudioFileGetProperty(m_file, kAudioFilePropertyAudioDataPacketCount, &size, &packets);
            s != noErr)
            return s;
        m_packetCount = packets;
        m_length = static_cast<std::int64_t>(packets * m_format.mFramesPerPacket);
        // A packet table tells how many of the decoded frames are real.
        AudioFilePacketTableInfo table {};
        size = sizeof table;
        if (AudioFileGetProperty(m_file, kAudioFilePropertyPacketTableInfo, &size, &table) == noErr
            && table.mNumberValidFrames > 0 && table.mNumberValidFrames < m_length)
            m_length = table.mNumberValidFrames;
        return noErr;
    }

    OSStatus lengthFrames(std::int64_t& out) override
    {
        out = m_length;
        return noErr;
    }

    OSStatus seek(std::int64_t frame) override
    {
        const std::uint32_t channels = m_format.mChannelsPerFrame;
        if (m_format.mFormatID == kAudioFormatIMA4) {
            // An IMA4 decoder keeps the full-precision predictor across packets while the header's
            // 9-bit predictor stays close, so a packet decodes exactly only after all before it:
            // forward, decode and drop; backward, start again from the first packet.
            if (frame < m_position) {
                av().avcodec_flush_buffers(m_codec.get());
                m_pending.clear();
                m_pending.skip = frame;
                m_nextPacket = 0;
            } else {
                m_pending.skipAhead(channels, static_cast<std::size_t>(frame - m_position));
            }
            m_position = frame;
            return noErr;
        }
        m_pending.clear();
        av().avcodec_flush_buffers(m_codec.get());
        m_position = frame;
        m_nextPacket = static_cast<std::uint64_t>(frame) / m_format.mFramesPerPacket;
        m_pending.skip = frame % m_format.mFramesPerPacket;
        return noErr;
    }

    OSStatus read(std::uint32_t& ioFrames, void* out) override
    {
        const std::uint32_t channels = m_format.mChannelsPerFrame;
        const std::int64_t left = std::max<std::int64_t>(0, m_length - m_position);
        ioFrames = static_cast<std::uint32_t>(std::min<std::int64_t>(ioFrames, left));
        const OSStatus status = m_pending.fill(
            channels, static_cast<float*>(out), ioFrames, [this] { return m_nextPacket >= m_packetCount; },
            [this] { return decodeSomePackets(); });
        m_position += ioFrames;
        return status;
    }

private:
    OSStatus decodeSomePackets()
    {
        const std::uint32_t bpp = m_format.mBytesPerPacket;
        const std::uint32_t batch
            = m_format.mFormatID == kAudioFormatIMA4 ? kIMA4PacketsPerRead : kPacketsPerRead;
        UInt32 packets = static_cast<UInt32>(std::min<std::uint64_t>(batch, m_packetCount - m_nextPacket));
        UInt32 bytes = 0;
        m_bytes.resize(std::size_t(packets) * bpp);
        if (const OSStatus s = AudioFileReadPackets(
                m_file, false, &bytes, nullptr, static_cast<SInt64>(m_nextPacket), &packets, m_bytes.data());
            s != noErr)
            return s;
        if (packets == 0) {
            m_nextPacket = m_packetCount;
            return noErr;
        }
        m_nextPacket += packets;
        // IMA4 decodes one block per packet; the PCM-like codecs take the whole run.
        const std::uint32_t step = m_format.mFormatID == kAudioFormatIMA4 ? bpp : packets * bpp;
        for (std::uint32_t offset = 0; offset + step <= packets * bpp; offset += step) {
            if (av().av_new_packet(m_packet.get(), static_cast<int>(step)) < 0)
                return memFullErr;
            std::memcpy(m_packet->data, m_bytes.data() + offset, step);
            const int r = av().avcodec_send_packet(m_codec.get(), m_packet.get());
            av().av_packet_unref(m_packet.get());
            if (r < 0)
                return kAudioFileInvalidFileError;
            if (const OSStatus s = receiveAll(*m_codec, *m_frame, m_pending, m_format.mChannelsPerFrame);
                s != noErr)
                return s;
        }
        return noErr;
    }

    AudioFileID m_file;
    AudioStreamBasicDescription m_format;
    std::unique_ptr<AVCodecContext, CodecDeleter> m_codec;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    std::uint64_t m_packetCount = 0;
    std::uint64_t m_nextPacket = 0;
    std::int64_t m_length = 0;
    std::int64_t m_position = 0;
    std::vector<std::uint8_t> m_bytes;
    Pending m_pending;
};

// ---- Files FFmpeg demuxes ----------------------------------------------------------------------

UInt32 formatIDForCodec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_AAC:
        return kAudioFormatMPEG4AAC;
    case AV_CODEC_ID_MP3:
        return kAudioFormatMPEGLayer3;
    case AV_CODEC_ID_MP2:
        return kAudioFormatMPEGLayer2;
    case AV_CODEC_ID_MP1:
        return kAudioFormatMPEGLayer1;
    case AV_CODEC_ID_ALAC:
        return kAudioFormatLossless;
    case AV_CODEC_ID_FLAC:
        return kAudioFormatFLAC;
    case AV_CODEC_ID_AC3:
        return kAudioFormatAC3;
    case AV_CODEC_ID_PCM_MULAW:
        return kAudioFormatULaw;
    case AV_CODEC_ID_PCM_ALAW:
        return kAudioFormatALaw;
    case AV_CODEC_ID_ADPCM_IMA_QT:
        return kAudioFormatIMA4;
    default:
        return 0;
    }
}

// A file opened once, through the regular-file helper: every demuxer of it reads through this
// descriptor, so a path that names another file (or a pipe) later is never opened again.
class OpenFile
{
public:
    explicit OpenFile(int fd)
        : m_fd(fd)
    {
    }
    ~OpenFile() { ::close(m_fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A demuxer with the reader it was given; the demuxer never frees a reader it did not open.
struct Demuxer {
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    ffmpegfile::Cursor cursor; // on the source's file, which outlives its demuxers

    Demuxer() = default;
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;
    ~Demuxer()
    {
        if (format)
            av().avformat_close_input(&format);
        if (io) {
            av().av_free(io->buffer);
            av().avio_context_free(&io);
        }
    }
};

constexpr int kReadBufferBytes = 64 * 1024;

class StreamDecoderSource final : public ExtAudioSource
{
public:
    StreamDecoderSource(std::shared_ptr<const OpenFile> file, std::string path, std::int64_t validFrames)
        : m_file(std::move(file))
        , m_path(std::move(path))
        , m_validFrames(validFrames)
    {
    }

    OSStatus open(AudioStreamBasicDescription* fileFormat)
    {
        m_demuxer.reset();
        m_codec.reset();
        auto demuxer = std::make_unique<Demuxer>();
        demuxer->cursor.fd = m_file->fd();
        auto* buffer = static_cast<unsigned char*>(av().av_malloc(kReadBufferBytes));
        if (!buffer)
            return memFullErr;
        demuxer->io = av().avio_alloc_context(
            buffer, kReadBufferBytes, 0, &demuxer->cursor, ffmpegfile::readPacket, nullptr, ffmpegfile::seek);
        if (!demuxer->io) {
            av().av_free(buffer);
            return memFullErr;
        }
        AVFormatContext* format = av().avformat_alloc_context();
        if (!format)
            return memFullErr;
        format->pb = demuxer->io;
        AVDictionary* options = nullptr;
        av().av_dict_set(&options, "protocol_whitelist", "file", 0);
        av().av_dict_set(&options, "format_whitelist", kAudioContainers, 0);
        // The name still guides the probe, as for a file the library opened itself; a failed open
        // frees the format.
        const int opened = av().avformat_open_input(&format, m_path.c_str(), nullptr, &options);
        av().av_dict_free(&options);
        if (opened < 0)
            return kAudioFileUnsupportedFileTypeError;
        demuxer->format = format;
        m_demuxer = std::move(demuxer);
        if (av().avformat_find_stream_info(format, nullptr) < 0)
            return kAudioFileInvalidFileError;
        const AVCodec* codec = nullptr;
        m_stream = av().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (m_stream < 0 || !codec)
            return kAudioFileUnsupportedDataFormatError;
        const AVCodecParameters& par = *format->streams[m_stream]->codecpar;
        if (par.ch_layout.nb_channels < 1 || !isSupportedSampleRate(par.sample_rate))
            return kAudioFileUnsupportedDataFormatError;
        m_codec.reset(av().avcodec_alloc_context3(codec));
        if (!m_frame)
            m_frame.reset(av().av_frame_alloc());
        if (!m_packet)
            m_packet.reset(av().av_packet_alloc());
        if (!m_codec || !m_frame || !m_packet)
            return memFullErr;
        if (av().avcodec_parameters_to_context(m_codec.get(), &par) < 0
            || av().avcodec_open2(m_codec.get(), codec, nullptr) < 0) {
            m_codec.reset();
            return kAudioFileUnsupportedDataFormatError;
        }
        m_channels = static_cast<std::uint32_t>(par.ch_layout.nb_channels);
        m_decoded = floatFormat(par.sample_rate, m_channels);
        if (fileFormat) {
            AudioStreamBasicDescription f {};
            f.mSampleRate = par.sample_rate;
            f.mFormatID = formatIDForCodec(par.codec_id);
            if (f.mFormatID == 0)
                return kAudioFileUnsupportedDataFormatError;
            f.mChannelsPerFrame = m_channels;
            f.mFramesPerPacket = par.frame_size > 0 ? static_cast<UInt32>(par.frame_size) : 0;
            f.mBytesPerPacket
                = par.block_align > 0 && f.mFramesPerPacket > 0 ? static_cast<UInt32>(par.block_align) : 0;
            *fileFormat = f;
        }
        m_pending.clear();
        m_pending.skip = 0;
        m_ended = false;
        return noErr;
    }

    // The packet table's count is only a limit here: writers disagree on it (some count the
    // padding of the last packet), while the decoded stream is what reads deliver.
    OSStatus lengthFrames(std::int64_t& out) override
    {
        if (m_countedLength < 0) {
            // No count to trust in the container: decode a second instance to the end once.
            StreamDecoderSource counter(m_file, m_path, m_validFrames);
            if (const OSStatus s = counter.open(nullptr); s != noErr)
                return s;
            std::vector<float> scratch(std::size_t(4096) * m_channels);
            std::int64_t total = 0;
            for (;;) {
                std::uint32_t n = 4096;
                if (const OSStatus s = counter.read(n, scratch.data()); s != noErr)
                    return s;
                if (n == 0)
                    break;
                total += n;
            }
            m_countedLength = total;
        }
        out = m_countedLength;
        return noErr;
    }

    // Forward: decode and drop. Backward: start again from the top, so that the codec's priming
    // is handled the same way as on the first read.
    OSStatus seek(std::int64_t frame) override
    {
        if (frame < m_position || !m_codec) {
            if (const OSStatus s = open(nullptr); s != noErr)
                return s;
            m_position = 0;
        }
        m_pending.skipAhead(m_channels, static_cast<std::size_t>(frame - m_position));
        m_position = frame;
        return noErr;
    }

    OSStatus read(std::uint32_t& ioFrames, void* out) override
    {
        // A failed start again leaves no decoder until a seek makes one.
        if (!m_codec) {
            ioFrames = 0;
            return kAudioFileInvalidFileError;
        }
        if (m_validFrames >= 0)
            ioFrames = static_cast<std::uint32_t>(
                std::min<std::int64_t>(ioFrames, std::max<std::int64_t>(0, m_validFrames - m_position)));
        const OSStatus status = m_pending.fill(
            m_channels, static_cast<float*>(out), ioFrames, [this] { return m_ended; },
            [this] { return decodeMore(); });
        m_position += ioFrames;
        return status;
    }

private:
    OSStatus decodeMore()
    {
        for (;;) {
            const int r = av().av_read_frame(m_demuxer->format, m_packet.get());
            if (r < 0) {
                // End of the file: drain what the decoder holds back.
                av().avcodec_send_packet(m_codec.get(), nullptr);
                m_ended = true;
                return receiveAll(*m_codec, *m_frame, m_pending, m_channels);
            }
            if (m_packet->stream_index != m_stream) {
                av().av_packet_unref(m_packet.get());
                continue;
            }
            const int sent = av().avcodec_send_packet(m_codec.get(), m_packet.get());
            av().av_packet_unref(m_packet.get());
            // A damaged packet is dropped, as players do; the stream goes on.
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                return kAudioFileInvalidFileError;
            return receiveAll(*m_codec, *m_frame, m_pending, m_channels);
        }
    }

    std::shared_ptr<const OpenFile> m_file;
    std::string m_path;
    std::int64_t m_validFrames;
    std::int64_t m_countedLength = -1;
    std::unique_ptr<Demuxer> m_demuxer;
    std::unique_ptr<AVCodecContext, CodecDeleter> m_codec;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    int m_stream = -1;
    std::uint32_t m_channels = 0;
    std::int64_t m_position = 0;
    bool m_ended = false;
    Pending m_pending;
};

} // namespace

OSStatus makePcmSource(
    AudioFileID file, const AudioStreamBasicDescription& fileFormat, std::unique_ptr<ExtAudioSource>& out)
{
    out = std::make_unique<PcmSource>(file, fileFormat);
    return noErr;
}

bool packetDecoderHandles(const AudioStreamBasicDescription& fileFormat)
{
    return codecForPacketFormat(fileFormat.mFormatID) != AV_CODEC_ID_NONE && fileFormat.mBytesPerPacket > 0;
}

OSStatus makePacketDecoderSource(
    AudioFileID file, const AudioStreamBasicDescription& fileFormat, std::unique_ptr<ExtAudioSource>& out)
{
    if (!ffmpeg())
        return kAudioFileUnsupportedDataFormatError;
    auto source = std::make_unique<PacketDecoderSource>(file, fileFormat);
    if (const OSStatus status = source->open(); status != noErr)
        return status;
    out = std::move(source);
    return noErr;
}

OSStatus makeStreamDecoderSource(const std::string& path, std::int64_t validFrames,
    AudioStreamBasicDescription& fileFormat, std::unique_ptr<ExtAudioSource>& out)
{
    if (!ffmpeg())
        return kAudioFileUnsupportedFileTypeError;
    // Never a named pipe or a device: FFmpeg would wait on it for ever.
    const int fd = regularfile::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return kAudioFileUnsupportedFileTypeError;
    auto file = std::make_shared<const OpenFile>(fd);
    auto source = std::make_unique<StreamDecoderSource>(std::move(file), path, validFrames);
    if (const OSStatus status = source->open(&fileFormat); status != noErr)
        return status;
    out = std::move(source);
    return noErr;
}

} // namespace audiotoolbox
