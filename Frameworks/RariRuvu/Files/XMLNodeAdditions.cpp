/*
 * Turns one node of a CFXMLTree into text for display and tells whether it is a leaf. displayName
 * uses the node's own string if its type has a name or is a comment, and otherwise the text
 * collected by appendText through xmlStringValue. displayChildName applies the same rule to an
 * only child. Without a tree, the results are an empty string or false.
 */
#include "XMLNodeAdditions.h"

#include "CString.h"

#include <CoreFoundation/CFStringUTF8.h>
#include <CoreFoundation/CFTree.h>

namespace loop
{

namespace
{

constexpr int kMaxDepth = 256; // the parser nests no deeper

bool isText(CFXMLNodeTypeCode type)
{
    return type == kCFXMLNodeTypeText || type == kCFXMLNodeTypeCDATASection
        || type == kCFXMLNodeTypeWhitespace;
}

bool hasName(CFXMLNodeTypeCode type)
{
    return type == kCFXMLNodeTypeElement || type == kCFXMLNodeTypeAttribute
        || type == kCFXMLNodeTypeProcessingInstruction || type == kCFXMLNodeTypeEntity
        || type == kCFXMLNodeTypeEntityReference || type == kCFXMLNodeTypeDocumentType
        || type == kCFXMLNodeTypeNotation;
}

void appendText(CFTreeRef tree, std::string& text, int depth)
{
    // The starting node has depth 0. The limit bounds the recursion, and text below it is left out
    // without notice.
    if (depth > kMaxDepth)
        return;
    if (CFXMLNodeRef node = CFXMLTreeGetNode(tree); node && isText(CFXMLNodeGetTypeCode(node)))
        text += rurize::utf8Of(CFXMLNodeGetString(node));
    const CFIndex n = CFTreeGetChildCount(tree);
    for (CFIndex i = 0; i < n; ++i)
        appendText(CFTreeGetChildAtIndex(tree, i), text, depth + 1);
}

rurize::CStringRef stringFromUTF8(const std::string& text)
{
    return rurize::CStringRef(new rurize::CString(text.c_str(), kCFStringEncodingUTF8));
}

} // namespace

std::string xmlStringValue(CFXMLTreeRef tree)
{
    std::string text;
    if (tree)
        appendText(tree, text, 0);
    return text;
}

rurize::CStringRef displayName(const rurize::CXMLService& node)
{
    CFXMLTreeRef tree = node.getXMLTree();
    CFXMLNodeRef xmlNode = tree ? CFXMLTreeGetNode(tree) : nullptr;
    if (!xmlNode)
        return stringFromUTF8({});
    const CFXMLNodeTypeCode type = CFXMLNodeGetTypeCode(xmlNode);
    if (hasName(type) && CFXMLNodeGetString(xmlNode))
        return rurize::CStringRef(new rurize::CString(CFXMLNodeGetString(xmlNode)));
    // Comments need their own case: isText does not include them, so xmlStringValue would give an
    // empty string.
    if (type == kCFXMLNodeTypeComment && CFXMLNodeGetString(xmlNode))
        return rurize::CStringRef(new rurize::CString(CFXMLNodeGetString(xmlNode)));
    return stringFromUTF8(xmlStringValue(tree));
}

rurize::CStringRef displayChildName(const rurize::CXMLService& node)
{
    if (node.getChildCount() != 1)
        return stringFromUTF8({});
    return displayName(*node.getChildAtIndex(0));
}

bool isLeaf(const rurize::CXMLService& node)
{
    CFXMLTreeRef tree = node.getXMLTree();
    if (!tree)
        return false;
    if (CFXMLNodeRef xmlNode = CFXMLTreeGetNode(tree); xmlNode && isText(CFXMLNodeGetTypeCode(xmlNode)))
        return true;
    // The count is tested first, so CFTreeGetFirstChild is called only when a child exists. A node
    // without children is therefore no leaf unless it is text.
    return CFTreeGetChildCount(tree) == 1 && CFTreeGetChildCount(CFTreeGetFirstChild(tree)) == 0;
}

} // namespace loop
