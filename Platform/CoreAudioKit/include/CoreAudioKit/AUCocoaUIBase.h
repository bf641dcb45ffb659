#pragma once
// What a unit's own Qt editor library offers: a factory, found by name in the library, that makes
// the editor widget for a unit. The library exports, for each factory name N, a C function
// `N` returning a new AUCocoaUIBase (the caller deletes it). Main thread only.

#include <AudioUnit/AudioUnit.h>

#include <QSize>

class QWidget;

class AUCocoaUIBase
{
public:
    virtual ~AUCocoaUIBase() = default;
    // The interface version the factory was built against; hosts require kVersion.
    static constexpr unsigned kVersion = 1;
    virtual unsigned interfaceVersion() const = 0;
    // A new editor for unit, at most preferredSize where it can; null when it cannot make one.
    // The caller owns the widget.
    virtual QWidget* uiViewForAudioUnit(AudioUnit unit, QSize preferredSize) = 0;
};

// The exported function's type: extern "C" AUCocoaUIBase* N();
using AUCocoaUIFactoryFunction = AUCocoaUIBase* (*)();
