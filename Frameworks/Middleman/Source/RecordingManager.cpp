#include "RecordingManager.h"

std::shared_ptr<RecordingManager> RecordingManager::sharedInstance()
{
    // Never destroyed: callers on any thread may ask while the program ends.
    static auto* instance = new std::shared_ptr<RecordingManager>(std::make_shared<RecordingManager>());
    return *instance;
}
