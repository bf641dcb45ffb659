#pragma once
// A progress indicator whose animation steps can be switched off. Main thread.

#include <Tessakit/DEZedProgressIndicator.h>

class LoopProgressIndicator : public DEZedProgressIndicator
{
public:
    using DEZedProgressIndicator::DEZedProgressIndicator;
    void setHeartBeatEnabled(bool enabled) { m_heartBeatEnabled = enabled; }
    bool isHeartBeatEnabled() const { return m_heartBeatEnabled; }
    // Passed on only while enabled.
    void heartBeat(void* info) override;

private:
    bool m_heartBeatEnabled = true;
};
