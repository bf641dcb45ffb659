#pragma once
// rurize::CXMLAttributePair: one attribute (name and value) for building and rebuilding
// elements of a CXMLService. The strings are shared, not copied.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <vector>

namespace rurize
{

class CXMLAttributePair : public CSharedObject
{
public:
    // An empty name throws "Error: theName is null!"; the value may be empty (an empty value
    // removes the attribute in CXMLService::setAttributes).
    CXMLAttributePair(const CStringRef& name, const CStringRef& value);
    ~CXMLAttributePair() noexcept(false) override;

    const CStringRef& getName() const { return m_name; }
    const CStringRef& getValue() const { return m_value; }

private:
    CStringRef m_name;
    CStringRef m_value;
};

using CXMLAttributePairRef = CSharedObjectRef<CXMLAttributePair>;
using CXMLAttributeList = std::vector<CXMLAttributePairRef>;

} // namespace rurize
