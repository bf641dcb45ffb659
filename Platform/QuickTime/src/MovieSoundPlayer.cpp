/*
 * Plays a movie's sound on the default output device, with a reader thread that extracts ahead and
 * a device callback that only copies. create() joins an extraction session and an output unit at
 * the device's sample rate. startAtTime() positions the session, empties the ring, starts the
 * reader and then the device; from there the sound goes from the session through the ring to the
 * callback. Starting and stopping belong to one control thread, and the ring may be reset only
 * while reader and device are both idle. The gain reaches the callback through an atomic.
 */
#include <QuickTime/MovieReading.h>
#include <QuickTime/MovieSoundPlayer.h>

#include <AudioUnit/AudioUnit.h>
#include <CoreServices/SpscRing.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace quicktime
{

namespace
{

constexpr UInt32 kChannels = 2;
// Frames the reader asks the extraction for at once.
constexpr UInt32 kReadBlockFrames = 2048;
// Frames of sound kept ahead of the device: about 0.7 s at 48 kHz.
constexpr size_t kRingFrames = 32768;
constexpr OSType kSoundMediaType = 'soun';
// How fast a gain change reaches its new value.
constexpr double kGainSmoothingSeconds = 0.005;

// Interleaved sound keeps both channels in one buffer, so a frame takes 8 bytes. Otherwise each
// channel has its own buffer and the size counts one channel only, 4 bytes.
AudioStreamBasicDescription floatFormat(double rate, bool interleaved)
{
    AudioStreamBasicDescription format {};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags
        = kAudioFormatFlagsNativeFloatPacked | (interleaved ? 0u : UInt32(kAudioFormatFlagIsNonInterleaved));
    format.mBitsPerChannel = 32;
    format.mChannelsPerFrame = kChannels;
    format.mBytesPerFrame = interleaved ? 4 * kChannels : 4;
    format.mBytesPerPacket = format.mBytesPerFrame;
    format.mFramesPerPacket = 1;
    return format;
}

// One interleaved frame, as the extraction delivers it.
struct StereoFrame {
    float channel[kChannels];
};
// The extraction writes plain floats straight into an array of these frames, so any padding would
// shift every sample after the first.
static_assert(sizeof(StereoFrame) == kChannels * sizeof(float));

} // namespace

// The render callback holds a raw pointer to this object, so it lives on the heap and keeps its
// address when its unique_ptr is moved into the player.
struct MovieSoundPlayer::State {
    Movie movie = nullptr;
    AudioUnit unit = nullptr;
    MovieAudioExtractionRef session = nullptr;
    double rate = 0.0;
    bool playing = false;

    // Reader thread to render thread.
    spsc::Ring<StereoFrame> ring { kRingFrames };

    // Written by setGain() and read once per callback. Relaxed order is enough, as no other data
    // depends on seeing the new value.
    std::atomic<float> targetGain { 1.0f };
    float gain = 1.0f; // render thread's own
    // The fraction of the remaining distance to the target covered per frame; create() computes it
    // before the unit is initialized.
    float smoothing = 1.0f;

    std::thread reader;
    std::mutex wakeLock; // control and reader threads only
    std::condition_variable wake;
    bool stopReading = false;
    bool primed = false; // the first block is in the ring, or none will come

    // Also runs when create() gives up half way, hence the null tests. The unit goes first, so no
    // callback can run while the rest is taken down. The reader must have been joined by then,
    // because destroying a running std::thread ends the program.
    ~State()
    {
        if (unit) {
            AudioUnitUninitialize(unit);
            CloseComponent(unit);
        }
        if (session)
            MovieAudioExtractionEnd(session);
    }

    void readAhead()
    {
        std::vector<StereoFrame> block(kReadBlockFrames);
        for (;;) {
            // Waiting for room for a full block means that whatever the extraction delivers can be
            // written in one go.
            if (ring.writable() < kReadBlockFrames) {
                std::unique_lock lock(wakeLock);
                // The renderer frees room without telling anyone: look again soon.
                if (wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopReading; }))
                    return;
                continue;
            }
            {
                // With room in the ring the wait above is skipped, so the stop flag needs its own
                // look before each extraction.
                std::lock_guard lock(wakeLock);
                if (stopReading)
                    return;
            }
            AudioBufferList list {};
            list.mNumberBuffers = 1;
            list.mBuffers[0].mNumberChannels = kChannels;
            list.mBuffers[0].mDataByteSize = UInt32(block.size() * sizeof(StereoFrame));
            list.mBuffers[0].mData = block.data();
            // Goes in as the number of frames wanted and comes back as the number delivered: 2048
            // frames of 8 bytes fill the 16384-byte block.
            UInt32 frames = kReadBlockFrames;
            UInt32 flags = 0;
            const OSStatus status = MovieAudioExtractionFillBuffer(session, &frames, &list, &flags);
            // A failed extraction counts as the end of the sound: nothing is written and the
            // thread finishes.
            if (status != noErr)
                frames = 0;
            ring.write(block.data(), std::min<size_t>(frames, block.size()));
            const bool ended = frames == 0 || (flags & kQTMovieAudioExtractionComplete);
            // Signals startAtTime() after the first write, so the device finds sound in the ring.
            // An end without any sound signals as well, or the start would wait out its full time
            // limit.
            if (!primed || ended) {
                std::lock_guard lock(wakeLock);
                primed = true;
                wake.notify_all();
            }
            // At the end, the renderer plays out what is left, then silence.
            if (ended)
                return;
        }
    }

    // Render thread: no allocation, lock or I/O.
    static OSStatus render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        State& s = *static_cast<State*>(refCon);
        // May hold fewer frames than asked for, when the reader is late or the sound has ended;
        // the loop below fills the difference with silence.
        const spsc::Regions<StereoFrame> ready = s.ring.readRegions(frames);
        const float target = s.targetGain.load(std::memory_order_relaxed);
        float gain = s.gain;
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
            auto* out = static_cast<float*>(data->mBuffers[b].mData);
            // Buffer 0 takes the left channel and buffer 1 the right; any further buffer repeats
            // the right one.
            const size_t channel = std::min<size_t>(b, kChannels - 1);
            // Every buffer starts from the same stored gain and so goes through the same ramp.
            // Carrying the value on from one channel to the next would make them differ in
            // loudness.
            gain = s.gain;
            for (UInt32 i = 0; i < frames; ++i) {
                // Each frame closes a fixed share of the gap, so a jump in gain doesn't click.
                // With a share of 0.25, going from 0 to 1 gives 0.25, then 0.4375.
                gain += (target - gain) * s.smoothing;
                const float sample = i < ready.size() ? ready[i].channel[channel] : 0.0f;
                out[i] = sample * gain;
            }
        }
        s.gain = gain;
        // Only now may the reader overwrite these frames, so this has to follow the copying.
        s.ring.commitRead(ready.size());
        return noErr;
    }

    void stopReader()
    {
        // A reader that finished by itself is still joinable and is joined here too. Without one
        // there is nothing to do.
        if (!reader.joinable())
            return;
        {
            // Setting the flag under the lock keeps the reader from testing it, missing the
            // wake-up and then sleeping.
            std::lock_guard lock(wakeLock);
            stopReading = true;
        }
        wake.notify_all();
        reader.join();
    }
};

// Returns null on any failure, and the State destructor releases what was opened so far. The
// device's rate has to be known before the extraction format can be set.
std::unique_ptr<MovieSoundPlayer> MovieSoundPlayer::create(Movie movie)
{
    if (!movie
        || !GetMovieIndTrackType(movie, 1, kSoundMediaType, movieTrackMediaType | movieTrackEnabledOnly))
        return nullptr;
    auto state = std::make_unique<State>();
    state->movie = movie;
    if (MovieAudioExtractionBegin(movie, 0, &state->session) != noErr)
        return nullptr;
    AudioStreamBasicDescription summary {};
    if (MovieAudioExtractionGetProperty(state->session, 'xaud', 'asbd', sizeof summary, &summary, nullptr)
            != noErr
        || summary.mChannelsPerFrame == 0)
        return nullptr;

    ComponentDescription description { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput,
        kAudioUnitManufacturer_System, 0, 0 };
    const Component component = FindNextComponent(nullptr, &description);
    if (!component || OpenAComponent(component, &state->unit) != noErr) {
        // Cleared so that the State destructor doesn't close a unit that never opened.
        state->unit = nullptr;
        return nullptr;
    }
    AudioStreamBasicDescription device {};
    UInt32 size = sizeof device;
    if (AudioUnitGetProperty(
            state->unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &device, &size)
            != noErr
        || !(device.mSampleRate > 0.0))
        return nullptr;
    // The condition above is written as !(rate > 0.0) so that a NaN rate is refused along with
    // zero and negative ones.
    state->rate = device.mSampleRate;
    // Turns the 5 ms time constant into a share per frame. At 48000 Hz that is 240 frames, giving
    // about 0.0042, and a change is about 63% done after 5 ms.
    state->smoothing = float(1.0 - std::exp(-1.0 / (kGainSmoothingSeconds * state->rate)));

    // A mono sound plays at its own level on both sides: taken discrete, as the summary's
    // stereo mix would lower it by 3 dB.
    const bool mono = summary.mChannelsPerFrame == 1;
    const Boolean discrete = mono;
    if (MovieAudioExtractionSetProperty(state->session, 'xmov', 'disc', sizeof discrete, &discrete) != noErr)
        return nullptr;
    // The sound is extracted at the device's rate, so the render thread never converts.
    const AudioStreamBasicDescription extracted = floatFormat(state->rate, true);
    if (MovieAudioExtractionSetProperty(state->session, 'xaud', 'asbd', sizeof extracted, &extracted)
        != noErr)
        return nullptr;
    if (mono) {
        // AudioChannelLayout ends in an array declared with one element, so the space for two
        // descriptions is counted from that array's offset.
        std::vector<std::byte> bytes(
            offsetof(AudioChannelLayout, mChannelDescriptions) + kChannels * sizeof(AudioChannelDescription));
        auto* layout = reinterpret_cast<AudioChannelLayout*>(bytes.data());
        layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
        layout->mNumberChannelDescriptions = kChannels;
        // Both output channels carry the label of the first discrete channel, which puts the
        // single source channel on both sides.
        for (UInt32 c = 0; c < kChannels; ++c)
            layout->mChannelDescriptions[c].mChannelLabel = kAudioChannelLabel_Discrete_0;
        if (MovieAudioExtractionSetProperty(state->session, 'xaud', 'clay', bytes.size(), layout) != noErr)
            return nullptr;
    }

    // The device side is not interleaved, which is why render() writes one buffer per channel
    // while the ring holds whole stereo frames.
    const AudioStreamBasicDescription played = floatFormat(state->rate, false);
    AURenderCallbackStruct callback { &State::render, state.get() };
    if (AudioUnitSetProperty(
            state->unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &played, sizeof played)
            != noErr
        || AudioUnitSetProperty(state->unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
               &callback, sizeof callback)
            != noErr
        || AudioUnitInitialize(state->unit) != noErr)
        return nullptr;
    return std::unique_ptr<MovieSoundPlayer>(new MovieSoundPlayer(std::move(state)));
}

MovieSoundPlayer::MovieSoundPlayer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// The device and the reader both use the State, so they have to be stopped before the member is
// destroyed.
MovieSoundPlayer::~MovieSoundPlayer()
{
    stop();
}

void MovieSoundPlayer::startAtTime(double seconds)
{
    // Makes a second start a restart, and leaves the session to this thread before its position
    // changes.
    stop();
    State& s = *m_state;
    TimeRecord start {};
    // A negative or non-finite time starts at the beginning. At 48000 Hz, 1.5 seconds is frame
    // 72000, and with the rate as the time scale the frame number is the time value.
    const SInt64 frame = SInt64(std::llround(std::max(0.0, std::isfinite(seconds) ? seconds : 0.0) * s.rate));
    start.value.lo = UInt32(UInt64(frame));
    start.value.hi = SInt32(frame >> 32);
    start.scale = TimeScale(std::lround(s.rate));
    if (MovieAudioExtractionSetProperty(s.session, 'xmov', 'time', sizeof start, &start) != noErr)
        return;
    // Neither the reader nor the renderer runs now.
    s.ring.reset();
    // The new sound begins at the wanted gain, not with a ramp from wherever the last playback
    // left it.
    s.gain = s.targetGain.load();
    s.stopReading = false;
    s.primed = false;
    s.reader = std::thread([&s] { s.readAhead(); });
    {
        // The device starts once there is sound to play, so the sound keeps to the picture; a
        // slow first read is not waited for long.
        std::unique_lock lock(s.wakeLock);
        s.wake.wait_for(lock, std::chrono::milliseconds(250), [&s] { return s.primed; });
    }
    // If the device doesn't start, the reader is ended again, so a failed start leaves nothing
    // running.
    if (AudioOutputUnitStart(s.unit) != noErr) {
        s.stopReader();
        return;
    }
    s.playing = true;
}

void MovieSoundPlayer::stop()
{
    State& s = *m_state;
    // The device stops before the reader, so the callback isn't left playing gaps from a ring
    // nobody fills.
    if (s.playing)
        AudioOutputUnitStop(s.unit);
    s.playing = false;
    s.stopReader();
}

// Tells whether the device was started and not yet stopped. It stays true after the movie's sound
// has run out, while the callback plays silence.
bool MovieSoundPlayer::isPlaying() const
{
    return m_state->playing;
}

AudioUnit MovieSoundPlayer::outputUnit() const
{
    return m_state->unit;
}

void MovieSoundPlayer::setGain(float gain)
{
    // A NaN would stay in the smoothed gain for good, since each step builds on the last, so
    // non-finite values become 0. Values above 1 pass and amplify.
    m_state->targetGain.store(std::isfinite(gain) ? std::max(gain, 0.0f) : 0.0f, std::memory_order_relaxed);
}

} // namespace quicktime
