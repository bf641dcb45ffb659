#pragma once
// Effect editors: the generic parameter view and the interface of a unit's own editor.

#include <CoreAudioKit/AUCocoaUIBase.h>
#include <CoreAudioKit/AUGenericView.h>
