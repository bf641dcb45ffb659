/*
 * Pairs a port with the bounds it had at construction; a later resize of the port does not show in
 * bounds().
 */
#pragma once
// rurize::CPortBounds: a port's bounds, read once.

#include <QuickTime/QuickDraw.h>

namespace rurize
{

class CPortBounds
{
public:
    explicit CPortBounds(CGrafPtr port) noexcept
        : m_port(port)
    {
        GetPortBounds(port, &m_bounds);
    }

    CGrafPtr port() const noexcept { return m_port; }
    const Rect& bounds() const noexcept { return m_bounds; }

private:
    CGrafPtr m_port;
    Rect m_bounds {};
};

} // namespace rurize
