#pragma once
// rurize::CXMLGroup: an ordered collection of IXMLObjects written as one element that encloses
// its members' elements. Reading makes the members back through the factory given at
// construction, one call per member element. Groups are IXMLObjects themselves, so they nest.
// CXMLGroupIter walks the members by index and keeps the group alive.

#include "CIterator.h"
#include "IXMLObject.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace rurize
{

class CXMLGroup : public IXMLObject
{
public:
    // Makes a new member (count 0) from the XML text of one member element.
    using Factory = std::function<IXMLObject*(const CStringRef& memberXML)>;

    CXMLGroup(const CStringRef& name, const CStringRef& childElementName, Factory factory);
    // As above, then fromXMLString(text); its failures leave the constructor.
    CXMLGroup(
        const CStringRef& name, const CStringRef& childElementName, Factory factory, const CStringRef& text);
    ~CXMLGroup() noexcept(false) override;

    CStringRef getName() const override; // a new copy
    CStringRef getChildElementName() const; // a new copy
    // "<name>" + each member's text + "</name>", nothing escaped or indented.
    CStringRef toXMLString(bool withDeclaration) const override;
    // Replaces the members with those of the group's element in the text (found by name,
    // case-insensitive). Without that element it throws the null-reference error and keeps the
    // old members; a factory failure keeps the members made so far.
    void fromXMLString(const CStringRef& text) override;

    CIterator<IXMLObjectRef>* begin() const; // owned by the caller
    CIterator<IXMLObjectRef>* end() const; // one past the last member; owned by the caller
    // Before index; index == count appends; beyond it throws type 1.
    void insertObject(std::uint32_t index, const IXMLObjectRef& object);
    void addObjects(const std::vector<IXMLObjectRef>& objects);
    // The first member that is the same object; none throws "object does not exist".
    void removeObject(const IXMLObjectRef& object);
    void removeObjects(const std::vector<IXMLObjectRef>& objects);
    // Appends the members to objects; answers the member count.
    std::size_t getObjects(std::vector<IXMLObjectRef>& objects) const;

private:
    friend class CXMLGroupIter;

    CStringRef m_name;
    CStringRef m_childElementName;
    Factory m_factory;
    std::vector<IXMLObjectRef> m_objects;
};

class CXMLGroupIter : public CIterator<IXMLObjectRef>
{
public:
    CXMLGroupIter(const CXMLGroup& group, std::int32_t index);
    // The member at the position; a position outside the group throws type 1.
    IXMLObjectRef getObject() const override;
    CXMLGroupIter& increment() override;
    CXMLGroupIter& decrement() override;
    long getDistance(const CIterator<IXMLObjectRef>& other) const override;
    CXMLGroupIter* clone() const override;

private:
    IXMLObjectRef m_group;
    std::int32_t m_index;
};

} // namespace rurize
