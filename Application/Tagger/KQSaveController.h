#pragma once
// KQSaveController: writes edited tag sets back into their audio files. Each save writes a
// complete new file (loop chunks rebuilt from the tag set, the old file's other chunks, the
// audio) and replaces the target with it only once it is whole; a failure leaves the old file as
// it was, tells the user and keeps the tag set edited. WAV files are never rewritten: they become
// AIFF files in a folder beside them. Main thread only.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class KQTaggerSettings;
class KQUIController;
class QDialog;
class QLabel;
class QProgressBar;
class QCheckBox;

class KQSaveController
{
public:
    // Conversion choices (m_applyType).
    enum ApplyType : int { kAsk = 0, kCancelled = 1, kConvertAndSwitch = 2, kConvertAndKeep = 3 };
    // Tags of the conversion prompt's buttons.
    enum PromptTag : int { kSwitchTag = 0, kKeepTag = 1, kCancelTag = -1 };

    // The window controller is not owned; none in tests that save without a window.
    explicit KQSaveController(KQUIController* controller = nullptr);
    ~KQSaveController();
    KQSaveController(const KQSaveController&) = delete;
    KQSaveController& operator=(const KQSaveController&) = delete;

    // Saves the batch in order with the progress sheet up, then posts the file list's
    // KQReplaceWAVWithAIFFNotification. A tag set that saved is no longer edited; one that failed or was
    // skipped stays edited.
    void saveSettingsInArray(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers);
    // Saves one tag set into the file at location (its own file in this program). False when
    // nothing was saved (cancelled, or failed and reported).
    bool saveSettings(const std::shared_ptr<KQTaggerSettings>& tagger, const QString& location);

    // The extensions of the file that a file at path is saved as, the one a new name gets first:
    // CAF stays CAF, every other file becomes AIFF.
    static QStringList extensionsWrittenFor(const QString& path);
    // The folder a panel asking where to save the file at path begins in: the file's own, also
    // when the file has gone from there; empty for no path.
    static QString panelFolderFor(const QString& path);
    // A file path (ending in "aiff" or in an extension of what is written) or a folder that
    // redirects the next saves; empty for none.
    QString saveLocation() const { return m_saveLocation; }
    void setSaveLocation(const QString& location) { m_saveLocation = location; }

    int applyType() const { return m_applyType; }
    bool applyToAll() const { return m_apply; }

    // The path a tag set's file at path is written to; empty when nothing is to be written: the
    // user cancelled (then the choice is kCancelled, and the batch ends) or skipped this file. Asks
    // about WAV conversion, about targets it cannot write, and before it replaces a file other
    // than the one at path that the user has not agreed to replace in a panel or the prompt.
    QString convertFilePathForWrite(const QString& path);
    // Shows the conversion prompt for target unless the choice applies to all files already; the
    // prompt says when target exists and will be replaced.
    void promptEditChangeForAIFF(const QString& target);
    // The conversion prompt's question as last shown.
    QString promptText() const { return m_promptText; }
    // The prompt's actions: a button with its tag (ends the prompt), the apply-to-all box,
    // cancelling.
    void switchEdit(int tag);
    void applyEdit(bool state) { m_apply = state; }
    void cancelSave() { m_applyType = kCancelled; }

    // What the platform keeps of a file's attributes and this program can give back: the keys
    // NSFilePosixPermissions, NSFileOwnerAccountID/Name, NSFileGroupOwnerAccountID/Name,
    // NSFileModificationDate, NSFileHFSTypeCode and NSFileHFSCreatorCode (when the file has
    // them). Empty when the file cannot be read.
    static QVariantMap modifiableAttributesForFileAtPath(const QString& path, bool traverseLink);

    // Where tests answer for the user. The prompt runner stands for the modal conversion panel
    // and must end it through switchEdit; the save panel runner gets the start folder and the
    // proposed name and answers the chosen path (empty: cancelled).
    using PromptRunner = std::function<void(KQSaveController&, const QString& target)>;
    using SavePanelRunner = std::function<QString(const QString& folder, const QString& name)>;
    static void setPromptRunner(PromptRunner runner);
    static void setSavePanelRunner(SavePanelRunner runner);

    // The progress sheet's texts, for display and tests.
    QString progressTitle() const { return m_progressTitle; }
    QString progressPath() const { return m_progressPath; }
    bool isProgressSheetShown() const { return m_progressShown; }

private:
    // Asks whether the existing file at target is to be replaced: Replace answers true; Skip
    // false; Cancel false, with the choice kCancelled.
    bool agreeToReplace(const QString& target);
    bool saveOne(const std::shared_ptr<KQTaggerSettings>& tagger, const QString& location);
    void showProgressSheet();
    void endProgressSheet();
    void updateProgress(const QString& location);
    // cause: why the save would have changed the file's audio, or empty. location: the file saved.
    void reportSaveFailure(const QString& target, const QString& location, const QString& cause = {}) const;
    // A save refused because another program changed the file after it was read: the window reads
    // the file again, the edits kept, and the alert says so, or that it could not be read again.
    void reportChangedByAnotherProgram(const QString& location);
    QWidget* window() const;

    KQUIController* m_uiController = nullptr;
    QString m_saveLocation;
    bool m_apply = false;
    int m_applyType = kAsk;
    int m_totalToSave = 0;
    int m_currentlySaving = 0;
    QVariantList m_filesToSwap;
    // The conversion folder that convertFilePathForWrite made for the file being saved, if any:
    // removed again when nothing is written into it.
    QString m_madeFolder;
    QString m_promptText;
    QString m_progressTitle;
    QString m_progressPath;
    bool m_progressShown = false;
    // The "SaveUI" form holds the progress sheet and the conversion panel; loaded when first
    // shown, it goes with the window.
    void loadForm();
    QPointer<QWidget> m_form;
    QDialog* m_saveSheet = nullptr;
    QLabel* m_saveTitle = nullptr;
    QLabel* m_saveFilePath = nullptr;
    QProgressBar* m_saveProgress = nullptr;
    QDialog* m_convertPanel = nullptr;
    QLabel* m_convertTitle = nullptr;
    QLabel* m_convertFilePath = nullptr;
    QCheckBox* m_convertApplyButton = nullptr;
};
