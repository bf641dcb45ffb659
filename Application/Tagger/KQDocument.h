#pragma once
// KQDocument: the one document of the tagging window. It is no file on disk: it holds the tag
// sets of the listed audio files by path (all of them, and those of the selected files), the
// tagging state, one batch flag per batch-editable tag, and the undo manager every tag edit
// registers with; every tag-set notification carries it as object. It decides what happens to
// unsaved tags when the window closes. Main thread only.

#include "KQUIControllerProtocol.h"
#include "PerformanceDocument.h"

#include <LoopModelOwner.h>

#include <AppKit/Document.h>

#include <QHash>
#include <QString>
#include <QVariantList>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class AudioSource;
class KQTaggerSettings;

// Set while the close prompt's Save answer saves every tag set: the save then asks nothing that
// makes no sense while the window closes.
extern bool gSavingOnClose;

// "Batch Setting Changed Notification", object the document, userInfo {"State": the flag,
// "Tag": the batch tag}.
extern const QString KQBatchSettingChangedNotification;

class KQDocument : public AppKit::Document, public PerformanceDocument, public LoopModelOwner
{
public:
    // Batch tags 2 to 24 have a flag each (tag t is flag t - 2); tags 0 and 1 are commands of
    // setShouldBatchModify.
    static constexpr int kFirstBatchTag = 2;
    static constexpr int kLastBatchTag = 24;
    static constexpr int kBatchFlagCount = kLastBatchTag - kFirstBatchTag + 1;
    enum TaggingState : std::int32_t { kNoFile = 0, kOneFile = 1, kSeveralFiles = 2 };

    // All batch flags clear. Hold it in a shared_ptr.
    KQDocument();
    // Its tag sets lose their document.
    ~KQDocument() override;

    // The window controller from the installed maker; none without one.
    void makeWindowControllers() override;
    std::shared_ptr<KQUIControllerProtocol> controller() const { return m_uiController; }
    // The program's name: the window never shows a file name.
    QString displayName() const override;
    // Adds the file to the window's file list.
    bool readFromFile(const QString& path, const QString& type);
    // Whether some tag set has unsaved edits, as the window controller knows.
    bool isDocumentEdited() const override;
    // Counts nothing: shows isDocumentEdited in every window.
    void updateChangeCount(ChangeKind change) override;
    // The document is no file: "saveDocumentAs:" is never offered.
    bool validateMenuItem(const QString& action) const;
    // Without edits, answers yes at once; else shows the save prompt and answers when it ends:
    // after Save, yes only when every tag set could be saved.
    void canCloseDocument(ShouldCloseHandler handler) override;

    // Tag sets. The index order of the current ones is fixed while they do not change.
    std::vector<std::shared_ptr<KQTaggerSettings>> allTaggers() const { return m_allTaggers.values(); }
    std::vector<std::shared_ptr<KQTaggerSettings>> currentTaggers() const
    {
        return m_currentTaggers.values();
    }
    std::vector<std::shared_ptr<AudioSource>> currentAudioSources() const;
    // Each current tag set reads its file's stored tags again.
    void resetCurrentTaggers();
    void clearCurrentTaggers() { m_currentTaggers.clear(); }
    // Under path in both tables, replacing a tag set of the same path.
    void addTagger(const std::shared_ptr<KQTaggerSettings>& tagger, const QString& path);
    // From both tables; the tag set stays usable until the current event ends.
    void removeTaggerForFileAtPath(const QString& path);
    // Raises NSRangeException beyond the current tag sets.
    std::shared_ptr<KQTaggerSettings> currentTaggerAtIndex(std::size_t index) const;
    std::shared_ptr<KQTaggerSettings> currentTaggerForFileAtPath(const QString& path) const;
    std::shared_ptr<KQTaggerSettings> taggerForFileAtPath(const QString& path) const;

    // 0 no file selected, 1 one file, 2 several files; set by the window controller.
    std::int32_t taggingState() const { return m_taggingState; }
    void setTaggingState(std::int32_t state) { m_taggingState = state; }

    // NO for a tag without a flag.
    bool shouldBatchModifyTag(int tag) const;
    // Tag 0 sets every flag (no undo, no notification); tag 1 does nothing; tags 2 to 24 register
    // the undo and post the notification, also when the flag keeps its value. Another tag is
    // ignored and logged.
    void setShouldBatchModify(bool flag, int tag);
    // The 23 flags in tag order, as booleans.
    QVariantList batchSettings() const;
    // Exactly 23 entries set the flags, without undo or notification; any other count nothing.
    void setBatchSettingsFromArray(const QVariantList& settings);

    // PerformanceDocument: the window's preview model and timeline; the document is no file.
    LoopModel* performanceModel() const override;
    BasicTimelineCoordinator* timelineCoordinator() const override;
    BasicTimeline* firstResponderTimelineView() const override;
    QWidget* mainWindow() const override;
    QUrl fileURL() const override { return {}; }
    // LoopModelOwner: the window's preview model, which the recording controller binds.
    std::shared_ptr<LoopModel> model() const override;

private:
    // Paths to tag sets, in the order the paths were first stored.
    class TaggerTable
    {
    public:
        void set(const QString& path, const std::shared_ptr<KQTaggerSettings>& tagger);
        void remove(const QString& path);
        void clear();
        std::shared_ptr<KQTaggerSettings> find(const QString& path) const;
        std::size_t size() const { return m_entries.size(); }
        const std::shared_ptr<KQTaggerSettings>& at(std::size_t index) const
        {
            return m_entries[index].second;
        }
        std::vector<std::shared_ptr<KQTaggerSettings>> values() const;

    private:
        std::vector<std::pair<QString, std::shared_ptr<KQTaggerSettings>>> m_entries;
        QHash<QString, std::size_t> m_index;
    };
    struct CloseRequest;

    void closeSheetDidEnd(int returnCode, const std::shared_ptr<CloseRequest>& request);
    void saveOnClose();

    std::shared_ptr<KQUIControllerProtocol> m_uiController;
    std::int32_t m_taggingState = kNoFile;
    TaggerTable m_currentTaggers;
    TaggerTable m_allTaggers;
    std::array<bool, kBatchFlagCount> m_batchTags {};
};
