#pragma once
// rurize::CSharedObjectRef<T, Stored>: the counted reference to a core object, and the
// reference types of the base library's own classes.
//
// A reference holds one counted share of a Stored object (or nothing) and presents it as a T.
// When T differs from Stored (CStringRef holds a CDataValue and presents a CString), access
// tests the object's class; an object of another class is treated as a null object and the
// access fails with "Error: this is null!".
//
// Assignment releases the old object, then stores and retains the new one: the old object may
// die before the new one is retained. One reference variable must not be used from two threads
// at once; references to the same object may be taken and dropped on any threads.
//
// Destroying a reference never lets an exception out: references live in lambdas, containers
// and front objects whose destructors must not throw, so a fault reported while the last
// reference dies ends the process. reset() and assignment release the same way and do let the
// report reach the caller.

#include "CSharedObject.h"

#include <CoreFoundation/CFString.h>

#include <cstddef>
#include <type_traits>

namespace rurize
{

class CSharedObjectRefBase
{
public:
    // Throws the type-1 "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE".
    [[noreturn]] static void throwNullReference();

protected:
    // Throws CNullPointerException "Error: this is null!": the held object is not of the
    // presented class.
    [[noreturn]] static void throwNullObject();
};

template <class T, class Stored = T> class CSharedObjectRef : public CSharedObjectRefBase
{
public:
    using element_type = T;
    using stored_type = Stored;

    CSharedObjectRef() noexcept
        : mObjectPtr(nullptr)
    {
    }
    CSharedObjectRef(std::nullptr_t) noexcept
        : mObjectPtr(nullptr)
    {
    }
    CSharedObjectRef(Stored* object) noexcept
        : mObjectPtr(object)
    {
        if (mObjectPtr)
            mObjectPtr->retain();
    }
    CSharedObjectRef(const CSharedObjectRef& other) noexcept
        : CSharedObjectRef(other.mObjectPtr)
    {
    }
    // From a reference of another type whose held pointer converts (CStringRef to CDataValueRef
    // and back, any reference to CSharedObjectRef<CSharedObject>).
    template <class U, class S>
    requires(!std::is_same_v<CSharedObjectRef<U, S>, CSharedObjectRef> && std::is_convertible_v<S*, Stored*>)
        CSharedObjectRef(const CSharedObjectRef<U, S>& other)
    noexcept
        : CSharedObjectRef(static_cast<Stored*>(other.mObjectPtr))
    {
    }

    ~CSharedObjectRef()
    {
        if (mObjectPtr)
            mObjectPtr->release();
    }

    CSharedObjectRef& operator=(Stored* object)
    {
        if (object != mObjectPtr) {
            if (mObjectPtr)
                mObjectPtr->release();
            mObjectPtr = object;
            if (mObjectPtr)
                mObjectPtr->retain();
        }
        return *this;
    }
    CSharedObjectRef& operator=(const CSharedObjectRef& other) { return *this = other.mObjectPtr; }
    CSharedObjectRef& operator=(std::nullptr_t) { return *this = static_cast<Stored*>(nullptr); }

    // Releases the held object, then holds nothing.
    void reset()
    {
        if (mObjectPtr) {
            Stored* object = mObjectPtr;
            mObjectPtr = nullptr;
            object->release();
        }
    }

    T* operator->() const
    {
        if (!mObjectPtr) [[unlikely]]
            throwNullReference();
        return present(mObjectPtr);
    }
    T& operator*() const { return *operator->(); }

    // The presented object, or null when there is none or it is of another class. Never throws.
    T* get() const noexcept
    {
        if constexpr (std::is_same_v<T, Stored>) {
            return mObjectPtr;
        } else {
            return dynamic_cast<T*>(mObjectPtr);
        }
    }

    bool isNull() const noexcept { return mObjectPtr == nullptr; }
    explicit operator bool() const noexcept { return mObjectPtr != nullptr; }

    friend bool operator==(const CSharedObjectRef& a, const CSharedObjectRef& b) noexcept
    {
        return a.mObjectPtr == b.mObjectPtr;
    }
    friend bool operator==(const CSharedObjectRef& a, const Stored* object) noexcept
    {
        return a.mObjectPtr == object;
    }

private:
    template <class, class> friend class CSharedObjectRef;

    static T* present(Stored* object)
    {
        if constexpr (std::is_same_v<T, Stored>) {
            return object;
        } else {
            T* presented = dynamic_cast<T*>(object);
            if (!presented) [[unlikely]]
                throwNullObject();
            return presented;
        }
    }

    Stored* mObjectPtr;
};

class CDataValue;
class CString;
class CBuffer;
class CUUID;

using CDataValueRef = CSharedObjectRef<CDataValue>;
using CBufferRef = CSharedObjectRef<CBuffer>;
using CUUIDRef = CSharedObjectRef<CUUID>;

// A CDataValue presented as a CString; the factories that make strings live here too.
// Defined in CString.cpp.
class CStringRef : public CSharedObjectRef<CString, CDataValue>
{
public:
    using Base = CSharedObjectRef<CString, CDataValue>;
    using Base::Base;
    using Base::operator=;

    CStringRef() noexcept = default;
    // Out of line, so that code which only passes strings around needs no CString.h.
    CStringRef(const Base& other) noexcept;
    CStringRef(const CStringRef& other) noexcept;
    CStringRef& operator=(const CStringRef& other);
    ~CStringRef();
    // A new string with a copy of the text; an empty reference for NULL.
    explicit CStringRef(CFStringRef string);

    // A new string from a C string in the encoding; an empty reference for NULL.
    static CStringRef fromCString(const char* string, CFStringEncoding encoding);
    // The handle's bytes in the system encoding; an empty reference for a NULL handle, a new
    // empty string for an empty one.
    static CStringRef fromHandle(Handle handle);

    // A new string with a copy of the text; empty stays empty.
    CStringRef copy() const;
    // As copy, but an empty reference gives a new empty string.
    CStringRef copyOrEmpty() const;
    // This reference, or a new empty string when it is empty.
    CStringRef shareOrEmpty() const;
    // An empty reference when the text has length 0 (or there is none), else this reference.
    CStringRef nullIfEmpty() const;
};

// Orders by text (CString::compare without options): the key order of sorted containers.
bool operator<(const CStringRef& a, const CStringRef& b);

} // namespace rurize
