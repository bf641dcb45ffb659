// Editing of CXMLService trees: adding, moving and removing nodes, creating elements and
// rebuilding an element with new attributes.

#include "CException.h"
#include "CString.h"
#include "CURL.h"
#include "CXMLService.h"

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFTree.h>

namespace rurize
{

namespace
{

// A null on either side counts as no match, even against another null, and the test also keeps
// null away from CFStringCompare.
bool sameIgnoringCase(CFStringRef a, CFStringRef b)
{
    return a && b && CFStringCompare(a, b, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

using ScopedTree = CFScoped<CFXMLTreeRef>;

// A new tree holding a new node of the kind and string.
ScopedTree makeTree(CFXMLNodeTypeCode type, CFStringRef string, const void* info)
{
    // Callers pass info from their own stack frame, so the pointer is good only during this call.
    // The tree below retains the node, which lets n drop its reference on return.
    CFScoped<CFXMLNodeRef> n(CFXMLNodeCreate(nullptr, type, string, info, kCFXMLNodeCurrentVersion));
    if (!n)
        raiseNullPointer("childNode");
    ScopedTree tree(CFXMLTreeCreateWithNode(nullptr, n.get()));
    if (!tree)
        raiseNullPointer(type == kCFXMLNodeTypeElement ? "xmlTree" : "textTree");
    return tree;
}

// Appends a new tree under parent and answers a service for it.
CXMLServiceRef appendNew(CFXMLTreeRef parent, const ScopedTree& child)
{
    // The parent and the new service each retain the node, so the caller's scoped reference can go
    // away afterwards.
    CFTreeAppendChild(parent, child.get());
    return CXMLServiceRef(new CXMLService(child.get()));
}

// A new element tree with the attributes in list order; every pair needs a value.
ScopedTree makeElement(const CStringRef& name, const CXMLAttributeList& attributes)
{
    if (!name)
        raiseNullPointer("childName");
    CFScoped<CFMutableDictionaryRef> table(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFScoped<CFMutableArrayRef> order(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    for (const CXMLAttributePairRef& pair : attributes) {
        if (!pair->getValue())
            raiseNullPointer("this");
        CFStringRef key = pair->getName()->getCFString();
        // Keys compare case-sensitively here. A repeated name keeps its first position and takes
        // its last value: id=1, x=2, id=3 gives the order id, x with id=3.
        if (!CFDictionaryContainsKey(table.get(), key))
            CFArrayAppendValue(order.get(), key);
        CFDictionarySetValue(table.get(), key, pair->getValue()->getCFString());
    }
    // The false is isEmpty, which is what makes the element serialise with a separate end tag; the
    // zeros fill reserved fields.
    CFXMLElementInfo info { table.get(), order.get(), false, { 0, 0, 0 } };
    return makeTree(kCFXMLNodeTypeElement, name->getCFString(), &info);
}

// Climbs the parent links from the second node, itself included, so the cost is its depth. In
// a/b/c, a is found from c, but c is not found from a.
bool isAncestorOrSelf(CFXMLTreeRef candidate, CFXMLTreeRef of)
{
    for (CFTreeRef t = of; t; t = CFTreeGetParent(t))
        if (t == candidate)
            return true;
    return false;
}

} // namespace

CXMLServiceRef CXMLService::addChild(const CXMLServiceRef& child)
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    if (!child)
        raiseNullPointer("childXMLService");
    CFXMLTreeRef tree = child->getXMLTree();
    // Only a document with exactly one child is unwrapped. An empty one, or one with a comment
    // beside its root element, stays a document and is refused by the next check.
    if (CFXMLNodeGetTypeCode(CFXMLTreeGetNode(tree)) == kCFXMLNodeTypeDocument
        && CFTreeGetChildCount(tree) == 1)
        tree = CFTreeGetChildAtIndex(tree, 0);
    if (CFXMLNodeGetTypeCode(CFXMLTreeGetNode(tree)) == kCFXMLNodeTypeDocument)
        CParamException("incorrect node type (must not be a document)").raise();
    // Must follow the unwrapping, since tree may have changed. Appending a node below itself would
    // close a loop in the parent links. All checks come before the detaching, so a refused move
    // changes nothing.
    if (isAncestorOrSelf(tree, m_xmlTree))
        CParamException("cannot add a node under itself").raise();
    // The old parent may hold the only reference.
    CFRetain(tree);
    // Takes over the retain above and releases it on return, when the new parent and the returned
    // service hold their own.
    const CFScoped<CFXMLTreeRef> held(tree);
    // A tree must have no parent when it is appended. A node already under this one therefore just
    // moves to the end.
    CFTreeRemove(tree);
    CFTreeAppendChild(m_xmlTree, tree);
    return CXMLServiceRef(new CXMLService(tree));
}

CXMLServiceRef CXMLService::addChild(CFXMLTreeRef child)
{
    if (!child)
        raiseNullPointer("childXMLTree");
    // The temporary service sends the raw tree through the same unwrapping and checks as the other
    // overload.
    return addChild(CXMLServiceRef(new CXMLService(child)));
}

void CXMLService::removeChild(const CXMLServiceRef& child)
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    if (!child)
        raiseNullPointer("childXMLService");
    CFTreeRemove(child->getXMLTree());
}

void CXMLService::removeChild(const CStringRef& name)
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    if (!name)
        raiseNullPointer("childName");
    // This reference keeps the node alive through the removal; the subtree is freed afterwards
    // unless something else holds it. Further children of the same name stay.
    CXMLServiceRef found = getChild(name);
    if (!found)
        raiseNullPointer("xmlServ");
    CFTreeRemove(found->getXMLTree());
}

void CXMLService::removeAllChildren()
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    CFTreeRemoveAllChildren(m_xmlTree);
}

CXMLServiceRef CXMLService::createChildElement(const CStringRef& name, const CXMLAttributeList& attributes)
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    // The element is complete before it is attached, so a missing name or value throws with the
    // tree unchanged. Unlike in setAttributes, a pair without value is an error here, not a
    // removal.
    return appendNew(m_xmlTree, makeElement(name, attributes));
}

CXMLServiceRef CXMLService::addChildWithText(const CStringRef& name, const CStringRef& text)
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    if (!name)
        raiseNullPointer("childName");
    if (!text)
        raiseNullPointer("this");
    // A null text has thrown by now, but an empty string is accepted and gives an element with an
    // empty text node.
    const ScopedTree textTree = makeTree(kCFXMLNodeTypeText, text->getCFString(), nullptr);
    CFXMLElementInfo info { nullptr, nullptr, false, { 0, 0, 0 } };
    const ScopedTree element = makeTree(kCFXMLNodeTypeElement, name->getCFString(), &info);
    CFTreeAppendChild(element.get(), textTree.get());
    return appendNew(m_xmlTree, element);
}

CXMLServiceRef CXMLService::addChildWithURL(const CStringRef& name, const CURLRef& url)
{
    return addChildWithText(
        name, url->createEscapedString(CStringRef(), CStringRef(CFSTR("&")), kCFStringEncodingUTF8));
}

// Base64 text has no "]", so it cannot end the CDATA section early.
CXMLServiceRef CXMLService::addChildWithData(const CStringRef& name, const CBufferRef& value)
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    if (!name)
        raiseNullPointer("childName");
    if (!value)
        raiseNullPointer("value");
    CFXMLElementInfo info { nullptr, nullptr, false, { 0, 0, 0 } };
    const ScopedTree element = makeTree(kCFXMLNodeTypeElement, name->getCFString(), &info);
    // A buffer without bytes has no base64 text: the element stays empty.
    if (CStringRef text = createBase64String(value))
        CFTreeAppendChild(
            element.get(), makeTree(kCFXMLNodeTypeCDATASection, text->getCFString(), nullptr).get());
    return appendNew(m_xmlTree, element);
}

void CXMLService::setText(const CStringRef& text)
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    if (CFTreeRef first = CFTreeGetFirstChild(m_xmlTree))
        CFTreeRemove(first);
    if (text) {
        // The temporary tree lives until the end of this statement, by which time the parent has
        // retained it.
        CFTreeAppendChild(m_xmlTree, makeTree(kCFXMLNodeTypeText, text->getCFString(), nullptr).get());
    }
}

// A CFXMLNode cannot be changed once created, so new attributes need a new element. Other services
// on the old node keep pointing at it, detached and, with keepChildren, emptied of its children.
void CXMLService::rebuild(const CXMLAttributeList& attributes, bool keepChildren)
{
    CFXMLNodeRef n = node();
    if (CFXMLNodeGetTypeCode(n) != kCFXMLNodeTypeElement)
        CParamException("incorrect node type (must be an element)").raise();
    CFXMLTreeRef parent = CFTreeGetParent(m_xmlTree);
    if (!parent)
        CSharedObjectRefBase::throwNullReference();
    CStringRef name(CFXMLNodeGetString(n));

    // Built first and attached last, so a failure leaves the tree and this service as they were.
    const ScopedTree element = makeElement(name, attributes);
    if (keepChildren) {
        // Taking the first child each time and appending it last keeps the order. Stepping through
        // siblings would fail, because a removed node loses its sibling link.
        while (CFTreeRef first = CFTreeGetFirstChild(m_xmlTree)) {
            // The old parent holds the only reference.
            CFRetain(first);
            const CFScoped<CFTreeRef> child(first);
            CFTreeRemove(first);
            CFTreeAppendChild(element.get(), first);
        }
    }
    CFTreeRemove(m_xmlTree); // this service still holds it
    CFTreeAppendChild(parent, element.get());
    // Comes last because it releases the old element, which m_xmlTree has kept alive until here.
    setXMLTree(element.get());
}

void CXMLService::setAttributes(const CXMLAttributeList& attributes)
{
    const CFXMLElementInfo* info = nullptr;
    // The info pointer has this type only for elements. For other kinds info stays null and
    // rebuild throws the type error.
    if (CFXMLNodeGetTypeCode(node()) == kCFXMLNodeTypeElement)
        info = static_cast<const CFXMLElementInfo*>(CFXMLNodeGetInfoPtr(node()));
    CXMLAttributeList merged;
    if (info && info->attributes) {
        // The untouched attributes keep the element's own order; the table alone has none.
        std::vector<const void*> keys;
        if (info->attributeOrder) {
            const CFIndex count = CFArrayGetCount(info->attributeOrder);
            for (CFIndex i = 0; i < count; ++i)
                keys.push_back(CFArrayGetValueAtIndex(info->attributeOrder, i));
        } else {
            keys.resize(static_cast<std::size_t>(CFDictionaryGetCount(info->attributes)));
            CFDictionaryGetKeysAndValues(info->attributes, keys.data(), nullptr);
        }
        // Existing attributes not named in the list come first, then the listed ones. With a=1,
        // B=2, c=3 and a new b=9 the result is a=1, c=3, b=9: the match ignores case, and the new
        // spelling and position win.
        for (const void* key : keys) {
            const auto name = static_cast<CFStringRef>(key);
            const auto value = static_cast<CFStringRef>(CFDictionaryGetValue(info->attributes, name));
            bool named = false;
            for (const CXMLAttributePairRef& pair : attributes)
                named = named || sameIgnoringCase(pair->getName()->getCFString(), name);
            if (!named && value)
                merged.emplace_back(new CXMLAttributePair(CStringRef(name), CStringRef(value)));
        }
    }
    // Leaving out a pair without value is what removes the attribute, since its old entry was
    // skipped above. makeElement would throw on such a pair.
    for (const CXMLAttributePairRef& pair : attributes)
        if (pair->getValue())
            merged.push_back(pair);
    rebuild(merged, true);
}

void CXMLService::setAttribute(const CStringRef& name, const CStringRef& value)
{
    setAttributes({ CXMLAttributePairRef(new CXMLAttributePair(name, value)) });
}

void CXMLService::replaceAttributes(const CXMLAttributeList& attributes)
{
    // The old attributes are never read, so an empty list leaves the element with none. The old
    // children stay with the detached node.
    CXMLAttributeList kept;
    for (const CXMLAttributePairRef& pair : attributes)
        if (pair->getValue())
            kept.push_back(pair);
    rebuild(kept, false);
}

void CXMLService::replaceAttribute(const CStringRef& name, const CStringRef& value)
{
    replaceAttributes({ CXMLAttributePairRef(new CXMLAttributePair(name, value)) });
}

} // namespace rurize
