// What the engine does to the whole mix at once: the down mix that maps the mix channels onto the
// device's outputs (folding a wide mix, summing pairs to mono, spreading a narrow mix), and
// offline rendering: a bounce range pulled block by block while the real-time transport rests.

#include "CEngine.h"

#include "AudioFileUtilities.h"
#include "CEngineOutputBus.h"
#include "CEngineTrack.h"
#include "CEngineTrackBase.h"
#include "CException.h"
#include "CFeeder.h"
#include "CTransportSuspension.h"
#include "IEngineEffect.h"
#include "MixerAPI.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace loop
{

namespace
{

constexpr Float32 kMinus3dB = 0.707f;
constexpr Float32 kMinus6dB = 0.5f;
// manualPullABuffer takes this status as the normal end of the range, while other nonzero statuses
// raise.
constexpr OSStatus kEndOfData = -39;

// Shared by every engine: the down-mix width the last installation served.
bool gDownMixApplied = false;
std::uint32_t gLastDownMixChannels = 0;

// Stereo fold of an M-channel mix: (left, right) gains of input i.
std::pair<Float32, Float32> stereoFoldGains(UInt32 input, UInt32 mixChannels)
{
    // The roles of inputs 3 to 5 depend on the width. In a 6-channel mix, input 2 goes to both
    // sides at 0.707, input 3 is dropped, 4 goes left and 5 goes right. In a 5-channel mix, 3 goes
    // left and 4 right. In a 4-channel mix, 2 and 3 both go to both sides.
    switch (input) {
    case 0:
        return { 1.0f, 0.0f };
    case 1:
        return { 0.0f, 1.0f };
    case 2:
        return { kMinus3dB, kMinus3dB };
    case 3:
        return { mixChannels == 4 || mixChannels == 5 ? kMinus3dB : 0.0f,
            mixChannels == 4 ? kMinus3dB : 0.0f };
    case 4:
        return { mixChannels == 5 ? 0.0f : kMinus3dB, mixChannels == 5 ? kMinus3dB : 0.0f };
    case 5:
        return { 0.0f, kMinus3dB };
    default:
        // Inputs from 6 up are taken as left and right pairs at full gain, so 6 goes left and 7
        // goes right.
        return input % 2 == 0 ? std::pair { 1.0f, 0.0f } : std::pair { 0.0f, 1.0f };
    }
}

void forEachStrip(const std::vector<IEngineTrackBaseRef>& strips, bool offline)
{
    for (const auto& strip : strips)
        if (strip) {
            strip->setOfflineRender(offline);
            strip->updateInsertChainFlags();
        }
}

} // namespace

// ---- Down mix

void CEngine::setUpDownMix(bool on, std::uint32_t channels)
{
    if (!m_masterMixer)
        rurize::raiseNullPointer("m_masterMixer");
    // The stored width is never below 6, so a repeated request for 2 channels gets past this check
    // and reaches applyDownMix, whose own comparison with the applied state can still stop it.
    if (on == m_upDownMix && channels == m_downMixChannels)
        return;
    m_upDownMix = on;
    m_downMixChannels = std::max<std::uint32_t>(channels, 6);
    applyDownMix(false);
}

bool CEngine::isUpDownMixOn()
{
    // setOfflineBounce clears this flag for the length of a bounce, so the answer then differs
    // from the live setting.
    return m_upDownMix;
}

void CEngine::sumEachOutputBusToMono(bool mono, bool attenuate)
{
    if (!m_masterMixer)
        rurize::raiseNullPointer("m_masterMixer");
    if (mono == m_sumToMono)
        return;
    m_sumToMono = mono;
    // Chooses the gains applyDownMix writes. For a summed pair it is 0.5 per channel instead of
    // 1.0, so two equal full-scale channels add up to 1.0 rather than 2.0.
    m_attenuate = attenuate;
    applyDownMix(false);
}

// Tried twice; the transport resumes and the reconfiguring flag clears however it ends.
void CEngine::installDownMix(UInt32 outputs, const Float32* matrix)
{
    CTransportSuspension suspension(*this);
    prepareMasterInsertsForFormatChange();
    OSStatus status = QZMixerSetDownMix(m_masterMixer, outputs, matrix);
    if (status != noErr)
        status = QZMixerSetDownMix(m_masterMixer, outputs, matrix);
    // Runs before the status is examined, so the inserts are put back even when both attempts
    // failed and the raise follows.
    reapplyMasterInserts();
    if (status != noErr)
        raiseStatus(status, "QZMixerSetDownMix failed with %ld", long(status));
    suspension.resume();
}

// Turns the two switches, mono sum and down mix, into one gain matrix and hands it to
// installDownMix. Unless forced, it does nothing when the switches and the width match what was
// last applied.
void CEngine::applyDownMix(bool force)
{
    UInt32 mixChannels = 0;
    Float64 rate = 0;
    if (OSStatus status = QZMixerGetMixFormat(m_masterMixer, &mixChannels, &rate))
        raiseStatus(status, "QZMixerGetMixFormat failed with %ld", long(status));
    // Leaves before the applied state is recorded, so a later call with a usable mix format still
    // sees the change and installs it.
    if (mixChannels == 0)
        return;
    const ReconfiguringScope reconfiguring(*this);
    const UInt32 jacks = numberOfOutputJacks();
    const UInt32 n = std::min(jacks, mixChannels);
    // The first call in the process installs whatever the settings are. After that the width is
    // compared with the shared value, so a different width applied by another engine also counts
    // as a change here.
    if (!gDownMixApplied) {
        gDownMixApplied = true;
        gLastDownMixChannels = m_downMixChannels;
    } else if (!force && m_sumToMono == m_appliedSumToMono && m_upDownMix == m_appliedUpDownMix
        && m_downMixChannels == gLastDownMixChannels) {
        return;
    }
    m_appliedSumToMono = m_sumToMono;
    m_appliedUpDownMix = m_upDownMix;
    gLastDownMixChannels = m_downMixChannels;

    // Row by row: all inputs of output 0, then of output 1, ...; the mixer reads outputs × mix
    // channels gains.
    std::vector<Float32> matrix;
    UInt32 outputs = 0;
    if (m_sumToMono && m_upDownMix) {
        setMixChannelCount(m_downMixChannels);
        // The format is read again because setMixChannelCount may have changed the width, and the
        // matrix stride must equal the mixer's current channel count.
        if (OSStatus status = QZMixerGetMixFormat(m_masterMixer, &mixChannels, &rate))
            raiseStatus(status, "QZMixerGetMixFormat failed with %ld", long(status));
        outputs = n;
        matrix.resize(std::size_t(outputs) * mixChannels);
        for (UInt32 o = 0; o < outputs; ++o)
            for (UInt32 i = 0; i < mixChannels; ++i) {
                // Each output gets the same sum of the whole mix. With attenuation, a 6-channel
                // mix is weighted 0.707, 0.707, 0.5, 0.5, 0.5, 0.5 in every row.
                Float32 gain = 1.0f;
                if (m_attenuate && i < 2)
                    gain = kMinus3dB;
                else if (m_attenuate && i < 6)
                    gain = kMinus6dB;
                matrix[std::size_t(o) * mixChannels + i] = gain;
            }
    } else if (m_sumToMono) {
        // Each pair of outputs carries the mono sum of its own pair of mix channels; mix channels
        // beyond the outputs are left out.
        outputs = n;
        matrix.assign(std::size_t(outputs) * mixChannels, 0.0f);
        // With 4 outputs and 4 mix channels, outputs 2 and 3 both carry inputs 2 and 3. With 3
        // outputs, output 2 has no partner and carries input 2 alone.
        for (UInt32 o = 0; o < outputs; ++o)
            for (UInt32 i = 0; i < n; ++i)
                if (o / 2 == i / 2)
                    matrix[std::size_t(o) * mixChannels + i] = m_attenuate ? kMinus6dB : 1.0f;
    } else if (m_upDownMix) {
        // A width above 6 claims all jacks even when the mix is narrower. With 8 jacks and a
        // 6-channel mix, the matrix has 8 rows and the last two stay at zero.
        outputs = m_downMixChannels > 6 && jacks > n ? jacks : n;
        matrix.assign(std::size_t(outputs) * mixChannels, 0.0f);
        // The test for zero outputs keeps the modulo below from dividing by zero when the device
        // has no jacks.
        for (UInt32 i = 0; i < mixChannels && outputs != 0; ++i) {
            if (outputs == 2) {
                const auto [left, right] = stereoFoldGains(i, mixChannels);
                // Row 0 is the left output and row 1, which starts mixChannels entries later, is
                // the right.
                matrix[i] = left;
                matrix[std::size_t(mixChannels) + i] = right;
            } else {
                // Inputs beyond the outputs wrap around at full gain. With 8 inputs on 6 outputs,
                // inputs 6 and 7 are added to outputs 0 and 1.
                matrix[std::size_t(i % outputs) * mixChannels + i] = 1.0f;
            }
        }
    }
    // With both switches off, the mixer is given 0 outputs and a null matrix, not an identity
    // matrix.
    installDownMix(outputs, matrix.empty() ? nullptr : matrix.data());
}

// ---- Offline bounce

void CEngine::setBounceRange(double startBeat, double endBeat)
{
    m_bounceStartBeat = startBeat;
    m_bounceEndBeat = endBeat;
    double startFrame = beatsToFrames(startBeat);
    double endFrame = beatsToFrames(endBeat);
    // Frames are rescaled from the engine rate to the export rate. At an engine rate of 48000 and
    // an export rate of 44100, frame 96000 becomes 88200.
    if (!isOfflineOrReWire()) {
        const double engineRate = getEngineSampleRate();
        startFrame = startFrame * m_exportSampleRate.load() / engineRate;
        endFrame = endFrame * m_exportSampleRate.load() / engineRate;
    }
    m_bounceStartFrame = std::floor(startFrame);
    m_bounceEndFrame = std::floor(endFrame);
    // Rewinds the pull position, so setting a range restarts the bounce at its beginning.
    m_bounceFrame = m_bounceStartFrame;
}

// Any pointer may be null. The frame values are those setBounceRange computed, already floored, so
// rounding only converts the type.
void CEngine::getBounceRange(
    double* startBeat, double* endBeat, std::int64_t* startFrame, std::int64_t* endFrame)
{
    if (startBeat)
        *startBeat = m_bounceStartBeat;
    if (endBeat)
        *endBeat = m_bounceEndBeat;
    if (startFrame)
        *startFrame = std::llrint(m_bounceStartFrame);
    if (endFrame)
        *endFrame = std::llrint(m_bounceEndFrame);
}

void CEngine::setOfflineBounce(bool on, std::uint32_t, bool interleaved, bool flag)
{
    // Both starting and ending are silently ignored while a preview or the timeline plays.
    if (isPreviewOrTimelinePlaying())
        return;
    m_bounceFlag = flag;
    getMasterGainParameter();
    m_masterGainParameter->setUnityOverride(on);
    // A bounce renders every channel: the live playback bitmap is held back until it ends.
    setPlaybackChannelBitmapOverride(on);
    const auto offlineRender = [this](bool offline) {
        if (m_previewTrack)
            m_previewTrack->updateInsertChainFlags();
        forEachStrip(m_tracks, offline);
        forEachStrip(m_outputBuses, offline);
        forEachStrip(m_sendBuses, offline);
        for (auto& insert : m_masterEffects)
            if (IEngineEffect* effect = CEngineTrackBase::effectOf(insert))
                effect->setOfflineRender(offline);
    };
    if (on) {
        // manualPullABuffer raises unless this is set.
        m_playingManually.store(true);
        offlineRender(true);
        // Has to be read before changeSampleRate replaces the mix rate, as the end of the bounce
        // returns to it.
        m_liveMixSampleRate = m_mixSampleRate.load();
        changeSampleRate(m_exportSampleRate.load());
        if (OSStatus status = QZTransportSetStartTime(m_transport, m_bounceStartFrame))
            raiseStatus(status, "QZTransportSetStartTime failed with %ld", long(status));
        if (OSStatus status = QZTransportSetEndTime(m_transport, m_bounceEndFrame))
            raiseStatus(status, "QZTransportSetEndTime failed with %ld", long(status));
        UInt32 mixChannels = 0;
        Float64 rate = 0;
        if (OSStatus status = QZMixerGetMixFormat(m_masterMixer, &mixChannels, &rate))
            raiseStatus(status, "QZMixerGetMixFormat failed with %ld", long(status));
        UInt32 channels = mixChannels;
        // The bounce is wide enough to reach the main bus's last channel: a first channel of 2
        // with 2 channels gives 4. Without such a bus the full mix width is used.
        if (auto* main = dynamic_cast<CEngineOutputBus*>(getMainOutputBus().get()))
            channels = main->getFirstOutputChannel() + main->getNumChannels();
        AudioStreamBasicDescription format {};
        if (OSStatus status = QZStreamFormatBuildDescription(
                channels, m_exportSampleRate.load(), kQZSamplesAreFloat, false, interleaved, 32, &format))
            raiseStatus(status, "QZStreamFormatBuildDescription failed with %ld", long(status));
        // Nothing cued for a preview plays into the bounce.
        if (auto* preview = dynamic_cast<CEngineTrack*>(m_previewTrack.get()))
            preview->flushCues();
        // Saved even when off, because the end of the bounce restores it unconditionally. Mono
        // summing is not touched and stays in force during the bounce.
        m_savedUpDownMix = m_upDownMix;
        if (m_upDownMix) {
            m_upDownMix = false;
            applyDownMix(false);
        }
        if (OSStatus status = QZMixerStartProcessing(m_masterMixer, &format, 0))
            raiseStatus(status, "QZMixerStartProcessing failed with %ld", long(status));
        // Sizes the buffer from the mixer's processing format, so it follows the start of
        // processing.
        preparePullBuffer();
        return;
    }
    if (OSStatus status = QZMixerStopProcessing(m_masterMixer))
        raiseStatus(status, "QZMixerStopProcessing failed with %ld", long(status));
    // Back to the rate the device plays, not the export rate the bounce left in m_mixSampleRate.
    changeSampleRate(m_liveMixSampleRate != 0.0 ? m_liveMixSampleRate : m_mixSampleRate.load());
    if (OSStatus status = QZMixerReset(m_masterMixer))
        raiseStatus(status, "QZMixerReset failed with %ld", long(status));
    // Restored before applyDownMix, which compares it with the state applied for the bounce and
    // reinstalls the matrix if it was on.
    m_upDownMix = m_savedUpDownMix;
    applyDownMix(false);
    flush();
    m_playingManually.store(false);
    offlineRender(false);
}

// The default destination of a pull: the processing format's layout (one buffer per channel when
// it is not interleaved), room for kPullFrames frames.
void CEngine::preparePullBuffer()
{
    AudioStreamBasicDescription format {};
    if (OSStatus status = QZMixerGetProcessingFormat(m_masterMixer, &format))
        raiseStatus(status, "QZMixerGetProcessingFormat failed with %ld", long(status));
    const bool interleaved = !(format.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
    // A non-interleaved format counts one channel in mBytesPerFrame. Stereo 32-bit float needs two
    // buffers at 4 bytes a frame, or one interleaved buffer at 8.
    const UInt32 buffers = interleaved ? 1 : std::max<UInt32>(format.mChannelsPerFrame, 1);
    const UInt32 bytesPerBuffer = kPullFrames * format.mBytesPerFrame;
    // Rounds the byte total up to whole Float32 elements, so the storage is never short.
    m_pullBuffer.assign(
        (std::size_t(bytesPerBuffer) * buffers + sizeof(Float32) - 1) / sizeof(Float32), 0.0f);
    m_pullBufferList.assign(AudioBufferListByteSize(buffers), std::byte {});
    auto* list = reinterpret_cast<AudioBufferList*>(m_pullBufferList.data());
    list->mNumberBuffers = buffers;
    for (UInt32 b = 0; b < buffers; ++b) {
        list->mBuffers[b].mNumberChannels = interleaved ? format.mChannelsPerFrame : 1;
        list->mBuffers[b].mDataByteSize = bytesPerBuffer;
        // The list points into m_pullBuffer, so the pointers must be rebuilt whenever that vector
        // is reassigned.
        list->mBuffers[b].mData
            = reinterpret_cast<std::byte*>(m_pullBuffer.data()) + std::size_t(b) * bytesPerBuffer;
    }
    m_pullBytesPerBuffer = bytesPerBuffer;
}

bool CEngine::manualPullABuffer(std::uint32_t, double* position, AudioBufferList* list)
{
    if (m_bounceStartBeat < 0.0 || m_bounceEndBeat < 0.0)
        rurize::CParamException("CEngine::manualPullABuffer called with nonsensical start & end times.")
            .raise();
    if (isPreviewOrTimelinePlaying())
        return false;
    if (!m_playingManually.load())
        rurize::CParamException("CEngine::manualPullABuffer called while m_playingManually is false.")
            .raise();
    if (!list) {
        list = reinterpret_cast<AudioBufferList*>(m_pullBufferList.data());
        // Restores the full capacity, so a size changed by an earlier pull does not carry over.
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            list->mBuffers[b].mDataByteSize = m_pullBytesPerBuffer;
    }
    UInt32 frames = kPullFrames;
    // Near the end of the range only the remaining frames are requested, and never fewer than
    // zero.
    if (m_bounceEndFrame - m_bounceFrame < double(kPullFrames))
        frames = UInt32(std::max(0.0, std::round(m_bounceEndFrame - m_bounceFrame)));
    const OSStatus status = pullOffline(*list, frames, &m_bounceFrame);
    // Moving the position to the end makes the return value false, which ends the caller's loop
    // even if the data ran out early.
    if (status == kEndOfData)
        m_bounceFrame = m_bounceEndFrame;
    else if (status != noErr)
        raiseStatus(status, "QZMixerProcess failed with %ld", long(status));
    if (position)
        *position = m_bounceFrame;
    // The pull that reaches the end also returns false, though it may have delivered frames, so a
    // caller must use the data before acting on the result.
    return m_bounceEndFrame > m_bounceFrame && frames != 0;
}

void CEngine::setPullMode(bool on)
{
    updateDownMixNeed();
    updateMixForDevice();
    m_pullMode = on;
}

} // namespace loop
