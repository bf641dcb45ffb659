#pragma once
// The one measurement context of the process: it owns every instrument and decides, from its
// configuration (normally the user default "PMR"), which kind each instrument name gets.
//
// Configuration keys: "enable" ("YES" in any case; without it nothing is configured),
// "applicationName" and "logPath" (where XML logs go: <logPath>/<applicationName>/<name>.log,
// a leading "~" meaning the home folder), "defaultInstrument" (the kind for names not listed)
// and "instruments" (name -> kind).

#include "PMRInstrument.h"

#include <CoreFoundation/CFScoped.h>

#include <map>
#include <mutex>
#include <string>

class PMRContext
{
public:
    // Made on first use; lives until the process ends.
    static PMRContext& sharedInstance();

    PMRContext();
    ~PMRContext();
    PMRContext(const PMRContext&) = delete;
    PMRContext& operator=(const PMRContext&) = delete;

    // The instrument for the name, made with the default kind when the configuration does not
    // list it; never null. Valid until the next setParameters.
    PMRInstrument* instrument(CFStringRef name);

    // Borrowed; valid until the next setParameters.
    CFStringRef applicationName() const;
    CFStringRef logPath() const;

    // NULL: the application name becomes the main bundle's name and the user default "PMR", if
    // any, is applied.
    void setParameters(CFDictionaryRef parameters);
    // The bundle name, then the user default "PMR" when it exists.
    void loadDefaults();

private:
    static void replaceString(CFScoped<CFStringRef>& slot, CFStringRef value);

    mutable std::recursive_mutex m_mutex; // lookups may come from several threads at once
    std::map<std::string, PMRInstrument*> m_instruments;
    CFScoped<CFStringRef> m_applicationName;
    CFScoped<CFStringRef> m_logPath;
    CFScoped<CFStringRef> m_defaultInstrument;
};
