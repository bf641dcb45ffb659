#pragma once
// KQUIController: the tagging window. A drawer with the file list, a tab view with the tag editor
// ("Tags") and the transient editor ("Transients"), the timeline that shows the selected file's
// section of the preview model, the preview transport and the Save, Save All and Remove buttons.
// It binds the controls to none, one or several selected files, and sets each control through
// one control-state operation (enabled state, value and batch check box in one call).
// Main thread only.

#include "KQSender.h"
#include "KQUIControllerProtocol.h"

#include <AppKit/Responder.h>
#include <AppKit/TableView.h>
#include <BasicTimeline.h>
#include <Foundation/NotificationCenter.h>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class AudioSection;
class AudioSource;
class BasicTimelineCoordinator;
class Configuration;
class DoubleClickableProSlider;
namespace AppKit
{
class SavePanel;
}
class KQDocument;
class KQFileList;
class KQInstrumentTableView;
class KQMetalView;
class KQSaveController;
class KQTaggerSettings;
class MTModel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QWidget;
class TimelineMarker;

// "Stop Transport Notification": stops the preview; any object.
extern const QString KQStopTransportNotification;

class KQUIController : public KQUIControllerProtocol,
                       public AppKit::Responder,
                       public AppKit::TableDataSource,
                       public AppKit::TableDelegate,
                       public BasicTimelineDelegate,
                       public BasicTimelineMarkerProtocol
{
public:
    // Loads the keyword dictionary, makes the preview model and makes it the current model of
    // the shared Configuration (when there is one). The window is built by windowDidLoad.
    static std::shared_ptr<KQUIController> create();
    ~KQUIController() override;

    // Builds the window and its controls, binds nothing and registers the observers.
    void windowDidLoad();
    bool isWindowLoaded() const { return m_window != nullptr; }
    // Loads the window first.
    void showWindow() override;
    // Added to the window above its content once it is loaded (the main menu); not owned
    // until then.
    void setMenuBar(QWidget* menuBar) { m_menuBar = menuBar; }

    // KQUIControllerProtocol.
    bool isEditing() override;
    KQFileListProtocol* fileList() override;
    QVariantMap keywordDictionary() override { return m_keywordDict; }
    void beginPromptSaveSheet(std::function<void(int returnCode)> didEnd) override;
    void orderOutPromptSaveSheet() override { }
    void saveAllChanges() override;

    std::shared_ptr<KQDocument> taggingDocument() const;
    KQFileList* fileListObject() const { return m_fileList.get(); }
    KQSaveController* saveController() const { return m_saveController.get(); }
    QWidget* mainWindow() const { return m_window; }
    MTModel* previewModel() const { return m_model.get(); }
    std::shared_ptr<AudioSection> currentSection() const { return m_currentSection; }
    bool isCurrentlyEditing();
    bool isPlaying() const { return m_engineIsPlaying; }
    const QStringList& sortedCategoryKeys() const { return m_sortedCategoryKeys; }
    QString currentInstrumentCategory() const { return m_currentInstrumentCategory; }
    void setCurrentInstrumentCategory(const QString& category) { m_currentInstrumentCategory = category; }
    std::shared_ptr<AudioSource> audioSourceAtPath(const QString& path) const;

    // Selection handlers.
    void noFileSelected();
    void oneFileSelected(const QString& path);
    void multipleFilesSelected(const QStringList& paths);
    void fileStatusChanged();
    // The Save and Save All buttons are enabled as File > Save and Save All are.
    void refreshSaveButtons();

    // Files another program changed, or put in their place, since the program read them. Each of
    // paths that is one is read again as a newly added file is, its tag set with it
    // (KQTaggerSettings::adoptRereadSource); selecting, playing and saving a file ask first.
    // Answers the paths read again; kept gets those whose unsaved edits were kept over the new file.
    QStringList rereadFilesChangedOnDisk(const QStringList& paths, QStringList* kept = nullptr);
    // The same, then the selection shown again when it holds one of them, and an alert naming
    // those whose edits were kept when tellEditsKept (a save that refused them has said why).
    // Answers the paths read again.
    QStringList showFilesChangedOnDisk(const QStringList& paths, bool tellEditsKept);

    // Binding.
    void bindToFile(const QString& path);
    void bindToFiles(const QStringList& paths);
    void setCurrentSection(const std::shared_ptr<AudioSection>& section);
    // The preview plays the current section over and over: the model's loop range and the
    // timeline's preview playhead span its duration (beats at the preview tempo for a one-shot).
    void loopPreviewOverSection();

    // The display form of progress texts: the folder's display names joined with ":", then ":"
    // and the file name; a file of the conversion folder shows that folder's parent instead and
    // "folder:file" as its name.
    static QString macPathFromUnixPath(const QString& path);

    // Window and tab delegate.
    void tabViewDidSelectTabViewItem(const QString& identifier);
    void windowDidBecomeKey();
    void windowDidResignKey();
    void windowWillClose();

    // Preview transport and markers.
    // A toggle: plays from where the preview was paused (0 after a stop), or pauses it.
    void play();
    // Stops the preview and returns the playhead to the start.
    void stop();
    void toggleStartStop();
    // Beats; a negative playhead counts as 0. A paused preview resumes there.
    bool respondsToSetPlayhead() const override { return true; }
    void setPlayhead(double beats) override;
    void playheadToBeginning();
    double pausedPlayhead() const { return m_pausedPlayhead; }
    float userSetTempo() const { return m_userSetTempo; }
    std::int32_t userSetKey() const { return m_userSetKey; }
    // The preview settings act by the kind of their sender: a slider, a text field, a number (the
    // window's own calls), a pop-up. A slider's tempo is rounded to whole beats per minute; a number sender
    // changes the controls but not the user's own tempo. Stored as "Default Tempo".
    void changeTempo(const KQSender& sender);
    // A slider gives a fader position, a field and a number decibels. Stored as "Default Master
    // Gain".
    void changeGain(const KQSender& sender);
    // A pop-up gives a key 0 to 12; a number of 13 or more is a note number. Stored as "Default
    // Base Key".
    void changePlaybackKey(const KQSender& sender);
    // One file only: the preview takes the file's tempo and key, or, when it has them already,
    // the user's last ones.
    void switchPlaybackSettings();

    // Markers of the preview model. Each transient of the current tag set is shown by one
    // transient marker; transients at one sample share it. Sync points are the source's markers.
    void setTransientType(int type, std::size_t index, double beats);
    void removeTransientMarkers();
    void reloadTransients();
    void reloadSyncMarkers(const std::shared_ptr<KQTaggerSettings>& tagger);
    // A sync point at the shown playhead, added to the current tag set.
    void insertSyncPointMarker();
    // The marker of the current tag set's transient at index (in sample order); null if none.
    std::shared_ptr<TimelineMarker> markerForTransientAtIndex(std::size_t index) const;

    // The timeline's marker delegate: marker gestures become undoable tag-set edits.
    BasicTimelineMarkerProtocol* markerProtocol() override { return this; }
    void didRemoveMarker(const std::shared_ptr<TimelineMarker>& marker) override;
    bool shouldRemoveMarker() override;
    void didCreateMarker(const std::shared_ptr<TimelineMarker>& marker) override;
    bool shouldCreateMarker() override;

    // Handlers of the model's and the tag set's notifications.
    void updateMarker(const std::shared_ptr<TimelineMarker>& marker);
    void updateAddTransient(std::int32_t sample, std::int32_t type);
    void updateRemoveTransient(std::int32_t sample);
    void updateTransient(std::int64_t index);
    // Recompute the section, the preview tempo and the transient markers.
    void updateNumberBeats(int beats);
    void updateTimeSignature(int tag);
    void beginInitialOpen();
    // Shows the open sheet.
    void openFiles();
    int openFilesRequests() const { return m_openFilesRequests; }

    // Group switches.
    void enablePlaybackControls(bool flag);
    void enableBatchTagging(bool flag);

    // Control-state operations: the flag enables the control and sets its batch check box.
    void setFileNameState(bool flag, const QString& value);
    void setAuthorState(bool flag, const QString& value);
    void setCopyrightState(bool flag, const QString& value);
    void setCommentState(bool flag, const QString& value);
    void setCollectionState(bool flag, const QString& value);
    void setThemeState(bool flag, const QString& value);
    // -1 selects the item with tag 0.
    void setKeyState(bool flag, int key);
    void setScaleState(bool flag, int scale);
    void setTimeSignatureState(bool flag, int tag);
    void setFileTypeState(bool flag, int type);
    void setGenreState(bool flag, int genreIndex);
    void setInstrumentState(bool flag, const QString& category, const QString& instrument);
    // style: 10 to 18; with the flag clear the matrix shows its cell with tag 0.
    void setStyleState(bool flag, int style, int value);
    // -1 keeps the values and the check box.
    void setNumberBeatsState(bool flag, int beats);
    // 0 counts as 16; -1 keeps the selection.
    void setTransientDivisionState(bool flag, int division);
    // -1 keeps the value.
    void setTransientDetectionState(bool flag, int percent);

    // Tag editing actions. Each turns its sender's value into a tag value and writes it into
    // every current tag set its batch flag allows (or the first one, where the tagging state
    // gates it); the step is named after the edit. A clear flag changes nothing.
    void changeFileName(const KQSender& sender);
    void changeAuthor(const KQSender& sender);
    void changeCopyright(const KQSender& sender);
    void changeComment(const KQSender& sender);
    void changeCollection(const KQSender& sender);
    void changeTheme(const KQSender& sender);
    // Tag 0 stores -1 (no key).
    void changeKey(const KQSender& sender);
    // 0 for a sender that is no pop-up or menu item.
    void changeScale(const KQSender& sender);
    void changeTimeSignature(const KQSender& sender);
    void changeFileType(const KQSender& sender);
    // The selected rows of the instrument and category tables; nothing without one.
    void changeInstrument();
    void changeInstrumentCategory();
    // A tag t of 1 or more names genre t - 1 of the keyword dictionary; else the empty genre.
    void changeGenre(const KQSender& sender);
    // The radio matrix of a descriptor pair with its selected cell.
    void changeStyle(const KQSender& sender);
    // The sender's tag names the pair (0 to 8): 0 becomes 1, 1 becomes -1, -1 becomes 0.
    void rotateStyle(const KQSender& sender);
    // Refused with a beep, the sender showing the old count, when a tag set's implied tempo lies
    // outside 30 to 300 beats per minute.
    void changeNumberBeats(const KQSender& sender);
    // 16 for a sender that is no pop-up or number.
    void changeTransientDivision(const KQSender& sender);
    void selectNextTransientDivision();
    void selectPreviousTransientDivision();
    void changeTransientDetection(const KQSender& sender);
    // A menu item whose tag is added to the first tag set's detection percent.
    void changeTransientSensitivity(const KQSender& sender);
    // The sensitivity slider: a whole drag is one undo step.
    void sensitivitySliderIsChanging();
    void sensitivitySliderDidChange(const Foundation::Notification& notification);
    // Edit > Undo and Redo and their keys ("undo:", "redo:"). A text field of the window with
    // typing of its own takes that back (or forward) first, then the document's tag edits. While
    // a field holds typing the document's undone edits stay undone: redoing one would overwrite
    // the typing. Their items are named after the step they would take.
    void undo();
    void redo();

    // Control refresh from the tag sets' change notifications. Each control is redrawn once per
    // turn of the event loop, from the last notification of that turn.
    void updateFileName(const Foundation::Notification& notification);
    void updateAuthor(const Foundation::Notification& notification);
    void updateCopyright(const Foundation::Notification& notification);
    void updateComment(const Foundation::Notification& notification);
    void updateCollection(const Foundation::Notification& notification);
    void updateTheme(const Foundation::Notification& notification);
    void updateKey(const Foundation::Notification& notification);
    void updateScale(const Foundation::Notification& notification);
    void updateGenre(const Foundation::Notification& notification);
    void updateInstrument(const Foundation::Notification& notification);
    void updateStyle(const Foundation::Notification& notification);
    void updateTransientDivision(const Foundation::Notification& notification);
    void updateTransientDetection(const Foundation::Notification& notification);
    void updateFileType(const Foundation::Notification& notification);
    // Redraws every control whose refresh is pending now; runs by itself once the event ends.
    void flushControlRefreshes();

    // Batch tagging.
    // YES sets every batch flag and enables every control with neutral values; NO disables every
    // control and leaves the flags as they are.
    void setBatchAll(bool flag);
    // Compares the tag sets and clears the flags of the tags on which they differ, with undo
    // registration off.
    void setBatchFromSettings(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers);
    // A batch check box (or a cell of the descriptor check-box matrix): sets or clears its flag;
    // setting it copies the first tag set's value into every current tag set. With Option down,
    // every other control is turned off (checking) or on (unchecking) first.
    void batchTag(const KQSender& sender);
    // A menu item: tag 1 checks every unchecked batch box, tag 0 unchecks every checked one.
    void changeBatchAll(const KQSender& sender);
    void updateBatch(const Foundation::Notification& notification);
    void saveBatchSettings();
    void updateBatchSettings(const QVariantList& settings);

    // Instrument tables.
    int numberOfRowsInTableView(AppKit::TableView* table) override;
    QVariant objectValueForTableColumn(
        AppKit::TableView* table, AppKit::TableColumn* column, int row) override;
    void willDisplayCell(
        AppKit::TableView* table, AppKit::Cell& cell, AppKit::TableColumn* column, int row) override;
    bool shouldSelectRow(AppKit::TableView* table, int row) override;
    // Indexes of the instrument in its category and of the category in the sorted keys; both -1
    // when neither is given; kNotFound for a category that is no key.
    static constexpr int kNotFound = 2147483647;
    void indexesFor(const QString& instrument, const QString& category, const QVariantMap& instrumentTypes,
        int* instrumentIndex, int* categoryIndex) const;

    // File commands and menu validation.
    // The window's commands on files, sent as action messages ("saveChanges:" …) by the menus
    // and the buttons; the controller ends its window's responder chain. A command reports what
    // its save throws and never lets it out.
    bool respondsToAction(const QString& action) const override;
    void performAction(const QString& action, void* sender) override;
    // Enables the file and editing commands by the tagging state and sets the check marks of
    // the Key and Scale menus.
    bool validateMenuItem(const AppKit::MenuItem& item) override;
    void openPanelDidEnd(AppKit::SavePanel& panel, int returnCode);
    // The edited tag sets among the selected files, in index order (an empty batch too).
    void saveChanges();
    // Saves the selected files' edits to a place the user chooses: a file for one file, a
    // folder for several. The save location is back to what it was once that batch has ended.
    void saveDocumentAs();
    void saveAsPanelDidEnd(AppKit::SavePanel& panel, int returnCode, const QString& previousLocation);
    void changeSaveLocation();
    void saveLocationPanelDidEnd(AppKit::SavePanel& panel, int returnCode);
    // The selected files' tag sets read their stored tags again.
    void revertDocumentToSaved();
    // With unsaved edits in the selection the prompt asks first; Save removes only the files
    // whose edits were saved, none when the batch was cancelled.
    void removeSelectedFiles();
    void removeFilesSheetDidEnd(int returnCode);
    void previousFile();
    void nextFile();
    void selectAllFiles();
    // 0 the tag editor, 1 the timeline, 2 the file table, 3 the timeline when its tab is shown.
    void changeFocus(int tag);
    // No control of the window keeps the keyboard (the Escape key): a text field being edited
    // ends its edit, and the window's keys and menu keys act again.
    void noFocus();
    // A text field of the window the user has typed in ends its editing, as Tab ends it: what
    // was typed becomes an edit. Save, Save As, Save All, Revert and the commands that select
    // or remove files do this first.
    void endEditing();
    // The tag text field (file name, author … number of beats) that holds typed text not yet
    // taken as an edit; null when there is none.
    QLineEdit* tagFieldBeingEdited() const;
    // The panel of the last file command while its sheet is up; null otherwise.
    AppKit::SavePanel* panelUp() const;
    // Saves a batch and answers false when the user cancelled it. The save controller's unless
    // a test puts another in; empty puts it back.
    using BatchSave = std::function<bool(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers)>;
    void setBatchSave(BatchSave save) { m_batchSave = std::move(save); }
    static constexpr double kDeferredSaveDelaySeconds = 0.01;

    // The controls, for the window's own code and its tests.
    struct Controls {
        QLineEdit* fileFormatField = nullptr;
        QLineEdit* fileNameField = nullptr;
        QLineEdit* fileLengthField = nullptr;
        QLineEdit* fileDateModField = nullptr;
        QLineEdit* fileBitDepthField = nullptr;
        QLineEdit* fileSampleRateField = nullptr;
        QLineEdit* fileChannelsField = nullptr;
        QLineEdit* fileTempoField = nullptr;
        QLineEdit* fileLocationField = nullptr;
        QLineEdit* authorField = nullptr;
        QLineEdit* copyrightField = nullptr;
        QLineEdit* commentField = nullptr;
        QLineEdit* collectionField = nullptr;
        QLineEdit* themeField = nullptr;
        QComboBox* keyButton = nullptr;
        QComboBox* scaleButton = nullptr;
        QComboBox* timeSignatureButton = nullptr;
        QButtonGroup* fileTypeRadio = nullptr;
        KQInstrumentTableView* categoryTable = nullptr;
        KQInstrumentTableView* instrumentTable = nullptr;
        QComboBox* genreButton = nullptr;
        std::array<QButtonGroup*, 9> styleRadios {};
        QLineEdit* numberBeatsField = nullptr;
        QSpinBox* numberBeatsStepper = nullptr;
        QComboBox* transientDivisionButton = nullptr;
        QSlider* transientDetectionSlider = nullptr;
        QCheckBox* authorCheckbox = nullptr;
        QCheckBox* copyrightCheckbox = nullptr;
        QCheckBox* commentCheckbox = nullptr;
        QCheckBox* collectionCheckbox = nullptr;
        QCheckBox* themeCheckbox = nullptr;
        QCheckBox* keyCheckbox = nullptr;
        QCheckBox* scaleCheckbox = nullptr;
        QCheckBox* timeSignatureCheckbox = nullptr;
        QCheckBox* fileTypeCheckbox = nullptr;
        QCheckBox* instrumentCheckbox = nullptr;
        QCheckBox* genreCheckbox = nullptr;
        QButtonGroup* styleCheckbox = nullptr;
        QCheckBox* numberBeatsCheckbox = nullptr;
        BasicTimeline* timeline = nullptr;
        QPushButton* playButton = nullptr;
        QPushButton* stopButton = nullptr;
        QPushButton* playheadToBeginningButton = nullptr;
        DoubleClickableProSlider* tempoSlider = nullptr;
        DoubleClickableProSlider* gainSlider = nullptr;
        QLineEdit* tempoField = nullptr;
        QLineEdit* gainField = nullptr;
        QComboBox* playbackKeyButton = nullptr;
        QTabWidget* tabs = nullptr;
        QWidget* drawer = nullptr;
        AppKit::TableView* fileListTable = nullptr;
        // Where the file list's progress texts show while its open panel is not up.
        QLineEdit* progressField = nullptr;
        QPushButton* saveButton = nullptr;
        QPushButton* saveAllButton = nullptr;
        QPushButton* removeFilesButton = nullptr;
    };
    const Controls& controls() const { return m_controls; }

    // Seconds after windowDidLoad at which the open sheet is asked for when the preference
    // "KQ Open Panel On Launch" is set.
    static constexpr double kInitialOpenDelaySeconds = 0.2;

    KQUIController();

private:
    void buildWindow();
    void observe();
    QLineEdit* progressField() const;
    void writeProgress(const QString& text);
    // Null once the program quits; raises for a file that opens as no audio.
    std::shared_ptr<AudioSource> sourceForPath(const QString& path) const;
    std::shared_ptr<KQTaggerSettings> taggerForPath(const std::shared_ptr<KQDocument>& document,
        const std::shared_ptr<AudioSource>& source, const QString& path);
    // The files whose tags the window shows.
    QStringList currentFilePaths() const;
    // An alert naming the files read again over which the user's unsaved edits were kept.
    void tellEditsKeptOverChangedFiles(const QStringList& kept);
    void showFileInformation(const std::shared_ptr<KQTaggerSettings>& tagger);
    void showTagSet(const std::shared_ptr<KQTaggerSettings>& tagger, bool fileTypeEnabled);
    void setTextState(QLineEdit* field, QCheckBox* checkbox, bool flag, const QString& value);
    QVariantMap instrumentTypes() const;

    Controls m_controls;
    QWidget* m_window = nullptr;
    QWidget* m_menuBar = nullptr;
    std::unique_ptr<KQFileList> m_fileList;
    std::unique_ptr<KQSaveController> m_saveController;
    std::unique_ptr<BasicTimelineCoordinator> m_coordinator;
    QVariantMap m_keywordDict;
    QStringList m_sortedCategoryKeys;
    std::shared_ptr<AudioSection> m_currentSection;
    QString m_currentInstrumentCategory;
    std::shared_ptr<MTModel> m_model;
    bool m_engineIsPlaying = false;
    double m_pausedPlayhead = 0.0;
    float m_userSetTempo = 120.0f;
    std::int32_t m_userSetKey = 0;
    int m_openFilesRequests = 0;
    // The text fields of the tags: file name, author, copyright, comment, collection, theme and
    // number of beats.
    std::array<QLineEdit*, 7> tagTextFields() const;
    // File commands.
    bool saveBatch(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers);
    bool saveSelectedChanges();
    void runCommand(const char* name, const std::function<void()>& command);
    std::unique_ptr<AppKit::SavePanel> m_panel;
    BatchSave m_batchSave;

    // Tag editing actions.
    // The controls' actions and the refresh observers.
    void connectEditingControls();
    void observeTagEdits();
    // Names the undo step being built; nothing when this event has registered none yet.
    void nameUndoStep(const char* key);
    // What Undo (with redo, Redo) would take now, and the title of its item: the focused text
    // field's own typing, else the document's step; neither when unavailable.
    struct UndoStep {
        QLineEdit* field = nullptr;
        std::shared_ptr<KQDocument> document;
        bool available = false;
        QString title;
    };
    UndoStep undoStep(bool redo) const;
    void takeUndoStep(bool redo);
    // The window's text field with the keyboard focus (the last one, while the window is not
    // active); null when another control has it.
    QLineEdit* focusedTextField() const;
    bool batchFlag(int tag) const;
    void refreshLater(int control, std::function<void()> redraw);
    void discardPendingRefreshes();
    static constexpr int kFileStatusRefresh = 102;
    void selectNeighbourTransientDivision(int step);
    void fileTypeDidChange(int type);
    // Several files: each one-shot drops its transients, each loop without any detects them.
    void giveBatchTheTransientsOfItsType();
    std::int32_t m_sliderUndoHackValue = 0;
    // Pending control refreshes by control, redrawn when the event ends.
    std::map<int, std::function<void()>> m_pendingRefreshes;
    bool m_refreshScheduled = false;

    // Batch tagging.
    void copyFirstValue(int tag);

    // Preview transport and markers.
    static std::shared_ptr<Configuration> sharedConfiguration();
    void connectTransport();
    void observeTransport();
    void setPlayButtonState(bool on);
    std::shared_ptr<KQTaggerSettings> firstTagger() const;
    // Beats of the section per beat of the source: transient markers lie on the section.
    double transientBeatScale(const KQTaggerSettings& tagger) const;
    std::shared_ptr<TimelineMarker> addTransientMarker(std::int32_t type, double beats);
    void rebuildTransientMarkers(const KQTaggerSettings& tagger);
    void recomputeSection(const KQTaggerSettings& tagger, int beats);
    void setUndoActionName(const KQTaggerSettings& tagger, const QString& key) const;
    void redrawTimeline();

    // The transient markers in the order of the tag set's transients (by sample, stable), each
    // with the sample it stands for: marker gestures and tag-set changes find each other here,
    // whatever else the model's marker list holds.
    struct TransientMarker {
        std::int32_t sample = 0;
        std::shared_ptr<TimelineMarker> marker;
    };
    std::vector<TransientMarker> m_transientMarkers;
    // The marker the user just made, taken by the transient it adds.
    std::shared_ptr<TimelineMarker> m_createdMarker;
};
