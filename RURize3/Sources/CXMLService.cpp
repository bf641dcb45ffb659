#include "CXMLService.h"

#include "CException.h"
#include "CString.h"
#include <CoreFoundation/CFStringUTF8.h>

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/TextUtilities.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFTree.h>
#include <CoreFoundation/CFXMLParser.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace rurize
{

namespace
{

constexpr const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
constexpr const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void throwNotElement()
{
    CParamException("incorrect node type (must be an element)").raise();
}

CStringRef adopt(CFStringRef created, const char* nullName)
{
    CFScoped<CFStringRef> held(created);
    if (!held)
        raiseNullPointer(nullName);
    return CStringRef(held.get());
}

bool sameIgnoringCase(CFStringRef a, CFStringRef b)
{
    return a && b && CFStringCompare(a, b, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
}

CFStringRef stringOf(CFXMLTreeRef tree)
{
    return CFXMLNodeGetString(CFXMLTreeGetNode(tree));
}

// The start of untrusted text for an error message: all of it up to 80 bytes, else its first
// 77 characters and "...".
std::string excerpt(const char* bytes, int count)
{
    std::string text(bytes, std::size_t(count));
    if (count <= 80)
        return text;
    std::size_t end = 0;
    for (int characters = 0; characters < 77 && end < text.size(); ++characters) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return text.substr(0, end) + "...";
}

bool isSpace(UniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool readBool(const CStringRef& value, bool defaultValue)
{
    if (!value)
        return defaultValue;
    CFStringRef s = value->getCFString();
    if (CFStringCompare(s, CFSTR("true"), 0) == kCFCompareEqualTo
        || CFStringCompare(s, CFSTR("yes"), 0) == kCFCompareEqualTo)
        return true;
    if (CFStringCompare(s, CFSTR("false"), 0) == kCFCompareEqualTo
        || CFStringCompare(s, CFSTR("no"), 0) == kCFCompareEqualTo)
        return false;
    CParamException("invalid value of bool encountered in XML").raise();
}

} // namespace

// ---- construction

CXMLService::CXMLService(CFXMLTreeRef tree)
    : m_xmlTree(tree)
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    CFRetain(m_xmlTree);
}

CXMLService::CXMLService(CFDataRef data)
    : m_xmlTree(nullptr)
{
    if (!data)
        raiseNullPointer("dataRef");
    m_xmlTree
        = CFXMLTreeCreateFromData(nullptr, data, nullptr, kCFXMLParserNoOptions, kCFXMLNodeCurrentVersion);
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
}

CXMLService::CXMLService(CFURLRef url)
    : m_xmlTree(nullptr)
{
    if (!url)
        raiseNullPointer("urlRef");
    CFDataRef read = nullptr;
    SInt32 error = 0;
    const bool readAll
        = CFURLCreateDataAndPropertiesFromResource(nullptr, url, &read, nullptr, nullptr, &error);
    CFScoped<CFDataRef> data(read);
    if (readAll && data)
        m_xmlTree = CFXMLTreeCreateFromData(
            nullptr, data.get(), url, kCFXMLParserNoOptions, kCFXMLNodeCurrentVersion);
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
}

CXMLService::CXMLService(const CXMLService& other)
    : CSharedObject()
    , m_xmlTree(nullptr)
{
    CFScoped<CFDataRef> data(other.createXMLData());
    m_xmlTree = CFXMLTreeCreateFromData(
        nullptr, data.get(), nullptr, kCFXMLParserNoOptions, kCFXMLNodeCurrentVersion);
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
}

CXMLService::CXMLService(const char* bytes, int count)
    : m_xmlTree(nullptr)
{
    if (!bytes)
        raiseNullPointer("str");
    parseBytes(bytes, count);
}

CXMLService::CXMLService(const CBufferRef& buffer, int count)
    : m_xmlTree(nullptr)
{
    if (!buffer)
        raiseNullPointer("bufferRef");
    const SInt32 size = buffer->getSize();
    if (count < 0 || count > size)
        CParamException("byte count %d is beyond the buffer (size = %d)", count, int(size)).raise();
    parseBytes(reinterpret_cast<const char*>(buffer->getBufferPtr()), count);
}

CXMLService::CXMLService(const CStringRef& text)
    : m_xmlTree(nullptr)
{
    if (!text)
        raiseNullPointer("strRef");
    const char* bytes = text->getUTF8String();
    parseBytes(bytes, int(std::strlen(bytes)));
}

void CXMLService::parseBytes(const char* bytes, int count)
{
    CFScoped<CFDataRef> data(
        count >= 0 ? CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), count) : nullptr);
    if (!data)
        raiseNullPointer("dataRef");
    m_xmlTree = CFXMLTreeCreateFromData(
        nullptr, data.get(), nullptr, kCFXMLParserSkipWhitespace, kCFXMLNodeCurrentVersion);
    if (!m_xmlTree)
        CParamException("failed to convert:\n%s\n to XML\n", excerpt(bytes, count).c_str()).raise();
}

CXMLService::~CXMLService() noexcept(false)
{
    if (m_xmlTree)
        CFRelease(m_xmlTree);
}

void CXMLService::setXMLTree(CFXMLTreeRef tree)
{
    if (!tree)
        raiseNullPointer("m_xmlTree");
    CFRetain(tree);
    if (m_xmlTree)
        CFRelease(m_xmlTree);
    m_xmlTree = tree;
}

CFXMLNodeRef CXMLService::node() const
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    CFXMLNodeRef n = CFXMLTreeGetNode(m_xmlTree);
    if (!n)
        raiseNullPointer("xmlNode");
    return n;
}

// ---- serialising

CFDataRef CXMLService::createXMLData() const
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    CFDataRef data = CFXMLTreeCreateXMLData(nullptr, m_xmlTree);
    if (!data)
        raiseNullPointer("dataRef");
    return data;
}

CBufferRef CXMLService::createXMLBuffer() const
{
    CFScoped<CFDataRef> data(createXMLData());
    const CFIndex length = CFDataGetLength(data.get());
    return length > 0 ? CBufferRef(new CBuffer(CFDataGetBytePtr(data.get()), SInt32(length), true))
                      : CBufferRef(new CBuffer());
}

CStringRef CXMLService::createXMLString() const
{
    CFScoped<CFDataRef> data(createXMLData());
    return adopt(CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data.get()), CFDataGetLength(data.get()),
                     kCFStringEncodingUTF8, false),
        "cfStr");
}

namespace
{

void indented(std::string& out, CFXMLTreeRef tree, const std::string& unit, int depth)
{
    std::string indent;
    for (int i = 0; i < depth; ++i)
        indent += unit;
    const CFIndex count = CFTreeGetChildCount(tree);
    for (CFIndex i = 0; i < count; ++i) {
        CFXMLTreeRef child = CFTreeGetChildAtIndex(tree, i);
        if (CFTreeGetChildCount(child) > 0) {
            const std::string name = utf8Of(stringOf(child));
            out += indent + "<" + name;
            CFXMLNodeRef n = CFXMLTreeGetNode(child);
            const auto* info = CFXMLNodeGetTypeCode(n) == kCFXMLNodeTypeElement
                ? static_cast<const CFXMLElementInfo*>(CFXMLNodeGetInfoPtr(n))
                : nullptr;
            if (info && info->attributes) {
                const CFIndex n = CFDictionaryGetCount(info->attributes);
                std::vector<const void*> keys(static_cast<std::size_t>(n)),
                    values(static_cast<std::size_t>(n));
                CFDictionaryGetKeysAndValues(info->attributes, keys.data(), values.data());
                for (std::size_t k = 0; k < keys.size(); ++k) {
                    out += " " + utf8Of(static_cast<CFStringRef>(keys[k])) + "=\"";
                    textutil::appendXMLEscaped(out, utf8Of(static_cast<CFStringRef>(values[k])), true);
                    out += "\"";
                }
            }
            out += ">\n";
            indented(out, child, unit, depth + 1);
            out += indent + "</" + name + ">\n";
        } else {
            CFScoped<CFDataRef> data(CFXMLTreeCreateXMLData(nullptr, child));
            if (!data)
                raiseNullPointer("dataRef");
            out += indent;
            out.append(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                std::size_t(CFDataGetLength(data.get())));
            out += "\n";
        }
    }
}

} // namespace

CStringRef CXMLService::createIndentedXMLString(const CStringRef& indent) const
{
    if (!m_xmlTree)
        raiseNullPointer("m_xmlTree");
    std::string out;
    indented(out, m_xmlTree, indent ? utf8Of(indent->getCFString()) : std::string("   "), 0);
    return adopt(createCFStringFromUTF8(out), "cfStr");
}

CStringRef CXMLService::createXMLDeclaration()
{
    return CStringRef::fromCString(kDeclaration, kCFStringEncodingUTF8);
}

bool CXMLService::hasXMLDeclaration(const CStringRef& text)
{
    return text && CFStringHasPrefix(text->getCFString(), CFSTR("<?xml"));
}

CStringRef CXMLService::createWithXMLDeclaration(const CStringRef& text)
{
    if (hasXMLDeclaration(text))
        return text;
    return adopt(createCFStringFromUTF8(kDeclaration + utf8Of(text->getCFString())), "cfStr");
}

CStringRef CXMLService::createBase64String(const CBufferRef& buffer)
{
    if (!buffer)
        return CStringRef();
    SInt32 size = 0;
    const UInt8* bytes = nullptr;
    try {
        size = buffer->getSize();
        bytes = buffer->getBufferPtr();
    } catch (const CException&) {
        return CStringRef(); // a buffer without bytes
    }
    if (size <= 0)
        return CStringRef();
    std::string out;
    out.reserve(std::size_t(size + 2) / 3 * 4);
    for (SInt32 i = 0; i < size; i += 3) {
        const UInt32 b0 = bytes[i];
        const UInt32 b1 = i + 1 < size ? bytes[i + 1] : 0;
        const UInt32 b2 = i + 2 < size ? bytes[i + 2] : 0;
        const UInt32 group = (b0 << 16) | (b1 << 8) | b2;
        out += kBase64Alphabet[(group >> 18) & 63];
        out += kBase64Alphabet[(group >> 12) & 63];
        out += i + 1 < size ? kBase64Alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < size ? kBase64Alphabet[group & 63] : '=';
    }
    return adopt(createCFStringFromUTF8(out), "cfStr");
}

// ---- node facts

SInt32 CXMLService::getNodeType() const
{
    return SInt32(CFXMLNodeGetTypeCode(node()));
}

CStringRef CXMLService::getName() const
{
    CFStringRef s = CFXMLNodeGetString(node());
    if (!s)
        raiseNullPointer("nodeStr");
    return CStringRef(s);
}

CFIndex CXMLService::getChildCount() const
{
    return m_xmlTree ? CFTreeGetChildCount(m_xmlTree) : 0;
}

const void* CXMLService::getElementInfo() const
{
    return CFXMLNodeGetInfoPtr(node());
}

CStringRef CXMLService::getText(const CStringRef& defaultValue) const
{
    node();
    CFXMLTreeRef first = CFTreeGetFirstChild(m_xmlTree);
    CFStringRef s = first ? stringOf(first) : nullptr;
    return s ? CStringRef(s) : defaultValue;
}

CStringRef CXMLService::getInnerText() const
{
    std::string text = utf8Of(createXMLString()->getCFString());
    // The second piece of the text split at ">", then the first piece of that split at "<".
    if (const std::size_t close = text.find('>'); close != std::string::npos) {
        const std::size_t next = text.find('>', close + 1);
        text = text.substr(close + 1, next == std::string::npos ? std::string::npos : next - close - 1);
    }
    text = text.substr(0, text.find('<'));
    CFScoped<CFStringRef> raw(createCFStringFromUTF8(text));
    return adopt(raw ? CFXMLCreateStringByUnescapingEntities(nullptr, raw.get(), nullptr) : nullptr, "str2");
}

// ---- navigation

CXMLServiceRef CXMLService::getChildAtIndex(SInt32 index) const
{
    if (index < 0 || index >= getChildCount())
        return CXMLServiceRef();
    return CXMLServiceRef(new CXMLService(CFTreeGetChildAtIndex(m_xmlTree, index)));
}

CXMLServiceRef CXMLService::getChild(const CStringRef& name) const
{
    if (!name)
        raiseNullPointer("aChildName");
    const CFIndex count = getChildCount();
    for (CFIndex i = 0; i < count; ++i) {
        CFXMLTreeRef child = CFTreeGetChildAtIndex(m_xmlTree, i);
        if (sameIgnoringCase(stringOf(child), name->getCFString()))
            return CXMLServiceRef(new CXMLService(child));
    }
    return CXMLServiceRef();
}

std::vector<CXMLServiceRef> CXMLService::getChildren(const CStringRef& name) const
{
    if (!name)
        raiseNullPointer("aChildName");
    std::vector<CXMLServiceRef> found;
    const CFIndex count = getChildCount();
    for (CFIndex i = 0; i < count; ++i) {
        CFXMLTreeRef child = CFTreeGetChildAtIndex(m_xmlTree, i);
        if (sameIgnoringCase(stringOf(child), name->getCFString()))
            found.emplace_back(new CXMLService(child));
    }
    return found;
}

namespace
{

std::string trimSlashes(const std::string& path)
{
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string::npos)
        return {};
    return path.substr(first, path.find_last_not_of('/') - first + 1);
}

void collectMatches(CFXMLTreeRef parent, CFStringRef name, std::vector<CFXMLTreeRef>& out)
{
    const CFIndex count = CFTreeGetChildCount(parent);
    for (CFIndex i = 0; i < count; ++i) {
        CFXMLTreeRef child = CFTreeGetChildAtIndex(parent, i);
        if (sameIgnoringCase(stringOf(child), name))
            out.push_back(child);
    }
}

// Every node the (trimmed, non-empty) path reaches from root, in document order.
std::vector<CFXMLTreeRef> collectPath(CFXMLTreeRef root, const std::string& path)
{
    std::vector<CFXMLTreeRef> found;
    const std::size_t slash = path.rfind('/');
    CFScoped<CFStringRef> last(
        createCFStringFromUTF8(slash == std::string::npos ? path : path.substr(slash + 1)));
    if (!last)
        return found;
    if (slash == std::string::npos) {
        collectMatches(root, last.get(), found);
    } else {
        const std::string parentPath = trimSlashes(path.substr(0, slash));
        const std::vector<CFXMLTreeRef> parents
            = parentPath.empty() ? std::vector<CFXMLTreeRef> { root } : collectPath(root, parentPath);
        for (CFXMLTreeRef p : parents)
            collectMatches(p, last.get(), found);
    }
    return found;
}

} // namespace

CXMLServiceRef CXMLService::getChildByPath(const CStringRef& path) const
{
    if (!path)
        raiseNullPointer("childPathName");
    node();
    const std::string trimmed = trimSlashes(utf8Of(path->getCFString()));
    if (trimmed.empty())
        return CXMLServiceRef();
    const std::vector<CFXMLTreeRef> found = collectPath(m_xmlTree, trimmed);
    return found.empty() ? CXMLServiceRef() : CXMLServiceRef(new CXMLService(found.front()));
}

CXMLServiceRef CXMLService::getChildWithAttribute(
    const CStringRef& name, const CStringRef& attributeName, const CStringRef& attributeValue) const
{
    if (!name)
        raiseNullPointer("aChildName");
    if (!attributeName)
        raiseNullPointer("attrName");
    if (!attributeValue)
        raiseNullPointer("attrVal");
    for (const CXMLServiceRef& child : getChildren(name)) {
        CStringRef value = child->getAttribute(attributeName, CStringRef());
        if (value && value->getLength() > 0
            && sameIgnoringCase(value->getCFString(), attributeValue->getCFString()))
            return child;
    }
    return CXMLServiceRef();
}

// ---- attributes

const CFXMLElementInfo* CXMLService::elementInfo(const CStringRef& name) const
{
    CFXMLNodeRef n = node();
    if (CFXMLNodeGetTypeCode(n) != kCFXMLNodeTypeElement)
        throwNotElement();
    if (!name)
        raiseNullPointer("name");
    const auto* info = static_cast<const CFXMLElementInfo*>(CFXMLNodeGetInfoPtr(n));
    if (!info)
        raiseNullPointer("pInfo");
    return info;
}

CFStringRef CXMLService::attributeValue(const CFXMLElementInfo* info, CFStringRef name) const
{
    if (!info->attributes)
        return nullptr;
    const CFIndex count = CFDictionaryGetCount(info->attributes);
    std::vector<const void*> keys(static_cast<std::size_t>(count)), values(static_cast<std::size_t>(count));
    CFDictionaryGetKeysAndValues(info->attributes, keys.data(), values.data());
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (sameIgnoringCase(static_cast<CFStringRef>(keys[i]), name))
            return static_cast<CFStringRef>(values[i]);
    return nullptr;
}

CStringRef CXMLService::getAttribute(const CStringRef& name, const CStringRef& defaultValue) const
{
    const CFXMLElementInfo* info = elementInfo(name);
    CFStringRef value = attributeValue(info, name->getCFString());
    return value ? CStringRef(value) : defaultValue;
}

SInt32 CXMLService::getIntAttribute(const CStringRef& name, SInt32 defaultValue) const
{
    const CFXMLElementInfo* info = elementInfo(name);
    CFStringRef value = attributeValue(info, name->getCFString());
    return value ? CFStringGetIntValue(value) : defaultValue;
}

bool CXMLService::getBoolAttribute(const CStringRef& name, bool defaultValue) const
{
    const CFXMLElementInfo* info = elementInfo(name);
    CFStringRef value = attributeValue(info, name->getCFString());
    return readBool(value ? CStringRef(value) : CStringRef(), defaultValue);
}

double CXMLService::getDoubleAttribute(const CStringRef& name, double defaultValue) const
{
    const CFXMLElementInfo* info = elementInfo(name);
    CFStringRef value = attributeValue(info, name->getCFString());
    return value ? CFStringGetDoubleValue(value) : defaultValue;
}

// ---- typed values

SInt32 CXMLService::getIntValue(SInt32 defaultValue) const
{
    CStringRef text = getText(CStringRef()).nullIfEmpty();
    return text ? CFStringGetIntValue(text->getCFString()) : defaultValue;
}

bool CXMLService::getBoolValue(bool defaultValue) const
{
    return readBool(getText(CStringRef()).nullIfEmpty(), defaultValue);
}

double CXMLService::getDoubleValue(double defaultValue) const
{
    CStringRef text = getText(CStringRef()).nullIfEmpty();
    return text ? CFStringGetDoubleValue(text->getCFString()) : defaultValue;
}

CBufferRef CXMLService::getDataValue() const
{
    CStringRef text = getText(CStringRef()).nullIfEmpty();
    if (!text)
        return CBufferRef();
    static const auto table = [] {
        std::array<SInt8, 128> t {};
        t.fill(-1);
        for (int i = 0; i < 64; ++i)
            t[std::size_t(kBase64Alphabet[i])] = SInt8(i);
        t['='] = 0;
        return t;
    }();
    CFStringRef s = text->getCFString();
    const CFIndex length = CFStringGetLength(s);
    std::string out;
    out.reserve(std::size_t(length) * 3 / 4 + 8);
    UInt32 accumulator = 0;
    int count = 0;
    int pad = 0;
    for (CFIndex i = 0; i < length; ++i) {
        const UniChar c = CFStringGetCharacterAtIndex(s, i) & 0x7F;
        if (c == '=')
            ++pad;
        else if (!isSpace(c))
            pad = 0;
        const SInt8 value = table[c];
        if (value < 0)
            continue;
        accumulator = (accumulator << 6) | UInt32(value);
        if (++count % 4 == 0) {
            out += char((accumulator >> 16) & 0xFF);
            if (pad < 2)
                out += char((accumulator >> 8) & 0xFF);
            if (pad < 1)
                out += char(accumulator & 0xFF);
        }
    }
    if (out.empty())
        return CBufferRef(new CBuffer());
    return CBufferRef(new CBuffer(out.data(), SInt32(out.size()), true));
}

// ---- walking

void CXMLService::walk(CFXMLTreeRef tree, CXMLSearch& visitor, bool& stop) const
{
    CXMLServiceRef service(new CXMLService(tree));
    visitor.m_nodeType = SInt32(CFXMLNodeGetTypeCode(CFXMLTreeGetNode(tree)));
    if (!visitor.visit(*service)) {
        stop = true;
        return;
    }
    const CFIndex count = CFTreeGetChildCount(tree);
    if (count == 0)
        return;
    ++visitor.m_depth;
    for (CFIndex i = 0; i < count && !stop; ++i)
        walk(CFTreeGetChildAtIndex(tree, i), visitor, stop);
    --visitor.m_depth;
}

void CXMLService::search(CXMLSearch& visitor) const
{
    node();
    bool stop = false;
    walk(m_xmlTree, visitor, stop);
}

CXMLServiceRef CXMLService::findElement(const CStringRef& name) const
{
    FindChild finder(name);
    search(finder);
    return finder.m_found;
}

void CXMLService::dumpTree() const
{
    DumpTree dumper;
    search(dumper);
}

void CXMLService::printIndent(int depth)
{
    for (int i = 0; i < depth && i < 11; ++i)
        std::fputc('\t', stdout);
}

const char* CXMLService::getNodeTypeName(SInt32 nodeType)
{
    static const char* const names[]
        = { "Unknown", "Document", "Element", "Attribute", "ProcessingInstruction", "Comment", "Text",
              "CDATASection", "DocumentFragment", "Entity", "EntityReference", "DocumentType", "Whitespace",
              "Notation", "ElementTypeDeclaration", "AttributeListDeclaration" };
    return nodeType >= 0 && nodeType <= 15 ? names[nodeType] : names[0];
}

bool FindChild::visit(CXMLService& service)
{
    if (m_nodeType != kCFXMLNodeTypeElement)
        return true;
    if (!m_name)
        raiseNullPointer("this");
    if (CFStringCompare(service.getName()->getCFString(), m_name->getCFString(), 0) != kCFCompareEqualTo)
        return true;
    m_found = CXMLServiceRef(new CXMLService(service));
    return false;
}

bool DumpTree::visit(CXMLService& service)
{
    CXMLService::printIndent(m_depth);
    const std::string name = utf8Of(service.getName()->getCFString());
    const CFIndex children = service.getChildCount();
    if (children > 0)
        std::printf("<%s> (type = %s): %d %s\n", name.c_str(), CXMLService::getNodeTypeName(m_nodeType),
            int(children), children == 1 ? "child" : "children");
    else
        std::printf("<%s> (type = %s)\n", name.c_str(), CXMLService::getNodeTypeName(m_nodeType));
    if (m_nodeType == kCFXMLNodeTypeElement) {
        const auto* info = static_cast<const CFXMLElementInfo*>(service.getElementInfo());
        if (info && info->attributes) {
            const CFIndex count = CFDictionaryGetCount(info->attributes);
            std::vector<const void*> keys(static_cast<std::size_t>(count)),
                values(static_cast<std::size_t>(count));
            CFDictionaryGetKeysAndValues(info->attributes, keys.data(), values.data());
            for (std::size_t i = 0; i < keys.size(); ++i) {
                CXMLService::printIndent(m_depth + 1);
                std::printf("%s = '%s'\n", utf8Of(static_cast<CFStringRef>(keys[i])).c_str(),
                    utf8Of(static_cast<CFStringRef>(values[i])).c_str());
            }
        }
    }
    return true;
}

} // namespace rurize
