#pragma once
// loop::CiXMLMetadata: the parsed XML of a Broadcast-Wave 'iXML' chunk (root element BWFXML),
// kept for the take queries of iXMLMetadata. Read only: the program never writes iXML.

#include "CBuffer.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CXMLService.h"

namespace loop
{

class CiXMLMetadata : public rurize::CSharedObject
{
public:
    // The chunk body; an empty reference, or bytes that are not well-formed XML, give no
    // document. NUL padding after the XML is ignored.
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
