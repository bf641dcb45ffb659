#pragma once
// A component instance of the private units, with the selectors every component answers, and
// the entry routine that opens a unit object and turns exceptions into statuses.

#include <AudioUnit/Components.h>

class ComponentBase
{
public:
    explicit ComponentBase(ComponentInstance instance)
        : mComponentInstance(instance)
    {
    }
    virtual ~ComponentBase() = default;
    ComponentBase(const ComponentBase&) = delete;
    ComponentBase& operator=(const ComponentBase&) = delete;

    virtual ComponentResult GetVersion() { return 1; }
    // Called once by the entry routine right after construction.
    virtual void FinishConstruction() { }

    ComponentInstance GetComponentInstance() const { return mComponentInstance; }

    // Open-independent selectors: can-do, close (deletes the object), version.
    static ComponentResult ComponentBaseDispatch(ComponentParameters* params, ComponentBase* component);

    // The result of the exception being handled: -108 for an allocation failure, a thrown
    // 32-bit status as it is, a thrown 16-bit status sign-extended, -1 for anything else. Call it
    // only inside a catch block.
    static ComponentResult StatusOfCurrentException() noexcept;

protected:
    ComponentInstance mComponentInstance;
};

using ComponentFactory = ComponentBase* (*)(ComponentInstance);
using ComponentDispatcher = ComponentResult (*)(ComponentParameters*, ComponentBase*);

// The common entry algorithm: the open selector makes the object through factory, finishes its
// construction and stores it as the instance storage; every other selector goes to dispatch.
// On failure the half-made object is deleted and nothing is stored.
ComponentResult ComponentEntry(ComponentParameters* params, Handle storage, ComponentFactory factory,
    ComponentDispatcher dispatch) noexcept;
