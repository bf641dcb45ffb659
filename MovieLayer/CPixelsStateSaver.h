#pragma once
// rurize::CPixelsStateSaver: locks the pixels of a world (null: of the current port) for its
// scope and puts their previous state back. Pixels that cannot be locked are left alone.

#include <QuickTime/QuickDraw.h>

namespace rurize
{

class CPixelsStateSaver
{
public:
    explicit CPixelsStateSaver(GWorldPtr world = nullptr) noexcept
    {
        if (!world)
            GetGWorld(&world, nullptr);
        m_pixMap = GetGWorldPixMap(world);
        m_state = m_pixMap ? SInt32(GetPixelsState(m_pixMap)) : kNoState;
        if (m_pixMap && !LockPixels(m_pixMap))
            m_pixMap = nullptr;
    }
    ~CPixelsStateSaver()
    {
        if (m_pixMap && m_state >= 0)
            SetPixelsState(m_pixMap, GWorldFlags(m_state));
    }
    CPixelsStateSaver(const CPixelsStateSaver&) = delete;
    CPixelsStateSaver& operator=(const CPixelsStateSaver&) = delete;

    // The locked pixel map; null when none was locked.
    PixMapHandle pixMap() const noexcept { return m_pixMap; }

private:
    PixMapHandle m_pixMap = nullptr;
    static constexpr SInt32 kNoState = SInt32(0x80000000u);
    SInt32 m_state = 0; // negative: no state to put back
};

} // namespace rurize
