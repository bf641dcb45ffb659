#pragma once
// rurize::CComponentObject: the base of the QuickTime components written as core classes. A
// factory describes one component and makes its instance objects; one entry routine receives
// every Component Manager call for every such component, keeps the instance object in the
// instance's storage and forwards the calls to it. No exception ever leaves the entry routine:
// each becomes a result. Control threads; one thread at a time per instance.

#include "CHandle.h"
#include "CString.h"

#include <AudioUnit/Components.h>

class CURLRef;

namespace rurize
{

class CComponentObject
{
public:
    class CComponentObjectFactory
    {
    public:
        // Flags and mask of the description are registered as given.
        explicit CComponentObjectFactory(const ComponentDescription& description) noexcept
            : m_description(description)
        {
        }
        virtual ~CComponentObjectFactory() = default;
        // The component's name; an empty reference (the base's answer) registers it unnamed.
        virtual CStringRef getName() const;
        // A new instance object serving self; the entry routine owns it.
        virtual CComponentObject* createInstance(ComponentInstance self) = 0;

        ComponentDescription m_description;
    };

    explicit CComponentObject(ComponentInstance self) noexcept
        : m_self(self)
    {
    }
    virtual ~CComponentObject() = default;
    CComponentObject(const CComponentObject&) = delete;
    CComponentObject& operator=(const CComponentObject&) = delete;

    // A call of selector 0 or more; its result.
    virtual ComponentResult dispatch(ComponentParameters* params) = 0;
    virtual bool canDo(SInt16 selector) = 0;

    ComponentInstance m_self;
};

// Registers the factory's component globally, named by the factory (a name over 255 bytes
// raises CParamException "Invalid name, > 255 len %s"); "Error: C is null!" when the Component
// Manager refuses it. The factory must live as long as the process; the component is answered.
Component registerComponentFactory(CComponentObject::CComponentObjectFactory* factory);

// The component routines handed to the Component Manager. storage is the instance's storage
// handle: one pointer to the instance object.
ComponentResult componentEntry(ComponentParameters* params, Handle storage);
ComponentResult componentOpen(ComponentInstance self);
ComponentResult componentClose(Handle storage, ComponentInstance self);
ComponentResult componentCanDo(Handle storage, SInt16 selector);
ComponentResult componentVersion();

// The QuickTime result for an exception that reached a component's edge: -34 for a full disk,
// else the core exception's error, -50 when it has none and for any other exception. Call it
// inside a catch block only.
ComponentResult resultOfCurrentException() noexcept;

// A data reference for the URL: its text and a terminating NUL, in a handle of length + 1 bytes.
CHandleRef makeDataRefFromURL(const CURLRef& url);

} // namespace rurize
