#pragma once
// loop::PrePostFaderSendSwitchParameter: parameter 4 of a send, the switch between pre-fader
// (0.0) and post-fader (1.0). Every set reaches the send module, also one that leaves the switch
// as it was, so the module never keeps a mode the switch does not show.

#include "CEngineSwitchParameter.h"

struct QZModule;

namespace loop
{

class PrePostFaderSendSwitchParameter : public CEngineSwitchParameter
{
public:
    explicit PrePostFaderSendSwitchParameter(QZModule* sendModule);

    void setCurrentValue(float value) override;
    // "Follow Track Controls", localized; the caller releases it.
    void copyName(CFStringRef* name) override;
    // The localized pre-fader and post-fader names, for values 0 and 1; the caller releases them.
    void copyValueNames(CFArrayRef* names) override;

private:
    QZModule* m_sendModule;
};

} // namespace loop
