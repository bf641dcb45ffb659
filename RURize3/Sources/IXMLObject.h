#pragma once
// rurize::IXMLObject: a shared object that stores itself as one XML element: it names the
// element, writes itself as XML text and reads its state back from such text.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

namespace rurize
{

class IXMLObject : public CSharedObject
{
public:
    ~IXMLObject() noexcept(false) override = default;
    // A new string with the name of the object's element.
    virtual CStringRef getName() const = 0;
    // The object's element as XML text, the XML declaration in front when asked.
    virtual CStringRef toXMLString(bool withDeclaration) const = 0;
    // Replaces the object's state with what the text says.
    virtual void fromXMLString(const CStringRef& text) = 0;
};

using IXMLObjectRef = CSharedObjectRef<IXMLObject>;

} // namespace rurize
