#include "CiXMLMetadata.h"

#include "CException.h"
#include "CString.h"
#include "iXMLMetadata.h"

#include <string_view>
#include <syslog.h>

namespace loop
{

namespace
{

// Whether the text declares a document type (iXML has none: without one there are no entities
// that make markup and no attribute defaults), or some start tag may carry more than limit
// attributes. One pass, no parsing: '<' cannot occur inside a tag, so a tag's attributes all lie
// between one '<' and the next, and each is an '=' followed by a quote. Text that looks alike
// counts too, which only errs on the safe side.
bool isBeyondIXMLBounds(const char* text, std::size_t size, std::size_t limit)
{
    const std::string_view xml(text, size);
    if (xml.find("<!DOCTYPE") != std::string_view::npos)
        return true;
    std::size_t attributes = 0;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] == '<') {
            attributes = 0;
            continue;
        }
        if (xml[i] != '=')
            continue;
        std::size_t next = i + 1;
        while (next < xml.size()
            && (xml[next] == ' ' || xml[next] == '\t' || xml[next] == '\r' || xml[next] == '\n'))
            ++next;
        if (next < xml.size() && (xml[next] == '"' || xml[next] == '\'') && ++attributes > limit)
            return true;
    }
    return false;
}

} // namespace

CiXMLMetadata::CiXMLMetadata(const rurize::CBufferRef& bytes)
{
    if (bytes.isNull() || bytes->getSize() <= 0 || std::size_t(bytes->getSize()) > kMaxChunkBytes)
        return;
    const char* text = reinterpret_cast<const char*>(bytes->getBufferPtr());
    int count = int(bytes->getSize());
    // Recorders pad the chunk with NULs (and sometimes blanks) after the document.
    while (count > 0
        && (text[count - 1] == '\0' || text[count - 1] == ' ' || text[count - 1] == '\n'
            || text[count - 1] == '\r' || text[count - 1] == '\t'))
        --count;
    if (count == 0 || isBeyondIXMLBounds(text, std::size_t(count), kMaxAttributesPerElement))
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
