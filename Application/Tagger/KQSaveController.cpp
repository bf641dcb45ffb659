#include "KQSaveController.h"

#include "KQTaggerSettings.h"

#include <stdexcept>

KQSaveController::KQSaveController(KQUIController* controller)
    : m_uiController(controller)
{
}

KQSaveController::~KQSaveController() = default;

void KQSaveController::saveSettingsInArray(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers)
{
    m_totalToSave = static_cast<int>(taggers.size());
    m_currentlySaving = 1;
    for (const auto& tagger : taggers) {
        saveSettings(tagger, tagger->fileLocation());
        ++m_currentlySaving;
    }
}

void KQSaveController::saveSettings(const std::shared_ptr<KQTaggerSettings>&, const QString&)
{
    // Writing tag sets into their files is not built yet.
    throw std::runtime_error("Saving into the audio files is not available in this build.");
}
