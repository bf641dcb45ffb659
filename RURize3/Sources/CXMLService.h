#pragma once
// rurize::CXMLService: one node of a parsed XML tree with its subtree. Parses text, bytes,
// buffers, data and files; serialises; finds children by name (case-insensitive), index,
// slash-separated path or attribute value; reads typed attribute and text values; edits the
// tree and walks it with visitors.
//
// Services on nodes of one tree share those nodes without a lock: a tree is used by one thread
// at a time. A service made from a child keeps that child's subtree (not its parent) alive.
// Input is untrusted: the parser fetches nothing (see CFXMLParser.h).

#include "CBuffer.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CXMLAttributePair.h"
#include "CXMLSearch.h"

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/CFXMLNode.h>

#include <vector>

class CURL;
class CURLRef;

namespace rurize
{

class CXMLService : public CSharedObject
{
public:
    // Holds the node (retained); no copy.
    explicit CXMLService(CFXMLTreeRef tree);
    // Parse without options; the service holds the document node.
    explicit CXMLService(CFDataRef data);
    // Reads the whole file the URL names and parses it without options.
    explicit CXMLService(CFURLRef url);
    // A deep copy: the other node serialised and parsed again, so the copy is a document node
    // whose child is the copy of the source node.
    CXMLService(const CXMLService& other);
    // The first count bytes, parsed with white space between elements dropped. Failure throws
    // CParamException "failed to convert:\n%s\n to XML\n" with (the start of) the text.
    CXMLService(const char* bytes, int count);
    // count is chosen by the caller and must lie within the buffer.
    CXMLService(const CBufferRef& buffer, int count);
    // The string's UTF-8 form.
    explicit CXMLService(const CStringRef& text);
    CXMLService& operator=(const CXMLService&) = delete;
    ~CXMLService() noexcept(false) override;

    CFXMLTreeRef getXMLTree() const { return m_xmlTree; } // borrowed
    // Retains the new node, then releases the old one.
    void setXMLTree(CFXMLTreeRef tree);

    // ---- serialising
    CFDataRef createXMLData() const; // the caller releases it
    CBufferRef createXMLBuffer() const;
    CStringRef createXMLString() const;
    // The node's children, indented by indent (three spaces when empty), one per line.
    CStringRef createIndentedXMLString(const CStringRef& indent) const;
    static CStringRef createXMLDeclaration();
    static bool hasXMLDeclaration(const CStringRef& text);
    // text itself when it begins with "<?xml", else the declaration followed by it.
    static CStringRef createWithXMLDeclaration(const CStringRef& text);
    // RFC 4648 base64 without line breaks; an empty reference for a buffer without bytes.
    static CStringRef createBase64String(const CBufferRef& buffer);

    // ---- node facts
    SInt32 getNodeType() const;
    CStringRef getName() const;
    CFIndex getChildCount() const;
    const void* getElementInfo() const; // borrowed
    // The string of the first child (of any kind), or defaultValue without children.
    CStringRef getText(const CStringRef& defaultValue) const;
    // The text between the first ">" and the next "<" of the serialisation, entities decoded.
    CStringRef getInnerText() const;

    // ---- navigation (empty references when nothing matches)
    CXMLServiceRef getChildAtIndex(SInt32 index) const;
    CXMLServiceRef getChild(const CStringRef& name) const;
    std::vector<CXMLServiceRef> getChildren(const CStringRef& name) const;
    // "a/b/c": the first c under any b under any a, in document order. Leading, trailing and
    // repeated "/" are ignored.
    CXMLServiceRef getChildByPath(const CStringRef& path) const;
    // The first child element called name whose attribute has the (non-empty) value given;
    // names and value compare case-insensitively.
    CXMLServiceRef getChildWithAttribute(
        const CStringRef& name, const CStringRef& attributeName, const CStringRef& attributeValue) const;

    // ---- attributes of this element (another kind throws "incorrect node type (must be an
    // element)")
    CStringRef getAttribute(const CStringRef& name, const CStringRef& defaultValue) const;
    SInt32 getIntAttribute(const CStringRef& name, SInt32 defaultValue) const;
    // "true"/"yes" and "false"/"no"; other text throws "invalid value of bool encountered in XML".
    bool getBoolAttribute(const CStringRef& name, bool defaultValue) const;
    double getDoubleAttribute(const CStringRef& name, double defaultValue) const;

    // ---- typed values of the text (an empty text counts as absent)
    SInt32 getIntValue(SInt32 defaultValue) const;
    bool getBoolValue(bool defaultValue) const;
    double getDoubleValue(double defaultValue) const;
    // The base64-decoded text (lenient: other characters are skipped); empty without text.
    CBufferRef getDataValue() const;

    // ---- editing. Created and moved nodes come back as new references.
    // Moves the node (the only child of a document, for a document) under this one, last.
    CXMLServiceRef addChild(const CXMLServiceRef& child);
    CXMLServiceRef addChild(CFXMLTreeRef child);
    // Detaches the node from whatever parent it has.
    void removeChild(const CXMLServiceRef& child);
    // Detaches the child getChild finds; none throws "Error: xmlServ is null!".
    void removeChild(const CStringRef& name);
    void removeAllChildren();
    // A new element with these attributes (each needs a value), written with start and end tag.
    CXMLServiceRef createChildElement(const CStringRef& name, const CXMLAttributeList& attributes);
    CXMLServiceRef addChildWithText(const CStringRef& name, const CStringRef& text);
    // The URL's string escaped so that it carries no raw "&", and no "?" or ";" before its
    // parameters; parameters, query and fragment stay in place (CURL::createEscapedString).
    CXMLServiceRef addChildWithURL(const CStringRef& name, const CURLRef& url);
    // An element holding one CDATA section with the buffer's base64 text.
    CXMLServiceRef addChildWithData(const CStringRef& name, const CBufferRef& value);
    // Replaces the first child by a text node (none for an empty reference).
    void setText(const CStringRef& text);
    // Merges the attributes (a pair without value removes its attribute) by rebuilding the
    // element as the last child of its parent, with its children; this service then stands for
    // the new element. A parentless element throws the null-reference error.
    void setAttributes(const CXMLAttributeList& attributes);
    void setAttribute(const CStringRef& name, const CStringRef& value);
    // As setAttributes, but only the listed attributes and no children.
    void replaceAttributes(const CXMLAttributeList& attributes);
    void replaceAttribute(const CStringRef& name, const CStringRef& value);

    // ---- finding and walking
    // A deep copy of the first element (pre-order from this node) named exactly name.
    CXMLServiceRef findElement(const CStringRef& name) const;
    void search(CXMLSearch& visitor) const;
    void dumpTree() const;
    // m_depth tabs, at most 11.
    static void printIndent(int depth);
    // The name DumpTree prints for a node type code ("Element"), "Unknown" for others.
    static const char* getNodeTypeName(SInt32 nodeType);

private:
    void parseBytes(const char* bytes, int count);
    CFXMLNodeRef node() const;
    const CFXMLElementInfo* elementInfo(const CStringRef& name) const;
    CFStringRef attributeValue(const CFXMLElementInfo* info, CFStringRef name) const;
    void walk(CFXMLTreeRef tree, CXMLSearch& visitor, bool& stop) const;
    void rebuild(const CXMLAttributeList& attributes, bool keepChildren);

    CFXMLTreeRef m_xmlTree;
};

} // namespace rurize
