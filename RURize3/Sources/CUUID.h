#pragma once
// rurize::CUUID: holder of one CFUUID (retained) with its text form; and rurize::CUUIDString,
// a string made from a new random UUID.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"

#include <CoreFoundation/CFUUID.h>

namespace rurize
{

class CUUID : public CSharedObject
{
public:
    // A new random UUID.
    CUUID();
    // Retains uuid; "Error: uuid is null!" for NULL.
    explicit CUUID(CFUUIDRef uuid);
    explicit CUUID(const CFUUIDBytes& bytes);
    // Parses the 8-4-4-4-12 text; "Error: m_uuid is null!" when it is not one.
    explicit CUUID(const CStringRef& string);
    // Shares the other's UUID.
    CUUID(const CUUID& other) noexcept;
    CUUID& operator=(const CUUID& other) noexcept;
    ~CUUID() noexcept(false) override;

    CFUUIDRef getCFUUID() const noexcept { return m_uuid; } // borrowed
    // Upper-case 8-4-4-4-12.
    CStringRef getString() const;
    // Replaces the UUID by the parsed one; unchanged when the text is not a UUID (and throws).
    void setFromString(const CStringRef& string);

private:
    CFUUIDRef m_uuid;
};

class CUUIDString : public CString
{
public:
    CUUIDString();
    ~CUUIDString() noexcept(false) override;
};

} // namespace rurize
