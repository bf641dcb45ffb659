#pragma once
// ControlSurfaceManager: binds the control surfaces to the playback framework. Here it only
// takes the time the tick and a locate hand it; attaching surfaces comes with the surface issue.

#include <Foundation/Object.h>

class MiddleMan;

class ControlSurfaceManager : public Foundation::Object
{
public:
    // The middleman is not retained.
    explicit ControlSurfaceManager(MiddleMan* middleMan);

    void RefreshControlSurfaceTime(double seconds, double beats);

private:
    MiddleMan* m_middleMan;
};
