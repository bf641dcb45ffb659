#pragma once
// MTTimelineSettings: the timeline settings of a multitrack document, with its gang-edit mode.

#include "LoopTimelineSettings.h"

class MTTimelineSettings : public LoopTimelineSettings
{
public:
    int gangEditMode() const noexcept { return m_gangEditMode; }
    void setGangEditMode(int mode) noexcept { m_gangEditMode = mode; }

private:
    // Not archived: every document starts with it.
    int m_gangEditMode = 3;
};
