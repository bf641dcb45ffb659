#pragma once
// rurize::CGWorldSaver: makes a world current for its scope and puts the previous one back.

#include <QuickTime/QuickDraw.h>

namespace rurize
{

class CGWorldSaver
{
public:
    CGWorldSaver(CGrafPtr port, GDHandle device) noexcept
    {
        GetGWorld(&m_savedPort, &m_savedDevice);
        SetGWorld(port, device);
    }
    ~CGWorldSaver() { SetGWorld(m_savedPort, m_savedDevice); }
    CGWorldSaver(const CGWorldSaver&) = delete;
    CGWorldSaver& operator=(const CGWorldSaver&) = delete;

private:
    CGrafPtr m_savedPort = nullptr;
    GDHandle m_savedDevice = nullptr;
};

} // namespace rurize
