#pragma once
// Performance instruments: a named sink for key/value measurements with a comment. The kind
// decides where a measurement goes: the system log ("ASL"), an XML log file ("XML"), the
// console as XML ("ConsoleXML") or tab-separated ("Console"), XML file and console at once
// ("TeeXML"), or nowhere ("Off" and anything else). Instruments are owned by the context (or a
// tee) and deleted through the base class. Calls on one instrument are not serialised.

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>

class PMRInstrument
{
public:
    // A new instrument of the kind (compared case-sensitively; NULL or unknown: records nothing).
    static PMRInstrument* create(CFStringRef kind, CFStringRef name);

    explicit PMRInstrument(CFStringRef name);
    virtual ~PMRInstrument();
    PMRInstrument(const PMRInstrument&) = delete;
    PMRInstrument& operator=(const PMRInstrument&) = delete;

    CFStringRef name() const { return m_name.get(); }

    // Keys, values and comments are borrowed for the call only.
    void logValue(CFStringRef key, CFStringRef value, CFStringRef comment)
    {
        doLogValue(key, value, comment);
    }
    void logDoubleValue(CFStringRef key, double value, CFStringRef comment)
    {
        doLogDoubleValue(key, value, comment);
    }
    void logUInt32Value(CFStringRef key, std::uint32_t value, CFStringRef comment)
    {
        doLogUInt32Value(key, value, comment);
    }
    void logSInt32Value(CFStringRef key, std::int32_t value, CFStringRef comment)
    {
        doLogSInt32Value(key, value, comment);
    }
    void logUInt64Value(CFStringRef key, std::uint64_t value, CFStringRef comment)
    {
        doLogUInt64Value(key, value, comment);
    }
    void logSInt64Value(CFStringRef key, std::int64_t value, CFStringRef comment)
    {
        doLogSInt64Value(key, value, comment);
    }
    void logBoolValue(CFStringRef key, bool value, CFStringRef comment)
    {
        doLogBoolValue(key, value, comment);
    }

protected:
    virtual void doLogValue(CFStringRef key, CFStringRef value, CFStringRef comment) = 0;
    virtual void doLogDoubleValue(CFStringRef key, double value, CFStringRef comment) = 0;
    virtual void doLogUInt32Value(CFStringRef key, std::uint32_t value, CFStringRef comment) = 0;
    virtual void doLogSInt32Value(CFStringRef key, std::int32_t value, CFStringRef comment) = 0;
    virtual void doLogUInt64Value(CFStringRef key, std::uint64_t value, CFStringRef comment) = 0;
    virtual void doLogSInt64Value(CFStringRef key, std::int64_t value, CFStringRef comment) = 0;
    virtual void doLogBoolValue(CFStringRef key, bool value, CFStringRef comment) = 0;

private:
    CFScoped<CFStringRef> m_name;
};
