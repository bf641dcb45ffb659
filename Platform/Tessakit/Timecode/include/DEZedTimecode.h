#pragma once
// The Tessakit timecode value: a time held as a whole count of time units at a time rate,
// shown as SMPTE fields in one of the timecode modes below. Drop-frame modes count SMPTE
// drop-frame labels (two labels skipped each minute, four at 59.94, except every tenth minute).
// A plain value type: copy it freely; no Qt.

#include <cstdint>

enum : int {
    DEZedTimecodeModeNone = 0,
    DEZedTimecodeMode23_976 = 1,
    DEZedTimecodeMode24 = 2,
    DEZedTimecodeMode25 = 3,
    DEZedTimecodeMode29_97 = 5,
    DEZedTimecodeMode29_97Drop = 6,
    DEZedTimecodeMode30 = 7,
    DEZedTimecodeMode50 = 8,
    DEZedTimecodeMode59_94 = 10,
    DEZedTimecodeMode59_94Drop = 11,
    DEZedTimecodeMode60 = 12,
    DEZedTimecodeModeCustomVideo = 13,
    DEZedTimecodeModeSeconds = 14,
};

// Mode in which frames count at the audio frame rate.
extern const int DEZedTimecodeUseSeconds;
// Units per second that hold every frame of every video mode exactly (and 44100/48000 Hz).
extern const std::int64_t DEZedTimecodeBestTimeRate;

// SMPTE drop-frame label arithmetic, shared by every timecode type: nominal labels a second,
// drop labels skipped at the start of each minute except minutes 0, 10, 20 ... A label that
// does not exist counts as the next one that does.
std::int64_t DEZedTimecodeDropLabelToFrame(std::int64_t nominal, std::int64_t drop, std::int64_t label);
std::int64_t DEZedTimecodeDropFrameToLabel(std::int64_t nominal, std::int64_t drop, std::int64_t frame);

class DEZedTimecode
{
public:
    // Mode none, time 0 at DEZedTimecodeBestTimeRate, no audio or custom rate.
    DEZedTimecode();

    DEZedTimecode& init();
    // numberValue time units at timeRate units per second (timeRate <= 0 means the best rate).
    DEZedTimecode& initWithTimecodeNumberValue(
        std::int64_t numberValue, std::int64_t timeRate, int timecodeMode, std::uint64_t audioFrameRate);
    // The same without an audio frame rate (0).
    DEZedTimecode& initWithTimecodeNumberValue(
        std::int64_t numberValue, std::int64_t timeRate, int timecodeMode);

    int timecodeMode() const { return m_mode; }
    void setTimecodeMode(int mode) { m_mode = mode; }

    std::uint64_t audioFrameRate() const { return m_audioFrameRate; }
    void setAudioFrameRate(std::uint64_t framesPerSecond) { m_audioFrameRate = framesPerSecond; }

    // Frames per second of the current mode: the mode's own rate; in the custom mode the
    // custom rate (the audio frame rate while none is set); otherwise the audio frame rate.
    double videoFrameRate() const;
    void setCustomVideoFrameRate(double framesPerSecond) { m_customVideoFrameRate = framesPerSecond; }

    void setSeconds(double seconds);
    // Changes the resolution and keeps the time (to the nearest unit). Rates <= 0 are ignored.
    void setTimeRate(std::int64_t unitsPerSecond);
    // Time 0; mode and rates stay.
    void clearTimecode() { m_value = 0; }

    // Any pointer may be null. Subframes are 1/80 of a frame, quarter frames 1/4.
    void getSMPTEHours(
        int* hours, int* minutes, int* seconds, int* frames, int* subframes, int* quarterFrames) const;
    // The clock time, wrapped to one day: whole hours and minutes, seconds with their fraction.
    // Any pointer may be null.
    void getHMSHours(int* hours, int* minutes, float* seconds) const;
    // Each setter replaces one field of the current label and moves the time to the new label.
    // A drop-frame label that does not exist names the next one that does.
    void setSMPTEHours(int hours);
    void setSMPTEMinutes(int minutes);
    void setSMPTESeconds(int seconds);
    void setSMPTEFrames(int frames);

private:
    struct Fields {
        int hours, minutes, seconds, frames;
    };
    struct Rate {
        std::int64_t num = 0; // frames per second = num / den when den > 0
        std::int64_t den = 0;
        double real = 0.0; // used when den == 0
        int nominal = 0; // frames in a label's second
        int dropPerMinute = 0;
    };
    Rate rate() const;
    // Frame number and the fraction of the next frame (in [0, 1)).
    std::int64_t frameNumber(double* fraction) const;
    void setFrameNumber(std::int64_t frame);
    Fields fields() const;
    void setFields(const Fields& f);

    std::int64_t m_value = 0;
    std::int64_t m_timeRate;
    int m_mode = DEZedTimecodeModeNone;
    std::uint64_t m_audioFrameRate = 0;
    double m_customVideoFrameRate = 0.0;
};
