#pragma once
// The module's entry: puts the AppKit jumper in place and installs the replacement panels in
// their fixed order. Main thread only, once per process.

#include <memory>

class DEZedJumperBundle;

class ProSystemPanels
{
public:
    static void install();
    static void _installSystemPanels();
    // The jumper standing for AppKit's bundle, with this module's bundle as the jumper bundle;
    // made on the first call and kept for the process.
    static std::shared_ptr<DEZedJumperBundle> _appKitJumperBundle();
};

// The identifier of this module's resource bundle (share/loopwright/Panelkit).
inline constexpr const char* PanelkitBundleIdentifier = "org.loopwright.Panelkit";
inline constexpr const char* PanelkitBundleFolder = "Panelkit";
