#pragma once
// Nodes of parsed XML trees: a kind, a string (tag name, text, comment, target …) and, for some
// kinds, a record of further facts. An XML tree is a CFTree whose info is its CFXMLNodeRef.

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFTree.h>
#include <CoreFoundation/CFURL.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kCFXMLNodeCurrentVersion = 1 };

typedef const struct __CFXMLNode* CFXMLNodeRef;
typedef CFTreeRef CFXMLTreeRef;

typedef enum {
    kCFXMLNodeTypeDocument = 1,
    kCFXMLNodeTypeElement = 2,
    kCFXMLNodeTypeAttribute = 3,
    kCFXMLNodeTypeProcessingInstruction = 4,
    kCFXMLNodeTypeComment = 5,
    kCFXMLNodeTypeText = 6,
    kCFXMLNodeTypeCDATASection = 7,
    kCFXMLNodeTypeDocumentFragment = 8,
    kCFXMLNodeTypeEntity = 9,
    kCFXMLNodeTypeEntityReference = 10,
    kCFXMLNodeTypeDocumentType = 11,
    kCFXMLNodeTypeWhitespace = 12,
    kCFXMLNodeTypeNotation = 13,
    kCFXMLNodeTypeElementTypeDeclaration = 14,
    kCFXMLNodeTypeAttributeListDeclaration = 15
} CFXMLNodeTypeCode;

// attributes maps names to values (CFStrings); attributeOrder lists the names in the order
// they are written. Either may be NULL. isEmpty writes a childless element as <name/>.
typedef struct {
    CFDictionaryRef attributes;
    CFArrayRef attributeOrder;
    Boolean isEmpty;
    char _reserved[3];
} CFXMLElementInfo;

typedef struct {
    CFStringRef dataString;
} CFXMLProcessingInstructionInfo;

typedef struct {
    CFURLRef sourceURL;
    CFStringEncoding encoding;
} CFXMLDocumentInfo;

typedef struct {
    CFURLRef systemID;
    CFStringRef publicID;
} CFXMLExternalID;

// internalSubset: the declarations between "[" and "]" as written, or NULL.
typedef struct {
    CFXMLExternalID externalID;
    CFStringRef internalSubset;
} CFXMLDocumentTypeInfo;

typedef enum {
    kCFXMLEntityTypeParameter = 0,
    kCFXMLEntityTypeParsedInternal = 1,
    kCFXMLEntityTypeParsedExternal = 2,
    kCFXMLEntityTypeUnparsed = 3,
    kCFXMLEntityTypeCharacter = 4
} CFXMLEntityTypeCode;

typedef struct {
    CFXMLEntityTypeCode entityType;
} CFXMLEntityReferenceInfo;

// additionalInfoPtr points at the record of the kind (element, processing instruction, document,
// document type, entity reference) or is NULL; the node keeps copies of it and its objects.
// NULL for an unknown kind or a kind that needs a string (all but document and fragment)
// given none.
CFXMLNodeRef CFXMLNodeCreate(CFAllocatorRef alloc, CFXMLNodeTypeCode xmlType, CFStringRef dataString,
    const void* additionalInfoPtr, CFIndex version);
CFXMLNodeTypeCode CFXMLNodeGetTypeCode(CFXMLNodeRef node);
// Borrowed; NULL for kinds without a string.
CFStringRef CFXMLNodeGetString(CFXMLNodeRef node);
// The node's own record (borrowed), or NULL.
const void* CFXMLNodeGetInfoPtr(CFXMLNodeRef node);

// A one-node tree holding the node (retained).
CFXMLTreeRef CFXMLTreeCreateWithNode(CFAllocatorRef allocator, CFXMLNodeRef node);
// The node of a tree (borrowed).
CFXMLNodeRef CFXMLTreeGetNode(CFXMLTreeRef xmlTree);

#ifdef __cplusplus
}
#endif
