/*
 * Runs the common object calls of Core Foundation on one C++ base class. CFRetain, CFRelease,
 * CFEqual, CFHash and their relatives turn a CFTypeRef into a cf::Object and call the method
 * there, which a concrete type may override. Such a type takes its ID from registerType through a
 * function-local static, so it is registered on first use. The table of type names is shared
 * between threads and locked for each access.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFBase.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// An allocator here is an identity, recognised by its address, as CFDataCreateWithBytesNoCopy does
// with kCFAllocatorNull.
struct __CFAllocator {
    int token;
};

namespace
{
const __CFAllocator g_systemAllocator { 1 };
const __CFAllocator g_mallocAllocator { 2 };
const __CFAllocator g_nullAllocator { 3 };
const __CFAllocator g_useContextAllocator { 4 };

struct TypeRegistry {
    std::mutex lock;
    std::vector<std::string> names { "" }; // ID 0 is never handed out
};
TypeRegistry& registry()
{
    // Built on first call, because the initializer of kCFNull already registers a type while
    // static objects are still being set up.
    static TypeRegistry r;
    return r;
}
} // namespace

extern "C" {
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = &g_systemAllocator;
const CFAllocatorRef kCFAllocatorMalloc = &g_mallocAllocator;
const CFAllocatorRef kCFAllocatorNull = &g_nullAllocator;
const CFAllocatorRef kCFAllocatorUseContext = &g_useContextAllocator;
}

namespace cf
{

std::string Object::describe() const
{
    char text[96];
    std::snprintf(text, sizeof text, "<%s %p>", typeName(m_typeID), static_cast<const void*>(this));
    return text;
}

void Object::release() const noexcept
{
    if (m_immortal)
        return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes writes by other threads that released earlier visible before
    // the destructor runs.
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

CFTypeID registerType(const char* name)
{
    TypeRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.names.emplace_back(name);
    // The first type gets ID 1: the list starts with one entry, grows to two, and 2 - 1 = 1.
    return r.names.size() - 1;
}

const char* typeName(CFTypeID id)
{
    TypeRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return id < r.names.size() ? r.names[id].c_str() : "";
}

std::string describe(CFTypeRef ref)
{
    return ref ? object(ref)->describe() : std::string("(null)");
}

const void* retainCallback(CFAllocatorRef, const void* value)
{
    return CFRetain(value);
}
void releaseCallback(CFAllocatorRef, const void* value)
{
    CFRelease(value);
}
CFStringRef describeCallback(const void* value)
{
    return CFCopyDescription(value);
}
Boolean equalCallback(const void* a, const void* b)
{
    return CFEqual(a, b);
}
CFHashCode hashCallback(const void* value)
{
    return CFHash(value);
}

} // namespace cf

// ---- CFNull

struct __CFNull : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFNull");
        return id;
    }
    __CFNull()
        : cf::Object(staticTypeID())
    {
        // The one instance is shared by everybody, so unbalanced releases must not delete it.
        makeImmortal();
    }
    std::string describe() const override { return "<CFNull>"; }
};

namespace
{
const __CFNull& nullSingleton()
{
    static const __CFNull* instance = new __CFNull();
    return *instance;
}
} // namespace

extern "C" {

const CFNullRef kCFNull = &nullSingleton();

CFTypeID CFNullGetTypeID(void)
{
    return __CFNull::staticTypeID();
}

CFTypeRef CFRetain(CFTypeRef ref)
{
    if (ref)
        cf::object(ref)->retain();
    return ref;
}

void CFRelease(CFTypeRef ref)
{
    if (ref)
        cf::object(ref)->release();
}

CFIndex CFGetRetainCount(CFTypeRef ref)
{
    return ref ? cf::object(ref)->retainCount() : 0;
}

CFTypeID CFGetTypeID(CFTypeRef ref)
{
    return ref ? cf::object(ref)->typeID() : 0;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // Types are compared before equal() runs, since the overrides cast the other object to their
    // own class without checking.
    const cf::Object* oa = cf::object(a);
    const cf::Object* ob = cf::object(b);
    if (oa->typeID() != ob->typeID())
        return false;
    return oa->equal(*ob);
}

CFHashCode CFHash(CFTypeRef ref)
{
    return ref ? cf::object(ref)->hash() : 0;
}

void CFShow(CFTypeRef obj)
{
    std::string text = cf::describe(obj);
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // extern "C"
