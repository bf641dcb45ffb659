#include "RecordingManager.h"

#include "MiddlemanCallRecorder.h"

std::shared_ptr<RecordingManager> RecordingManager::sharedInstance()
{
    // Never destroyed: callers on any thread may ask while the program ends.
    static auto* instance = new std::shared_ptr<RecordingManager>(std::make_shared<RecordingManager>());
    return *instance;
}

void RecordingManager::armRow(LoopRow* row)
{
    if (row)
        recordMiddlemanCall(QStringLiteral("recording.armRow"));
}

void RecordingManager::disarmRow(LoopRow* row)
{
    if (row)
        recordMiddlemanCall(QStringLiteral("recording.disarmRow"));
}
