#pragma once
// CTimeCode: an SMPTE timecode value: a rate, a drop-frame flag and hours, minutes, seconds and
// frames, with conversions to frame numbers, seconds, display text ("HH:MM:SS:FF", ";" before
// the frames when drop-frame, "HH:MM:SS.hh" in hundredths for frames-only rates), archive text
// ("%6.3f <frame number> DF|NDF") and DEZedTimecode. A value: no locks.

#include "CRate.h"
#include "CString.h"

#include <cstdint>

class DEZedTimecode;

class CTimeCode
{
public:
    // Fields 0; the drop flag is kept only for a drop-capable rate.
    explicit CTimeCode(double rate = CRate::kUnknown, bool dropFrame = false);
    // Fields as given, no checks.
    CTimeCode(double rate, std::int32_t hours, std::int32_t minutes, std::int32_t seconds,
        std::int64_t frames, bool dropFrame);
    // Rate, no drop, fields 0, then setFromString(text, 0).
    CTimeCode(const rurize::CStringRef& text, double rate);

    std::int64_t getFrameNumber() const;
    // Throws type 1 at the unknown rate (and below 0.5 frames per second, where no whole frame
    // fits a second).
    void setFrameNumber(std::int64_t frameNumber);
    double getSeconds() const;
    // floorFrames: floor(seconds x rate + 0.000001); else rounded half away from zero.
    void setSeconds(double seconds, bool floorFrames);

    // mode 0: the separator before the frames sets the drop flag (";") or clears it (":" or
    // "."); mode 1: separators leave the flag, and frames-only rates read "S.t" as tenths and a
    // bare number as seconds. false leaves the value unchanged.
    bool setFromString(const rurize::CStringRef& text, int mode);
    bool setFromString(const char* text, int mode);
    rurize::CStringRef getString() const;
    rurize::CStringRef getArchivedString() const;
    // Throws type 1 "badly formed string: %s" for text that does not scan, another third word,
    // or a rate or frame number no timecode can have.
    void setFromArchivedString(const rurize::CStringRef& text);
    void setFromArchivedString(const char* text);

    bool isComparableTo(const CTimeCode& other) const;
    // Frame-number order; throws type 1 when the two are not comparable.
    bool operator<(const CTimeCode& other) const;

    void setFromDEZedTimecode(const DEZedTimecode& timecode);
    void toDEZedTimecode(DEZedTimecode& timecode) const;

    bool isFramesOnly() const;
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isSeparator(char c) { return c == ':' || c == ';' || c == '.'; }

    CRate m_rate;
    bool m_isDropFrame;
    std::int32_t m_hours;
    std::int32_t m_minutes;
    std::int32_t m_seconds;
    std::int64_t m_frames;
    std::int32_t m_fields; // always 0; kept for the layout
};
