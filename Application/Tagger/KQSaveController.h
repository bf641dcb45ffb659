#pragma once
// KQSaveController: writes edited tag sets back into their audio files. Each save writes a
// complete new file (loop chunks rebuilt from the tag set, the old file's other chunks, the
// audio) and replaces the target with it only once it is whole; a failure leaves the old file as
// it was, tells the user and keeps the tag set edited. WAV files are never rewritten: they become
// AIFF files in a folder beside them. Main thread only.

#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

class KQTaggerSettings;
class KQUIController;

class KQSaveController
{
public:
    // Conversion choices (m_applyType).
    enum ApplyType : int { kAsk = 0, kCancelled = 1, kConvertAndSwitch = 2, kConvertAndKeep = 3 };

    // The window controller is not owned; none in tests that save without a window.
    explicit KQSaveController(KQUIController* controller = nullptr);
    ~KQSaveController();
    KQSaveController(const KQSaveController&) = delete;
    KQSaveController& operator=(const KQSaveController&) = delete;

    // Saves the batch in order with the progress sheet up, then posts the file list's
    // KQReplaceWAVWithAIFFNotification. A tag set that saved is no longer edited; one that failed or was skipped
    // stays edited.
    void saveSettingsInArray(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers);
    // Saves one tag set into the file at location (its own file in this program).
    void saveSettings(const std::shared_ptr<KQTaggerSettings>& tagger, const QString& location);

    // An AIFF file path or a folder that redirects the next saves; empty for none.
    QString saveLocation() const { return m_saveLocation; }
    void setSaveLocation(const QString& location) { m_saveLocation = location; }

    int applyType() const { return m_applyType; }

private:
    KQUIController* m_uiController = nullptr;
    QString m_saveLocation;
    bool m_apply = false;
    int m_applyType = kAsk;
    int m_totalToSave = 0;
    int m_currentlySaving = 0;
    QVariantList m_filesToSwap;
};
