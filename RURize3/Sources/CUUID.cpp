#include "CUUID.h"

#include "CException.h"

#include <CoreFoundation/CFScoped.h>

namespace rurize
{

namespace
{

CFUUIDRef parse(const CStringRef& string)
{
    CFUUIDRef uuid = CFUUIDCreateFromString(nullptr, string->getCFString());
    if (!uuid)
        CNullPointerException("Error: m_uuid is null!").raise();
    return uuid;
}

CFScoped<CFStringRef> createRandomUUIDText()
{
    CFScoped<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
    if (!uuid)
        CNullPointerException("Error: m_uuid is null!").raise();
    CFScoped<CFStringRef> text(CFUUIDCreateString(nullptr, uuid.get()));
    if (!text)
        CNullPointerException("Error: m_str is null!").raise();
    return text;
}

} // namespace

CUUID::CUUID()
    : m_uuid(CFUUIDCreate(nullptr))
{
    if (!m_uuid)
        CNullPointerException("Error: m_uuid is null!").raise();
}

CUUID::CUUID(CFUUIDRef uuid)
    : m_uuid(uuid)
{
    if (!m_uuid)
        CNullPointerException("Error: uuid is null!").raise();
    CFRetain(m_uuid);
}

CUUID::CUUID(const CFUUIDBytes& bytes)
    : m_uuid(CFUUIDCreateFromUUIDBytes(nullptr, bytes))
{
    if (!m_uuid)
        CNullPointerException("Error: m_uuid is null!").raise();
}

CUUID::CUUID(const CStringRef& string)
    : m_uuid(parse(string))
{
}

CUUID::CUUID(const CUUID& other) noexcept
    : CSharedObject(other)
    , m_uuid(other.m_uuid)
{
    CFRetain(m_uuid);
}

CUUID& CUUID::operator=(const CUUID& other) noexcept
{
    CFRetain(other.m_uuid);
    CFRelease(m_uuid);
    m_uuid = other.m_uuid;
    return *this;
}

CUUID::~CUUID() noexcept(false)
{
    CFRelease(m_uuid);
}

CStringRef CUUID::getString() const
{
    CFScoped<CFStringRef> text(CFUUIDCreateString(nullptr, m_uuid));
    if (!text)
        CNullPointerException("Error: m_str is null!").raise();
    return CStringRef(text.get());
}

void CUUID::setFromString(const CStringRef& string)
{
    CFUUIDRef parsed = parse(string);
    CFRelease(m_uuid);
    m_uuid = parsed;
}

CUUIDString::CUUIDString()
    : CString(kCFStringEncodingUTF8)
{
    setString(CString(createRandomUUIDText().get()));
}

CUUIDString::~CUUIDString() noexcept(false) = default;

} // namespace rurize
