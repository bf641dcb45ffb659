#pragma once
// rurize::CXMLSearch: a visitor walked over a CXMLService's subtree in pre-order (a node before
// its children). The walk sets m_depth (0 at the starting node) and m_nodeType (the CFXMLNode
// type code) before each visit; a visit that answers false ends the whole walk. Visitors live
// on the caller's stack.
//
// FindChild finds the first element whose name equals m_name exactly (case-sensitive) and keeps
// a deep copy of it. DumpTree prints each node (and an element's attributes) to standard output.

#include "CSharedObjectRef.h"

namespace rurize
{

class CXMLService;
using CXMLServiceRef = CSharedObjectRef<CXMLService>;

class CXMLSearch
{
public:
    CXMLSearch() = default;
    virtual ~CXMLSearch() = default;
    virtual bool visit(CXMLService& service) = 0;

    SInt32 m_depth = 0;
    SInt32 m_nodeType = 0;
};

class FindChild : public CXMLSearch
{
public:
    explicit FindChild(const CStringRef& name)
        : m_name(name)
    {
    }
    bool visit(CXMLService& service) override;
    const CXMLServiceRef& getFound() const { return m_found; }

    CStringRef m_name;
    CXMLServiceRef m_found;
};

class DumpTree : public CXMLSearch
{
public:
    bool visit(CXMLService& service) override;
};

} // namespace rurize
