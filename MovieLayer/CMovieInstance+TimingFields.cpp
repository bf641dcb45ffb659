// Field order: from the movie's URL, its descriptions, its rate and codec, else from the combing
// the pictures show between neighbouring frames.

#include "CException.h"
#include "CMovieInstance.h"
#include "CRenderBuffer.h"
#include "PixelOperations.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace rurize
{

namespace
{

// Visits 1/d, 2/d, ... (d-1)/d of a value, then the odd multiples of 1/(2d), of 1/(4d), and so
// on: samples spread over the whole range first, then ever finer between them.
class CSubdivider
{
public:
    // A start of 11 visits 1/11 to 10/11, then 1/22, 3/22 and so on to 21/22, then the odd 44ths.
    // A start of 0 begins with the half, then the quarters.
    explicit CSubdivider(SInt64 start) noexcept
        : m_denominator(start)
    {
    }
    // The position (counted from 0) of the value next() answers last.
    long position() const noexcept { return m_calls - 1; }
    SInt64 next(SInt64 value) noexcept
    {
        ++m_calls;
        if (m_numerator == 0) {
            m_numerator = 1;
            if (m_denominator != 0)
                m_stepByOne = true;
            else
                m_denominator = 2;
        } else if (m_denominator == 0) {
            m_numerator = 1;
            m_denominator = 2;
        } else {
            // After a doubling the even numerators would repeat fractions already visited, so the
            // steps go by two from then on.
            m_numerator += m_stepByOne ? 1 : 2;
            if (m_numerator >= m_denominator) {
                m_denominator *= 2;
                m_numerator = 1;
                m_stepByOne = false;
            }
        }
        return value * m_numerator / m_denominator;
    }

private:
    SInt64 m_numerator = 0;
    SInt64 m_denominator;
    bool m_stepByOne = false;
    long m_calls = 0;
};

// Combed pixels by strength, for rows of each parity; counter 0 stays 0.
struct CombStatistics {
    SInt16 width = 0;
    SInt16 height = 0;
    UInt32 a[10] = {};
    UInt32 b[10] = {};

    // 2 or 3 when the two parities disagree in three bins or more; else 100.
    SInt32 decision() const noexcept
    {
        // Bins are compared by which parity has more, not by how much, so one very full bin can't
        // settle the order. Five bins for b and one for a differ by 4 and give 2.
        int aLarger = 0, bLarger = 0;
        for (int k = 0; k < 10; ++k) {
            aLarger += a[k] > b[k];
            bLarger += a[k] < b[k];
        }
        if (std::abs(bLarger - aLarger) < 3)
            return 100;
        return bLarger > aLarger ? 2 : 3;
    }

    // Whether middle stands out of the average of the rows around it while the other frame's
    // middle row fits it: a comb tooth, counted by how far it stands out.
    bool combed(int above, int middle, int below, int other, int parity) noexcept
    {
        UInt32* counts = parity == 0 ? a : b;
        // With 100 above, 104 below, 160 in the middle and 103 in the other frame, the average is
        // 102, d1 is 1, d2 is 58 and the strength 57, which raises counters 1 to 3 and returns
        // true.
        const int spread = std::abs(above - below);
        const int average = UInt8((above + below) / 2);
        const int d1 = std::abs(other - average);
        const int d2 = std::abs(middle - average);
        const int strength = d2 - d1;
        if (d1 > 9 || spread > 9 || d1 >= d2 || strength < 31)
            return false;
        // The counters are cumulative: a strength of 75 raises 1 to 5. Strengths from 31 to 50 are
        // counted but return false, so they don't help to end compare's walk early.
        ++counts[1];
        if (strength < 41)
            return false;
        ++counts[2];
        if (strength < 51)
            return false;
        ++counts[3];
        if (strength < 61)
            return true;
        ++counts[4];
        if (strength < 71)
            return true;
        ++counts[5];
        if (strength < 81)
            return true;
        ++counts[6];
        if (strength < 101)
            return true;
        ++counts[7];
        if (strength < 121)
            return true;
        ++counts[8];
        if (strength > 150)
            ++counts[9];
        return true;
    }

    // Two neighbouring '2vuy' frames, luma at every odd byte.
    void compare(
        const UInt8* first, const UInt8* second, SInt32 rowBytes, SInt32 rowSubdivisions, SInt32 rowsPerPair)
    {
        CSubdivider rows(rowSubdivisions + 1);
        long combedTotal = 0;
        for (SInt32 n = 0; n < rowsPerPair; ++n) {
            // The result stays below height - 4, so r + 2 is still a row of the frame;
            // detectFieldDominance turns away heights under 5. At 480 rows and 10 subdivisions the
            // first row is 476 / 11 = 43.
            const SInt64 r = rows.next(height - 4);
            const int parity = int(r % 2);
            const UInt8* f1 = first + r * rowBytes;
            const UInt8* f2 = second + r * rowBytes;
            for (SInt32 x = 0; x < width; ++x) {
                const long at = 2L * x + 1;
                combedTotal
                    += combed(f1[at], f1[at + rowBytes], f1[at + 2 * rowBytes], f2[at + rowBytes], parity);
                // With the frames swapped, a comb speaks for the opposite field order, so it
                // counts for the other parity.
                combedTotal += combed(
                    f2[at], f2[at + rowBytes], f2[at + 2 * rowBytes], f1[at + rowBytes], 1 - parity);
            }
            // Enough combing ends the walk, but not before the coarse round over the whole height
            // is done: with 10 subdivisions, 12 rows at the earliest.
            if (combedTotal >= 11 && rows.position() > rowSubdivisions)
                break;
        }
    }
};

// Draws the movie's frame at a time into the caller's '2vuy' pixels: straight when the codec
// gives '2vuy', else through an ARGB frame of its own.
struct CFrameGrabber {
    SInt32 width = 0;
    SInt32 height = 0;
    SInt32 rowBytes = 0;
    CMovieInstance* movie = nullptr;
    CRenderBufferRef intermediate;

    CFrameGrabber(CMovieInstance* instance, SInt32 frameWidth, SInt32 frameHeight, SInt32 frameRowBytes)
        : width(frameWidth)
        , height(frameHeight)
        , rowBytes(frameRowBytes)
        , movie(instance)
    {
        Movie m = movie->getMovie();
        SetMoviePlayHints(m, hintsHighQuality, hintsHighQuality);
        // Clears the deinterlacing hint, since deinterlaced frames would lose the combing that
        // compare looks for.
        SetMoviePlayHints(m, 0, hintsDeinterlaceFields);
        if (!movie->supportsPixelFormat('2vuy')) {
            intermediate = CRenderBuffer::create(k32ARGBPixelFormat, height, width, 0);
            SetMovieGWorld(m, intermediate->getGWorld(nullptr, nullptr, 0, false), nullptr);
        }
    }

    // The order matters: time and target world are set first, then UpdateMovie marks the picture
    // for redrawing and MoviesTask draws it.
    void grab(TimeValue time, UInt8* pixels)
    {
        Movie m = movie->getMovie();
        const CBufferRef storage(new CBuffer(pixels, rowBytes * height, false));
        const CRenderBufferRef frame
            = CRenderBuffer::create(CRenderBufferInfo('2vuy', height, width, rowBytes), storage);
        SetMovieTimeValue(m, time);
        if (!intermediate) {
            SetMovieGWorld(m, frame->getGWorld(nullptr, nullptr, 0, false), nullptr);
            UpdateMovie(m);
            MoviesTask(m, 0);
        } else {
            SetMovieGWorld(m, intermediate->getGWorld(nullptr, nullptr, 0, false), nullptr);
            UpdateMovie(m);
            MoviesTask(m, 0);
            const SInt32 argbRowBytes = intermediate->getInfo().m_rowBytes;
            // Overwrites the ARGB frame with its r408 form, from which the '2vuy' pixels are made;
            // the next grab draws into it afresh.
            convertARGBToR408InPlace(intermediate->getBaseAddress(), width, height, argbRowBytes, 1);
            convertR408To2vuy(intermediate->getBaseAddress(), pixels, width, height, argbRowBytes, rowBytes);
        }
        const ComponentResult status = GetMovieStatus(m, nullptr);
        // Called before the status is examined, so the failing path goes through it too.
        movie->attachOffscreen();
        if (status != noErr) {
            char text[96];
            std::snprintf(
                text, sizeof text, "error from GetMovieStatus: Error from GetMovieStatus: %d", int(status));
            CException(8, SInt32(status), text).raise();
        }
    }
};

} // namespace

// 100 means undecided, and each further source is asked just while that holds. The outcome, the
// final default of 1 included, is kept in m_fieldDominance, so later calls return at once.
SInt32 CMovieInstance::getFieldDominance()
{
    if (m_fieldDominance != 100)
        return m_fieldDominance;
    SInt32 value = 100;
    if (m_url) {
        try {
            const CStringRef given
                = m_url->getParameter(CStringRef(new CString("fieldDom", kCFStringEncodingUTF8)), true);
            const SInt32 number = given ? given->getIntValue() : 0;
            value = number == 1 || number == 2 || number == 3 ? number : 100;
        } catch (...) {
            value = 100;
        }
    }
    if (value == 100)
        value = getFieldDominanceFromDescription();
    if (value == 100) {
        // Rates other than 29.97 and 25 settle at 1 here, so a 24 fps movie isn't drawn for
        // detection.
        const CTimeCode duration = getDuration();
        if (!duration.m_rate.isEqual(CRate::kNTSC30) && !duration.m_rate.isEqual(25.0))
            value = 1;
    }
    if (value == 100) {
        if (supportsPixelFormat('dvc ') || supportsPixelFormat('dvcp'))
            value = 3;
        else if (supportsPixelFormat('dvhp'))
            value = 1;
        else if (supportsPixelFormat('dvh5') || supportsPixelFormat('dvh6'))
            value = getFieldDominanceFromFrame();
    }
    if (value == 100) {
        try {
            // Detection draws frames and may raise; a failure counts as undecided and ends in the
            // default.
            value = detectFieldDominance(10, 50, 5, 20);
        } catch (...) {
            value = 100;
        }
    }
    if (value == 100)
        value = 1;
    m_fieldDominance = value;
    return value;
}

// Adds up the combing of frame pairs spread over the movie and decides on the sum; 100 means no
// clear order. An exception passes on after the movie's world is restored.
SInt32 CMovieInstance::detectFieldDominance(
    SInt32 rowSubdivisions, SInt32 rowsPerPair, SInt32 minPairs, SInt32 maxPairs)
{
    if (!m_movie)
        return 100;
    CombStatistics statistics;
    const CRect bounds = getNaturalBounds();
    statistics.width = bounds.width();
    statistics.height = bounds.height();
    // Three rows at least, so that a row has one above and below it.
    if (statistics.width <= 0 || statistics.height < 5)
        return 100;
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetMovieGWorld(m_movie, &savedPort, &savedDevice);
    const CRenderBufferInfo format('2vuy', statistics.height, statistics.width);
    const size_t frameBytes = size_t(format.m_rowBytes) * size_t(statistics.height);
    std::vector<UInt8> first(frameBytes), second(frameBytes);
    SInt32 answer = 100;
    try {
        CFrameGrabber grabber(this, statistics.width, statistics.height, format.m_rowBytes);
        // With minPairs 5 the first five pairs lie at sixths of the duration, the next at odd
        // twelfths.
        CSubdivider times(minPairs + 1);
        const SInt64 duration = GetMovieDuration(m_movie);
        const OSType visual = 'eyes';
        for (SInt32 pair = 0; pair < maxPairs; ++pair) {
            SInt64 t = times.next(duration);
            // The search finds samples after the given time, so going one unit back lets a sample
            // that starts exactly at t be found.
            if (t > 0)
                --t;
            TimeValue firstTime = -1, secondTime = -1;
            GetMovieNextInterestingTime(
                m_movie, nextTimeMediaSample, 1, &visual, TimeValue(t), 0x10000, &firstTime, nullptr);
            if (firstTime < 0)
                break;
            grabber.grab(firstTime, first.data());
            GetMovieNextInterestingTime(
                m_movie, nextTimeMediaSample, 1, &visual, firstTime, 0x10000, &secondTime, nullptr);
            // The last sample has no neighbour to compare with; the pairs gathered so far then
            // decide.
            if (secondTime < 0)
                break;
            grabber.grab(secondTime, second.data());
            statistics.compare(first.data(), second.data(), format.m_rowBytes, rowSubdivisions, rowsPerPair);
            // With minPairs 5 the earliest stop is after the seventh pair, whose index is 6.
            if (pair > minPairs && statistics.decision() != 100)
                break;
        }
        answer = statistics.decision();
    } catch (...) {
        SetMovieGWorld(m_movie, savedPort, savedDevice);
        throw;
    }
    SetMovieGWorld(m_movie, savedPort, savedDevice);
    return answer;
}

} // namespace rurize
