#pragma once
// loop::CObjectiveCWrappedObject: a core object that knows the front object wrapping it.
//
// The front object holds the reference that keeps this object alive, stores itself here when it
// wraps the object and stores null in its destructor before letting the reference go. The peer
// is not owned; null means that no front object exists (any more). Set and cleared on the
// thread that creates and destroys the front object; no lock.

#include "CSharedObject.h"

namespace Foundation
{
class Object;
}

namespace loop
{

class CObjectiveCWrappedObject : public rurize::CSharedObject
{
public:
    CObjectiveCWrappedObject() noexcept;
    // A copy is a new core object: no front object wraps it yet.
    CObjectiveCWrappedObject(const CObjectiveCWrappedObject& other) noexcept;
    CObjectiveCWrappedObject& operator=(const CObjectiveCWrappedObject&) noexcept { return *this; }
    ~CObjectiveCWrappedObject() noexcept(false) override;

    Foundation::Object* getObjectiveCObject() const noexcept { return m_objectiveCObject; }
    void setObjectiveCObject(Foundation::Object* object) noexcept { m_objectiveCObject = object; }

private:
    Foundation::Object* m_objectiveCObject;
};

} // namespace loop
