/*
 * Connects component classes to the Component Manager. Registration hands over a factory's
 * description with one common entry routine and remembers the factory in a process-wide list.
 * Opening an instance finds that factory again by type, subtype and manufacturer, and puts the
 * address of the object it makes into the instance's storage handle. Later calls recover the
 * object from the handle: selectors of 0 or more go to its dispatch, negative ones to the open,
 * close, can-do and version routines.
 */
#include "CComponentObject.h"

#include <CoreFoundation/DroppedException.h>

#include "CException.h"
#include "CURL.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>

#include <cstring>
#include <new>
#include <vector>

namespace rurize
{

namespace
{

// Built on the first call, so a factory registered from another file's static initializer still
// finds a constructed list.
std::vector<CComponentObject::CComponentObjectFactory*>& factories()
{
    static std::vector<CComponentObject::CComponentObjectFactory*> list;
    return list;
}

// The routine descriptors of the Component Manager's own calls.
ComponentResult (*const g_openRoutine)(ComponentInstance) = componentOpen;
ComponentResult (*const g_closeRoutine)(Handle, ComponentInstance) = componentClose;
ComponentResult (*const g_canDoRoutine)(Handle, SInt16) = componentCanDo;
ComponentResult (*const g_versionRoutine)() = componentVersion;

// The storage is always the handle componentOpen made: a pointer's size.
CComponentObject* objectOf(Handle storage)
{
    // A missing or emptied handle gives null, which componentEntry turns into badComponentInstance
    // and componentCanDo into 0.
    if (!storage || !*storage)
        return nullptr;
    CComponentObject* object = nullptr;
    std::memcpy(&object, *storage, sizeof object);
    return object;
}

} // namespace

CStringRef CComponentObject::CComponentObjectFactory::getName() const
{
    return CStringRef();
}

Component registerComponentFactory(CComponentObject::CComponentObjectFactory* factory)
{
    if (!factory)
        raiseNullPointer("factory");
    CHandleRef name;
    const CStringRef text = factory->getName();
    if (text) {
        const char* characters = text->getCString();
        const size_t length = std::strlen(characters);
        // The name goes over as a Pascal string, whose single length byte can count no further
        // than 255. "Movie" becomes a 6-byte handle: 5, then the five letters, with no terminating
        // NUL.
        if (length > 255)
            CParamException("Invalid name, > 255 len %s", characters).raise();
        name = CHandleRef(new CHandle(Size(length + 1)));
        auto* bytes = reinterpret_cast<UInt8*>(*name->getHandle());
        bytes[0] = UInt8(length);
        std::memcpy(bytes + 1, characters, length);
    }
    Component c = RegisterComponent(&factory->m_description, NewComponentRoutineUPP(componentEntry),
        registerComponentGlobal, name ? name->getHandle() : nullptr, nullptr, nullptr);
    if (!c)
        raiseNullPointer("C");
    // Added only once registration has succeeded, so a refused factory leaves no entry. The list
    // keeps the bare pointer and nothing here removes it.
    factories().push_back(factory);
    return c;
}

ComponentResult resultOfCurrentException() noexcept
{
    try {
        // Rethrowing lets the handlers below sort the exception by type; with no exception in
        // flight this would end the process.
        throw;
    } catch (const CException& e) {
        // The full disk is tested first because its result takes precedence over the error the
        // exception carries.
        if (((e.getTypeWord() >> 8) & 0xFF) == CFileException::kWriteDiskFull)
            return -34; // disk full
        return e.getError() ? ComponentResult(e.getError()) : ComponentResult(paramErr);
    } catch (...) {
        return paramErr;
    }
}

ComponentResult componentEntry(ComponentParameters* params, Handle storage)
{
    if (!params)
        return paramErr;
    try {
        // The component's own calls first: they are the many.
        if (params->what >= 0) {
            CComponentObject* object = objectOf(storage);
            return object ? object->dispatch(params) : ComponentResult(badComponentInstance);
        }
        using componentdispatch::argument;
        // The count is checked before argument 0 is read, so a short parameter block gives
        // paramErr and is not read past its end.
        const int count = componentdispatch::argumentCount(params);
        switch (params->what) {
        case kComponentOpenSelect:
            return count < 1 ? paramErr : g_openRoutine(argument<ComponentInstance>(params, 0));
        case kComponentCloseSelect:
            return count < 1 ? paramErr : g_closeRoutine(storage, argument<ComponentInstance>(params, 0));
        case kComponentCanDoSelect:
            return count < 1 ? paramErr : g_canDoRoutine(storage, argument<SInt16>(params, 0));
        case kComponentVersionSelect:
            return g_versionRoutine();
        default:
            return paramErr;
        }
    } catch (...) {
        return resultOfCurrentException();
    }
}

ComponentResult componentOpen(ComponentInstance self)
{
    ComponentDescription d {};
    if (GetComponentInfo(GetComponentFromInstance(self), &d, nullptr, nullptr, nullptr) != noErr)
        return badComponentType;
    CComponentObject::CComponentObjectFactory* factory = nullptr;
    // The first match wins: of two factories with the same three codes, the one registered earlier
    // serves both.
    for (auto* f : factories())
        if (f->m_description.componentType == d.componentType
            && f->m_description.componentSubType == d.componentSubType
            && f->m_description.componentManufacturer == d.componentManufacturer) {
            factory = f;
            break;
        }
    if (!factory)
        return badComponentType;
    CComponentObject* object = nullptr;
    try {
        object = factory->createInstance(self);
        if (!object)
            return badComponentType;
        // Storage the size of a pointer: the object's address whole.
        Handle storage = NewHandle(Size(sizeof object));
        // Nothing else owns the object until the storage holds its address, so it is deleted here.
        if (!storage) {
            delete object;
            return badComponentType;
        }
        std::memcpy(*storage, &object, sizeof object);
        SetComponentInstanceStorage(self, storage);
        return noErr;
    } catch (...) {
        try {
            delete object;
        } catch (...) {
            reportDroppedException("a component object that could not open could not be deleted");
        }
        return badComponentType;
    }
}

ComponentResult componentClose(Handle storage, ComponentInstance self)
{
    if (!storage)
        return noErr;
    CComponentObject* object = objectOf(storage);
    // The instance lets go of the handle before the handle and the object are destroyed, so its
    // storage never refers to freed memory.
    SetComponentInstanceStorage(self, nullptr);
    DisposeHandle(storage);
    delete object;
    return noErr;
}

ComponentResult componentCanDo(Handle storage, SInt16 selector)
{
    // The Component Manager's own selectors run from -4 (version) to -1 (open). They are answered
    // without an object, so the question works even when there is no storage.
    if (selector >= kComponentVersionSelect && selector <= kComponentOpenSelect)
        return 1;
    CComponentObject* object = objectOf(storage);
    return object && object->canDo(selector) ? 1 : 0;
}

ComponentResult componentVersion()
{
    return 0x00010001;
}

CHandleRef makeDataRefFromURL(const CURLRef& url)
{
    const CStringRef text = url->getString(false);
    const char* characters = text->getCString();
    const size_t length = std::strlen(characters);
    CHandleRef handle(new CHandle(Size(length + 1)));
    // An empty text gives a 1-byte handle holding just the NUL.
    if (length > 0)
        std::memcpy(*handle->getHandle(), characters, length);
    (*handle->getHandle())[length] = 0;
    return handle;
}

} // namespace rurize
