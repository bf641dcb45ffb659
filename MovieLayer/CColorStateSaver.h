#pragma once
// rurize::CColorStateSaver: sets the current port's colours for its scope (black on white when
// none are given) and puts the previous ones back.

#include <QuickTime/QuickDraw.h>

namespace rurize
{

class CColorStateSaver
{
public:
    explicit CColorStateSaver(const RGBColor* fore = nullptr, const RGBColor* back = nullptr) noexcept
        : m_fore(fore ? *fore : RGBColor { 0, 0, 0 })
        , m_back(back ? *back : RGBColor { 65535, 65535, 65535 })
    {
        GetForeColor(&m_savedFore);
        GetBackColor(&m_savedBack);
        RGBForeColor(&m_fore);
        RGBBackColor(&m_back);
    }
    ~CColorStateSaver()
    {
        RGBForeColor(&m_savedFore);
        RGBBackColor(&m_savedBack);
    }
    CColorStateSaver(const CColorStateSaver&) = delete;
    CColorStateSaver& operator=(const CColorStateSaver&) = delete;

private:
    RGBColor m_fore;
    RGBColor m_back;
    RGBColor m_savedFore {};
    RGBColor m_savedBack {};
};

} // namespace rurize
