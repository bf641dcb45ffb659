#pragma once
// rurize::CDataValue: a shared value that converts itself to other kinds. Every conversion is
// refused (type-1 CException "this type of conversion cannot be made for this object") unless
// a subclass supplies it; CString supplies createString, getIntValue and getDoubleValue.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFNumber.h>

#include <cstdint>

namespace rurize
{

class CDataValue : public CSharedObject
{
public:
    explicit CDataValue(std::uint32_t valueWord) noexcept
        : m_valueWord(valueWord)
    {
    }
    ~CDataValue() noexcept(false) override;

    // A new string with the value as text.
    virtual CStringRef createString() const;
    virtual SInt32 getIntValue() const;
    virtual double getDoubleValue() const;

    // Refused everywhere in the system; kept so that values answer them uniformly.
    virtual float getFloatValue() const;
    virtual SInt64 getLongLongValue() const;
    virtual UInt32 getUnsignedValue() const;
    virtual bool getBoolValue() const;
    virtual double getDate() const; // seconds since the reference date
    virtual CBufferRef getBuffer() const;
    virtual CUUIDRef getUUID() const;
    virtual CFNumberRef getCFNumber() const; // borrowed
    virtual CFDataRef getCFData() const; // borrowed

protected:
    [[noreturn]] static void refuseConversion();

    std::uint32_t m_valueWord;
};

} // namespace rurize
