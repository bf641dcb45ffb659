#include "CiXMLMetadata.h"

#include "CException.h"
#include "CString.h"
#include "iXMLMetadata.h"

#include <syslog.h>

namespace loop
{

CiXMLMetadata::CiXMLMetadata(const rurize::CBufferRef& bytes)
{
    if (bytes.isNull() || bytes->getSize() <= 0)
        return;
    const char* text = reinterpret_cast<const char*>(bytes->getBufferPtr());
    int count = int(bytes->getSize());
    // Recorders pad the chunk with NULs (and sometimes blanks) after the document.
    while (count > 0
        && (text[count - 1] == '\0' || text[count - 1] == ' ' || text[count - 1] == '\n'
            || text[count - 1] == '\r' || text[count - 1] == '\t'))
        --count;
    if (count == 0)
        return;
    try {
        m_document = new rurize::CXMLService(text, count);
    } catch (const rurize::CException&) {
        m_document.reset(); // not well-formed: no document
    }
}

CiXMLMetadata::CiXMLMetadata(const CiXMLMetadata& other)
    : CSharedObject()
    , m_document(other.m_document)
{
}

CiXMLMetadata::~CiXMLMetadata() noexcept(false)
{
    m_document.reset();
}

void CiXMLMetadata::print() const
{
    rurize::CStringRef xml = m_document.isNull() ? rurize::CStringRef()
                                                 : m_document->createIndentedXMLString(rurize::CStringRef());
    syslog(LOG_NOTICE, "\niXML Data\n-------------------------------------\n%s\n\n",
        xml.isNull() ? "(null)" : xml->getUTF8String());
    iXMLMetadata::print(m_document);
}

} // namespace loop
