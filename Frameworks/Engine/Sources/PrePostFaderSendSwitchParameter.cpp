/*
 * Switches a send module between pre-fader and post-fader through a two-state parameter, passing
 * each set to the base class and then to the module, and hands out localized names that the caller
 * owns.
 */
#include "PrePostFaderSendSwitchParameter.h"

#include "AudioFileUtilities.h"
#include "MixerAPI.h"

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBundle.h>

namespace loop
{

PrePostFaderSendSwitchParameter::PrePostFaderSendSwitchParameter(QZModule* sendModule)
    : m_sendModule(sendModule)
{
}

void PrePostFaderSendSwitchParameter::setCurrentValue(float value)
{
    CEngineSwitchParameter::setCurrentValue(value);
    // Exactly 0.0 selects pre-fader; any other value, 1.0 included, selects post-fader.
    if (OSStatus status = QZSendModuleSetPreFaderMode(m_sendModule, value == 0.0f))
        raiseStatus(status, "QZSendModuleSetPreFaderMode failed with %ld", long(status));
}

void PrePostFaderSendSwitchParameter::copyName(CFStringRef* name)
{
    if (name)
        *name = CFBundleCopyLocalizedString(
            CFBundleGetMainBundle(), CFSTR("Follow Track Controls"), CFSTR("Follow Track Controls"), nullptr);
}

void PrePostFaderSendSwitchParameter::copyValueNames(CFArrayRef* names)
{
    if (!names)
        return;
    // Looked up once for the process.
    static const CFArrayRef kept = [] {
        CFStringRef values[2] = {
            CFBundleCopyLocalizedString(
                CFBundleGetMainBundle(), CFSTR("PreFaderParamName"), CFSTR("PreFaderParamName"), nullptr),
            CFBundleCopyLocalizedString(
                CFBundleGetMainBundle(), CFSTR("PostFaderParamName"), CFSTR("PostFaderParamName"), nullptr),
        };
        CFArrayRef made
            = CFArrayCreate(nullptr, reinterpret_cast<const void**>(values), 2, &kCFTypeArrayCallBacks);
        // The array retained both strings through its type callbacks, so the references from the
        // two copies are given up here and would otherwise leak.
        CFRelease(values[0]);
        CFRelease(values[1]);
        return made;
    }();
    // Adds the reference the caller will release; the static keeps its own, so the array stays
    // valid for later calls.
    CFRetain(kept);
    *names = kept;
}

} // namespace loop
