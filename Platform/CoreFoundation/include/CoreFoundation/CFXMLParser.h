#pragma once
// Parsing XML into CFXMLTrees and writing them back. The input is untrusted: nothing is ever
// fetched (no network, no external entities, no external DTD), entity references are kept as
// nodes rather than expanded, and a document that is not well-formed gives NULL.

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFXMLNode.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef CFOptionFlags CFXMLParserOptions;
enum {
    kCFXMLParserValidateDocument = (1UL << 0),
    kCFXMLParserSkipMetaData = (1UL << 1),
    kCFXMLParserReplacePhysicalEntities = (1UL << 2),
    kCFXMLParserSkipWhitespace = (1UL << 3),
    kCFXMLParserResolveExternalEntities = (1UL << 4),
    kCFXMLParserAddImpliedAttributes = (1UL << 5),
    kCFXMLParserAllOptions = 0x00FFFFFF,
    kCFXMLParserNoOptions = 0
};

// A document node whose children are the prolog (the XML declaration as the processing
// instruction "xml", the document type, comments) and the top-level element. Predefined
// entities and character references become text. kCFXMLParserSkipWhitespace drops text that is
// only white space; without it such text is a kCFXMLNodeTypeWhitespace node. Of the other
// options only kCFXMLParserSkipMetaData (drops the declaration, document type and comments) is
// honoured: validation and entity resolution are never done. An element with more than 256
// attributes is refused (NULL): the parser compares attribute names pairwise, which past that
// many makes the time grow with the square of the input.
CFXMLTreeRef CFXMLTreeCreateFromData(CFAllocatorRef allocator, CFDataRef xmlData, CFURLRef dataSource,
    CFOptionFlags parseOptions, CFIndex versionOfNodes);
// The tree's node and its subtree as UTF-8 XML. Attributes are written in attributeOrder (in
// the dictionary's order when there is none); text and attribute values are escaped.
CFDataRef CFXMLTreeCreateXMLData(CFAllocatorRef allocator, CFXMLTreeRef xmlTree);
// Replaces &amp; &lt; &gt; &quot; &apos;, character references and the entities of
// entitiesDictionary (name without "&" and ";" to replacement text); others stay as written.
CFStringRef CFXMLCreateStringByUnescapingEntities(
    CFAllocatorRef allocator, CFStringRef string, CFDictionaryRef entitiesDictionary);

#ifdef __cplusplus
}
#endif
