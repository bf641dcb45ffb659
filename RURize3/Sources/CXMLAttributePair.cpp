#include "CXMLAttributePair.h"

#include "CException.h"
#include "CString.h"

namespace rurize
{

CXMLAttributePair::CXMLAttributePair(const CStringRef& name, const CStringRef& value)
    : m_name(name)
    , m_value(value)
{
    if (!m_name)
        CNullPointerException("Error: theName is null!").raise();
}

CXMLAttributePair::~CXMLAttributePair() noexcept(false) = default;

} // namespace rurize
