// The tag editing actions of the tagging window and the refresh of its controls from the tag
// sets' change notifications.

#include "KQUIController.h"

#include <CoreFoundation/DroppedException.h>

#include "KQDocument.h"
#include "KQInstrumentTableView.h"
#include "KQMainBundle.h"
#include "KQSlider.h"
#include "KQTaggerSettings.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <MTModel.h>

#include <AppKit/Sound.h>
#include <AppKit/TaggedControls.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/UndoManager.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace
{

// Style n is gated by batch tag 10 + n, so the nine styles take tags 10 to 18 and end just below
// 19, the tag of the number of beats.
constexpr int kFirstStyleTag = 10;
constexpr int kStyleCount = 9;
// Compared with the announced file type and with a tag set's own taggableFileType(). Any other
// type value is handled as a loop.
constexpr int kOneShot = 2;

// Keys of the pending refreshes: the batch tag of the control where it has one.
enum RefreshKey : int {
    // The file name has no batch flag in its action or its refresh. Its key 0 lies outside the
    // batch tags used here.
    kRefreshFileName = 0,
    kRefreshFileType = 7,
    kRefreshInstrument = 8,
    kRefreshGenre = 9,
    // Division and detection have no batch flag either. Their keys start at 100, above the highest
    // batch tag used here (24), because a shared key would let one control's redraw replace
    // another's in the pending map.
    kRefreshDivision = 100,
    kRefreshDetection = 101,
};

// Keeps a text field's typing for the window's Undo and Redo, which take it back first: the field
// leaves the undo keys unaccepted, so they go on to the window's items, and a menu opened over it
// does not end its editing (the field would send its action as the menu shows, turning the typing
// the Edit menu has just named into a tag edit). A command of a menu that needs the typed text
// ends the editing itself.
class FieldsKeepTheirTyping : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true swallows the event before the field sees it, and false lets it through. Spin
    // boxes get this filter too, but only the key half applies to them, since the focus half asks
    // for a QLineEdit.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The popup reason alone is too wide, as other popups such as a combo box list give it
        // too. The active popup must really be a QMenu, otherwise the field loses focus normally
        // and ends its editing.
        if (event->type() == QEvent::FocusOut)
            return static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason
                && qobject_cast<QLineEdit*>(watched)
                && qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Qt sends ShortcutOverride first to ask whether the focused widget wants the key for
        // itself. A QLineEdit would accept Undo and Redo here, and the window's shortcuts would
        // then not fire.
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        return key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo);
    }
};

// A key missing from the user info reads as 0, because an invalid QVariant converts to 0. stringOf
// likewise yields an empty string.
int intOf(const Foundation::Notification& n, const char* key)
{
    return n.userInfo().value(QString::fromLatin1(key)).toInt();
}

QString stringOf(const Foundation::Notification& n, const char* key)
{
    return n.userInfo().value(QString::fromLatin1(key)).toString();
}

} // namespace

// ---- helpers

bool KQUIController::batchFlag(int tag) const
{
    // False without a document, so a true result also proves that taggingDocument() is not null.
    // changeTimeSignature and changeNumberBeats dereference the document on the strength of this.
    const auto document = taggingDocument();
    return document && document->shouldBatchModifyTag(tag);
}

void KQUIController::nameUndoStep(const char* key)
{
    // The step is named once its setters have registered: naming before would rename the
    // previous step, and an edit that changed nothing names nothing.
    const auto document = taggingDocument();
    if (!document)
        return;
    Foundation::UndoManager& undo = document->undoManager();
    // A grouping level of 0 means that no undo group is open, so there is no step of this edit to
    // name.
    if (undo.groupingLevel() > 0)
        undo.setActionName(KQLocalizedString(QString::fromLatin1(key)));
}

namespace
{

// The flag-gated edit: every current tag set gets the value; one undo step named after it.
template <class Edit> void editEach(const std::shared_ptr<KQDocument>& document, int tag, Edit edit)
{
    // Tests the flag itself, although the callers have tested it too: their test also decides
    // whether the undo step gets named. Null entries in the list of tag sets are skipped.
    if (!document || !document->shouldBatchModifyTag(tag))
        return;
    for (const auto& tagger : document->currentTaggers())
        if (tagger)
            edit(*tagger);
}

} // namespace

// ---- text tags

void KQUIController::changeFileName(const KQSender& sender)
{
    // Not gated by a batch flag, and only the first tag set is renamed, even when several files
    // are selected.
    const QString value = KQSenderString(sender);
    const auto document = taggingDocument();
    if (!document || document->taggingState() == KQDocument::kNoFile)
        return;
    const auto taggers = document->currentTaggers();
    if (!taggers.empty() && taggers.front())
        taggers.front()->setFileName(value);
    nameUndoStep("KQ_CHANGE_FILENAME");
}

void KQUIController::changeAuthor(const KQSender& sender)
{
    const QString value = KQSenderString(sender);
    // Leaving here also skips nameUndoStep. With the flag off nothing is edited, and a group still
    // open from another edit would otherwise take this name. The other flag-gated actions return
    // early in the same way.
    if (!batchFlag(2))
        return;
    editEach(taggingDocument(), 2, [&](KQTaggerSettings& t) { t.setAuthor(value); });
    nameUndoStep("KQ_CHANGE_AUTHOR");
}

void KQUIController::changeCopyright(const KQSender& sender)
{
    const QString value = KQSenderString(sender);
    if (!batchFlag(3))
        return;
    editEach(taggingDocument(), 3, [&](KQTaggerSettings& t) { t.setCopyright(value); });
    nameUndoStep("KQ_CHANGE_COPYRIGHT");
}

void KQUIController::changeComment(const KQSender& sender)
{
    const QString value = KQSenderString(sender);
    if (!batchFlag(4))
        return;
    editEach(taggingDocument(), 4, [&](KQTaggerSettings& t) { t.setComment(value); });
    nameUndoStep("KQ_CHANGE_COMMENT");
}

void KQUIController::changeCollection(const KQSender& sender)
{
    const QString value = KQSenderString(sender);
    if (!batchFlag(23))
        return;
    editEach(taggingDocument(), 23, [&](KQTaggerSettings& t) { t.setCollection(value); });
    nameUndoStep("KQ_CHANGE_COLLECTION");
}

void KQUIController::changeTheme(const KQSender& sender)
{
    const QString value = KQSenderString(sender);
    if (!batchFlag(24))
        return;
    editEach(taggingDocument(), 24, [&](KQTaggerSettings& t) { t.setTheme(value); });
    nameUndoStep("KQ_CHANGE_THEME");
}

// ---- musical tags

void KQUIController::changeKey(const KQSender& sender)
{
    // A sender that is no item, an item without a tag and an item tagged 0 all end up as key type
    // -1. A tag of 3, for example, is stored as 3.
    int key = KQSenderIsItem(sender) ? KQSenderTag(sender).value_or(0) : 0;
    if (key == 0)
        key = -1;
    if (!batchFlag(5))
        return;
    editEach(taggingDocument(), 5, [&](KQTaggerSettings& t) { t.setKeyType(std::int16_t(key)); });
    nameUndoStep("KQ_CHANGE_KEY");
}

void KQUIController::changeScale(const KQSender& sender)
{
    // Unlike the key, a missing tag stays 0 here and is stored as scale 0.
    const int scale = KQSenderIsItem(sender) ? KQSenderTag(sender).value_or(0) : 0;
    if (!batchFlag(6))
        return;
    editEach(taggingDocument(), 6, [&](KQTaggerSettings& t) { t.setScale(std::int16_t(scale)); });
    nameUndoStep("KQ_CHANGE_SCALE");
}

void KQUIController::changeTimeSignature(const KQSender& sender)
{
    const auto document = taggingDocument();
    if (!batchFlag(21))
        return;
    // Read again for every tag set, as the pop-up may have moved meanwhile.
    editEach(
        document, 21, [&](KQTaggerSettings& t) { t.setTimeSignatureTag(KQSenderTag(sender).value_or(-1)); });
    nameUndoStep("KQ_CHANGE_TIME_SIGNATURE");
    // The model holds one time signature, so it follows the edit only when exactly one file is
    // being tagged. The document is not null here because batchFlag(21) returned true.
    if (document->taggingState() != KQDocument::kOneFile)
        return;
    const auto taggers = document->currentTaggers();
    if (taggers.empty() || !taggers.front())
        return;
    // The numbers are read back from the tag set after the edit: the sender gives only a tag, and
    // the tag set supplies the top and bottom that belong to it.
    loop::LoopTimeSignature signature;
    signature.numerator = taggers.front()->timeSignatureTop();
    signature.denominator = taggers.front()->timeSignatureBottom();
    m_model->setTimeSignature(signature);
}

void KQUIController::changeFileType(const KQSender& sender)
{
    if (!batchFlag(7))
        return;
    editEach(taggingDocument(), 7, [&](KQTaggerSettings& t) {
        // With no tag to read, the tag sets keep their type. There is no default, because any
        // value would turn the file into a loop or a one-shot.
        if (const auto type = KQSenderTag(sender))
            t.setTaggableFileType(std::int16_t(*type));
    });
    nameUndoStep("KQ_CHANGE_FILETYPE");
}

// ---- search tags

void KQUIController::changeInstrument()
{
    // The row indexes the list of the current category, so it means something only together with
    // m_currentInstrumentCategory. No table or no selection gives -1 and ends the action, while a
    // row past the list's end gives an empty instrument.
    const int row = m_controls.instrumentTable ? m_controls.instrumentTable->selectedRow() : -1;
    if (row < 0)
        return;
    const QVariantList instruments = instrumentTypes().value(m_currentInstrumentCategory).toList();
    const QString instrument = row < instruments.size() ? instruments[row].toString() : QString("");
    if (!batchFlag(8))
        return;
    editEach(taggingDocument(), 8, [&](KQTaggerSettings& t) { t.setInstrument(instrument); });
    nameUndoStep("KQ_CHANGE_INSTRUMENT");
}

void KQUIController::changeInstrumentCategory()
{
    const int row = m_controls.categoryTable ? m_controls.categoryTable->selectedRow() : -1;
    if (row < 0)
        return;
    const QString category = row < m_sortedCategoryKeys.size() ? m_sortedCategoryKeys[row] : QString("");
    // The category and the instrument are set in one edit under batch tag 8. The instrument is
    // emptied because the old one was picked from the previous category's list.
    if (batchFlag(8)) {
        editEach(taggingDocument(), 8, [&](KQTaggerSettings& t) {
            t.setInstrumentCategory(category);
            t.setInstrument(QString(""));
        });
        nameUndoStep("KQ_CHANGE_INSTRUMENT");
    }
    // Done even when the batch flag is off: the selected row belonged to the list shown before,
    // and the same row number could name another instrument in the new one.
    m_controls.instrumentTable->deselectAll();
    m_controls.instrumentTable->reloadData();
}

void KQUIController::changeGenre(const KQSender& sender)
{
    const int tag = KQSenderTag(sender).value_or(0);
    const QVariantList genres = m_keywordDict.value(QStringLiteral("Genres")).toList();
    // Genre tags count from 1 while the list counts from 0: tag 1 gives genres[0], and with 20
    // genres tag 20 gives genres[19]. Tag 0, a missing tag or one past the end clears the genre.
    const QString genre = tag >= 1 && tag <= genres.size() ? genres[tag - 1].toString() : QString("");
    if (!batchFlag(9))
        return;
    editEach(taggingDocument(), 9, [&](KQTaggerSettings& t) { t.setGenre(genre); });
    nameUndoStep("KQ_CHANGE_GENRE");
}

void KQUIController::changeStyle(const KQSender& sender)
{
    const auto* matrix = std::get_if<QButtonGroup*>(&sender);
    if (!matrix || !*matrix)
        return;
    // The style number is the position of the radio group in styleRadios, so the order of that
    // array is part of the meaning. The third group is style 2 and is gated by batch tag 12. A
    // group that is not in the array is ignored.
    const auto at = std::find(m_controls.styleRadios.begin(), m_controls.styleRadios.end(), *matrix);
    if (at == m_controls.styleRadios.end())
        return;
    const int style = int(at - m_controls.styleRadios.begin());
    // The new value is the tag of the chosen button. Without a selected button nothing is written.
    const auto value = AppKit::tagOfSelectedCell(*matrix);
    if (!value || !batchFlag(kFirstStyleTag + style))
        return;
    editEach(
        taggingDocument(), kFirstStyleTag + style, [&](KQTaggerSettings& t) { t.setValue(*value, style); });
    nameUndoStep("KQ_CHANGE_STYLE");
}

void KQUIController::rotateStyle(const KQSender& sender)
{
    const int style = KQSenderTag(sender).value_or(-1);
    if (style < 0 || style >= kStyleCount || !batchFlag(kFirstStyleTag + style))
        return;
    // Each tag set steps on from its own value, so a mixed selection stays mixed: 0 becomes 1, a
    // positive value becomes -1, and -1 becomes 0. Values below -1 stay as they are.
    editEach(taggingDocument(), kFirstStyleTag + style, [&](KQTaggerSettings& t) {
        const int value = t.valueForStyle(style);
        if (value == 0)
            t.setValue(1, style);
        else if (value > 0)
            t.setValue(-1, style);
        else if (value == -1)
            t.setValue(0, style);
    });
    nameUndoStep("KQ_CHANGE_STYLE");
}

// ---- beats and transients

void KQUIController::changeNumberBeats(const KQSender& sender)
{
    const int beats = KQSenderIntValue(sender);
    const auto document = taggingDocument();
    if (!batchFlag(19))
        return;
    const auto taggers = document->currentTaggers();
    // All tag sets are checked before any is changed, so one file that cannot take the count
    // leaves the whole selection as it was.
    for (const auto& tagger : taggers) {
        if (!tagger)
            continue;
        const auto source = tagger->audioSource();
        const double seconds = source ? source->lengthInSeconds() : 0.0;
        // The tempo this count would give: 16 beats over 8 seconds make 16 * 60 / 8 = 120, which
        // passes, while 2 beats make 15 and are refused. With no source the length is 0, so a
        // positive count divides to infinity and is refused as above 300.
        const float tempo = float(beats * 60.0 / seconds);
        // A tempo that is no number (no beats over no length) passes.
        if (tempo < 30.0f || tempo > 300.0f) {
            // Puts the stored count of the tag set that refused back into the control, so that the
            // field does not keep showing a number that was not taken.
            KQSenderSetIntValue(sender, tagger->numberOfBeats());
            AppKit::beep();
            return;
        }
    }
    // Reached only after every tag set has accepted the count, so a refused entry does not get
    // this far.
    stop();
    for (const auto& tagger : taggers)
        if (tagger)
            tagger->setNumberOfBeats(beats);
    nameUndoStep("KQ_CHANGE_NUMBEATS");
}

void KQUIController::changeTransientDivision(const KQSender& sender)
{
    // Only a pop-up or a plain number can choose the division. A pop-up without a tag and every
    // other kind of sender give 16.
    int division = 16;
    if (const auto* popUp = std::get_if<QComboBox*>(&sender); popUp && *popUp)
        division = KQSenderTag(sender).value_or(16);
    else if (std::holds_alternative<KQNumber>(sender))
        division = KQSenderIntValue(sender);
    const auto document = taggingDocument();
    if (!document || document->taggingState() == KQDocument::kNoFile)
        return;
    const auto taggers = document->currentTaggers();
    if (taggers.empty() || !taggers.front())
        return;
    // The mark is set before the new value, so that anything the setter sets off already finds the
    // settings marked as changed. changeTransientDetection keeps the same order.
    taggers.front()->setTransientSettingsHaveChanged(true);
    taggers.front()->setTransientDivision(division);
    nameUndoStep("KQ_CHANGE_TRANSIENT_DIVISION");
}

void KQUIController::selectNeighbourTransientDivision(int step)
{
    const auto document = taggingDocument();
    QComboBox* popUp = m_controls.transientDivisionButton;
    if (!document || document->taggingState() != KQDocument::kOneFile || !popUp)
        return;
    const int index = popUp->currentIndex() + step;
    // The steps stop at both ends of the pop-up and do not wrap round. The current index needs its
    // own test: with nothing selected it is -1, and a step of 1 would give 0, which looks valid.
    if (popUp->currentIndex() < 0 || index < 0 || index >= popUp->count())
        return;
    // The pop-up is not moved here. The neighbour's value goes through the same action as a choice
    // by hand, and the pop-up follows when updateTransientDivision hears of the change.
    changeTransientDivision(KQNumber { double(popUp->itemData(index).toInt()) });
}

void KQUIController::selectNextTransientDivision()
{
    selectNeighbourTransientDivision(1);
}

void KQUIController::selectPreviousTransientDivision()
{
    selectNeighbourTransientDivision(-1);
}

void KQUIController::changeTransientDetection(const KQSender& sender)
{
    const int percent = KQSenderIntValue(sender);
    const auto document = taggingDocument();
    if (!document || document->taggingState() == KQDocument::kNoFile)
        return;
    const auto taggers = document->currentTaggers();
    if (taggers.empty() || !taggers.front())
        return;
    taggers.front()->setTransientSettingsHaveChanged(true);
    taggers.front()->setTransientDetectionPercent(percent);
    nameUndoStep("KQ_CHANGE_TRANSIENT_DETECTION");
}

void KQUIController::changeTransientSensitivity(const KQSender& sender)
{
    const int step = KQSenderTag(sender).value_or(0);
    const auto document = taggingDocument();
    if (!document || document->taggingState() == KQDocument::kNoFile)
        return;
    const auto taggers = document->currentTaggers();
    if (taggers.empty() || !taggers.front())
        return;
    // The sender's tag is a signed step added to the present percentage: a tag of -5 at 50 asks
    // for 45. The sum goes through changeTransientDetection, which marks the settings and names
    // the undo step.
    changeTransientDetection(KQNumber { double(step + taggers.front()->transientDetectionPercent()) });
}

void KQUIController::sensitivitySliderIsChanging()
{
    const auto document = taggingDocument();
    const auto taggers = document ? document->currentTaggers() : decltype(document->currentTaggers()) {};
    if (taggers.empty() || !taggers.front())
        return;
    // Opens the drag: the percentages set while it lasts register no undo, and the starting value
    // is kept for sensitivitySliderDidChange, which must follow to turn undo on again.
    taggers.front()->setTransientDetectionPercentUndoEnabled(false);
    m_sliderUndoHackValue = taggers.front()->transientDetectionPercent();
}

void KQUIController::sensitivitySliderDidChange(const Foundation::Notification& notification)
{
    const auto document = taggingDocument();
    const auto taggers = document ? document->currentTaggers() : decltype(document->currentTaggers()) {};
    if (taggers.empty() || !taggers.front())
        return;
    QAbstractSlider* slider = m_controls.transientDetectionSlider;
    // Read before the tag set is put back to its starting value, because the fallback reads the
    // percentage from that same tag set and would otherwise return the start of the drag.
    const int value = slider && notification.object() == slider
        ? slider->value()
        : taggers.front()->transientDetectionPercent();
    const auto& tagger = taggers.front();
    // Back to where the drag began without an undo step, then one step to the final value.
    tagger->setTransientDetectionPercent(m_sliderUndoHackValue);
    // Undo must come back on between the two setters. A drag from 30 to 55 goes back to 30
    // unrecorded and then to 55 recorded, so one Undo returns to 30 and not to some point on the
    // way.
    tagger->setTransientDetectionPercentUndoEnabled(true);
    tagger->setTransientDetectionPercent(value);
    nameUndoStep("KQ_CHANGE_TRANSIENT_DETECTION");
}

// ---- undo and redo

QLineEdit* KQUIController::focusedTextField() const
{
    // QWidget::focusWidget() answers for the window even while it is not active, so the field is
    // still found when a menu holds the keyboard.
    return m_window ? qobject_cast<QLineEdit*>(m_window->focusWidget()) : nullptr;
}

// Decides what the next Undo or Redo would act on, how it is titled and whether it is available.
// takeUndoStep acts on the same answer, so the title and the action cannot disagree. The focused
// field's typing comes first, then the document's undo manager.
KQUIController::UndoStep KQUIController::undoStep(bool redo) const
{
    using Foundation::UndoManager;
    const auto titled = [redo](const QString& name) {
        return redo ? UndoManager::redoMenuTitleForUndoActionName(name)
                    : UndoManager::undoMenuTitleForUndoActionName(name);
    };
    UndoStep step;
    step.document = taggingDocument();
    QLineEdit* field = focusedTextField();
    if (field && (redo ? field->isRedoAvailable() : field->isUndoAvailable())) {
        step.field = field;
        step.available = true;
        step.title = titled(KQLocalizedString(QStringLiteral("KQ_TYPING")));
        return step;
    }
    // The document's undone edits lie under the field's typing: redoing one would overwrite it.
    const bool typed = field && field->isUndoAvailable();
    // A redo is refused while the field holds typing that can be undone, even if the document
    // could redo. Without a document there is nothing to take either. Both cases return the plain
    // title with the step left unavailable.
    if (!step.document || (redo && typed)) {
        step.title = titled({});
        return step;
    }
    const UndoManager& manager = step.document->undoManager();
    step.available = redo ? manager.canRedo() : manager.canUndo();
    step.title = redo ? manager.redoMenuItemTitle() : manager.undoMenuItemTitle();
    return step;
}

void KQUIController::undo()
{
    takeUndoStep(false);
}

void KQUIController::redo()
{
    takeUndoStep(true);
}

// Asks undoStep afresh when the command runs, because the focus or the histories may have changed
// since the title was last built.
void KQUIController::takeUndoStep(bool redo)
{
    const UndoStep step = undoStep(redo);
    if (!step.available)
        return;
    if (!step.field) {
        // What the focused field could still redo was typed before this step was taken: its
        // history ends here, so a redo takes this step again first.
        if (QLineEdit* field = focusedTextField())
            field->setText(field->text());
        Foundation::UndoManager& manager = step.document->undoManager();
        redo ? manager.redo() : manager.undo();
        return;
    }
    // The typing has not reached a tag set yet, so no tag notification follows from this. That is
    // why the file status is queued by hand.
    redo ? step.field->redo() : step.field->undo();
    // Typing taken back is no edit to come any more, and typing brought back is one again.
    refreshLater(kFileStatusRefresh, [this] { fileStatusChanged(); });
}

// ---- refresh

void KQUIController::refreshLater(int control, std::function<void()> redraw)
{
    // Text tags announce every edit at once: an edit of many tag sets in one event would redraw
    // the control once per tag set. Only the last value of the event is drawn.
    if (!m_window)
        return;
    // Assigning to the key replaces what was queued for the same control, so of ten tag sets
    // announcing an author in one event only the tenth redraw stays. Different controls keep
    // separate entries.
    m_pendingRefreshes[control] = std::move(redraw);
    if (m_refreshScheduled)
        return;
    // One timer serves all controls. Later calls in the same event only add to the map, until
    // flushControlRefreshes lowers the flag.
    m_refreshScheduled = true;
    // The window as context: no redraw outlives it.
    QTimer::singleShot(0, m_window, [this] { flushControlRefreshes(); });
}

// Removes entries only. A timer that is already running still fires, and flushControlRefreshes
// then draws whatever is left, perhaps nothing.
void KQUIController::discardPendingRefreshes()
{
    // Binding draws every control from the tag sets as they are now: a redraw queued earlier in
    // the event holds a value that may no longer be theirs (a revert, another selection). The
    // file list's edited marks are no control: they still redraw.
    std::erase_if(m_pendingRefreshes, [](const auto& entry) { return entry.first != kFileStatusRefresh; });
}

void KQUIController::flushControlRefreshes()
{
    // The flag is lowered and the map moved out before any redraw runs. A redraw may queue another
    // refresh: that one then gets its own timer, and does not change the map being walked.
    m_refreshScheduled = false;
    auto pending = std::move(m_pendingRefreshes);
    // A moved-from map is valid but its content is unspecified, so it is emptied explicitly.
    m_pendingRefreshes.clear();
    if (!m_window)
        return;
    for (auto& [control, redraw] : pending)
        redraw();
}

void KQUIController::updateFileName(const Foundation::Notification& n)
{
    refreshLater(
        kRefreshFileName, [this, value = stringOf(n, "FileName")] { setFileNameState(true, value); });
}

void KQUIController::updateAuthor(const Foundation::Notification& n)
{
    // The text is captured when the notification arrives, but batchFlag is read when the redraw
    // runs, so a batch checkbox switched in the same event is taken into account. The updates
    // below work the same way.
    refreshLater(2, [this, value = stringOf(n, "Author")] { setAuthorState(batchFlag(2), value); });
}

void KQUIController::updateCopyright(const Foundation::Notification& n)
{
    refreshLater(3, [this, value = stringOf(n, "Copyright")] { setCopyrightState(batchFlag(3), value); });
}

void KQUIController::updateComment(const Foundation::Notification& n)
{
    refreshLater(4, [this, value = stringOf(n, "Comment")] { setCommentState(batchFlag(4), value); });
}

void KQUIController::updateCollection(const Foundation::Notification& n)
{
    refreshLater(23, [this, value = stringOf(n, "Collection")] { setCollectionState(batchFlag(23), value); });
}

void KQUIController::updateTheme(const Foundation::Notification& n)
{
    refreshLater(24, [this, value = stringOf(n, "Theme")] { setThemeState(batchFlag(24), value); });
}

void KQUIController::updateKey(const Foundation::Notification& n)
{
    refreshLater(5, [this, value = intOf(n, "Key")] { setKeyState(batchFlag(5), value); });
}

void KQUIController::updateScale(const Foundation::Notification& n)
{
    refreshLater(6, [this, value = intOf(n, "Scale")] { setScaleState(batchFlag(6), value); });
}

void KQUIController::updateGenre(const Foundation::Notification& n)
{
    refreshLater(kRefreshGenre, [this, value = intOf(n, "Genre")] { setGenreState(batchFlag(9), value); });
}

void KQUIController::updateInstrument(const Foundation::Notification& n)
{
    // A category and its instrument are set one after the other, and the queue keeps the first
    // of the two announcements: the first tag set holds what they announce together.
    refreshLater(kRefreshInstrument,
        [this, category = stringOf(n, "Category"), instrument = stringOf(n, "Instrument")] {
            const auto document = taggingDocument();
            const auto taggers
                = document ? document->currentTaggers() : std::vector<std::shared_ptr<KQTaggerSettings>> {};
            // The values captured from the notification are used only when there is no first tag
            // set to ask.
            if (!taggers.empty() && taggers.front())
                setInstrumentState(
                    batchFlag(8), taggers.front()->instrumentCategory(), taggers.front()->instrument());
            else
                setInstrumentState(batchFlag(8), category, instrument);
        });
}

void KQUIController::updateStyle(const Foundation::Notification& n)
{
    const int style = intOf(n, "Style");
    // The style number forms the refresh key, so a number outside 0 to 8 would land on another
    // control's key, as 9 would on tag 19.
    if (style < 0 || style >= kStyleCount)
        return;
    const int tag = kFirstStyleTag + style;
    refreshLater(tag, [this, tag, value = intOf(n, "Value")] { setStyleState(batchFlag(tag), tag, value); });
}

void KQUIController::updateTransientDivision(const Foundation::Notification& n)
{
    refreshLater(
        kRefreshDivision, [this, value = intOf(n, "Division")] { setTransientDivisionState(true, value); });
}

void KQUIController::updateTransientDetection(const Foundation::Notification& n)
{
    refreshLater(
        kRefreshDetection, [this, value = intOf(n, "Percent")] { setTransientDetectionState(true, value); });
}

void KQUIController::updateFileType(const Foundation::Notification& n)
{
    refreshLater(kRefreshFileType, [this, type = intOf(n, "FileType")] { fileTypeDidChange(type); });
}

// Brings the window in line with a new file type. The control states are set for any selection.
// After that, several files only get their transients settled, while a single file also gets its
// tempo, its section and its markers redone.
void KQUIController::fileTypeDidChange(int type)
{
    setFileTypeState(batchFlag(7), type);
    const auto document = taggingDocument();
    const bool oneFile = document && document->taggingState() == KQDocument::kOneFile;
    // Beats follow their flag; the transient controls act on one file only.
    setNumberBeatsState(type != kOneShot && batchFlag(19), -1);
    setTransientDivisionState(type != kOneShot && oneFile, -1);
    setTransientDetectionState(type != kOneShot && oneFile, -1);
    if (document && document->taggingState() == KQDocument::kSeveralFiles) {
        giveBatchTheTransientsOfItsType();
        return;
    }
    if (!oneFile)
        return;
    const auto taggers = document->currentTaggers();
    if (taggers.empty() || !taggers.front())
        return;
    const auto& tagger = taggers.front();
    const auto source = tagger->audioSource();
    // Three decimals for a loop, so a tempo of 120 shows as 120.000. A one-shot or a file without
    // an audio source shows a plain 0.
    m_controls.fileTempoField->setText(
        type == kOneShot || !source ? QStringLiteral("0") : QString::number(double(source->tempo()), 'f', 3));
    const auto section = m_currentSection;
    if (!section)
        return;
    if (type == kOneShot) {
        // The section's duration is counted in beats, so the model converts it to seconds before
        // the section becomes a one-shot.
        section->makeOneshotWithDuration(m_model->beatsToSeconds(section->duration()));
        tagger->clearTransients();
    } else {
        section->setMode(1);
        // Keeps a bottom number of 0 from dividing by zero in the next line.
        const int denominator = std::max<int>(1, tagger->timeSignatureBottom());
        // Converts the file's beats, counted in the signature's bottom note, to quarter notes: 12
        // beats in 6/8 give 12 * 4 / 8 = 6, while in 4/4 the count stays the same.
        section->setDuration(tagger->numberOfBeats() * 4.0 / denominator, m_model.get());
        // Marks the settings as changed before asking for the update, so that the detection does
        // not depend on whether the user touched them.
        tagger->setTransientSettingsHaveChanged(true);
        tagger->updateTransients();
    }
    setCurrentSection(section);
    reloadTransients();
    reloadSyncMarkers(tagger);
}

// Needs a document, which fileTypeDidChange has checked before calling.
void KQUIController::giveBatchTheTransientsOfItsType()
{
    // Each tag set as its own Type edit would leave it alone: a one-shot keeps no transients, a
    // file made a loop detects them. One announcement stands for the whole batch, so the loops
    // to detect are those without transients: a one-shot has none, a loop keeps the user's.
    for (const auto& tagger : taggingDocument()->currentTaggers()) {
        if (!tagger)
            continue;
        // Goes by each tag set's own type and not by the announced one, since files whose type was
        // not edited may be in the same selection.
        if (tagger->taggableFileType() == kOneShot) {
            if (tagger->numberOfTransients() > 0)
                tagger->clearTransients();
        } else if (tagger->numberOfTransients() == 0) {
            tagger->setTransientSettingsHaveChanged(true);
            tagger->updateTransients();
        }
    }
}

// ---- wiring

void KQUIController::observeTagEdits()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // Read once, so the observers below stay tied to the document that is current during this call
    // and are not told of edits in another one.
    const void* document = taggingDocument().get();
    using Handler = void (KQUIController::*)(const Foundation::Notification&);
    const std::pair<const QString*, Handler> handlers[] = {
        { &KQFileNameChangedNotification, &KQUIController::updateFileName },
        { &KQAuthorChangedNotification, &KQUIController::updateAuthor },
        { &KQCopyrightChangedNotification, &KQUIController::updateCopyright },
        { &KQCommentChangedNotification, &KQUIController::updateComment },
        { &KQCollectionChangedNotification, &KQUIController::updateCollection },
        { &KQThemeChangedNotification, &KQUIController::updateTheme },
        { &KQKeyChangedNotification, &KQUIController::updateKey },
        { &KQScaleChangedNotification, &KQUIController::updateScale },
        { &KQFileTypeChangedNotification, &KQUIController::updateFileType },
        { &KQGenreChangedNotification, &KQUIController::updateGenre },
        { &KQInstrumentChangedNotification, &KQUIController::updateInstrument },
        { &KQStyleChangedNotification, &KQUIController::updateStyle },
        { &KQTransientDivisionChangedNotification, &KQUIController::updateTransientDivision },
        { &KQTransientDetectionChangedNotification, &KQUIController::updateTransientDetection },
        { &KQBatchSettingChangedNotification, &KQUIController::updateBatch },
    };
    for (const auto& [name, handler] : handlers)
        center.addObserver(this, *name, document,
            [this, handler](const Foundation::Notification& n) { (this->*handler)(n); });
    // These two are bound to the slider and not to the document, because the slider is what posts
    // them. sensitivitySliderDidChange compares the notification's object with this same slider.
    const void* slider = m_controls.transientDetectionSlider;
    center.addObserver(this, KQSensitivitySliderIsChangingNotification, slider,
        [this](const auto&) { sensitivitySliderIsChanging(); });
    center.addObserver(this, KQSensitivitySliderDidChangeNotification, slider,
        [this](const Foundation::Notification& n) { sensitivitySliderDidChange(n); });
}

void KQUIController::connectEditingControls()
{
    Controls& c = m_controls;
    // Used as the context of every connection below: Qt drops them when the window is destroyed,
    // so no action is called for controls that are gone.
    QWidget* context = m_window;
    using TextAction = void (KQUIController::*)(const KQSender&);
    const std::pair<QLineEdit*, TextAction> fields[] = {
        { c.fileNameField, &KQUIController::changeFileName },
        { c.authorField, &KQUIController::changeAuthor },
        { c.copyrightField, &KQUIController::changeCopyright },
        { c.commentField, &KQUIController::changeComment },
        { c.collectionField, &KQUIController::changeCollection },
        { c.themeField, &KQUIController::changeTheme },
        { c.numberBeatsField, &KQUIController::changeNumberBeats },
    };
    // The field passes itself as the sender, which lets the action read its text and lets
    // changeNumberBeats write the old count back into it.
    for (const auto& [field, action] : fields)
        QObject::connect(
            field, &QLineEdit::editingFinished, context, [this, field, action] { (this->*action)(field); });
    const std::pair<QComboBox*, TextAction> popUps[] = {
        { c.keyButton, &KQUIController::changeKey },
        { c.scaleButton, &KQUIController::changeScale },
        { c.timeSignatureButton, &KQUIController::changeTimeSignature },
        { c.genreButton, &KQUIController::changeGenre },
        { c.transientDivisionButton, &KQUIController::changeTransientDivision },
    };
    // activated is sent only for a choice by the user, not when a refresh sets the index in code,
    // so redrawing a pop-up does not start a new edit.
    for (const auto& [popUp, action] : popUps)
        QObject::connect(
            popUp, &QComboBox::activated, context, [this, popUp, action] { (this->*action)(popUp); });
    QObject::connect(c.fileTypeRadio, &QButtonGroup::buttonClicked, context,
        [this](QAbstractButton*) { changeFileType(m_controls.fileTypeRadio); });
    for (QButtonGroup* matrix : c.styleRadios)
        QObject::connect(matrix, &QButtonGroup::buttonClicked, context,
            [this, matrix](QAbstractButton*) { changeStyle(matrix); });
    QObject::connect(
        c.categoryTable, &QAbstractItemView::clicked, context, [this] { changeInstrumentCategory(); });
    QObject::connect(c.instrumentTable, &QAbstractItemView::clicked, context, [this] { changeInstrument(); });
    // The slider's own moves: drags and clicks on its track, not the values the window sets.
    QAbstractSlider* slider = c.transientDetectionSlider;
    QObject::connect(slider, &QAbstractSlider::sliderMoved, context, [this, slider](int position) {
        // The slider takes its value only after announcing the move.
        slider->setValue(position);
        changeTransientDetection(slider);
    });
    QObject::connect(slider, &QAbstractSlider::actionTriggered, context, [this, slider](int action) {
        // A drag reports SliderMove here as well as through sliderMoved. It is handled above, and
        // taking it twice would run the edit twice.
        if (action == QAbstractSlider::SliderMove)
            return;
        // The action comes before the slider takes its new position.
        slider->setValue(slider->sliderPosition());
        changeTransientDetection(slider);
    });
    for (QAbstractButton* box :
        std::initializer_list<QAbstractButton*> { c.authorCheckbox, c.copyrightCheckbox, c.commentCheckbox,
            c.collectionCheckbox, c.themeCheckbox, c.keyCheckbox, c.scaleCheckbox, c.timeSignatureCheckbox,
            c.fileTypeCheckbox, c.instrumentCheckbox, c.genreCheckbox, c.numberBeatsCheckbox })
        QObject::connect(box, &QAbstractButton::clicked, context, [this, box] { batchTag(box); });
    QObject::connect(c.styleCheckbox, &QButtonGroup::buttonClicked, context,
        [this](QAbstractButton* cell) { batchTag(cell); });

    // The text fields keep their typing for the window's Undo and Redo, which take it first.
    auto* keepTyping = new FieldsKeepTheirTyping(m_window);
    // Reaches only the fields that are already in the window, so the controls must be built before
    // this method runs. The filter belongs to the window and goes with it.
    for (QLineEdit* field : m_window->findChildren<QLineEdit*>())
        field->installEventFilter(keepTyping);
    // A spin box takes the focus on behalf of its inner line edit, so the key events arrive at the
    // box and the filter has to sit there too.
    for (QAbstractSpinBox* box : m_window->findChildren<QAbstractSpinBox*>())
        box->installEventFilter(keepTyping);

    // The window's own keys: "[" and "]" step the transient division.
    const auto key = [&](const QKeySequence& sequence, std::function<void()> action) {
        auto* shortcut = new QShortcut(sequence, m_window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, context, [action = std::move(action)] {
            // A key is an event edge: what the edit throws is reported there.
            try {
                action();
            } catch (const std::exception& error) {
                // The failure handler may throw in its turn. This inner catch keeps that from
                // leaving the slot and passing through Qt's event loop.
                try {
                    Foundation::AssertionHandler::currentHandler().handleFailure(
                        __FILE__, __LINE__, QString::fromUtf8(error.what()));
                } catch (...) {
                    reportDroppedException("an exception could not be reported");
                }
            }
        });
    };
    key(QKeySequence(Qt::Key_BracketLeft), [this] { selectPreviousTransientDivision(); });
    key(QKeySequence(Qt::Key_BracketRight), [this] { selectNextTransientDivision(); });
}
