#pragma once
// Sends a class-side message only to classes that answer it: a class may declare an optional
// static setup (say `initializeMarkerClass()`), and its class initialisation calls
//     performIfRespondsToSelector(MarkerClass, initializeMarkerClass);
// which compiles to the call when the class declares it and to nothing otherwise. The lambda
// template makes the class a dependent name, so a missing member is "does not respond", not an error.

#define performIfRespondsToSelector(Class, selector)                                                         \
    []<class ReceiverClass>() {                                                                              \
        if constexpr (requires { ReceiverClass::selector(); })                                               \
            ReceiverClass::selector();                                                                       \
    }.template operator()<Class>()
