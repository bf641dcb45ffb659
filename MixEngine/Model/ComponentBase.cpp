/*
 * Opens, dispatches to and closes component instances backed by a C++ object. ComponentEntry
 * stores the object's address as the instance storage, and later selectors get it back as
 * component; an exception on the way becomes a status instead of reaching the caller.
 */
#include "ComponentBase.h"

#include <AudioUnit/ComponentDispatch.h>

#include <memory>
#include <new>

ComponentResult ComponentBase::ComponentBaseDispatch(ComponentParameters* params, ComponentBase* component)
{
    using componentdispatch::argument;
    if (!component)
        return paramErr;
    switch (params->what) {
    case kComponentCanDoSelect: {
        const SInt16 asked = argument<SInt16>(params, 0);
        // The standard selectors are negative, from open at -1 down to version at -4, so the range
        // covers exactly those four.
        return asked >= kComponentVersionSelect && asked <= kComponentOpenSelect ? 1 : 0;
    }
    case kComponentCloseSelect:
        delete component;
        return noErr;
    case kComponentVersionSelect:
        return component->GetVersion();
    default:
        return badComponentSelector;
    }
}

ComponentResult ComponentBase::StatusOfCurrentException() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (SInt32 status) {
        return status;
    } catch (SInt16 status) {
        return ComponentResult(status);
    } catch (...) {
        return -1;
    }
}

ComponentResult ComponentEntry(ComponentParameters* params, Handle storage, ComponentFactory factory,
    ComponentDispatcher dispatch) noexcept
{
    try {
        if (params->what == kComponentOpenSelect) {
            const auto instance = componentdispatch::argument<ComponentInstance>(params, 0);
            std::unique_ptr<ComponentBase> unit(factory(instance));
            unit->FinishConstruction();
            // Ownership is released only after FinishConstruction has returned; until then a throw
            // makes unit delete the object.
            SetComponentInstanceStorage(instance, reinterpret_cast<Handle>(unit.release()));
            return noErr;
        }
        return dispatch(params, reinterpret_cast<ComponentBase*>(storage));
    } catch (...) {
        return ComponentBase::StatusOfCurrentException();
    }
}
