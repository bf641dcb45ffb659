// Default components and calls that one component makes on another.

#include <AudioUnit/ComponentDispatch.h>
#include <AudioUnit/Components.h>

extern "C" {

// Opens the first component that matches a type and subtype, and passes calls on from one
// component to another. The search and the instance belong to the Component Manager; nothing is
// kept here.
OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci)
{
    if (!ci)
        return paramErr;
    *ci = nullptr;
    // The zero manufacturer and flag mask match anything, so the earliest registered match wins.
    ComponentDescription looking { componentType, componentSubType, 0, 0, 0 };
    Component found = FindNextComponent(nullptr, &looking);
    if (!found)
        return cantFindHandler;
    return OpenAComponent(found, ci);
}

ComponentInstance OpenDefaultComponent(OSType componentType, OSType componentSubType)
{
    ComponentInstance ci = nullptr;
    return OpenADefaultComponent(componentType, componentSubType, &ci) == noErr ? ci : nullptr;
}

ComponentResult DelegateComponentCall(ComponentParameters* originalParams, ComponentInstance ci)
{
    // The block goes on unchanged, but the receiving component's entry runs with its own storage.
    return CallComponentDispatch(ci, originalParams);
}

ComponentResult ComponentSetTarget(ComponentInstance ci, ComponentInstance target)
{
    return componentdispatch::call(ci, kComponentTargetSelect, target);
}

long ComponentFunctionImplemented(ComponentInstance ci, SInt16 ftnNumber)
{
    return CallComponentCanDo(ci, ftnNumber);
}

} // extern "C"
