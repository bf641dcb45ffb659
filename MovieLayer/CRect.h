/*
 * Holds four edges that are set and read as 16-bit values, the size of QuickDraw coordinates, and
 * converts to and from a QuickDraw Rect. Edges are stored as given, neither put in order nor
 * clipped to anything.
 */
#pragma once
// rurize::CRect: an integer rectangle (left, top, right, bottom) and its QuickDraw form.

#include <CoreFoundation/MacTypes.h>
#include <QuickTime/QuickDraw.h>

namespace rurize
{

class CRect
{
public:
    CRect() noexcept = default;
    CRect(SInt16 left, SInt16 top, SInt16 right, SInt16 bottom) noexcept
        : m_left(left)
        , m_top(top)
        , m_right(right)
        , m_bottom(bottom)
    {
    }
    // At the origin.
    CRect(SInt16 width, SInt16 height) noexcept
        : m_right(width)
        , m_bottom(height)
    {
    }
    explicit CRect(const Rect& r) noexcept
        : CRect(r.left, r.top, r.right, r.bottom)
    {
    }

    void clear() noexcept { m_left = m_top = m_right = m_bottom = 0; }
    // Negative when the edges are reversed: left 30 and right 10 give -20.
    SInt16 width() const noexcept { return SInt16(m_right - m_left); }
    SInt16 height() const noexcept { return SInt16(m_bottom - m_top); }
    SInt16 left() const noexcept { return SInt16(m_left); }
    SInt16 top() const noexcept { return SInt16(m_top); }
    SInt16 right() const noexcept { return SInt16(m_right); }
    SInt16 bottom() const noexcept { return SInt16(m_bottom); }
    // Only the all-zero rectangle is empty.
    bool isEmpty() const noexcept { return !m_left && !m_top && !m_right && !m_bottom; }
    // QuickDraw lists the vertical edge first, so CRect(1, 2, 3, 4) becomes { 2, 1, 4, 3 }.
    Rect toQDRect() const noexcept { return Rect { top(), left(), bottom(), right() }; }

    friend bool operator==(const CRect&, const CRect&) noexcept = default;

private:
    SInt32 m_left = 0;
    SInt32 m_top = 0;
    SInt32 m_right = 0;
    SInt32 m_bottom = 0;
};

} // namespace rurize
