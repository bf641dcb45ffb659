/*
 * Turns XML bytes into a CFTree of XML nodes, turns such a tree back into bytes, and replaces
 * entity references in strings. Reading first bounds the attributes per element on the raw bytes,
 * then lets libxml2 parse them, and then has Builder copy the libxml2 tree recursively into CF
 * objects. One sticky failure flag in Builder stops that walk and discards the whole result.
 * Writing walks the tree recursively and appends to one shared UTF-8 string, guarding text that
 * would otherwise end a construct early.
 */
#include "CFRuntime.h"
#include "CFStringPrivate.h"
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/TextUtilities.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFTree.h>
#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/CFXMLNode.h>
#include <CoreFoundation/CFXMLParser.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using cf::str::utf8Of;

// The caller owns the result, which is null when the bytes are not valid UTF-8; callers treat that
// as a failure.
CFStringRef makeString(std::string_view s)
{
    return CFStringCreateWithBytes(
        nullptr, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()), kCFStringEncodingUTF8, false);
}

// A null pointer becomes an empty string, so a null result still means bad text rather than absent
// text.
CFStringRef makeString(const xmlChar* s)
{
    return makeString(std::string_view(s ? reinterpret_cast<const char*>(s) : ""));
}

// ---- building the tree

struct Builder {
    // Holds the caller's parse flags; children() reads them to leave out metadata or whitespace.
    CFOptionFlags options;
    CFIndex version;
    // Borrowed: whoever creates the Builder must keep the document alive during the walk and free
    // it afterwards.
    xmlDocPtr doc;
    // Once set it is never cleared. The loop in children() stops on it at each level, and the
    // caller then drops the tree.
    bool failed = false;

    // Adds a node of the kind under parent; takes over nothing.
    CFXMLTreeRef add(CFXMLTreeRef parent, CFXMLNodeTypeCode type, CFStringRef string, const void* info)
    {
        // The scoped reference ends with this call; the tree made below keeps the node alive
        // through its own.
        CFScoped<CFXMLNodeRef> n(CFXMLNodeCreate(nullptr, type, string, info, version));
        if (!n) {
            failed = true;
            return nullptr;
        }
        CFScoped<CFXMLTreeRef> t(CFXMLTreeCreateWithNode(nullptr, n.get()));
        CFTreeAppendChild(parent, t.get());
        return t.get(); // the parent holds it now
    }

    // Rebuilds the name as written in the source: prefix "svg" and name "rect" give "svg:rect",
    // while a default namespace adds nothing.
    static std::string qualifiedName(xmlNsPtr ns, const xmlChar* name)
    {
        std::string q;
        if (ns && ns->prefix) {
            q = reinterpret_cast<const char*>(ns->prefix);
            q += ':';
        }
        q += reinterpret_cast<const char*>(name);
        return q;
    }

    void element(CFXMLTreeRef parent, xmlNodePtr e)
    {
        CFScoped<CFMutableDictionaryRef> attributes(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFScoped<CFMutableArrayRef> order(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        auto addAttribute = [&](const std::string& name, const xmlChar* value) {
            CFScoped<CFStringRef> n(makeString(name));
            CFScoped<CFStringRef> v(makeString(value));
            if (!n || !v) {
                failed = true;
                return;
            }
            // A name enters the order list only once, even if it is set again, so the list and the
            // dictionary keys stay in step.
            if (!CFDictionaryContainsKey(attributes.get(), n.get()))
                CFArrayAppendValue(order.get(), n.get());
            CFDictionarySetValue(attributes.get(), n.get(), v.get());
        };
        // libxml2 keeps namespace declarations apart from ordinary attributes. They are added
        // first, so they precede the others in the order list wherever they stood in the tag.
        for (xmlNsPtr ns = e->nsDef; ns; ns = ns->next)
            addAttribute(
                ns->prefix ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : "xmlns",
                ns->href);
        for (xmlAttrPtr a = e->properties; a; a = a->next) {
            // The value is a list of text and entity nodes; the last argument asks for entities to
            // be expanded. The result is a fresh string that must go back through xmlFree, and is
            // null for an empty value.
            xmlChar* value = xmlNodeListGetString(doc, a->children, 1);
            addAttribute(qualifiedName(a->ns, a->name), value ? value : reinterpret_cast<const xmlChar*>(""));
            xmlFree(value);
        }
        // The struct only borrows the collections; creating the node copies them, so they may be
        // released when this method returns. An element written as <a></a> also has no children
        // here and counts as empty.
        CFXMLElementInfo info { attributes.get(), order.get(), e->children == nullptr, { 0, 0, 0 } };
        CFScoped<CFStringRef> name(makeString(qualifiedName(e->ns, e->name)));
        CFXMLTreeRef t = name ? add(parent, kCFXMLNodeTypeElement, name.get(), &info) : nullptr;
        // The new element becomes the parent for the next level, which is where the recursion with
        // children() happens.
        if (t)
            children(t, e->children);
        else
            failed = true;
    }

    // Tests for the four characters XML counts as white space; null or empty text is blank too.
    static bool blank(const xmlChar* text)
    {
        for (const xmlChar* p = text; p && *p; ++p)
            if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
                return false;
        return true;
    }

    void simple(CFXMLTreeRef parent, CFXMLNodeTypeCode type, const xmlChar* text)
    {
        CFScoped<CFStringRef> s(makeString(text));
        if (!s) {
            failed = true;
            return;
        }
        add(parent, type, s.get(), nullptr);
    }

    void documentType(CFXMLTreeRef parent, xmlDtdPtr dtd)
    {
        CFScoped<CFURLRef> systemID;
        if (dtd->SystemID) {
            CFScoped<CFStringRef> system(makeString(dtd->SystemID));
            // A system identifier that cannot be made into a URL leaves systemID null and does not
            // fail the build.
            if (system)
                systemID.reset(CFURLCreateWithString(nullptr, system.get(), nullptr));
        }
        // Despite its name, ExternalID is where libxml2 keeps the public identifier.
        CFScoped<CFStringRef> publicID(dtd->ExternalID ? makeString(dtd->ExternalID) : nullptr);
        std::string subset;
        xmlBufferPtr buffer = xmlBufferCreate();
        // The internal subset is written anew from the parsed declarations, one after another, so
        // its spacing may differ from the source. The buffer is emptied each time so that it holds
        // a single declaration.
        for (xmlNodePtr d = dtd->children; d && buffer; d = d->next) {
            xmlBufferEmpty(buffer);
            if (xmlNodeDump(buffer, doc, d, 0, 0) > 0) {
                subset.append(
                    reinterpret_cast<const char*>(xmlBufferContent(buffer)), size_t(xmlBufferLength(buffer)));
                subset += '\n';
            }
        }
        if (buffer)
            xmlBufferFree(buffer);
        // No declarations means null rather than an empty string, so the writer leaves out the
        // square brackets.
        CFScoped<CFStringRef> internalSubset(subset.empty() ? nullptr : makeString(subset));
        CFXMLDocumentTypeInfo info { { systemID.get(), publicID.get() }, internalSubset.get() };
        CFScoped<CFStringRef> name(makeString(dtd->name));
        if (name)
            add(parent, kCFXMLNodeTypeDocumentType, name.get(), &info);
        else
            failed = true;
    }

    void children(CFXMLTreeRef parent, xmlNodePtr first)
    {
        const bool skipMeta = options & kCFXMLParserSkipMetaData;
        // Siblings are handled in document order, and the walk ends at the first failure.
        for (xmlNodePtr n = first; n && !failed; n = n->next) {
            switch (n->type) {
            case XML_ELEMENT_NODE:
                element(parent, n);
                break;
            case XML_TEXT_NODE:
                if (!n->content || !*n->content)
                    break;
                // The whole text node decides: "\n  " is whitespace, whereas " a " is text with
                // its spaces kept.
                if (blank(n->content)) {
                    if (!(options & kCFXMLParserSkipWhitespace))
                        simple(parent, kCFXMLNodeTypeWhitespace, n->content);
                } else {
                    simple(parent, kCFXMLNodeTypeText, n->content);
                }
                break;
            case XML_CDATA_SECTION_NODE:
                simple(parent, kCFXMLNodeTypeCDATASection, n->content);
                break;
            case XML_COMMENT_NODE:
                if (!skipMeta)
                    simple(parent, kCFXMLNodeTypeComment, n->content);
                break;
            case XML_PI_NODE: {
                // An instruction without data has null content, which becomes an empty string and
                // so doesn't count as a failure.
                CFScoped<CFStringRef> data(makeString(n->content));
                CFScoped<CFStringRef> target(makeString(n->name));
                CFXMLProcessingInstructionInfo info { data.get() };
                if (target && data)
                    add(parent, kCFXMLNodeTypeProcessingInstruction, target.get(), &info);
                else
                    failed = true;
                break;
            }
            case XML_ENTITY_REF_NODE: {
                // References stay as nodes because the parser is not told to substitute entities.
                // Internal is the default, kept when no declaration is attached.
                CFXMLEntityReferenceInfo info { kCFXMLEntityTypeParsedInternal };
                if (n->children && n->children->type == XML_ENTITY_DECL) {
                    const auto* entity = reinterpret_cast<xmlEntityPtr>(n->children);
                    if (entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY)
                        info.entityType = kCFXMLEntityTypeParsedExternal;
                    else if (entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY)
                        info.entityType = kCFXMLEntityTypeUnparsed;
                }
                CFScoped<CFStringRef> name(makeString(n->name));
                if (name)
                    add(parent, kCFXMLNodeTypeEntityReference, name.get(), &info);
                else
                    failed = true;
                break;
            }
            case XML_DTD_NODE:
                if (!skipMeta)
                    documentType(parent, reinterpret_cast<xmlDtdPtr>(n));
                break;
            // Other libxml2 node kinds are left out without failing the parse.
            default:
                break;
            }
        }
    }
};

// libxml2 checks each attribute of an element against the ones before it: time grows with the
// square of the attributes of one element, so their number is bounded.
constexpr size_t kMaxAttributesPerElement = 256;

// Whether no start tag holds more than kMaxAttributesPerElement attributes, counted as the "="
// outside quoted values; comments, CDATA, declarations and processing instructions are skipped.
bool attributesWithinBound(std::string_view text)
{
    // Gives the position just after the end marker, or the end of the text when it's missing. An
    // unclosed section thus ends the scan, and judging it is left to the parser.
    auto skipPast = [&](size_t from, std::string_view end) {
        const size_t at = text.find(end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    size_t i = text.find('<');
    // find() returns npos when no "<" is left; as the largest size_t it ends this loop.
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        // The longer openings must be tested before "<!", or a comment or CDATA section would be
        // taken to end at its first ">".
        if (rest.substr(0, 4) == "<!--") {
            i = skipPast(i + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            i = skipPast(i + 9, "]]>");
        } else if (rest.substr(0, 2) == "<?") {
            i = skipPast(i + 2, "?>");
        } else if (rest.substr(0, 2) == "<!" || rest.substr(0, 2) == "</") {
            i = skipPast(i + 2, ">");
        } else {
            size_t attributes = 0;
            char quote = 0;
            // A quoted ">" does not end the tag and a quoted "=" is not counted: <a b="x=y" c='>'>
            // counts 2. The 256th unquoted "=" still passes and the 257th makes the check fail.
            for (++i; i < text.size() && (quote || text[i] != '>'); ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=' && ++attributes > kMaxAttributesPerElement) {
                    return false;
                }
            }
        }
        // Jumps over the character data up to the next markup, so an "=" in ordinary text is never
        // counted.
        i = text.find('<', i);
    }
    return true;
}

// The text between "<?xml" and "?>" when the bytes begin with an XML declaration.
bool declaration(std::string_view bytes, std::string& data)
{
    // White space is required after "<?xml" so that a target such as "xml-stylesheet" isn't taken
    // for the declaration.
    if (bytes.size() < 6 || bytes.substr(0, 5) != "<?xml"
        || !(bytes[5] == ' ' || bytes[5] == '\t' || bytes[5] == '\r' || bytes[5] == '\n'))
        return false;
    const size_t end = bytes.find("?>");
    if (end == std::string_view::npos)
        return false;
    // For <?xml version="1.0"?> the end is found at 19, so 14 characters are taken from offset 5,
    // and trimming the leading space leaves version="1.0".
    std::string_view inner = bytes.substr(5, end - 5);
    const size_t first = inner.find_first_not_of(" \t\r\n");
    const size_t last = inner.find_last_not_of(" \t\r\n");
    data = first == std::string_view::npos ? std::string()
                                           : std::string(inner.substr(first, last - first + 1));
    return true;
}

// ---- writing

// Replaces every occurrence of what in text by with.
std::string replaced(std::string text, std::string_view what, std::string_view with)
{
    // The search resumes after the inserted text. The CDATA replacement itself contains "]]>", so
    // searching it again would never finish.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Declared ahead because write(), writeChildren() and writeElement() call one another.
void write(std::string& out, CFXMLTreeRef tree);

void writeChildren(std::string& out, CFXMLTreeRef tree)
{
    const CFIndex count = CFTreeGetChildCount(tree);
    for (CFIndex i = 0; i < count; ++i)
        write(out, CFTreeGetChildAtIndex(tree, i));
}

void writeElement(std::string& out, CFXMLTreeRef tree, CFXMLNodeRef n)
{
    const std::string name = utf8Of(CFXMLNodeGetString(n));
    out += '<';
    out += name;
    const auto* info = static_cast<const CFXMLElementInfo*>(CFXMLNodeGetInfoPtr(n));
    if (info && info->attributes) {
        auto writeAttribute = [&out](CFTypeRef key, CFTypeRef value) {
            // Names and values that are not strings cannot be written and are skipped, as is an
            // ordered name with no value in the dictionary.
            if (!key || !value || CFGetTypeID(key) != CFStringGetTypeID()
                || CFGetTypeID(value) != CFStringGetTypeID())
                return;
            out += ' ';
            out += utf8Of(static_cast<CFStringRef>(key));
            out += "=\"";
            textutil::appendXMLEscaped(out, utf8Of(static_cast<CFStringRef>(value)), true);
            out += '"';
        };
        // The order list reproduces the recorded sequence; without it the attributes come out in
        // whatever order the dictionary yields.
        if (info->attributeOrder) {
            const CFIndex count = CFArrayGetCount(info->attributeOrder);
            for (CFIndex i = 0; i < count; ++i) {
                const void* key = CFArrayGetValueAtIndex(info->attributeOrder, i);
                writeAttribute(key, CFDictionaryGetValue(info->attributes, key));
            }
        } else {
            const CFIndex count = CFDictionaryGetCount(info->attributes);
            std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
            CFDictionaryGetKeysAndValues(info->attributes, keys.data(), values.data());
            for (CFIndex i = 0; i < count; ++i)
                writeAttribute(keys[size_t(i)], values[size_t(i)]);
        }
    }
    // The flag alone isn't enough, because children may have been appended to the tree after the
    // node was made. A childless element whose flag is false is written as <a></a>.
    if (CFTreeGetChildCount(tree) == 0 && info && info->isEmpty) {
        out += "/>";
        return;
    }
    out += '>';
    writeChildren(out, tree);
    out += "</";
    out += name;
    out += '>';
}

// Appends the markup of one tree and its descendants; a tree without a node adds nothing.
void write(std::string& out, CFXMLTreeRef tree)
{
    CFXMLNodeRef n = CFXMLTreeGetNode(tree);
    if (!n)
        return;
    const std::string text = utf8Of(CFXMLNodeGetString(n));
    switch (CFXMLNodeGetTypeCode(n)) {
    case kCFXMLNodeTypeDocument:
    case kCFXMLNodeTypeDocumentFragment:
        writeChildren(out, tree);
        break;
    case kCFXMLNodeTypeElement:
        writeElement(out, tree, n);
        break;
    case kCFXMLNodeTypeProcessingInstruction: {
        const auto* info = static_cast<const CFXMLProcessingInstructionInfo*>(CFXMLNodeGetInfoPtr(n));
        out += "<?" + text;
        // A "?>" inside the data would end the instruction early, so a space splits it. Empty data
        // adds no space after the target.
        if (info && info->dataString && CFStringGetLength(info->dataString) > 0)
            out += " " + replaced(utf8Of(info->dataString), "?>", "? >");
        out += "?>";
        break;
    }
    case kCFXMLNodeTypeComment: {
        std::string body = replaced(text, "--", "- -");
        // A final "-" would run into the closing "-->", so "a-" is written as <!--a- -->.
        if (!body.empty() && body.back() == '-')
            body += ' ';
        out += "<!--" + body + "-->";
        break;
    }
    case kCFXMLNodeTypeText:
    case kCFXMLNodeTypeWhitespace:
        textutil::appendXMLEscaped(out, text, false);
        break;
    case kCFXMLNodeTypeCDATASection:
        // "]]>" cannot occur inside a section, so it is split over two: a]]>b becomes
        // <![CDATA[a]]]]><![CDATA[>b]]>, which reads back as the same characters.
        out += "<![CDATA[" + replaced(text, "]]>", "]]]]><![CDATA[>") + "]]>";
        break;
    case kCFXMLNodeTypeEntityReference:
        out += "&" + text + ";";
        break;
    case kCFXMLNodeTypeDocumentType: {
        const auto* info = static_cast<const CFXMLDocumentTypeInfo*>(CFXMLNodeGetInfoPtr(n));
        out += "<!DOCTYPE " + text;
        if (info) {
            const std::string system
                = utf8Of(info->externalID.systemID ? CFURLGetString(info->externalID.systemID) : nullptr);
            // The PUBLIC form needs both literals, so the system part is written even when it's
            // empty; SYSTEM is used only without a public identifier.
            if (info->externalID.publicID)
                out += " PUBLIC \"" + utf8Of(info->externalID.publicID) + "\" \"" + system + "\"";
            else if (info->externalID.systemID)
                out += " SYSTEM \"" + system + "\"";
            if (info->internalSubset)
                out += " [\n" + utf8Of(info->internalSubset) + "]";
        }
        out += '>';
        break;
    }
    // The remaining node types produce no output.
    default:
        break;
    }
}

// Expects a code point of at most 0x10FFFF, which characterReference() guarantees. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void appendUTF8(std::string& out, unsigned long cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The character of a reference body ("#65", "#x41"), or 0 when it names none.
unsigned long characterReference(std::string_view body)
{
    if (body.size() < 2 || body[0] != '#')
        return 0;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    // Eight digits fit in 32 bits even in hexadecimal, so the sum below cannot overflow. Leading
    // zeros count towards the limit.
    if (digits.empty() || digits.size() > 8)
        return 0;
    unsigned long cp = 0;
    for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return 0;
        // For "#x41" this gives 4 and then 4 * 16 + 1, which is 65, the letter A.
        cp = cp * (hex ? 16 : 10) + unsigned(v);
    }
    // Rejects values beyond Unicode and the surrogates, which have no UTF-8 form. Zero is refused
    // as well, since it is the failure result.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return cp;
}

} // namespace

extern "C" {

CFXMLTreeRef CFXMLTreeCreateFromData(CFAllocatorRef, CFDataRef xmlData, CFURLRef dataSource,
    CFOptionFlags parseOptions, CFIndex versionOfNodes)
{
    if (!xmlData)
        return nullptr;
    const CFIndex length = CFDataGetLength(xmlData);
    // libxml2 takes the size as an int, so a longer input would be cut by the conversion below.
    if (length <= 0 || length > INT_MAX)
        return nullptr;
    const char* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(xmlData));
    // This must run before the parser sees the bytes, as it is the parsing itself that the bound
    // keeps short.
    if (!attributesWithinBound(std::string_view(bytes, size_t(length))))
        return nullptr;

    // libxml2's global set-up is not safe to race: do it once, before any parser exists.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        return nullptr;
    // No network, no external DTD, no entity substitution: nothing outside the bytes is read.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(context, bytes, int(length), nullptr, nullptr, options);
    // The flag lives in the context, so it has to be read before the context is freed; the
    // document is separate and survives.
    const bool wellFormed = doc && context->wellFormed;
    xmlFreeParserCtxt(context);
    if (!wellFormed) {
        if (doc)
            xmlFreeDoc(doc);
        return nullptr;
    }

    CFXMLDocumentInfo info { dataSource, kCFStringEncodingUTF8 };
    CFScoped<CFXMLNodeRef> documentNode(
        CFXMLNodeCreate(nullptr, kCFXMLNodeTypeDocument, nullptr, &info, versionOfNodes));
    CFScoped<CFXMLTreeRef> root(CFXMLTreeCreateWithNode(nullptr, documentNode.get()));

    Builder builder { parseOptions, versionOfNodes, doc };
    std::string declarationData;
    // libxml2 doesn't keep the XML declaration as a node, so it is read from the raw bytes and
    // added first, as an instruction named "xml".
    if (!(parseOptions & kCFXMLParserSkipMetaData)
        && declaration(std::string_view(bytes, size_t(length)), declarationData)) {
        CFScoped<CFStringRef> data(makeString(declarationData));
        CFXMLProcessingInstructionInfo pi { data.get() };
        builder.add(root.get(), kCFXMLNodeTypeProcessingInstruction, CFSTR("xml"), &pi);
    }
    builder.children(root.get(), doc->children);
    // By now the strings have been copied into CF objects, so nothing in the new tree points into
    // the libxml2 document.
    xmlFreeDoc(doc);
    // On failure the scoped root releases the partial tree; on success ownership passes to the
    // caller.
    return builder.failed ? nullptr : root.release();
}

CFDataRef CFXMLTreeCreateXMLData(CFAllocatorRef, CFXMLTreeRef xmlTree)
{
    if (!CFXMLTreeGetNode(xmlTree))
        return nullptr;
    std::string out;
    write(out, xmlTree);
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out.data()), CFIndex(out.size()));
}

CFStringRef CFXMLCreateStringByUnescapingEntities(
    CFAllocatorRef, CFStringRef string, CFDictionaryRef entitiesDictionary)
{
    if (!string)
        return nullptr;
    const std::string text = utf8Of(string);
    std::string out;
    out.reserve(text.size());
    // Works on bytes, which is sound because "&" and ";" never occur inside a multi-byte UTF-8
    // sequence. Replaced text is not scanned again: "&amp;lt;" gives "&lt;", not "<".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // A name holds no "&": stopping the search there keeps a text of many "&" linear.
        const size_t semicolon = text.find_first_of("&;", i + 1);
        // With neither character left, no further reference can be completed, so the rest is
        // copied as it is.
        if (semicolon == std::string::npos) {
            out += text.substr(i);
            break;
        }
        // Another "&" came before any ";", so this one is literal. The loop goes on with the next
        // character and examines the second "&" in its turn.
        if (text[semicolon] == '&') {
            out += '&';
            continue;
        }
        const std::string_view body(text.data() + i + 1, semicolon - i - 1);
        std::string replacement;
        bool known = true;
        if (body == "amp")
            replacement = "&";
        else if (body == "lt")
            replacement = "<";
        else if (body == "gt")
            replacement = ">";
        else if (body == "quot")
            replacement = "\"";
        else if (body == "apos")
            replacement = "'";
        else if (unsigned long cp = characterReference(body))
            appendUTF8(replacement, cp);
        else {
            known = false;
            // The dictionary is consulted last, by the name without "&" and ";", so it cannot
            // redefine the five built-in names or a valid character reference.
            if (entitiesDictionary) {
                CFScoped<CFStringRef> key(makeString(body));
                const void* value = key ? CFDictionaryGetValue(entitiesDictionary, key.get()) : nullptr;
                if (value && CFGetTypeID(value) == CFStringGetTypeID()) {
                    replacement = utf8Of(static_cast<CFStringRef>(value));
                    known = true;
                }
            }
        }
        // Only the "&" is written here; the loop then copies the name and ";" as ordinary text, so
        // "&foo;" comes out unchanged.
        if (!known) {
            out += '&';
            continue;
        }
        out += replacement;
        // Moves to the ";", and the loop's own increment then steps past it.
        i = semicolon;
    }
    return makeString(out);
}

} // extern "C"
