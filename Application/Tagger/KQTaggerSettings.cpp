/*
 * Holds the editable tags of one audio file and turns edits into undo steps, a change count and
 * notifications. A typical setter compares with the held value, registers its own inverse, stores
 * the new value and reports it through didChange; undo runs the same setter with the old value.
 * While m_isLoading is set the tag posts are held back, and loading runs with undo registration
 * off. Edits of the transient list reach the source's parser through a queued notification, and
 * through the undo manager's observers after an undo or redo. The document is held weakly and
 * supplies the undo manager and the window's controller.
 */
#include "KQTaggerSettings.h"

#include "KQDocument.h"
#include "KQUIControllerProtocol.h"

#include <AudioSource.h>
#include <CallCore.h>
#include <LoopMarkerContainer.h>
#include <MediaManager.h>
#include <MiddleManProtocol.h>
#include <TimelineMarker.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationQueue.h>
#include <Foundation/Thread.h>
#include <Foundation/UndoManager.h>

#include <QtGlobal>

#include <algorithm>

// Observers and the queue's coalescing go by these strings, so no two may be alike: a queued post
// could otherwise swallow one of a different kind.
const QString KQFileNameChangedNotification = QStringLiteral("FileName Changed Notification");
const QString KQAuthorChangedNotification = QStringLiteral("Author Changed Notification");
const QString KQCopyrightChangedNotification = QStringLiteral("Copyright Changed Notification");
const QString KQCommentChangedNotification = QStringLiteral("Comment Changed Notification");
const QString KQCollectionChangedNotification = QStringLiteral("Collection Changed Notification");
const QString KQThemeChangedNotification = QStringLiteral("Theme Changed Notification");
const QString KQKeyChangedNotification = QStringLiteral("Key Changed Notification");
const QString KQScaleChangedNotification = QStringLiteral("Scale Changed Notification");
const QString KQTimeSignatureChangedNotification = QStringLiteral("Time Signature Changed Notification");
const QString KQFileTypeChangedNotification = QStringLiteral("FileType Changed Notification");
const QString KQGenreChangedNotification = QStringLiteral("Genre Changed Notification");
const QString KQInstrumentChangedNotification = QStringLiteral("Instrument Changed Notification");
const QString KQStyleChangedNotification = QStringLiteral("Style Changed Notification");
const QString KQTransientDivisionChangedNotification
    = QStringLiteral("Transient Division Changed Notification");
const QString KQNumberOfBeatsChangedNotification = QStringLiteral("Number of Beats Changed Notification");
const QString KQTransientDetectionChangedNotification
    = QStringLiteral("Transient Detection Changed Notification");
const QString KQTransientAddedNotification = QStringLiteral("Transient Added Notification");
const QString KQTransientRemovedNotification = QStringLiteral("Transient Removed Notification");
const QString KQTransientChangedNotification = QStringLiteral("Transient Changed Notification");
const QString KQReloadTransientsNotification = QStringLiteral("Reload Transients Notification");
const QString KQUpdateEngineTransientsNotification = QStringLiteral("Update Engine Transients Notification");
const QString KQFileEditedNotification = QStringLiteral("File Edited Notficiation");
const QString KQFileClearedNotification = QStringLiteral("File Cleared Notficiation");

namespace
{

struct TimeSignature {
    std::int16_t top;
    std::int16_t bottom;
};
// By menu tag.
constexpr TimeSignature kTimeSignatures[KQTaggerSettings::kTimeSignatureTagCount] = {
    { 3, 4 },
    { 4, 4 },
    { 5, 4 },
    { 6, 8 },
    { 7, 8 },
    { 2, 2 },
    { 2, 4 },
    { 7, 4 },
    { 9, 8 },
    { 12, 8 },
    { 5, 8 },
};

// Text tags: both none-or-empty, or equal, is no change.
bool sameText(const QString& a, const QString& b)
{
    return (a.isEmpty() && b.isEmpty()) || (!a.isNull() && !b.isNull() && a == b);
}

// Other strings: a tag that was never set differs from every value, "" included.
bool sameString(const QString& a, const QString& b)
{
    // Qt's == holds a null and an empty QString equal, so null is tested apart. A null on either
    // side counts as different, even when both are null.
    return !a.isNull() && !b.isNull() && a == b;
}

// Undo registration stays off for the scope, whatever leaves it.
class UndoRegistrationOff
{
public:
    explicit UndoRegistrationOff(Foundation::UndoManager* undo)
        : m_undo(undo)
    {
        if (m_undo)
            m_undo->disableUndoRegistration();
    }
    ~UndoRegistrationOff()
    {
        if (m_undo)
            m_undo->enableUndoRegistration();
    }
    UndoRegistrationOff(const UndoRegistrationOff&) = delete;
    UndoRegistrationOff& operator=(const UndoRegistrationOff&) = delete;

private:
    Foundation::UndoManager* m_undo;
};

bool applicationIsTerminating()
{
    const auto delegate = installedMiddleManProtocol();
    return delegate && delegate->isTerminating();
}

} // namespace

KQTaggerSettings::KQTaggerSettings()
{
    m_transients.reserve(30);
}

// Enters the tag set in the document, then loads the file. The order matters: the document comes
// first so that undoManager() finds the manager to switch off, and the observers come last so that
// nothing in the load reaches them. A failure while loading takes the entry out of the document
// again and is thrown on.
std::shared_ptr<KQTaggerSettings> KQTaggerSettings::initWithDocument(
    const std::shared_ptr<KQDocument>& document, const std::shared_ptr<AudioSource>& source,
    const QString& path)
{
    std::shared_ptr<KQTaggerSettings> tagger(new KQTaggerSettings());
    tagger->m_document = document;
    if (document)
        document->addTagger(tagger, path);
    if (AudioSource::isFileAIFF(path))
        tagger->m_fileFormat = kFormatAIFF;
    else if (AudioSource::isFileWAVE(path))
        tagger->m_fileFormat = kFormatWAV;
    else if (AudioSource::isFileCAF(path))
        tagger->m_fileFormat = kFormatCAF;
    try {
        const UndoRegistrationOff off(tagger->undoManager());
        tagger->setFileLocation(path);
        tagger->setAudioSource(source);
    } catch (...) {
        // A tag set that could not read its file is no tag set of the document.
        if (document && document->taggerForFileAtPath(path) == tagger)
            document->removeTaggerForFileAtPath(path);
        throw;
    }
    // From here on the setters post their notifications, and insertTransientValue sorts at once.
    tagger->m_isLoading = false;

    auto& center = Foundation::NotificationCenter::defaultCenter();
    KQTaggerSettings* self = tagger.get();
    // Limited to this object as sender, as queueEngineTransientsUpdate posts it, so one tag set's
    // edits do not make the others send their lists. The bare self holds until the destructor
    // removes the observer.
    center.addObserver(self, KQUpdateEngineTransientsNotification,
        static_cast<const Foundation::Object*>(self),
        [self](const Foundation::Notification&) { self->updateChangedTransients(); });
    tagger->observeUndoManager();
    return tagger;
}

// A tag set on its own: without a source nothing is loaded, and without a document there is no
// undo and its tag posts carry a null object.
std::shared_ptr<KQTaggerSettings> KQTaggerSettings::init()
{
    return initWithDocument(nullptr, nullptr, QString());
}

KQTaggerSettings::~KQTaggerSettings()
{
    Foundation::performAtEventEdge("releasing a tag set", [this] {
        // The observers hold a bare this and the undo steps name it as their target, so both have
        // to go before the members do.
        if (auto* undo = undoManager())
            undo->removeAllActionsWithTarget(this);
        Foundation::NotificationCenter::defaultCenter().removeObserver(this);
        updateChangeCount(kChangeCleared);
        // The source leaves the media manager together with its tag set, except at termination,
        // when the manager is left alone.
        if (m_source && !applicationIsTerminating()) {
            if (MediaManager* manager = MediaManager::sharedMediaManager())
                manager->remove(*m_source, true);
        }
    });
}

// Follows the undo manager of the current document and drops the one followed before. Transient
// edits do not queue an engine update while undoing or redoing; the update made here once the undo
// or redo is done stands in for it.
void KQTaggerSettings::observeUndoManager()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    if (m_observedUndoManager)
        for (const QString& name : { Foundation::NSUndoManagerDidUndoChangeNotification,
                 Foundation::NSUndoManagerDidRedoChangeNotification })
            center.removeObserver(this, name, m_observedUndoManager);
    // Without a document there is no undo manager to follow (observing none would follow all).
    m_observedUndoManager = undoManager();
    if (!m_observedUndoManager)
        return;
    const auto update = [this](const Foundation::Notification&) { updateChangedTransients(); };
    for (const QString& name : { Foundation::NSUndoManagerDidUndoChangeNotification,
             Foundation::NSUndoManagerDidRedoChangeNotification })
        center.addObserver(this, name, m_observedUndoManager, update);
}

void KQTaggerSettings::setDocument(const std::shared_ptr<KQDocument>& document)
{
    if (document == m_document.lock())
        return;
    // The old document's undo manager must not call back into a tag set it no longer owns.
    if (auto* undo = undoManager())
        undo->removeAllActionsWithTarget(this);
    // Assigned only after the old steps are gone, since undoManager() answers from m_document.
    m_document = document;
    if (m_observedUndoManager || undoManager())
        observeUndoManager();
}

// Null without a document, or once the document is gone, since m_document is a weak pointer.
// Callers take null to mean that there is no undo.
Foundation::UndoManager* KQTaggerSettings::undoManager() const
{
    const auto document = m_document.lock();
    return document ? &document->undoManager() : nullptr;
}

void KQTaggerSettings::setAudioSource(const std::shared_ptr<AudioSource>& source)
{
    m_source = source;
    resetAttributesToSource(source);
}

// Goes back to what the file holds: the source reloads first, then the tags are read from it
// again. The old undo steps are dropped because they would bring back values from before the
// reload.
void KQTaggerSettings::reset()
{
    auto* undo = undoManager();
    const UndoRegistrationOff off(undo);
    if (m_source)
        m_source->reloadFile();
    resetAttributesToSource(m_source);
    if (undo)
        undo->removeAllActionsWithTarget(this);
}

// Swaps in a new source. An unedited tag set is loaded afresh from it; an edited one keeps its
// tags and change count, takes the sync points along and sends its transients to the new parser. A
// null or unchanged source is ignored.
void KQTaggerSettings::adoptRereadSource(const std::shared_ptr<AudioSource>& source)
{
    if (!source || source == m_source)
        return;
    if (!isEdited()) {
        // As a new tag set of the file: nothing to undo from the file it replaced.
        auto* undo = undoManager();
        const UndoRegistrationOff off(undo);
        m_source = source;
        resetAttributesToSource(source);
        if (undo)
            undo->removeAllActionsWithTarget(this);
        return;
    }
    // The sync points are edits of the list the old source holds, and its undo steps name them.
    if (m_source && m_source->markers())
        source->setMarkers(m_source->markers());
    // Comes after the markers are handed over and before updateChangedTransients: the first reads
    // the old source, the second has to reach the new one.
    m_source = source;
    noteFileIdentity();
    // The preview's stretching takes its transients from the new file's parser.
    updateChangedTransients();
}

// ---- change machinery ----------------------------------------------------------------------

void KQTaggerSettings::registerUndo(std::function<void(KQTaggerSettings&)> action)
{
    auto* undo = undoManager();
    if (!undo)
        return;
    // The weak pointer guards the bare one: once the tag set is gone the step does nothing.
    // Without an undo manager no step is registered and the edit still goes through.
    undo->registerUndoWithTarget(this, [weak = weak_from_this(), this, action = std::move(action)] {
        if (const auto alive = weak.lock())
            action(*this);
    });
}

// Registers two steps, the value and then the row selection. Undo runs the latest first, so the
// rows are selected again before the value changes. The action calls a setter, which in turn
// registers the way back for redo.
void KQTaggerSettings::registerInverse(std::function<void(KQTaggerSettings&)> action)
{
    registerUndo(std::move(action));
    saveFileSelectionState();
}

// Kept apart from isUndoingOrRedoing because the change count goes down only for an undo; a redo
// counts up like an edit.
bool KQTaggerSettings::isUndoing() const
{
    const auto* undo = undoManager();
    return undo && undo->isUndoing();
}

bool KQTaggerSettings::isUndoingOrRedoing() const
{
    const auto* undo = undoManager();
    return undo && (undo->isUndoing() || undo->isRedoing());
}

// Sends the document as the notification's object, or null without one, so the object does not
// tell observers which tag set changed. Queued posts of one name coalesce into one; immediate ones
// reach observers before this returns.
void KQTaggerSettings::post(const QString& name, const QVariantMap& userInfo, Delivery delivery) const
{
    const auto document = m_document.lock();
    const Foundation::Notification note = document
        ? Foundation::Notification(name, std::static_pointer_cast<Foundation::Object>(document), userInfo)
        : Foundation::Notification(name, static_cast<const void*>(nullptr), userInfo);
    if (delivery == Delivery::kQueued)
        Foundation::NotificationQueue::defaultQueue().enqueueNotification(
            note, Foundation::NotificationQueue::PostASAP, Foundation::NotificationQueue::CoalescingOnName);
    else
        Foundation::NotificationCenter::defaultCenter().postNotification(note);
}

// The closing step of the ordinary setters. Counting goes on while loading, and the loader clears
// the count at its end; only the post is held back.
void KQTaggerSettings::didChange(const QString& name, const QVariantMap& userInfo, Delivery delivery)
{
    updateChangeCount(isUndoing() ? kChangeUndone : kChangeDone);
    if (!m_isLoading)
        post(name, userInfo, delivery);
}

// Queued, so that a run of edits sends the list to the parser once and not for each edit.
void KQTaggerSettings::queueEngineTransientsUpdate()
{
    // By sender too: each tag set's list must reach its own parser.
    Foundation::NotificationQueue::defaultQueue().enqueueNotification(
        Foundation::Notification(KQUpdateEngineTransientsNotification, weak_from_this().lock()),
        Foundation::NotificationQueue::PostASAP,
        Foundation::NotificationQueue::CoalescingOnName | Foundation::NotificationQueue::CoalescingOnSender);
}

void KQTaggerSettings::postNow(const QString& name) const
{
    // Posted at once; a queued one of the same name goes.
    const auto document = m_document.lock();
    Foundation::NotificationQueue::defaultQueue().enqueueNotification(document
            ? Foundation::Notification(name, std::static_pointer_cast<Foundation::Object>(document))
            : Foundation::Notification(name, static_cast<const void*>(nullptr)),
        Foundation::NotificationQueue::PostNow, Foundation::NotificationQueue::CoalescingOnName);
}

// Single steps post only when the count leaves or reaches zero: two edits take it 0, 1, 2 with one
// edited post, and undoing both takes it 1, 0 with one cleared post. After an edit and a clearing,
// an undo gives -1 and posts edited, and the redo returns to 0 and posts cleared. kChangeCleared
// posts even when the count is already 0.
void KQTaggerSettings::updateChangeCount(int change)
{
    if (change == kChangeCleared) {
        m_changeCount = 0;
        postNow(KQFileClearedNotification);
        return;
    }
    if (change != kChangeDone && change != kChangeUndone)
        return;
    // An undo past a save leaves the saved state as an edit does, below zero: the window marks
    // whichever way the count leaves zero, and clears whichever way it comes back.
    const std::int32_t before = m_changeCount;
    m_changeCount += change == kChangeDone ? 1 : -1;
    if (before == 0)
        postNow(KQFileEditedNotification);
    else if (m_changeCount == 0)
        postNow(KQFileClearedNotification);
}

// ---- text tags -----------------------------------------------------------------------------

void KQTaggerSettings::setTextTag(QString KQTaggerSettings::*field, const QString& value,
    const QString& notification, const QString& key, void (KQTaggerSettings::*setter)(const QString&),
    Delivery delivery)
{
    // Null and empty count as the same here, so clearing a tag that was never set leaves no undo
    // step and no edit.
    if (sameText(this->*field, value))
        return;
    // Copied before the field is overwritten. The undo step passes it back through setter, which
    // must therefore be the one that belongs to the same field. Undoing "A" to "B" thus stores and
    // posts "A" the way an edit would, except that the change count goes down.
    const QString old = this->*field;
    registerInverse([old, setter](KQTaggerSettings& t) { (t.*setter)(old); });
    this->*field = value;
    didChange(notification, { { key, orEmpty(value) } }, delivery);
}

void KQTaggerSettings::setFileName(const QString& fileName)
{
    setTextTag(&KQTaggerSettings::m_fileName, fileName, KQFileNameChangedNotification,
        QStringLiteral("FileName"), &KQTaggerSettings::setFileName, Delivery::kQueued);
}

void KQTaggerSettings::setAuthor(const QString& author)
{
    setTextTag(&KQTaggerSettings::m_author, author, KQAuthorChangedNotification, QStringLiteral("Author"),
        &KQTaggerSettings::setAuthor, Delivery::kImmediate);
}

void KQTaggerSettings::setCopyright(const QString& copyright)
{
    setTextTag(&KQTaggerSettings::m_copyright, copyright, KQCopyrightChangedNotification,
        QStringLiteral("Copyright"), &KQTaggerSettings::setCopyright, Delivery::kImmediate);
}

void KQTaggerSettings::setComment(const QString& comment)
{
    setTextTag(&KQTaggerSettings::m_comment, comment, KQCommentChangedNotification, QStringLiteral("Comment"),
        &KQTaggerSettings::setComment, Delivery::kImmediate);
}

void KQTaggerSettings::setCollection(const QString& collection)
{
    setTextTag(&KQTaggerSettings::m_collection, collection, KQCollectionChangedNotification,
        QStringLiteral("Collection"), &KQTaggerSettings::setCollection, Delivery::kImmediate);
}

void KQTaggerSettings::setTheme(const QString& theme)
{
    setTextTag(&KQTaggerSettings::m_theme, theme, KQThemeChangedNotification, QStringLiteral("Theme"),
        &KQTaggerSettings::setTheme, Delivery::kImmediate);
}

// ---- musical tags --------------------------------------------------------------------------

void KQTaggerSettings::setKeyType(std::int16_t key)
{
    if (key == m_key)
        return;
    const std::int16_t old = m_key;
    registerInverse([old](KQTaggerSettings& t) { t.setKeyType(old); });
    m_key = key;
    // The preview transposes from the parser's root note, as it plays to the beat count the
    // parser holds: the edited key is heard before it is saved. Outside C to B there is no key.
    if (m_source)
        CallCore([&] {
            // A key outside the range stays in m_key as it was given; only the parser gets
            // kNoRootNote.
            parser()->setRootNote(key >= loop::BasicInfo::kRootNoteC && key <= loop::BasicInfo::kRootNoteB
                    ? key
                    : loop::BasicInfo::kNoRootNote);
        });
    didChange(KQKeyChangedNotification, { { QStringLiteral("Key"), int(key) } }, Delivery::kQueued);
}

void KQTaggerSettings::setScale(std::int16_t scale)
{
    if (scale == m_scale)
        return;
    const std::int16_t old = m_scale;
    registerInverse([old](KQTaggerSettings& t) { t.setScale(old); });
    m_scale = scale;
    didChange(KQScaleChangedNotification, { { QStringLiteral("Scale"), int(scale) } }, Delivery::kQueued);
}

// Looks the current pair up in the table. A signature the table does not list answers 1, the tag
// of 4/4.
int KQTaggerSettings::timeSignatureTag() const
{
    for (int tag = 0; tag < kTimeSignatureTagCount; ++tag)
        if (kTimeSignatures[tag].top == m_timeSigTop && kTimeSignatures[tag].bottom == m_timeSigBottom)
            return tag;
    return 1;
}

void KQTaggerSettings::setTimeSignatureTag(int tag)
{
    const int old = timeSignatureTag();
    if (tag == old)
        return;
    registerInverse([old](KQTaggerSettings& t) { t.setTimeSignatureTag(old); });
    if (tag >= 0 && tag < kTimeSignatureTagCount) {
        m_timeSigTop = kTimeSignatures[tag].top;
        m_timeSigBottom = kTimeSignatures[tag].bottom;
    }
    didChange(
        KQTimeSignatureChangedNotification, { { QStringLiteral("Time Signature"), tag } }, Delivery::kQueued);
}

void KQTaggerSettings::setTaggableFileType(std::int16_t type)
{
    if (type == m_fileType)
        return;
    const std::int16_t old = m_fileType;
    registerInverse([old](KQTaggerSettings& t) { t.setTaggableFileType(old); });
    m_fileType = type;
    // The source is told only loop or one-shot: type 1 makes it a loop, and any other value a
    // one-shot.
    if (m_source)
        m_source->setSourceType(
            type == 1 ? loop::IAudioSource::kSourceTypeLoop : loop::IAudioSource::kSourceTypeOneShot);
    didChange(
        KQFileTypeChangedNotification, { { QStringLiteral("FileType"), int(type) } }, Delivery::kQueued);
}

void KQTaggerSettings::setNumberOfBeats(std::int32_t beats)
{
    if (beats == m_numberOfBeats)
        return;
    const std::int32_t old = m_numberOfBeats;
    registerInverse([old](KQTaggerSettings& t) { t.setNumberOfBeats(old); });
    m_numberOfBeats = beats;
    // The parser needs the new count before updateTransients detects, as that method passes on
    // only the division and the percentage.
    CallCore([&] { parser()->setNumberOfBeats(static_cast<std::uint32_t>(beats)); });
    updateTransients();
    didChange(KQNumberOfBeatsChangedNotification, { { QStringLiteral("Number of Beats"), beats } },
        Delivery::kQueued);
}

// ---- search tags ---------------------------------------------------------------------------

int KQTaggerSettings::indexOfGenre(const QString& genre) const
{
    if (genre.isEmpty())
        return 0;
    const auto document = m_document.lock();
    const auto controller = document ? document->controller() : nullptr;
    if (!controller)
        return 0;
    // Menu item 0 stands for no genre, so list positions shift by one: in "Blues", "Jazz", "Rock",
    // the genre "Jazz" is found at 1 and gives 2.
    const QStringList genres = controller->keywordDictionary().value(QStringLiteral("Genres")).toStringList();
    // A genre the dictionary does not hold has no menu item: 0, as for none.
    return int(genres.indexOf(genre) + 1);
}

// A genre still null differs even from "", so setting it for the first time counts as a change.
// Observers get the menu index, not the text.
void KQTaggerSettings::setGenre(const QString& genre)
{
    if (sameString(m_genre, genre))
        return;
    const QString old = m_genre;
    registerInverse([old](KQTaggerSettings& t) { t.setGenre(old); });
    m_genre = genre;
    didChange(
        KQGenreChangedNotification, { { QStringLiteral("Genre"), indexOfGenre(genre) } }, Delivery::kQueued);
}

// Shares its notification name with setInstrument, so queued posts of the two coalesce; both kinds
// carry the same two keys.
void KQTaggerSettings::setInstrumentCategory(const QString& category)
{
    if (sameString(m_category, category))
        return;
    const QString old = m_category;
    registerInverse([old](KQTaggerSettings& t) { t.setInstrumentCategory(old); });
    m_category = category;
    didChange(KQInstrumentChangedNotification,
        { { QStringLiteral("Instrument"), QString("") }, { QStringLiteral("Category"), orEmpty(category) } },
        Delivery::kQueued);
}

void KQTaggerSettings::setInstrument(const QString& instrument)
{
    if (sameString(m_instrument, instrument))
        return;
    const QString old = m_instrument;
    registerInverse([old](KQTaggerSettings& t) { t.setInstrument(old); });
    m_instrument = instrument;
    didChange(KQInstrumentChangedNotification,
        { { QStringLiteral("Instrument"), orEmpty(instrument) },
            { QStringLiteral("Category"), orEmpty(m_category) } },
        Delivery::kQueued);
}

// Raises on a style outside 0 to 8 instead of returning a default, since the read below is not
// checked.
int KQTaggerSettings::valueForStyle(int style) const
{
    if (style < 0 || style >= kStyleCount)
        Foundation::Exception(
            Foundation::NSRangeException, QStringLiteral("style %1 beyond 0 to 8").arg(style))
            .raise();
    return m_styles[std::size_t(style)];
}

void KQTaggerSettings::setValue(int value, int style)
{
    // The call also checks the range, so a bad style raises before anything is registered or
    // stored.
    if (valueForStyle(style) == value)
        return;
    const int old = m_styles[std::size_t(style)];
    registerInverse([old, style](KQTaggerSettings& t) { t.setValue(old, style); });
    m_styles[std::size_t(style)] = value;
    didChange(KQStyleChangedNotification,
        { { QStringLiteral("Value"), value }, { QStringLiteral("Style"), style } }, Delivery::kQueued);
}

// ---- transients ----------------------------------------------------------------------------

void KQTaggerSettings::setTransientDivision(std::int32_t division)
{
    if (division == m_transientDivision)
        return;
    const std::int32_t old = m_transientDivision;
    registerInverse([old](KQTaggerSettings& t) { t.setTransientDivision(old); });
    m_transientDivision = division;
    updateTransients();
    didChange(KQTransientDivisionChangedNotification, { { QStringLiteral("Division"), division } },
        Delivery::kQueued);
}

// There is no test for an equal value, so even an unchanged percentage detects again when the
// settings flag is set. While m_transientUndoHackEnabled is on, the value and the transients
// change without an undo step or a count. didChange does not serve here, because the count depends
// on that flag and the post on m_isLoading.
void KQTaggerSettings::setTransientDetectionPercent(std::int32_t percent)
{
    const std::int32_t old = m_transientDetection;
    if (!m_transientUndoHackEnabled)
        registerInverse([old](KQTaggerSettings& t) { t.setTransientDetectionPercent(old); });
    m_transientDetection = percent;
    updateTransients();
    if (!m_transientUndoHackEnabled)
        updateChangeCount(isUndoing() ? kChangeUndone : kChangeDone);
    if (!m_isLoading)
        post(KQTransientDetectionChangedNotification, { { QStringLiteral("Percent"), percent } },
            Delivery::kImmediate);
}

// An index outside the list gives sample 0, not an error; transientTypeAtIndex gives type 1 in the
// same case.
std::int32_t KQTaggerSettings::transientValueAtIndex(std::int64_t index) const
{
    return index >= 0 && std::uint64_t(index) < m_transients.size() ? m_transients[std::size_t(index)].sample
                                                                    : 0;
}

std::int32_t KQTaggerSettings::transientTypeAtIndex(std::int64_t index) const
{
    return index >= 0 && std::uint64_t(index) < m_transients.size() ? m_transients[std::size_t(index)].type
                                                                    : 1;
}

// Does not look for a transient already at that sample, so two may share one; removal then takes
// the first found. The inverse knows the transient by its sample and not its index, since sorting
// moves indexes.
void KQTaggerSettings::insertTransientValue(std::int32_t sample, std::int32_t type)
{
    if (!m_transientUndoHackEnabled)
        registerInverse([sample](KQTaggerSettings& t) { t.removeTransientWithValue(sample); });
    m_transients.push_back({ sample, type });
    if (m_isLoading)
        return; // the loader sorts once at the end
    post(KQTransientAddedNotification,
        { { QStringLiteral("Value"), sample }, { QStringLiteral("Type"), type } }, Delivery::kImmediate);
    updateChangeCount(isUndoing() ? kChangeUndone : kChangeDone);
    // After an undo or redo the undo manager's observer sends the list once, so queueing here
    // would only repeat it.
    if (!isUndoingOrRedoing())
        queueEngineTransientsUpdate();
    sortTransients();
}

void KQTaggerSettings::removeTransientWithValue(std::int32_t sample)
{
    const auto found = std::find_if(m_transients.begin(), m_transients.end(),
        [sample](const KQTransient& t) { return t.sample == sample; });
    if (found == m_transients.end())
        return;
    // Read before the erase, which invalidates found; the undo step needs the type to insert the
    // same transient again.
    const std::int32_t type = found->type;
    registerInverse([sample, type](KQTaggerSettings& t) { t.insertTransientValue(sample, type); });
    m_transients.erase(found);
    if (m_isLoading)
        return;
    post(KQTransientRemovedNotification, { { QStringLiteral("Value"), sample } }, Delivery::kImmediate);
    updateChangeCount(isUndoing() ? kChangeUndone : kChangeDone);
    if (!isUndoingOrRedoing())
        queueEngineTransientsUpdate();
}

void KQTaggerSettings::changeTransientWithValue(std::int32_t oldSample, std::int32_t newSample)
{
    const auto found = std::find_if(m_transients.begin(), m_transients.end(),
        [oldSample](const KQTransient& t) { return t.sample == oldSample; });
    if (found == m_transients.end())
        return;
    // Position before the sort. The post goes out while it still holds, since sortTransients below
    // may move the transient: with samples 100, 200, 300, moving 100 to 250 posts index 0, and the
    // sort then puts it at 1.
    const auto index = found - m_transients.begin();
    registerInverse(
        [oldSample, newSample](KQTaggerSettings& t) { t.changeTransientWithValue(newSample, oldSample); });
    found->sample = newSample;
    found->type = 1;
    updateChangeCount(isUndoing() ? kChangeUndone : kChangeDone);
    if (!m_isLoading) {
        // Value is in beats here, while the added and removed notifications carry the sample.
        post(KQTransientChangedNotification,
            { { QStringLiteral("Value"), transientValueToBeats(newSample) },
                { QStringLiteral("Transient"), qlonglong(index) } },
            Delivery::kImmediate);
        if (!isUndoingOrRedoing())
            queueEngineTransientsUpdate();
    }
    sortTransients();
}

// Turns the index into the sample found there and moves by sample, so among equal samples the
// first one moves. An index outside the list is ignored.
void KQTaggerSettings::setTransientValue(std::int32_t sample, std::int64_t index)
{
    if (index >= 0 && std::uint64_t(index) < m_transients.size())
        changeTransientWithValue(m_transients[std::size_t(index)].sample, sample);
}

// Empties only the list held here: no undo step, no count and no update of the parser. Observers
// are told at once to reload.
void KQTaggerSettings::clearTransients()
{
    m_transients.clear();
    post(KQReloadTransientsNotification, {}, Delivery::kImmediate);
}

// Ascending and stable, so transients at one sample keep their order and the searches by sample go
// on meeting the same one first.
void KQTaggerSettings::sortTransients()
{
    std::stable_sort(m_transients.begin(), m_transients.end(),
        [](const KQTransient& a, const KQTransient& b) { return a.sample < b.sample; });
}

// ---- sync points ---------------------------------------------------------------------------

LoopMarkerContainer* KQTaggerSettings::markerList() const
{
    // Null without a source, without markers, or when the container is of another type. The
    // pointer is borrowed from the source's markers, so it must not be kept past a change of
    // source.
    const auto markers = m_source ? m_source->markers() : nullptr;
    return markers ? dynamic_cast<LoopMarkerContainer*>(markers->markerContainer()) : nullptr;
}

std::vector<std::shared_ptr<TimelineMarker>> KQTaggerSettings::syncMarkers() const
{
    auto* list = markerList();
    return list ? list->markersOfType(kSyncPointMarkerType) : std::vector<std::shared_ptr<TimelineMarker>>();
}

std::size_t KQTaggerSettings::numberOfSyncMarkers() const
{
    auto* list = markerList();
    return list ? list->numberOfMarkers() : 0;
}

// Replaces the sync points without an undo step or a count; markers of other types stay in the
// list. Null entries are passed over.
void KQTaggerSettings::setSyncMarkers(const std::vector<std::shared_ptr<TimelineMarker>>& markers)
{
    auto* list = markerList();
    if (!list) {
        Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,
            QStringLiteral("setSyncMarkers - audio source returned NULL pointer for markers"));
        return;
    }
    list->removeMarkersOfType(kSyncPointMarkerType);
    for (const auto& marker : markers)
        if (marker)
            list->addMarker(marker);
}

// This and removeSyncMarker are each other's inverse, so undo and redo alternate between the two.
void KQTaggerSettings::addSyncMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    registerInverse([marker](KQTaggerSettings& t) { t.removeSyncMarker(marker); });
    if (auto* list = markerList(); list && marker)
        list->addMarker(marker);
    updateChangeCount(isUndoing() ? kChangeUndone : kChangeDone);
    // The window's timeline made the original change itself; an undo or redo must be shown to it.
    if (isUndoingOrRedoing())
        post(KQReloadTransientsNotification, {}, Delivery::kImmediate);
}

// The undo step holds the shared pointer, so the marker lives on after it leaves the list and undo
// puts back the same object, not a copy.
void KQTaggerSettings::removeSyncMarker(const std::shared_ptr<TimelineMarker>& marker)
{
    registerInverse([marker](KQTaggerSettings& t) { t.addSyncMarker(marker); });
    if (auto* list = markerList(); list && marker)
        list->removeMarker(marker);
    updateChangeCount(isUndoing() ? kChangeUndone : kChangeDone);
    // The window's timeline made the original change itself; an undo or redo must be shown to it.
    if (isUndoingOrRedoing())
        post(KQReloadTransientsNotification, {}, Delivery::kImmediate);
}

// Counts a move of a sync point as a change; it registers no undo step.
void KQTaggerSettings::updateSyncMarkerPosition(const std::shared_ptr<TimelineMarker>&, double)
{
    updateChangeCount(isUndoing() ? kChangeUndone : kChangeDone);
}

// ---- file selection ------------------------------------------------------------------------

void KQTaggerSettings::saveFileSelectionState()
{
    // With registration off (a tag set reading its file) nothing is registered: the selection,
    // read in time of the selected rows, is not read for nothing.
    const auto* undo = undoManager();
    if (!undo || !undo->isUndoRegistrationEnabled())
        return;
    const auto document = m_document.lock();
    const auto controller = document ? document->controller() : nullptr;
    KQFileListProtocol* list = controller ? controller->fileList() : nullptr;
    const Foundation::IndexSet rows = list ? list->selectedRowIndexes() : Foundation::IndexSet();
    // Uses registerUndo and not registerInverse, which calls this method and would recurse without
    // end.
    registerUndo([rows](KQTaggerSettings& t) { t.updateRowSelection(rows); });
}

// Runs as an undo or redo step but registers nothing itself: the tag setter that runs along with
// it saves the selection for the way back.
void KQTaggerSettings::updateRowSelection(const Foundation::IndexSet& rows)
{
    const auto document = m_document.lock();
    const auto controller = document ? document->controller() : nullptr;
    KQFileListProtocol* list = controller ? controller->fileList() : nullptr;
    if (!list)
        return;
    // The table must not announce the selection made here: the delayed call does, once.
    list->setIsLoadingFiles(true);
    // An empty selection ends here, with the flag put back and no delayed call.
    if (rows.count() == 0) {
        list->deselectAll();
        list->setIsLoadingFiles(false);
        return;
    }
    list->selectRowIndexes(rows);
    list->setIsLoadingFiles(false);
    // Holds the controller weakly and asks it for the list again, as the window may be gone by the
    // time the call comes; the list pointer taken above could not tell.
    Foundation::performAfterDelay(
        [weak = std::weak_ptr<KQUIControllerProtocol>(controller)] {
            if (const auto alive = weak.lock())
                if (KQFileListProtocol* fileList = alive->fileList())
                    fileList->tableViewSelectionDidChange();
        },
        0.001);
}
