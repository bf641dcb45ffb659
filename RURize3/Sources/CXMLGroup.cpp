#include "CXMLGroup.h"

#include "CException.h"
#include "CString.h"
#include "CXMLService.h"

#include <algorithm>
#include <string>

namespace rurize
{

namespace
{

std::string utf8(const CStringRef& s)
{
    return s->getUTF8String();
}

CStringRef privateCopy(const CStringRef& s)
{
    return s.copy();
}

} // namespace

CXMLGroup::CXMLGroup(const CStringRef& name, const CStringRef& childElementName, Factory factory)
    : m_name(privateCopy(name))
    , m_childElementName(privateCopy(childElementName))
    , m_factory(std::move(factory))
{
}

CXMLGroup::CXMLGroup(
    const CStringRef& name, const CStringRef& childElementName, Factory factory, const CStringRef& text)
    : CXMLGroup(name, childElementName, std::move(factory))
{
    fromXMLString(text);
}

CXMLGroup::~CXMLGroup() noexcept(false) = default;

CStringRef CXMLGroup::getName() const
{
    return m_name.copy();
}

CStringRef CXMLGroup::getChildElementName() const
{
    return m_childElementName.copy();
}

CStringRef CXMLGroup::toXMLString(bool withDeclaration) const
{
    // Whole UTF-8 texts, so that names and members outside ASCII survive.
    std::string bytes;
    if (withDeclaration)
        bytes += utf8(CXMLService::createXMLDeclaration());
    const std::string name = utf8(m_name);
    bytes += "<" + name + ">";
    for (const IXMLObjectRef& object : m_objects)
        bytes += utf8(object->toXMLString(false));
    bytes += "</" + name + ">";
    return CStringRef::fromCString(bytes.c_str(), kCFStringEncodingUTF8);
}

void CXMLGroup::fromXMLString(const CStringRef& text)
{
    CXMLServiceRef document(new CXMLService(CXMLService::createWithXMLDeclaration(text)));
    CXMLServiceRef element = document->getChild(m_name);
    if (!element)
        CSharedObjectRefBase::throwNullReference();
    std::vector<CXMLServiceRef> members = element->getChildren(m_childElementName);
    m_objects.clear();
    for (const CXMLServiceRef& member : members) {
        IXMLObjectRef object(m_factory(member->createXMLString()));
        if (!object)
            CNullPointerException("Error: object is null!").raise();
        m_objects.push_back(object);
    }
}

CIterator<IXMLObjectRef>* CXMLGroup::begin() const
{
    return new CXMLGroupIter(*this, 0);
}

CIterator<IXMLObjectRef>* CXMLGroup::end() const
{
    return new CXMLGroupIter(*this, std::int32_t(m_objects.size()));
}

void CXMLGroup::insertObject(std::uint32_t index, const IXMLObjectRef& object)
{
    if (index > m_objects.size())
        CParamException().raise();
    m_objects.insert(m_objects.begin() + std::ptrdiff_t(index), object);
}

void CXMLGroup::addObjects(const std::vector<IXMLObjectRef>& objects)
{
    m_objects.insert(m_objects.end(), objects.begin(), objects.end());
}

void CXMLGroup::removeObject(const IXMLObjectRef& object)
{
    auto found = std::find(m_objects.begin(), m_objects.end(), object);
    if (found == m_objects.end())
        CParamException("object does not exist").raise();
    m_objects.erase(found);
}

void CXMLGroup::removeObjects(const std::vector<IXMLObjectRef>& objects)
{
    for (const IXMLObjectRef& object : objects)
        removeObject(object);
}

std::size_t CXMLGroup::getObjects(std::vector<IXMLObjectRef>& objects) const
{
    objects.insert(objects.end(), m_objects.begin(), m_objects.end());
    return m_objects.size();
}

// ---- CXMLGroupIter

CXMLGroupIter::CXMLGroupIter(const CXMLGroup& group, std::int32_t index)
    : m_group(const_cast<CXMLGroup*>(&group))
    , m_index(index)
{
}

IXMLObjectRef CXMLGroupIter::getObject() const
{
    const auto& objects = static_cast<const CXMLGroup*>(m_group.get())->m_objects;
    if (m_index < 0 || std::size_t(m_index) >= objects.size())
        CParamException(
            "iterator index %d is outside the group (%d members)", int(m_index), int(objects.size()))
            .raise();
    return objects[std::size_t(m_index)];
}

CXMLGroupIter& CXMLGroupIter::increment()
{
    ++m_index;
    return *this;
}

CXMLGroupIter& CXMLGroupIter::decrement()
{
    --m_index;
    return *this;
}

long CXMLGroupIter::getDistance(const CIterator<IXMLObjectRef>& other) const
{
    const auto* o = dynamic_cast<const CXMLGroupIter*>(&other);
    if (!o || o->m_group.get() != m_group.get())
        return -1;
    return long(m_index) - long(o->m_index);
}

CXMLGroupIter* CXMLGroupIter::clone() const
{
    return new CXMLGroupIter(*this);
}

} // namespace rurize
