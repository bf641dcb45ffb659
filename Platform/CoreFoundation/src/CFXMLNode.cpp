/*
 * Wraps one piece of an XML document in an object made of a type code, a string and a
 * type-specific info struct, and lets such nodes hang in a CFTree. Creation checks the type and
 * string, then the constructor copies or retains what the caller passed, so the node owns its data
 * until the destructor releases it. Getters hand out borrowed pointers into the node. A tree keeps
 * its node as the context info, with callbacks that retain and release it.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFTree.h>
#include <CoreFoundation/CFXMLNode.h>

namespace
{

// CFRetain must not be given null, so an absent reference is passed through as null.
CFTypeRef retained(CFTypeRef ref)
{
    return ref ? CFRetain(ref) : nullptr;
}

bool needsString(CFXMLNodeTypeCode type)
{
    return type != kCFXMLNodeTypeDocument && type != kCFXMLNodeTypeDocumentFragment;
}

} // namespace

struct __CFXMLNode : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFXMLNode");
        return id;
    }

    // The info pointer is untyped and is cast by type, so the caller must pass the struct that
    // belongs to that type code.
    __CFXMLNode(CFXMLNodeTypeCode type, CFStringRef string, const void* info, CFIndex version)
        : cf::Object(staticTypeID())
        , m_type(type)
        , m_version(version)
    {
        // Copying protects the node from later changes when the caller's string is mutable.
        m_string = string ? CFStringCreateCopy(nullptr, string) : nullptr;
        if (!info)
            return;
        switch (type) {
        case kCFXMLNodeTypeElement: {
            const auto* e = static_cast<const CFXMLElementInfo*>(info);
            // The copy is shallow: the dictionary is the node's own, while keys and values are
            // shared with the original.
            m_element.attributes = e->attributes ? CFDictionaryCreateCopy(nullptr, e->attributes) : nullptr;
            m_element.attributeOrder
                = e->attributeOrder ? CFArrayCreateCopy(nullptr, e->attributeOrder) : nullptr;
            m_element.isEmpty = e->isEmpty;
            m_hasInfo = true;
            break;
        }
        case kCFXMLNodeTypeProcessingInstruction: {
            const auto* p = static_cast<const CFXMLProcessingInstructionInfo*>(info);
            m_instruction.dataString = p->dataString ? CFStringCreateCopy(nullptr, p->dataString) : nullptr;
            m_hasInfo = true;
            break;
        }
        case kCFXMLNodeTypeDocument: {
            const auto* d = static_cast<const CFXMLDocumentInfo*>(info);
            // A CFURL is immutable, so retaining it is enough where strings and collections are
            // copied.
            m_document.sourceURL = static_cast<CFURLRef>(retained(d->sourceURL));
            m_document.encoding = d->encoding;
            m_hasInfo = true;
            break;
        }
        case kCFXMLNodeTypeDocumentType: {
            const auto* d = static_cast<const CFXMLDocumentTypeInfo*>(info);
            m_documentType.externalID.systemID = static_cast<CFURLRef>(retained(d->externalID.systemID));
            m_documentType.externalID.publicID
                = d->externalID.publicID ? CFStringCreateCopy(nullptr, d->externalID.publicID) : nullptr;
            m_documentType.internalSubset
                = d->internalSubset ? CFStringCreateCopy(nullptr, d->internalSubset) : nullptr;
            m_hasInfo = true;
            break;
        }
        case kCFXMLNodeTypeEntityReference:
            // This struct holds no references, so a plain copy suffices and the destructor has no
            // case for it.
            m_entityReference = *static_cast<const CFXMLEntityReferenceInfo*>(info);
            m_hasInfo = true;
            break;
        // For the remaining types the info is ignored and m_hasInfo stays false, so info() returns
        // null.
        default:
            break;
        }
    }

    ~__CFXMLNode() override
    {
        if (m_string)
            CFRelease(m_string);
        if (!m_hasInfo)
            return;
        auto drop = [](CFTypeRef ref) {
            if (ref)
                CFRelease(ref);
        };
        // Mirrors the constructor's switch: a reference taken there must be dropped here under the
        // same type code.
        switch (m_type) {
        case kCFXMLNodeTypeElement:
            drop(m_element.attributes);
            drop(m_element.attributeOrder);
            break;
        case kCFXMLNodeTypeProcessingInstruction:
            drop(m_instruction.dataString);
            break;
        case kCFXMLNodeTypeDocument:
            drop(m_document.sourceURL);
            break;
        case kCFXMLNodeTypeDocumentType:
            drop(m_documentType.externalID.systemID);
            drop(m_documentType.externalID.publicID);
            drop(m_documentType.internalSubset);
            break;
        default:
            break;
        }
    }

    // The returned address lies inside the node and is valid only while the node lives.
    const void* info() const
    {
        if (!m_hasInfo)
            return nullptr;
        switch (m_type) {
        case kCFXMLNodeTypeElement:
            return &m_element;
        case kCFXMLNodeTypeProcessingInstruction:
            return &m_instruction;
        case kCFXMLNodeTypeDocument:
            return &m_document;
        case kCFXMLNodeTypeDocumentType:
            return &m_documentType;
        case kCFXMLNodeTypeEntityReference:
            return &m_entityReference;
        default:
            return nullptr;
        }
    }

    std::string describe() const override
    {
        std::string s = "<CFXMLNode type " + std::to_string(int(m_type));
        if (m_string)
            s += " " + cf::describe(m_string);
        return s + ">";
    }

    // Selects which one of the info structs below is in use; the others keep their null or default
    // values.
    CFXMLNodeTypeCode m_type;
    CFIndex m_version;
    CFStringRef m_string = nullptr;
    // Set only after the struct for m_type has been filled; both info() and the destructor depend
    // on it.
    bool m_hasInfo = false;
    CFXMLElementInfo m_element { nullptr, nullptr, false, { 0, 0, 0 } };
    CFXMLProcessingInstructionInfo m_instruction { nullptr };
    CFXMLDocumentInfo m_document { nullptr, kCFStringEncodingUTF8 };
    CFXMLDocumentTypeInfo m_documentType { { nullptr, nullptr }, nullptr };
    CFXMLEntityReferenceInfo m_entityReference { kCFXMLEntityTypeParsedInternal };
};

namespace
{

const __CFXMLNode* node(CFXMLNodeRef ref)
{
    return cf::as<__CFXMLNode>(ref);
}

// CFTree calls this pair for its context info, so each tree holds its own reference to the node.
const void* retainNode(const void* info)
{
    return CFRetain(info);
}
void releaseNode(const void* info)
{
    CFRelease(info);
}

} // namespace

extern "C" {

CFXMLNodeRef CFXMLNodeCreate(CFAllocatorRef, CFXMLNodeTypeCode xmlType, CFStringRef dataString,
    const void* additionalInfoPtr, CFIndex version)
{
    // The range check comes before the constructor, so a node never carries a code outside these
    // bounds.
    if (int(xmlType) < kCFXMLNodeTypeDocument || int(xmlType) > kCFXMLNodeTypeAttributeListDeclaration)
        return nullptr;
    if (needsString(xmlType) && !dataString)
        return nullptr;
    return new __CFXMLNode(xmlType, dataString, additionalInfoPtr, version);
}

CFXMLNodeTypeCode CFXMLNodeGetTypeCode(CFXMLNodeRef ref)
{
    const __CFXMLNode* n = node(ref);
    // Zero is below the first valid type code, so it cannot be mistaken for a real node type.
    return n ? n->m_type : CFXMLNodeTypeCode(0);
}

CFStringRef CFXMLNodeGetString(CFXMLNodeRef ref)
{
    const __CFXMLNode* n = node(ref);
    // The string is borrowed; a caller that outlives the node must retain it.
    return n ? n->m_string : nullptr;
}

const void* CFXMLNodeGetInfoPtr(CFXMLNodeRef ref)
{
    const __CFXMLNode* n = node(ref);
    return n ? n->info() : nullptr;
}

CFXMLTreeRef CFXMLTreeCreateWithNode(CFAllocatorRef allocator, CFXMLNodeRef ref)
{
    if (!node(ref))
        return nullptr;
    // The cast only removes const to fit the context's void pointer. CFTreeCreate retains the node
    // through the callback, so the caller may release its own reference afterwards.
    CFTreeContext context { 0, const_cast<__CFXMLNode*>(node(ref)), retainNode, releaseNode, nullptr };
    return CFTreeCreate(allocator, &context);
}

CFXMLNodeRef CFXMLTreeGetNode(CFXMLTreeRef xmlTree)
{
    CFTreeContext context {};
    // This fills in the context without retaining its info, so the node returned below is borrowed
    // from the tree.
    CFTreeGetContext(xmlTree, &context);
    return node(static_cast<CFXMLNodeRef>(context.info));
}

} // extern "C"
