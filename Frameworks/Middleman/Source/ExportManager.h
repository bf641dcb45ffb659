#pragma once
// ExportManager: the export controller. Here it only answers whether an export runs; the
// exports themselves come with the export issue.

#include <Foundation/Object.h>

#include <atomic>
#include <memory>

class Configuration;
class MiddleMan;

class ExportManager : public Foundation::Object
{
public:
    // Neither is retained.
    void setMiddleMan(MiddleMan* middleMan) { m_middleMan = middleMan; }
    void setConfiguration(Configuration* configuration) { m_configuration = configuration; }
    MiddleMan* middleMan() const { return m_middleMan; }
    Configuration* configuration() const { return m_configuration; }

    // Any thread (the tick asks).
    bool exportIsInProgress() const { return m_inProgress.load(std::memory_order_acquire); }
    void setExportInProgressForTesting(bool inProgress) { m_inProgress.store(inProgress, std::memory_order_release); }

private:
    MiddleMan* m_middleMan = nullptr;
    Configuration* m_configuration = nullptr;
    std::atomic<bool> m_inProgress { false };
};
