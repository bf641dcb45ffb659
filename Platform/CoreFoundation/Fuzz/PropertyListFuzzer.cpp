// libFuzzer target: any bytes as a property list (XML or binary), read with each mutability
// option; what reads is written back in both formats, and each of those must read again.

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFPropertyList.h>

#include <cstdint>
#include <cstdlib>

namespace
{

CFPropertyListRef read(CFDataRef data, CFOptionFlags options)
{
    CFErrorRef error = nullptr;
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, options, nullptr, &error);
    const CFScoped<CFErrorRef> owned(error);
    // Exactly one of the two comes back.
    if ((plist == nullptr) == (error == nullptr))
        std::abort();
    return plist;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    for (CFOptionFlags options : { kCFPropertyListImmutable, kCFPropertyListMutableContainers,
             kCFPropertyListMutableContainersAndLeaves }) {
        CFScoped<CFPropertyListRef> plist(read(data.get(), options));
        if (!plist || options != kCFPropertyListImmutable)
            continue;
        for (CFPropertyListFormat format :
            { kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0 }) {
            CFScoped<CFDataRef> written(CFPropertyListCreateData(nullptr, plist.get(), format, 0, nullptr));
            if (!written)
                continue; // a date XML cannot hold, say
            CFScoped<CFPropertyListRef> again(read(written.get(), kCFPropertyListImmutable));
            if (!again)
                std::abort(); // what this reader wrote must read
        }
    }
    return 0;
}
