#pragma once
// What an editor host above this layer needs of an LV2 plug-in unit's own X11 editor: where the
// editor lives and the URID features it shares with the unit. The host registers its view
// components through LV2InstallEditorComponents.

#include <AudioUnit/AudioUnit.h>

#include <lv2/urid/urid.h>

#include <string>

struct LV2UnitEditor {
    std::string pluginURI;
    std::string uiURI;
    std::string uiTypeURI; // the X11 editor type
    std::string bundlePath;
    std::string binaryPath;
    const LV2_URID_Map* map = nullptr; // the process-wide table the units use
    const LV2_URID_Unmap* unmap = nullptr;
};

// The X11 editor of unit (an instance of an LV2 plug-in unit); false for any other unit or one
// without such an editor.
bool LV2UnitEditorFor(AudioUnit unit, LV2UnitEditor& out);

// Registers, once per process, a view component ('auvw', the unit's subtype and manufacturer)
// with entry for every LV2 plug-in unit with an X11 editor, scanning the plug-ins first.
// Answers how many were registered by this call.
int LV2InstallEditorComponents(ComponentRoutineUPP entry);
