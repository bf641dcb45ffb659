/*
 * Routes beat conversions through the tempo map and does the frame arithmetic itself, with seconds
 * as the middle step: beats become seconds in the map, then frames by the sample rate, and the
 * reverse. The setters ignore unusable values, so the divisions by rate and factor never meet
 * zero. A tempo map must be set before any beat conversion or tempo query; the frame, second and
 * pull-down arithmetic works without one.
 */
#include "CTimeMapper.h"

#include <CException.h>

#include <cmath>
#include <limits>

namespace loop
{

namespace
{

bool isUsableFactor(float value) noexcept
{
    return std::isfinite(value) && value > 0.0f;
}

// The 64-bit frame nearest to value (a half away from zero), or the nearest end of the range.
std::int64_t saturatingFrames(double value, bool truncate) noexcept
{
    // NaN fails both range tests below, and converting it to an integer is undefined behaviour, so
    // it is answered first.
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; every double below it converts.
    constexpr double kLimit = 9223372036854775808.0;
    // 2^63 is one past the largest 64-bit integer, hence >= here; -2^63 is itself representable,
    // hence the strict test below.
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (value < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    // 2.5 rounds to 3 and -2.5 to -3; truncated they give 2 and -2.
    return truncate ? static_cast<std::int64_t>(value) : static_cast<std::int64_t>(std::round(value));
}

} // namespace

CTimeMapper::CTimeMapper() noexcept
    : m_sampleRate(44100.0f)
    , m_tempoMapPointer(nullptr)
    , m_audioPullDown(1.0f)
    , m_videoPullDown(1.0f)
    , m_tempoConversions(0)
{
}

CTimeMapper::~CTimeMapper() noexcept(false) = default;

void CTimeMapper::setSampleRate(float sampleRate) noexcept
{
    if (isUsableFactor(sampleRate))
        m_sampleRate.store(sampleRate, std::memory_order_relaxed);
}

void CTimeMapper::setAudioPullDown(float factor) noexcept
{
    if (isUsableFactor(factor))
        m_audioPullDown.store(factor, std::memory_order_relaxed);
}

void CTimeMapper::setVideoPullDown(float factor) noexcept
{
    if (isUsableFactor(factor))
        m_videoPullDown.store(factor, std::memory_order_relaxed);
}

void CTimeMapper::setTempoMap(const CSequenceRef& tempoMap)
{
    auto* map = dynamic_cast<CTempoMap*>(tempoMap.get());
    // Tested before either member changes, so a wrong type raises with the old reference and
    // pointer still paired. An empty reference passes and clears both.
    if (tempoMap && !map)
        rurize::CParamException("a time mapper's tempo map must be a tempo map").raise();
    m_tempoMap = tempoMap;
    // Valid only while m_tempoMap holds the object, so the two must change together.
    m_tempoMapPointer = map;
}

CTempoMap& CTimeMapper::map() const
{
    if (!m_tempoMapPointer) [[unlikely]]
        rurize::CSharedObjectRefBase::throwNullReference();
    return *m_tempoMapPointer;
}

std::int64_t CTimeMapper::secondsToFrames(double seconds) const noexcept
{
    return saturatingFrames(double(sampleRate()) * seconds, false);
}

double CTimeMapper::framesToSeconds(std::int64_t frames) const noexcept
{
    return double(frames) / double(sampleRate());
}

std::int64_t CTimeMapper::beatsToFrames(double beats) const
{
    // At a steady 120 beats per minute and 44100 frames per second, 1 beat is 0.5 seconds, then
    // 22050 frames.
    return secondsToFrames(beatsToSeconds(beats));
}

double CTimeMapper::framesToBeats(std::int64_t frames) const
{
    return secondsToBeats(framesToSeconds(frames));
}

double CTimeMapper::beatsToSeconds(double beats) const
{
    // Counted before map() can raise, so a failed attempt counts too.
    countConversion();
    return map().beatsToSeconds(beats);
}

double CTimeMapper::secondsToBeats(double seconds) const
{
    countConversion();
    return map().secondsToBeats(seconds);
}

double CTimeMapper::beatsToSeconds(double durationInBeats, double positionInBeats) const
{
    countConversion();
    return map().beatsToSeconds(durationInBeats, positionInBeats);
}

double CTimeMapper::secondsToBeats(double durationInSeconds, double positionInBeats) const
{
    countConversion();
    return map().secondsToBeats(durationInSeconds, positionInBeats);
}

float CTimeMapper::tempoAtBeat(double beats) const
{
    return map().tempoAtBeat(beats);
}

float CTimeMapper::tempoEventAtBeat(double beats) const
{
    return map().tempoEventAtBeat(beats);
}

void CTimeMapper::updateTempoMap() const
{
    map().rebuildSteps();
}

std::int64_t CTimeMapper::toPullDownFrames(std::int64_t frames) const noexcept
{
    // Truncation loses the fraction: with factor 2, 5 frames become 2, and fromPullDownFrames
    // turns those into 4.
    return saturatingFrames(double(frames) / double(audioPullDown()), true);
}

std::int64_t CTimeMapper::fromPullDownFrames(std::int64_t frames) const noexcept
{
    return saturatingFrames(double(audioPullDown()) * double(frames), true);
}

double CTimeMapper::toPullDownTime(double value) const noexcept
{
    return value / double(audioPullDown());
}

double CTimeMapper::fromPullDownTime(double value) const noexcept
{
    return double(audioPullDown()) * value;
}

} // namespace loop
