/*
 * Spreads one, two or six input channels over the outputs L, R, C, LFE, Ls and Rs through a matrix
 * of gains, with inputs as rows and outputs as columns. A parameter change rebuilds the target
 * matrix at once, except in surround mode with two or six inputs, where the value is only cached
 * and marked pending. Process mixes with the current gains while nothing is pending; otherwise it
 * fades from them to the target over one buffer and then makes the target current. Other input
 * counts bypass the matrix and are copied channel for channel.
 */
#include "SurroundPanner.h"

#include "AUSurroundPanner.h"
#include "VectorKernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace
{

constexpr double kPi = M_PI;
constexpr float kTwoPi = float(2.0 * kPi);
constexpr float kHalfPi = float(kPi / 2.0);
constexpr double kDegreesPerRadian = 57.29577951308232;
// Close to 1/sqrt(2), about 3 dB down, for a channel shared between two outputs.
constexpr double kFoldDown = 0.707;

// These serve as matrix rows, matrix columns and buffer indices alike, so the order is also the
// channel order of the audio buffers.
enum { kL = 0, kR = 1, kC = 2, kLFE = 3, kLs = 4, kRs = 5 };

// Mono law: speaker angles in radians counterclockwise from the right-hand axis (front pi/2),
// and the gap to the neighbouring speaker towards the larger and the smaller angle; -1 for the
// LFE, which has no place.
constexpr float kMonoAngle[6]
    = { float(2 * kPi / 3), float(kPi / 3), float(kPi / 2), -1.0f, float(7 * kPi / 6), float(11 * kPi / 6) };
// For example, L at 120 degrees has Ls 90 degrees above it and C 30 degrees below it.
constexpr float kMonoGapUp[6]
    = { float(kPi / 2), float(kPi / 6), float(kPi / 6), -1.0f, float(2 * kPi / 3), float(kPi / 2) };
constexpr float kMonoGapDown[6]
    = { float(kPi / 6), float(kPi / 2), float(kPi / 6), -1.0f, float(kPi / 2), float(2 * kPi / 3) };

// The speaker ring in ascending angle (degrees, 0 front, positive right): Ls, L, C, R, Rs.
constexpr int kRingSize = 5;
// FindSpeakerPair repeats these angles as literal bounds, so both must change together. The ring
// closes behind the listener with a gap of 140 degrees from Rs to Ls.
constexpr float kRingAngle[kRingSize] = { -110.0f, -30.0f, 0.0f, 30.0f, 110.0f };
constexpr int kRingOutput[kRingSize] = { kLs, kL, kC, kR, kRs };
constexpr AudioUnitParameterID kRingEnable[kRingSize] = { kPanParameter_LsEnable, kPanParameter_LEnable,
    kPanParameter_CEnable, kPanParameter_REnable, kPanParameter_RsEnable };

// The five main channels in input order L, R, C, Ls, Rs, with their ring positions.
constexpr int kMainChannel[5] = { kL, kR, kC, kLs, kRs };
// Keeps kRingOutput[kMainRing[i]] equal to kMainChannel[i].
constexpr int kMainRing[5] = { 1, 3, 2, 0, 4 };

// The shorter way round the circle between two angles in radians, both within 0 to 2 pi: 350 and
// 10 degrees are 20 apart, not 340.
float ShortDistance(float a, float b)
{
    const float d = std::fabs(a - b);
    return std::min(d, kTwoPi - d);
}

// Takes off or adds a single turn, so the angle must lie within 540 degrees of zero: 190 becomes
// -170.
float WrapDegrees(float angle)
{
    if (angle > 180.0f)
        angle -= 360.0f;
    else if (angle < -180.0f)
        angle += 360.0f;
    return angle;
}

// Turns a difference of ring angles into the distance going upwards: from Rs to Ls, -110 - 110 =
// -220 becomes 140.
float PositiveDegrees(float angle)
{
    return angle < 0.0f ? angle + 360.0f : angle;
}

const float* Channel(const AudioBufferList& list, UInt32 index)
{
    return static_cast<const float*>(list.mBuffers[index].mData);
}

float* OutputChannel(AudioBufferList& list, UInt32 index)
{
    return static_cast<float*>(list.mBuffers[index].mData);
}

// The first rows input channels and the six output channels, for the matrix kernels.
void ChannelPointers(
    const AudioBufferList& inputs, UInt32 rows, AudioBufferList& outputs, const float** in, float** out)
{
    for (UInt32 row = 0; row < rows; ++row)
        in[row] = Channel(inputs, row);
    for (UInt32 o = 0; o < SurroundPanner::kChannels; ++o)
        out[o] = OutputChannel(outputs, o);
}

} // namespace

// ---- Matrix ----

SurroundPanner::Matrix::Matrix(UInt32 size)
    : mSize(size)
    , mStorage(new float[size * size]())
{
}

// The storage is left uninitialised because every element is copied over it straight away.
SurroundPanner::Matrix::Matrix(const Matrix& other)
    : mSize(other.mSize)
    , mStorage(new float[other.mSize * other.mSize])
{
    std::copy(other.mStorage.get(), other.mStorage.get() + mSize * mSize, mStorage.get());
}

SurroundPanner::Matrix& SurroundPanner::Matrix::operator=(const Matrix& other)
{
    if (this != &other) {
        // Allocated before anything is changed, so a failed allocation leaves this matrix as it
        // was.
        std::unique_ptr<float[]> storage(new float[other.mSize * other.mSize]);
        std::copy(other.mStorage.get(), other.mStorage.get() + other.mSize * other.mSize, storage.get());
        mStorage = std::move(storage);
        mSize = other.mSize;
    }
    return *this;
}

void SurroundPanner::Matrix::Clear()
{
    std::fill(mStorage.get(), mStorage.get() + mSize * mSize, 0.0f);
}

// ---- SurroundPanner ----

SurroundPanner::SurroundPanner()
    : mTarget(kChannels)
{
}

// Relies on the rows of the target lying end to end in one block, the layout mCurrent has too.
void SurroundPanner::CopyTargetToCurrent(UInt32 rows)
{
    std::memcpy(mCurrent, mTarget[0], rows * kChannels * sizeof(float));
}

void SurroundPanner::ParameterChanged(AudioUnitParameterID id, AudioUnitParameterValue value)
{
    // The position is read from the owner, not from value, so a change of any parameter rebuilds
    // the mono row from both coordinates.
    if (mInputChannels == 1) {
        MonoLaw(OwnerParameter(kPanParameter_X), OwnerParameter(kPanParameter_Y));
    } else if (mInputChannels == 2 || mInputChannels == kChannels) {
        switch (mUIMode) {
        case kPannerUIMode_LeftMono:
            mTarget.Clear();
            mTarget[0][kL] = 1.0f;
            break;
        case kPannerUIMode_RightMono:
            mTarget.Clear();
            mTarget[1][kR] = 1.0f;
            break;
        case kPannerUIMode_Surround:
            // The field law runs at render time from the cache.
            if (id < kPanParameterCount
                && (value != mParameterCache[id] || std::isnan(value) || std::isnan(mParameterCache[id]))) {
                // An unchanged value does not set mPending, which spares a run of the field law
                // and a fade.
                mParameterCache[id] = value;
                mPending = true;
            }
            return;
        default:
            // The pair law depends on X alone; other parameters leave the target as it is.
            if (id != kPanParameter_X)
                return;
            PairLaw(value);
            break;
        }
    } else {
        return;
    }
    mPending = true;
    // Nothing has been heard yet, so there is no old gain to fade from and the target becomes
    // current at once.
    if (!mRendered) {
        CopyTargetToCurrent(mInputChannels == 1 ? 1 : kChannels);
        mPending = false;
    }
}

void SurroundPanner::Reset()
{
    // Going through ParameterChanged caches the enables as 1 in surround mode and rebuilds the row
    // for a mono input.
    for (AudioUnitParameterID id = kPanParameter_LEnable; id <= kPanParameter_RsEnable; ++id)
        ParameterChanged(id, 1.0f);
    CopyTargetToCurrent(kChannels);
    for (AudioUnitParameterID id = kPanParameter_X; id <= kPanParameter_CBias; ++id)
        mParameterCache[id] = OwnerParameter(id);
    // The cache was filled directly, so the flag has to be raised here for the field law to run at
    // the next render.
    mPending = true;
}

void SurroundPanner::SetUIMode(OSType mode)
{
    // Stored first, because ParameterChanged picks its law by mode. The X of 0 then centres a pair
    // mode, while a mono input ignores the value and reads its owner.
    mUIMode = mode;
    ParameterChanged(kPanParameter_X, 0.0f);
}

// Works out the angle of the point and how wide a sector it covers: the full circle at the centre,
// narrowing to a single direction at radius 1. At the centre every speaker but the LFE gets 1,
// which becomes sqrt(1/5), about 0.447.
void SurroundPanner::MonoLaw(float x, float y)
{
    float theta = 0.0f;
    if (x != 0.0f || y != 0.0f) {
        // The angle is found in the first quadrant and then mirrored by the signs of x and y,
        // giving 0 to 2 pi. At the origin it stays 0, which does not matter since the sector is
        // then the whole circle.
        theta = std::atan2(std::fabs(y), std::fabs(x));
        if (x < 0.0f && y >= 0.0f)
            theta = float(kPi) - theta;
        else if (x < 0.0f && y < 0.0f)
            theta = float(kPi) + theta;
        else if (x >= 0.0f && y < 0.0f)
            theta = kTwoPi - theta;
    }
    const float radius = std::sqrt(x * x + y * y);
    const float spread = (1.0f - radius) * kTwoPi;
    const float half = spread / 2.0f;

    float* row = mTarget[0];
    float sum = 0.0f;
    for (int c = 0; c < kChannels; ++c) {
        row[c] = 0.0f;
        if (kMonoAngle[c] < 0.0f)
            continue;
        const float d = ShortDistance(theta, kMonoAngle[c]);
        float gain = 0.0f;
        // A speaker inside the sector gets full gain; one outside is faded by its distance from
        // either edge, and the larger result counts.
        if (half > d) {
            gain = 1.0f;
        } else {
            const float edges[2] = { theta + half, theta - half };
            const float gaps[2] = { kMonoGapUp[c], kMonoGapDown[c] };
            for (int e = 0; e < 2; ++e) {
                float edge = edges[e];
                // ShortDistance needs both angles within one turn, and theta plus or minus half
                // can fall outside it.
                while (edge < 0.0f)
                    edge += kTwoPi;
                while (edge > kTwoPi)
                    edge -= kTwoPi;
                const float distance = ShortDistance(kMonoAngle[c], edge);
                if (gaps[e] > distance)
                    gain = std::max(gain, 1.0f - distance / gaps[e]);
            }
        }
        row[c] = gain;
        sum += gain;
    }
    // Dividing by the sum before the root makes the squares add up to 1. At x 0, y 1 the raw gains
    // are about 1 for C and 2/3 for L and R, giving 0.65 and 0.53.
    for (int c = 0; c < kChannels; ++c)
        if (kMonoAngle[c] >= 0.0f)
            row[c] = std::sqrt(row[c] / sum);
}

// Only the side being panned away from is changed; the other stays at 1. The two gains then scale
// a stereo fold-down of the inputs into the chosen output pair.
void SurroundPanner::PairLaw(float pan)
{
    float gL = 1.0f;
    float gR = 1.0f;
    if (pan < 0.0f)
        gR = PanCosineSquared(-pan * kHalfPi);
    else if (pan > 0.0f)
        gL = PanCosineSquared(pan * kHalfPi);
    int first = kL;
    int second = kR;
    if (mUIMode == kPannerUIMode_Pair34) {
        first = kC;
        second = kLFE;
    } else if (mUIMode == kPannerUIMode_Pair56) {
        first = kLs;
        second = kRs;
    }
    constexpr float kFold = float(kFoldDown);
    // Rows not written below stay zero, so the LFE input is dropped. With two inputs only the
    // first two rows are used.
    mTarget.Clear();
    mTarget[kL][first] = gL;
    mTarget[kR][second] = gR;
    mTarget[kC][first] = kFold * gL;
    mTarget[kC][second] = kFold * gR;
    mTarget[kLs][first] = kFold * gL;
    mTarget[kRs][second] = kFold * gR;
}

// Finds the enabled ring speakers on either side of an angle; lower and upper come back equal when
// one speaker takes it all. Returns false, with both untouched, when none is enabled.
bool SurroundPanner::FindSpeakerPair(float angle, int& lower, int& upper) const
{
    auto enabled = [this](int ring) { return mParameterCache[kRingEnable[ring]] != 0.0f; };
    bool any = false;
    for (int ring = 0; ring < kRingSize; ++ring)
        any = any || enabled(ring);
    // Without this the searches below would never end.
    if (!any)
        return false;
    if (angle >= -110.0f && angle < -30.0f) {
        lower = 0;
        upper = 1;
    } else if (angle >= -30.0f && angle < 0.0f) {
        lower = 1;
        upper = 2;
    } else if (angle >= 0.0f && angle < 30.0f) {
        lower = 2;
        upper = 3;
    } else if (angle >= 30.0f && angle < 110.0f) {
        lower = 3;
        upper = 4;
    } else {
        // The rear gap, which takes in angles from 110 upwards and those below -110.
        lower = 4;
        upper = 0;
    }
    if (angle == kRingAngle[lower])
        upper = lower;
    // The two searches go opposite ways round the ring. With C off, angle 0 starts with both at C
    // and ends with L below and R above.
    while (!enabled(upper))
        upper = (upper + 1) % kRingSize;
    while (!enabled(lower))
        lower = (lower + kRingSize - 1) % kRingSize;
    return true;
}

void SurroundPanner::PlaceDirection(float* row, float angle, float gain) const
{
    int lower = 0;
    int upper = 0;
    if (!FindSpeakerPair(angle, lower, upper))
        return;
    if (lower == upper) {
        row[kRingOutput[lower]] = gain;
        return;
    }
    // Linear between the two: angle 40 lies 10 of the 80 degrees from R to Rs, so Rs gets 1/8 of
    // the gain and R 7/8.
    const float span = PositiveDegrees(kRingAngle[upper] - kRingAngle[lower]);
    const float delta = PositiveDegrees(angle - kRingAngle[lower]);
    row[kRingOutput[upper]] += gain * delta / span;
    row[kRingOutput[lower]] += gain * (span - delta) / span;
}

void SurroundPanner::PlaceSource(float* row, float angle, float spread, float crossfade, float gain) const
{
    if (spread == 0.0f) {
        PlaceDirection(row, angle, gain);
        return;
    }
    // The sine and cosine hold the power of the two points together constant; a crossfade of 0.5
    // gives each 0.707 of the gain.
    PlaceDirection(row, WrapDegrees(angle + spread), gain * std::sin(crossfade * kHalfPi));
    PlaceDirection(row, WrapDegrees(angle - spread), gain * std::cos(crossfade * kHalfPi));
}

// Rebuilds the whole target from the cached parameters alone. Later steps scale or fold what
// earlier ones wrote, so their order matters.
void SurroundPanner::RunFieldLaw()
{
    const float* cache = mParameterCache;
    float x = cache[kPanParameter_X];
    float y = cache[kPanParameter_Y];
    const float lfe = cache[kPanParameter_LFE];
    const float rotation = cache[kPanParameter_Rotation];
    const float w = cache[kPanParameter_Width] / 100.0f;
    const float k = cache[kPanParameter_Collapse] / 100.0f;
    const float b = cache[kPanParameter_CBias] / 100.0f;

    // 1. The pan point, clipped to the unit circle.
    float r = std::sqrt(x * x + y * y);
    // Measured from the front, positive to the right, to match the ring angles. Clipping below
    // does not change it.
    const float phi = float(std::atan2(x, y) * kDegreesPerRadian);
    if (r > 1.0f) {
        x /= r;
        y /= r;
        r = 1.0f;
    }

    // 2. Rotation in whole ring steps and a fraction of the next.
    const float s = 5.0f * rotation / 360.0f;
    // Rounding down keeps the fraction within 0 to 1 for negative rotation too: -36 degrees is
    // -0.5 steps, so n is -1 and f 0.5.
    const float n = std::floor(s);
    const float f = s - n;

    // 3. Each main input's direction, spread and crossfade.
    float direction[5];
    float spread[5];
    float crossfade[5];
    for (int i = 0; i < 5; ++i) {
        // A single correction is enough while n stays within -5 to 5.
        int j = kMainRing[i] + int(n);
        if (j < 0)
            j += kRingSize;
        else if (j >= kRingSize)
            j -= kRingSize;
        const float a0 = kRingAngle[j];
        const float a1 = kRingAngle[(j + 1) % kRingSize];
        const float dA = WrapDegrees(a1 - a0);
        const float a = a0 + f * dA;

        // Brought within half a turn of a, so that the blend below moves the short way round.
        float phiNear = phi;
        if (phi > a + 180.0f)
            phiNear = phi - 360.0f;
        else if (phi < a - 180.0f)
            phiNear = phi + 360.0f;

        float A = (1.0f - r * k) * a + r * k * phiNear;
        const float off = a - A;
        A = WrapDegrees(A);
        float B = 0.0f;
        float C = 0.5f;
        // When the pan point is within 15 degrees of straight opposite, the short way round flips
        // sides. The input is split between both sides and t, from -15 to 15, moves the crossfade
        // from 0 to 1, so nothing jumps.
        if (r + k < 2.0f) {
            float t = (a - 180.0f) - phiNear;
            bool opposite = t > -15.0f;
            if (!opposite) {
                t = (a + 180.0f) - phiNear;
                opposite = t < 15.0f;
            }
            if (opposite) {
                A = a;
                B = std::fabs(off);
                C = t * 0.033333335f + 0.5f;
            }
        }
        const int channel = kMainChannel[i];
        if (channel == kL || channel == kR) {
            // With width 1 and no collapse, L at -30 moves to -60 and splits into points at -105
            // and -15.
            B += 45.0f * w * (1.0f - r * k);
            const float shift = 30.0f * w * (1.0f - r * k);
            A = channel == kL ? A - shift : A + shift;
        }
        direction[i] = A;
        spread[i] = B;
        crossfade[i] = C;
    }

    // 4. Speaker gains by distance from the pan point.
    float G[kChannels] = {};
    float S = 0.0f;
    for (int ring = 0; ring < kRingSize; ++ring) {
        const double alpha = double(kRingAngle[ring]) * kPi / 180.0;
        const float px = float(std::sin(alpha));
        const float py = float(std::cos(alpha));
        // With k at 0 the gain is 5 on the speaker itself and falls with squared distance; with k
        // at 1 it is 1 everywhere.
        const float g = (1.0f - k) / ((px - x) * (px - x) + (py - y) * (py - y) + 0.2f) + k;
        if (mParameterCache[kRingEnable[ring]] != 0.0f) {
            G[kRingOutput[ring]] = g;
            S += g;
        } else {
            // With k at 0 a disabled speaker's share goes to the others through the normalisation;
            // as k rises, more of it is lost.
            S += g * k;
        }
    }

    // 5. Less of the spread the further out the pan point.
    const float fade = (1.0f - r * r) * (1.0f - k) + k;
    for (float& g : G)
        g *= fade;
    S *= fade;

    // 6. The point source at phi, between its two speakers.
    const float e = 2.0f * (1.0f - k) * r * r;
    int lower = 0;
    int upper = 0;
    if (FindSpeakerPair(phi, lower, upper)) {
        if (lower == upper) {
            G[kRingOutput[lower]] += e;
            S += e;
        } else {
            const float delta = PositiveDegrees(phi - kRingAngle[lower]);
            const float span = PositiveDegrees(kRingAngle[upper] - kRingAngle[lower]);
            const double q = double(delta) * (kPi / 2.0) / double(span);
            const float sinQ = float(std::sin(q));
            const float cosQ = float(std::cos(q));
            G[kRingOutput[upper]] += e * sinQ;
            G[kRingOutput[lower]] += e * cosQ;
            S += e * (sinQ + cosQ);
        }
    }

    // 7. Equal total power.
    const float N = S == 0.0f ? 0.0f : 5.0f / S;
    for (float& g : G)
        g = std::sqrt(N * g);

    // 8. The LFE's own gain, its send from the main inputs, and what the main outputs keep.
    float lfeToLFE = 1.0f;
    float send = 0.0f;
    float main = 1.0f;
    if (lfe < 0.0f) {
        lfeToLFE = std::cos(lfe * kHalfPi);
    } else if (lfe > 0.0f) {
        send = std::sin(lfe * kHalfPi);
        main = std::cos(lfe * kHalfPi);
    }

    // 9. Each main input's row from its direction.
    mTarget.Clear();
    // Falls from 1 to 0.6 as the inputs gather on one point, at k 1 and r 1.
    const float placeGain = 1.0f - 0.4f * std::sqrt(std::sqrt(k) * r);
    for (int i = 0; i < 5; ++i)
        PlaceSource(mTarget[kMainChannel[i]], direction[i], spread[i], crossfade[i], placeGain);

    // 10. Weighted by the speaker gains.
    for (int row : kMainChannel)
        for (int column : kMainChannel)
            mTarget[row][column] *= main * G[column];

    // 11. Centre bias.
    if (b > 0.0f) {
        const float toC = std::sin(b * kHalfPi);
        const float keep = std::cos(b * kHalfPi);
        for (UInt32 row = 0; row < kChannels; ++row) {
            // C takes its share before L and R are scaled down, so it sees their full gains.
            mTarget[row][kC] += (mTarget[row][kL] + mTarget[row][kR]) * toC;
            mTarget[row][kL] *= keep;
            mTarget[row][kR] *= keep;
        }
    } else if (b < 0.0f) {
        const float fromC = std::sin(-b * kHalfPi);
        const float keep = std::cos(-b * kHalfPi);
        for (UInt32 row = 0; row < kChannels; ++row) {
            const float v = float(fromC * kFoldDown * mTarget[row][kC]);
            mTarget[row][kL] += v;
            mTarget[row][kR] += v;
            mTarget[row][kC] *= keep;
        }
    }

    // 12. The LFE column.
    for (int row : kMainChannel)
        mTarget[row][kLFE] = send;
    mTarget[kLFE][kLFE] = lfeToLFE;
}

void SurroundPanner::RampFrom(const float* previous, UInt32 rows, const AudioBufferList& inputs,
    AudioBufferList& outputs, UInt32 frames)
{
    // A separate array, since a held gain must end at its start value and not at the target.
    float end[kChannels * kChannels];
    for (UInt32 row = 0; row < rows; ++row)
        for (UInt32 o = 0; o < kChannels; ++o) {
            const float start = previous[row * kChannels + o];
            // A gain whose step is not finite holds for the buffer.
            end[row * kChannels + o]
                = std::isfinite((mTarget[row][o] - start) / float(frames)) ? mTarget[row][o] : start;
        }
    const float* in[kChannels];
    float* out[kChannels];
    ChannelPointers(inputs, rows, outputs, in, out);
    gVectorKernels->VectorMatrixFadeMix(in, rows, out, kChannels, frames, previous, end);
}

void SurroundPanner::Process(
    const AudioBufferList& inputs, UInt32 inputChannels, AudioBufferList& outputs, UInt32, UInt32 frames)
{
    assert(outputs.mNumberBuffers >= kChannels && inputs.mNumberBuffers >= inputChannels);
    const VectorKernelTable& kernels = *gVectorKernels;
    if (inputChannels == 1 || inputChannels == 2 || inputChannels == kChannels) {
        // The field law has not run for the first surround buffer, so it runs here and becomes
        // current without a fade.
        if (inputChannels == kChannels && !mRendered && mUIMode == kPannerUIMode_Surround) {
            RunFieldLaw();
            CopyTargetToCurrent(kChannels);
            mPending = false;
        }
        if (!mPending) {
            const float* in[kChannels];
            float* out[kChannels];
            ChannelPointers(inputs, inputChannels, outputs, in, out);
            kernels.VectorMatrixMix(in, inputChannels, out, kChannels, frames, mCurrent);
        } else {
            if (inputChannels == kChannels && mUIMode == kPannerUIMode_Surround)
                RunFieldLaw();
            RampFrom(mCurrent, inputChannels, inputs, outputs, frames);
            // Must follow the ramp, which reads its starting gains from mCurrent.
            CopyTargetToCurrent(inputChannels);
            mPending = false;
        }
        mRendered = true;
        return;
    }
    // With four inputs, for example, the first four outputs are copies and the last two are zeros.
    // The output's byte size sets the length, so each input buffer must hold at least as much.
    for (UInt32 o = 0; o < outputs.mNumberBuffers && o < kChannels; ++o) {
        AudioBuffer& out = outputs.mBuffers[o];
        if (o < inputChannels)
            std::memcpy(out.mData, inputs.mBuffers[o].mData, out.mDataByteSize);
        else
            std::memset(out.mData, 0, out.mDataByteSize);
    }
}
