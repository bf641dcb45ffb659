#pragma once
// KQTaggerSettings: the tag set of one listed audio file, its editable loop description: text
// tags, musical tags, search tags, the transient list with its detection settings, and the sync
// points. Every setter registers its inverse with the document's undo manager, counts the edit
// and announces it with the document as object; undo and redo run the same setters.
//
// A tag set works on the file's AudioSource: the beat count and the transient settings go
// straight into the file parser's loop record (the preview stretches by them), the file type
// into the source's type, and the sync points live in the source's marker list as markers of
// type 7. Calls that reach the parser raise the null-reference error (through the exception
// bridge) when the source has none. Main thread only.

#include <FileIdentity.h>
#include <Foundation/IndexSet.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Object.h>
#include <IFileParser.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioSource;
class KQDocument;
class LoopMarkerContainer;
class TimelineMarker;
namespace Foundation
{
class UndoManager;
}

// Change notifications, object the document. Queued ones coalesce by name within one turn of the
// event loop; none is posted while the tag set loads.
extern const QString KQFileNameChangedNotification; // "FileName Changed Notification" {"FileName"}
extern const QString KQAuthorChangedNotification; // "Author Changed Notification" {"Author"}
extern const QString KQCopyrightChangedNotification; // "Copyright Changed Notification" {"Copyright"}
extern const QString KQCommentChangedNotification; // "Comment Changed Notification" {"Comment"}
extern const QString KQCollectionChangedNotification; // "Collection Changed Notification" {"Collection"}
extern const QString KQThemeChangedNotification; // "Theme Changed Notification" {"Theme"}
extern const QString KQKeyChangedNotification; // "Key Changed Notification" {"Key"}
extern const QString KQScaleChangedNotification; // "Scale Changed Notification" {"Scale"}
// "Time Signature Changed Notification" {"Time Signature": the menu tag}
extern const QString KQTimeSignatureChangedNotification;
extern const QString KQFileTypeChangedNotification; // "FileType Changed Notification" {"FileType"}
extern const QString KQGenreChangedNotification; // "Genre Changed Notification" {"Genre": indexOfGenre}
// "Instrument Changed Notification" {"Instrument", "Category"}
extern const QString KQInstrumentChangedNotification;
extern const QString KQStyleChangedNotification; // "Style Changed Notification" {"Value", "Style"}
// "Transient Division Changed Notification" {"Division"}
extern const QString KQTransientDivisionChangedNotification;
// "Number of Beats Changed Notification" {"Number of Beats"}
extern const QString KQNumberOfBeatsChangedNotification;
// "Transient Detection Changed Notification" {"Percent"}
extern const QString KQTransientDetectionChangedNotification;
extern const QString KQTransientAddedNotification; // "Transient Added Notification" {"Value", "Type"}
extern const QString KQTransientRemovedNotification; // "Transient Removed Notification" {"Value"}
// "Transient Changed Notification" {"Value": the new position in beats, "Transient": its index}
extern const QString KQTransientChangedNotification;
// "Reload Transients Notification": the whole list changed (cleared or detected again).
extern const QString KQReloadTransientsNotification;
// "Update Engine Transients Notification", object the tag set: its list goes to the parser.
extern const QString KQUpdateEngineTransientsNotification;
// "File Edited Notficiation" and "File Cleared Notficiation" (spelled so): the first edit since
// the saved state, and the return to it. Posted at once, dropping a queued one of the same name.
extern const QString KQFileEditedNotification;
extern const QString KQFileClearedNotification;

// One transient: a sample position of the file and its type (1: placed or moved by the user;
// other types as the file stores them).
struct KQTransient {
    std::int32_t sample = 0;
    std::int32_t type = 1;
    bool operator==(const KQTransient&) const = default;
};

class KQTaggerSettings : public Foundation::Object
{
public:
    enum FileFormat : std::int32_t { kFormatAIFF = 0, kFormatWAV = 1, kFormatCAF = 2, kFormatOther = 3 };
    enum ChangeKind : int { kChangeDone = 0, kChangeUndone = 1, kChangeCleared = 2 };
    // Menu tags of the time signatures, 0 to 10.
    static constexpr int kTimeSignatureTagCount = 11;
    static constexpr int kStyleCount = 9;
    static constexpr std::uint8_t kSyncPointMarkerType = 7;

    // Registers itself with the document under path, then reads every tag from the source's
    // parser with undo registration off; leaves the tag set unedited. A failure to read takes it
    // out of the document again and passes on.
    static std::shared_ptr<KQTaggerSettings> initWithDocument(const std::shared_ptr<KQDocument>& document,
        const std::shared_ptr<AudioSource>& source, const QString& path);
    // No document, no source, no path.
    static std::shared_ptr<KQTaggerSettings> init();
    // Drops its undo actions, clears its count and, unless the program is quitting, takes its
    // source out of the shared media manager.
    ~KQTaggerSettings() override;

    // Not retained: the document owns its tag sets. A tag set that changes document leaves its
    // undo actions with the old one.
    std::shared_ptr<KQDocument> document() const { return m_document.lock(); }
    void setDocument(const std::shared_ptr<KQDocument>& document);
    // The document's; null without a document.
    Foundation::UndoManager* undoManager() const;
    std::shared_ptr<AudioSource> audioSource() const { return m_source; }
    // Reads every tag from the new source.
    void setAudioSource(const std::shared_ptr<AudioSource>& source);
    QString fileLocation() const { return m_filePath; }
    void setFileLocation(const QString& path) { m_filePath = path; }
    // Reloads the file and reads its stored tags again, dropping the tag set's undo actions.
    void reset();

    // Text tags: "" for none. The setters do nothing when old and new are both none or empty, or
    // equal.
    QString fileName() const { return orEmpty(m_fileName); }
    void setFileName(const QString& fileName);
    QString author() const { return orEmpty(m_author); }
    void setAuthor(const QString& author);
    QString copyright() const { return orEmpty(m_copyright); }
    void setCopyright(const QString& copyright);
    QString comment() const { return orEmpty(m_comment); }
    void setComment(const QString& comment);
    QString collection() const { return orEmpty(m_collection); }
    void setCollection(const QString& collection);
    QString theme() const { return orEmpty(m_theme); }
    void setTheme(const QString& theme);

    // Musical tags. Key: 48 to 59 a root note C to B; 0 or -1 no key. Scale: 1 minor, 2 major,
    // 3 neither, 4 both, 0 unset. File type: 1 loop, 2 one-shot (also the source's type).
    std::int16_t keyType() const { return m_key; }
    void setKeyType(std::int16_t key);
    std::int16_t scale() const { return m_scale; }
    void setScale(std::int16_t scale);
    // Plain stores: no undo, no count, no notification.
    std::int16_t timeSignatureTop() const { return m_timeSigTop; }
    void setTimeSignatureTop(std::int16_t top) { m_timeSigTop = top; }
    std::int16_t timeSignatureBottom() const { return m_timeSigBottom; }
    void setTimeSignatureBottom(std::int16_t bottom) { m_timeSigBottom = bottom; }
    // The menu tag of the signature; 1 (4/4) for a signature the menu does not have. Setting an
    // unknown tag changes nothing but is still registered and counted.
    int timeSignatureTag() const;
    void setTimeSignatureTag(int tag);
    std::int16_t taggableFileType() const { return m_fileType; }
    void setTaggableFileType(std::int16_t type);
    std::int32_t numberOfBeats() const { return m_numberOfBeats; }
    // Also into the parser's record, then detects transients again when their settings changed.
    void setNumberOfBeats(std::int32_t beats);

    // Search tags.
    QString genre() const { return m_genre; }
    void setGenre(const QString& genre);
    int genreIndex() const { return indexOfGenre(m_genre); }
    // 0 for none, "" or a genre the keyword dictionary's "Genres" does not hold; else its
    // position there plus one.
    int indexOfGenre(const QString& genre) const;
    QString instrumentCategory() const { return m_category; }
    void setInstrumentCategory(const QString& category);
    QString instrument() const { return m_instrument; }
    void setInstrument(const QString& instrument);
    // Descriptor pairs 0 to 8, each 1, -1 or 0; another index raises NSRangeException.
    int valueForStyle(int style) const;
    void setValue(int value, int style);
    // For each pair in index order whose value is not 0, its word for that value.
    QStringList descriptors() const;

    // The 50-byte fields to store, each the bytes read from the file while the tag still holds
    // the text read from them (so that an unedited field is written back byte for byte), else the
    // tag in UTF-8, cut at a character boundary to at most 49 bytes.
    loop::TextField genreField() const;
    loop::TextField collectionField() const;
    loop::TextField themeField() const;
    loop::CategoryPair categoryFields() const;
    // The words of descriptors().
    std::vector<loop::TextField> descriptorFields() const;

    // Transients, sorted by sample position.
    std::int32_t transientDivision() const { return m_transientDivision; }
    void setTransientDivision(std::int32_t division);
    std::int32_t transientDetectionPercent() const { return m_transientDetection; }
    // Registers no equality test; registers undo and counts only while the undo of transient
    // insertions is enabled.
    void setTransientDetectionPercent(std::int32_t percent);
    // Disabled: inserted transients and percent changes register no undo (removals still do).
    void setTransientDetectionPercentUndoEnabled(bool enabled) { m_transientUndoHackEnabled = !enabled; }
    // When set, changes of beats, division or percent detect the transients again.
    void setTransientSettingsHaveChanged(bool changed) { m_transientSettingsHaveChanged = changed; }
    const std::vector<KQTransient>& transients() const { return m_transients; }
    std::size_t numberOfTransients() const { return m_transients.size(); }
    // 0 and 1 for an index out of range.
    std::int32_t transientValueAtIndex(std::int64_t index) const;
    std::int32_t transientTypeAtIndex(std::int64_t index) const;
    static std::int32_t valueForTransient(const KQTransient& transient) { return transient.sample; }
    void insertTransientValue(std::int32_t sample, std::int32_t type);
    // The first transient at sample; nothing when there is none.
    void removeTransientWithValue(std::int32_t sample);
    // Moves the first transient at oldSample (nothing when there is none); it becomes type 1.
    void changeTransientWithValue(std::int32_t oldSample, std::int32_t newSample);
    // In range only.
    void setTransientValue(std::int32_t sample, std::int64_t index);
    // Empties the list without undo or count, and announces the reload.
    void clearTransients();
    void sortTransients();

    // Sync points: the markers of type 7 in the source's marker list.
    std::vector<std::shared_ptr<TimelineMarker>> syncMarkers() const;
    // Every marker of the source's marker list, sync points or not.
    std::size_t numberOfSyncMarkers() const;
    // Replaces the sync points; a source without a marker list is reported as an assertion.
    void setSyncMarkers(const std::vector<std::shared_ptr<TimelineMarker>>& markers);
    void addSyncMarker(const std::shared_ptr<TimelineMarker>& marker);
    void removeSyncMarker(const std::shared_ptr<TimelineMarker>& marker);
    // Counts the edit only: the caller moves the marker and registers the undo.
    void updateSyncMarkerPosition(const std::shared_ptr<TimelineMarker>& marker, double position);

    // The file as it was when its tags were read: a save refuses to replace a file that another
    // program has put in its place or changed since.
    using FileIdentity = rurize::FileIdentity;
    // None when the file could not be examined.
    static std::optional<FileIdentity> identityOfFileAtPath(const QString& path);
    std::optional<FileIdentity> fileIdentity() const { return m_fileIdentity; }
    // Takes the file's identity now (after reading it, or after saving into it).
    void noteFileIdentity() { m_fileIdentity = identityOfFileAtPath(m_filePath); }
    // Another program changed the file, and source has read it again: without unsaved edits the
    // tag set reads its tags from it, as a new one would; with them it keeps its edits (its sync
    // points too) over the new file, which the next save writes them into.
    void adoptRereadSource(const std::shared_ptr<AudioSource>& source);

    // Change tracking.
    bool isEdited() const { return m_changeCount != 0; }
    void updateChangeCount(int change);
    // Registers the file table's selection with the undo manager, so that undoing an edit also
    // brings back the files selected when it was made.
    void saveFileSelectionState();
    void updateRowSelection(const Foundation::IndexSet& rows);

    // Conversions of transient sample positions; 0 when the source has no length to divide by.
    std::int32_t beatsToTransientValue(double beats) const;
    double transientValueToBeats(std::int32_t value) const;
    std::int32_t secondsToTransientValue(double seconds) const;
    double transientValueToSeconds(std::int32_t value) const;

    // File information for display.
    std::int32_t fileFormat() const { return m_fileFormat; }
    QString fileFormatName() const;
    // "[h:]mm:ss:mmm" with leading parts only when needed: 65.5 s reads 1:05:500.
    QString fileLength() const;
    // Symbolic links followed; none when the attributes cannot be read.
    std::optional<QDateTime> fileDateModified() const;
    // Bits per sample the file's encoding holds (a lossless file's source depth); 0 where it
    // keeps none, as lossy and companding codecs do.
    std::uint32_t fileBitDepth() const;
    // "16-bit", or for an encoding without a depth the codec's name ("Compressed" when it has none).
    QString fileBitDepthText() const;
    QString fileSampleRate() const;
    QString fileChannels() const;
    QString fileLocationForDisplay() const;
    QString description() const override;

    // Reading from the file and keeping the parser's transients in step.
    // Fills every tag from the source's parser; nothing for a null source.
    void resetAttributesToSource(const std::shared_ptr<AudioSource>& source);
    void setStylesFromVector(const std::vector<loop::TextField>& words);
    void setTransientsFromVector(const std::vector<loop::TransientEntry>& entries);
    // Detects the transients again in the parser when their settings changed.
    void updateTransients();
    // Hands the tag set's transients to the parser, from which the preview takes them.
    void updateChangedTransients();

private:
    KQTaggerSettings();

    // A text field as read from the file, with the text it reads as.
    struct StoredField {
        loop::TextField bytes {};
        QString text;
    };
    enum class Delivery { kQueued, kImmediate };

    static QString orEmpty(const QString& text) { return text.isNull() ? QString("") : text; }
    // Registers action (run on this tag set while it lives) as the undo of the current change.
    void registerUndo(std::function<void(KQTaggerSettings&)> action);
    // Registers the undo and the file selection, as every undoable change does.
    void registerInverse(std::function<void(KQTaggerSettings&)> action);
    bool isUndoing() const;
    bool isUndoingOrRedoing() const;
    // Counts the change and, unless loading, delivers its notification.
    void didChange(const QString& name, const QVariantMap& userInfo, Delivery delivery);
    void post(const QString& name, const QVariantMap& userInfo, Delivery delivery) const;
    void postNow(const QString& name) const;
    void queueEngineTransientsUpdate();
    void setTextTag(QString KQTaggerSettings::*field, const QString& value, const QString& notification,
        const QString& key, void (KQTaggerSettings::*setter)(const QString&), Delivery delivery);
    void observeUndoManager();
    loop::IFileParserRef parser() const;
    LoopMarkerContainer* markerList() const;
    std::vector<loop::TransientEntry> parserTransients() const;
    static loop::TextField fieldFor(const QString& text, const StoredField& stored);

    std::weak_ptr<KQDocument> m_document;
    QString m_filePath;
    std::shared_ptr<AudioSource> m_source;
    QString m_fileName;
    QString m_author;
    QString m_copyright;
    QString m_comment;
    QString m_collection;
    QString m_theme;
    QString m_instrument;
    QString m_category;
    QString m_genre;
    std::array<int, kStyleCount> m_styles {};
    std::vector<KQTransient> m_transients;
    std::int32_t m_numberOfBeats = 0;
    std::int32_t m_transientDivision = 0;
    std::int32_t m_transientDetection = 0;
    std::int16_t m_timeSigTop = 0;
    std::int16_t m_timeSigBottom = 0;
    std::int32_t m_fileFormat = kFormatOther;
    std::int16_t m_key = 0;
    std::int16_t m_scale = 0;
    std::int16_t m_fileType = 0;
    // Edits since the saved state: done ones count up, undone ones down (below zero past a save).
    // Wide enough that no run of edits wraps it to 0.
    std::int32_t m_changeCount = 0;
    bool m_isLoading = true;
    bool m_transientSettingsHaveChanged = false;
    bool m_transientUndoHackEnabled = false;
    std::optional<FileIdentity> m_fileIdentity;
    // The 50-byte fields as the file gave them.
    StoredField m_storedGenre;
    StoredField m_storedCollection;
    StoredField m_storedTheme;
    StoredField m_storedCategory;
    StoredField m_storedInstrument;
    // The undo manager whose undo and redo announcements this tag set follows.
    const Foundation::Object* m_observedUndoManager = nullptr;
};
