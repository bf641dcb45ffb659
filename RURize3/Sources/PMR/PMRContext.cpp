/*
 * Maps names to instruments, made on request or in bulk from a configuration dictionary, with all
 * state under one mutex. Applying a dictionary first deletes every instrument, then sets the names
 * and paths, then makes the listed instruments, because an XML instrument reads those paths back
 * while it is constructed.
 */
#include "PMRContext.h"
#include <CoreFoundation/CFStringUTF8.h>

#include <CoreFoundation/XDGFolders.h>

#include <string>
#include <vector>

namespace
{

// The result is borrowed from dict; a missing key and a value of another type both give null.
CFStringRef stringValue(CFDictionaryRef dict, const char* key)
{
    const CFScoped<CFStringRef> k(CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8));
    CFTypeRef v = CFDictionaryGetValue(dict, k.get());
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

// Logs live with the caches of the program: $XDG_CACHE_HOME/loopwright/Logs.
std::string defaultLogPath()
{
    return xdg::cacheHome() + "/loopwright/Logs";
}

} // namespace

PMRContext& PMRContext::sharedInstance()
{
    // Nothing here deletes the context, so an XML log still open at exit gets its closing tag when
    // the same file is next opened.
    static PMRContext* context = new PMRContext; // instruments may log until the very end
    return *context;
}

PMRContext::PMRContext()
    : m_applicationName(CFStringCreateWithCString(kCFAllocatorDefault, "Workdeck", kCFStringEncodingUTF8))
    , m_logPath(rurize::createCFStringFromUTF8(defaultLogPath()))
{
}

PMRContext::~PMRContext()
{
    for (auto& [name, instrument] : m_instruments)
        delete instrument;
}

void PMRContext::replaceString(CFScoped<CFStringRef>& slot, CFStringRef value)
{
    // The copy is made before reset releases the old string, so value may be the very string the
    // slot holds. Null empties the slot.
    slot.reset(value ? CFStringCreateCopy(kCFAllocatorDefault, value) : nullptr);
}

PMRInstrument* PMRContext::instrument(CFStringRef name)
{
    // Must be recursive: making an XML instrument calls logPath and applicationName on this same
    // thread while the lock is held.
    std::lock_guard lock(m_mutex);
    const std::string key = rurize::cStringOf(name);
    auto it = m_instruments.find(key);
    if (it != m_instruments.end())
        return it->second;
    // Without a configured default the kind is null, which create answers with an instrument that
    // records nothing.
    PMRInstrument* made = PMRInstrument::create(m_defaultInstrument.get(), name);
    m_instruments.emplace(key, made);
    return made;
}

CFStringRef PMRContext::applicationName() const
{
    std::lock_guard lock(m_mutex);
    return m_applicationName.get();
}

CFStringRef PMRContext::logPath() const
{
    std::lock_guard lock(m_mutex);
    return m_logPath.get();
}

void PMRContext::loadDefaults()
{
    setParameters(nullptr);
}

void PMRContext::setParameters(CFDictionaryRef parameters)
{
    std::lock_guard lock(m_mutex);
    // Declared out here because parameters may point into it until the function ends.
    CFScoped<CFPropertyListRef> fromDefaults;
    if (!parameters) {
        CFTypeRef bundleName
            = CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), kCFBundleNameKey);
        if (bundleName && CFGetTypeID(bundleName) == CFStringGetTypeID())
            replaceString(m_applicationName, static_cast<CFStringRef>(bundleName));
        fromDefaults.reset(CFPreferencesCopyAppValue(CFSTR("PMR"), kCFPreferencesCurrentApplication));
        // The bundle name set above stays, and so do the existing instruments.
        if (!fromDefaults || CFGetTypeID(fromDefaults.get()) != CFDictionaryGetTypeID())
            return;
        parameters = static_cast<CFDictionaryRef>(fromDefaults.get());
    }

    // Deleting an XML instrument writes its closing tag, so this must come before a new one opens
    // the same file.
    for (auto& [name, instrument] : m_instruments)
        delete instrument;
    m_instruments.clear();

    CFStringRef enable = stringValue(parameters, "enable");
    if (enable && CFStringCompare(enable, CFSTR("YES"), kCFCompareCaseInsensitive) == kCFCompareEqualTo) {
        if (CFStringRef name = stringValue(parameters, "applicationName"))
            replaceString(m_applicationName, name);
        if (CFStringRef path = stringValue(parameters, "logPath"))
            replaceString(m_logPath, path);
        // A missing key clears the former default.
        replaceString(m_defaultInstrument, stringValue(parameters, "defaultInstrument"));

        CFStringRef instrumentsKey = CFSTR("instruments");
        CFTypeRef instruments = CFDictionaryGetValue(parameters, instrumentsKey);
        if (instruments && CFGetTypeID(instruments) == CFDictionaryGetTypeID()) {
            auto dict = static_cast<CFDictionaryRef>(instruments);
            const CFIndex n = CFDictionaryGetCount(dict);
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
            for (CFIndex i = 0; i < n; ++i) {
                auto name = static_cast<CFStringRef>(keys[static_cast<size_t>(i)]);
                auto kind = static_cast<CFStringRef>(values[static_cast<size_t>(i)]);
                if (CFGetTypeID(name) != CFStringGetTypeID())
                    continue;
                const std::string key = rurize::cStringOf(name);
                // Tested before create, since emplace would refuse a duplicate and leak the
                // instrument just made.
                if (m_instruments.count(key))
                    continue;
                m_instruments.emplace(key,
                    PMRInstrument::create(CFGetTypeID(kind) == CFStringGetTypeID() ? kind : nullptr, name));
            }
        }
    }
}
