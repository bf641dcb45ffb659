#pragma once
// The object model behind every CF type of the stand-in. Each public opaque struct
// (__CFString, __CFArray, ...) derives from cf::Object as its only base, so a CFTypeRef,
// a typed ref and the cf::Object* all share one address.

#include <CoreFoundation/CFBase.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace cf
{

class Object
{
public:
    explicit Object(CFTypeID typeID) noexcept
        : m_typeID(typeID)
    {
    }
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    CFTypeID typeID() const noexcept { return m_typeID; }

    // Called by CFEqual only with another object of the same type.
    virtual bool equal(const Object& other) const { return this == &other; }
    virtual CFHashCode hash() const { return reinterpret_cast<CFHashCode>(this); }
    // UTF-8 text shown by CFCopyDescription, CFShow and the %@ format.
    virtual std::string describe() const;

    // Static constants (CFSTR literals, kCFBooleanTrue, kCFNull) ignore retain and release.
    void makeImmortal() noexcept { m_immortal = true; }
    bool immortal() const noexcept { return m_immortal; }

    void retain() const noexcept
    {
        if (!m_immortal)
            m_count.fetch_add(1, std::memory_order_relaxed);
    }
    // Deletes the object when the last reference goes.
    void release() const noexcept;
    CFIndex retainCount() const noexcept { return m_count.load(std::memory_order_relaxed); }

private:
    CFTypeID m_typeID;
    bool m_immortal = false;
    mutable std::atomic<std::int32_t> m_count { 1 };
};

// Registers a CF type by name; answers its new CFTypeID. Call once per type (function-local static).
CFTypeID registerType(const char* name);
// The registered name of a type ("CFString"), or "" for an unknown ID.
const char* typeName(CFTypeID id);

inline const Object* object(CFTypeRef ref) noexcept
{
    return static_cast<const Object*>(ref);
}

// The typed object behind a ref when it is of that type (T::typeID()), else null.
template <class T> const T* as(CFTypeRef ref) noexcept
{
    if (!ref || object(ref)->typeID() != T::staticTypeID())
        return nullptr;
    return static_cast<const T*>(object(ref));
}
template <class T> T* asMutable(CFTypeRef ref) noexcept
{
    return const_cast<T*>(as<T>(ref));
}

// Text of a description for any object: its describe(), or "(null)".
std::string describe(CFTypeRef ref);

// The element callbacks of the kCFType… collection callbacks: retain, release, CFCopyDescription,
// CFEqual and CFHash of any CF object.
const void* retainCallback(CFAllocatorRef, const void* value);
void releaseCallback(CFAllocatorRef, const void* value);
CFStringRef describeCallback(const void* value);
Boolean equalCallback(const void* a, const void* b);
CFHashCode hashCallback(const void* value);

} // namespace cf
