// libFuzzer target: any bytes as an XML document read into a tree with each set of parser
// options, the tree written back out, and the bytes as text given to the entity unescaper.

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFXMLParser.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    for (CFOptionFlags options :
        { CFOptionFlags(kCFXMLParserNoOptions), CFOptionFlags(kCFXMLParserSkipWhitespace),
            CFOptionFlags(kCFXMLParserSkipMetaData | kCFXMLParserSkipWhitespace) }) {
        CFScoped<CFXMLTreeRef> tree(
            CFXMLTreeCreateFromData(nullptr, data.get(), nullptr, options, kCFXMLNodeCurrentVersion));
        if (tree)
            CFScoped<CFDataRef> written(CFXMLTreeCreateXMLData(nullptr, tree.get()));
    }
    CFScoped<CFStringRef> text(
        CFStringCreateWithBytes(nullptr, bytes, CFIndex(size), kCFStringEncodingUTF8, false));
    if (text) {
        const void* keys[] = { CFSTR("a") };
        const void* values[] = { CFSTR("&a;") };
        CFScoped<CFDictionaryRef> entities(CFDictionaryCreate(
            nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFScoped<CFStringRef> plain(
            CFXMLCreateStringByUnescapingEntities(nullptr, text.get(), entities.get()));
    }
    return 0;
}
