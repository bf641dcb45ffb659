/*
 * Implements error objects made of a domain string, a code and an optional dictionary of details,
 * all fixed at creation. CFErrorCreate checks the argument types before building the object, and
 * the accessors and the description then read its fields.
 */
#include "CFRuntime.h"
#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFError.h>
#include <CoreFoundation/CFString.h>

#include <string>

extern "C" {
const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFErrorDomain kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");
const CFStringRef kCFErrorDescriptionKey = CFSTR("NSLocalizedDescription");
}

struct __CFError : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFError");
        return id;
    }
    // The scoped members take over the reference from CFRetain and the one from the copy. Copying
    // the details keeps later changes to the caller's dictionary out of the error.
    __CFError(CFErrorDomain d, CFIndex c, CFDictionaryRef info)
        : cf::Object(staticTypeID())
        , domain(static_cast<CFStringRef>(CFRetain(d)))
        , code(c)
        , userInfo(info ? CFDictionaryCreateCopy(nullptr, info) : nullptr)
    {
    }

    bool equal(const cf::Object& other) const override
    {
        const auto& o = static_cast<const __CFError&>(other);
        // The pointer comparison also covers two errors without details; if just one has them, the
        // errors differ.
        return code == o.code && CFEqual(domain.get(), o.domain.get())
            && (userInfo.get() == o.userInfo.get()
                || (userInfo && o.userInfo && CFEqual(userInfo.get(), o.userInfo.get())));
    }
    // Equal errors have equal codes, so the code alone agrees with equal.
    CFHashCode hash() const override { return static_cast<CFHashCode>(code); }

    std::string describe() const override
    {
        // A string stored under the description key takes precedence; another type of value is
        // ignored.
        CFTypeRef text = userInfo ? CFDictionaryGetValue(userInfo.get(), kCFErrorDescriptionKey) : nullptr;
        if (text && CFGetTypeID(text) == CFStringGetTypeID())
            return cf::describe(text);
        // The three escaped bytes are the UTF-8 form of a right single quotation mark, which is
        // why CFErrorCopyDescription decodes the text as UTF-8.
        return "The operation couldn\xE2\x80\x99t be completed. (" + cf::describe(domain.get()) + " error "
            + std::to_string(code) + ".)";
    }

    const CFScoped<CFStringRef> domain;
    const CFIndex code;
    const CFScoped<CFDictionaryRef> userInfo;
};

extern "C" {

CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code, CFDictionaryRef userInfo)
{
    if (CFGetTypeID(domain) != CFStringGetTypeID())
        return nullptr;
    if (userInfo && CFGetTypeID(userInfo) != CFDictionaryGetTypeID())
        return nullptr;
    return new __CFError(domain, code, userInfo);
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err)
{
    // The domain still belongs to the error; the caller gets no reference of its own.
    const __CFError* e = cf::as<__CFError>(err);
    return e ? e->domain.get() : nullptr;
}

CFIndex CFErrorGetCode(CFErrorRef err)
{
    const __CFError* e = cf::as<__CFError>(err);
    return e ? e->code : 0;
}

CFStringRef CFErrorCopyDescription(CFErrorRef err)
{
    const __CFError* e = cf::as<__CFError>(err);
    if (!e)
        return nullptr;
    return CFStringCreateWithCString(nullptr, e->describe().c_str(), kCFStringEncodingUTF8);
}

} // extern "C"
