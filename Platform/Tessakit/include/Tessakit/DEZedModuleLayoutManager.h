#pragma once
// The modules a window layout has placed, by identifier, and bringing one of them forward.
// Main thread only.

#include <QString>

#include <map>
#include <memory>

class DEZedViewModule;

class DEZedModuleLayoutManager
{
public:
    static DEZedModuleLayoutManager& sharedInstance();

    // The layout holds module under identifier (not retained); a null module removes it.
    void placeViewModule(const QString& identifier, const std::shared_ptr<DEZedViewModule>& module);
    // Brings the placed module forward (orderFront); nothing when none is placed or it is gone.
    // Answers whether one was brought forward.
    bool exposeViewModule(const QString& identifier);

private:
    std::map<QString, std::weak_ptr<DEZedViewModule>> m_placed;
};
