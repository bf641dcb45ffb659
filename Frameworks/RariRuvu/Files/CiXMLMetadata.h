#pragma once
// loop::CiXMLMetadata: the parsed XML of a Broadcast-Wave 'iXML' chunk (root element BWFXML),
// kept for the take queries of iXMLMetadata. Read only: the program never writes iXML.

#include "CBuffer.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CXMLService.h"

#include <cstddef>

namespace loop
{

class CiXMLMetadata : public rurize::CSharedObject
{
public:
    // iXML is a few kilobytes of take information. A chunk larger than this, with an element of
    // more attributes than this (the XML parser checks attributes pair by pair), or with a
    // document type declaration, is not parsed: it gives no document and stays a foreign chunk,
    // saved unchanged.
    static constexpr std::size_t kMaxChunkBytes = 1 << 20;
    static constexpr std::size_t kMaxAttributesPerElement = 256;

    // The chunk body; an empty reference, bytes beyond the bounds above, or bytes that are not
    // well-formed XML, give no document. NUL padding after the XML is ignored. Time linear in
    // the bytes.
    explicit CiXMLMetadata(const rurize::CBufferRef& bytes);
    // Shares the other's document.
    CiXMLMetadata(const CiXMLMetadata& other);
    ~CiXMLMetadata() noexcept(false) override;

    // The document node, or an empty reference.
    rurize::CXMLServiceRef document() const { return m_document; }
    // Writes the document, pretty-printed, and the take summary to the system log.
    void print() const;

private:
    rurize::CXMLServiceRef m_document;
};

using CiXMLMetadataRef = rurize::CSharedObjectRef<CiXMLMetadata>;

} // namespace loop
