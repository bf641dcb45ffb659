// libFuzzer target: any bytes as XML through the XML service: parse, serialise (plain and
// indented), deep copy, and every reading call on every node of the tree.

#include "CException.h"
#include "CString.h"
#include "CXMLService.h"

#include <CoreFoundation/CFXMLNode.h>

#include <climits>
#include <cstdint>

using rurize::CStringRef;
using rurize::CXMLServiceRef;

namespace
{

// Deep enough for any real document; the walk itself must not run out of stack.
constexpr int kDepthLimit = 256;

CStringRef text(const char* s)
{
    return CStringRef::fromCString(s, kCFStringEncodingUTF8);
}

// Runs one reading call; a CException is an answer too.
template <class F> void tolerate(F&& call)
{
    try {
        call();
    } catch (const rurize::CException&) {
    }
}

void readNode(const CXMLServiceRef& node, int depth)
{
    tolerate([&] { node->getName(); });
    tolerate([&] { node->getText(CStringRef()); });
    tolerate([&] { node->getIntValue(0); });
    tolerate([&] { node->getBoolValue(false); });
    tolerate([&] { node->getDoubleValue(0.0); });
    tolerate([&] { node->getDataValue(); });
    if (node->getNodeType() == kCFXMLNodeTypeElement) {
        tolerate([&] { node->getInnerText(); });
        for (const char* name : { "name", "value", "id" }) {
            tolerate([&] { node->getAttribute(text(name), CStringRef()); });
            tolerate([&] { node->getIntAttribute(text(name), 0); });
            tolerate([&] { node->getBoolAttribute(text(name), false); });
            tolerate([&] { node->getDoubleAttribute(text(name), 0.0); });
        }
    }
    if (depth >= kDepthLimit)
        return;
    const CFIndex count = node->getChildCount();
    for (CFIndex i = 0; i < count; ++i)
        readNode(node->getChildAtIndex(SInt32(i)), depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > INT_MAX)
        return 0;
    try {
        CXMLServiceRef document(new rurize::CXMLService(reinterpret_cast<const char*>(data), int(size)));
        readNode(document, 0);
        tolerate([&] { document->getChildByPath(text("a/b/c")); });
        tolerate([&] { document->findElement(text("item")); });
        tolerate([&] { document->createXMLString(); });
        tolerate([&] { document->createIndentedXMLString(CStringRef()); });
        tolerate([&] { rurize::CXMLService copy(*document); });
    } catch (const rurize::CException&) {
    }
    return 0;
}
