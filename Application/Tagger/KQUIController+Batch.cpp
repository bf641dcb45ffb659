// Batch tagging of several selected files: deciding the batch flags from the selected tag sets,
// the batch check boxes and the redraw of a control when its flag changes.

#include "KQUIController.h"

#include "KQDocument.h"
#include "KQTaggerSettings.h"

#include <AppKit/Event.h>
#include <AppKit/TaggedControls.h>
#include <Foundation/UndoManager.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>

namespace
{

// Maintains one batch flag per tag in the document and keeps the check boxes and controls in step
// with it. When the selection's tag sets arrive, setBatchFromSettings sets the flags together and
// then clears those on which the files disagree. A click goes through batchTag, which writes the
// flag and, when it is set, lets copyFirstValue carry the first file's value to the other files. A
// notification with a tag and a state leads updateBatch to redraw one control, while
// saveBatchSettings and updateBatchSettings take the flags through undo. Integer tags tie all of
// this together, 10 to 18 being the styles.
constexpr int kFirstStyleTag = 10;
constexpr int kLastStyleTag = 18;

// Undo registration stays off until the scope ends, however it ends.
class UndoRegistrationOff
{
public:
    explicit UndoRegistrationOff(Foundation::UndoManager* undo)
        : m_undo(undo)
    {
        // A null undo manager is accepted: the constructor and the destructor then both do
        // nothing.
        if (m_undo)
            m_undo->disableUndoRegistration();
    }
    ~UndoRegistrationOff()
    {
        if (m_undo)
            m_undo->enableUndoRegistration();
    }
    // A copy would enable registration a second time for a single disable, so the pair of calls
    // would no longer balance.
    UndoRegistrationOff(const UndoRegistrationOff&) = delete;
    UndoRegistrationOff& operator=(const UndoRegistrationOff&) = delete;

private:
    Foundation::UndoManager* m_undo;
};

} // namespace

void KQUIController::setBatchAll(bool flag)
{
    // The flags live in the document and change even when there is no window to redraw. The second
    // argument is 0 when setting and 1 when clearing; neither number is the tag of a box in
    // kBatchBoxes or of a style.
    if (const auto document = taggingDocument())
        document->setShouldBatchModify(flag, flag ? 0 : 1);
    if (!m_window)
        return;
    // The controls get neutral values here (empty text, key 0, scale 3), not those of a file. A
    // caller that wants a file's value shown has to draw it afterwards.
    setFileNameState(flag, {});
    setAuthorState(flag, {});
    setCopyrightState(flag, {});
    setCommentState(flag, {});
    setCollectionState(flag, {});
    setThemeState(flag, {});
    setKeyState(flag, 0);
    setScaleState(flag, 3);
    setTimeSignatureState(flag, 1);
    setFileTypeState(flag, 1);
    setInstrumentState(flag, {}, {});
    setGenreState(flag, 0);
    for (int style = kFirstStyleTag; style <= kLastStyleTag; ++style)
        setStyleState(flag, style, 0);
    setNumberBeatsState(flag, 4);
    const auto document = taggingDocument();
    // The transient controls follow the number of selected files and not the flag: they are on for
    // exactly one file, whether the flags are being set or cleared.
    const bool oneFile = document && document->taggingState() == KQDocument::kOneFile;
    setTransientDivisionState(oneFile, -1);
    setTransientDetectionState(oneFile, -1);
}

// Starts from all flags set and clears each one whose value differs between the files. With
// authors A, A, B the third comparison partner differs from the first, so tag 2 is cleared; with a
// single file there is nothing to compare and the flags stay set.
void KQUIController::setBatchFromSettings(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers)
{
    const auto document = taggingDocument();
    if (!document)
        return;
    // These flags follow from the selection and are no edit by the user, so the setters below must
    // leave nothing to undo. The guard is a named local because it has to live until the method
    // returns, early return included.
    UndoRegistrationOff off(&document->undoManager());
    if (taggers.empty() || !taggers.front())
        return;
    const auto& first = taggers.front();
    setBatchAll(true);

    // Comparing each file with the first is enough, since files that all equal the first equal
    // each other. Null entries are skipped, and the search stops at the first difference because
    // one is enough to clear the flag.
    const auto clearWhereDifferent = [&](int tag, auto value) {
        for (std::size_t i = 1; i < taggers.size(); ++i) {
            if (taggers[i] && !(value(*taggers[i]) == value(*first))) {
                document->setShouldBatchModify(false, tag);
                return;
            }
        }
    };
    clearWhereDifferent(5, [](const KQTaggerSettings& t) { return t.keyType(); });
    clearWhereDifferent(6, [](const KQTaggerSettings& t) { return t.scale(); });
    clearWhereDifferent(21, [](const KQTaggerSettings& t) { return t.timeSignatureTag(); });
    clearWhereDifferent(7, [](const KQTaggerSettings& t) { return t.taggableFileType(); });
    clearWhereDifferent(2, [](const KQTaggerSettings& t) { return t.author(); });
    clearWhereDifferent(3, [](const KQTaggerSettings& t) { return t.copyright(); });
    clearWhereDifferent(4, [](const KQTaggerSettings& t) { return t.comment(); });
    clearWhereDifferent(23, [](const KQTaggerSettings& t) { return t.collection(); });
    clearWhereDifferent(24, [](const KQTaggerSettings& t) { return t.theme(); });
    clearWhereDifferent(9, [](const KQTaggerSettings& t) { return t.genre(); });
    // Instrument and category count as one value: the same instrument name under two categories is
    // a difference.
    clearWhereDifferent(
        8, [](const KQTaggerSettings& t) { return std::make_pair(t.instrument(), t.instrumentCategory()); });
    // A pair's word is shared by every file exactly when every file has the same value other than
    // 0 (its words belong to it alone); the flag stays set then, and when no file uses the pair.
    for (int style = 0; style <= kLastStyleTag - kFirstStyleTag; ++style) {
        bool used = false;
        bool shared = true;
        for (const auto& tagger : taggers) {
            if (!tagger)
                continue;
            // Styles are numbered 0 to 8 in the tag sets and 10 to 18 as tags, hence the offset
            // when the flag is written below.
            const int value = tagger->valueForStyle(style);
            used = used || value != 0;
            shared = shared && value != 0 && value == first->valueForStyle(style);
        }
        // For two files, values 1 and 1 keep the flag and 0 and 0 keep it too, because used stays
        // false. Values 1 and 2, or 1 and 0, clear it.
        if (used && !shared)
            document->setShouldBatchModify(false, kFirstStyleTag + style);
    }
    clearWhereDifferent(19, [](const KQTaggerSettings& t) { return t.numberOfBeats(); });
}

namespace
{

// Ties a tag to its check box through a pointer to member, so the table can be a constant and the
// box is looked up in the controller's own m_controls at the time of use.
struct BatchBox {
    int tag;
    QCheckBox* KQUIController::Controls::*box;
};

// The style tags 10 to 18 are absent because their boxes sit in a button group and are found by
// tag there. A new entry also needs its case in copyFirstValue and updateBatch, and its place in
// kBatchAllOrder.
constexpr BatchBox kBatchBoxes[] = {
    { 2, &KQUIController::Controls::authorCheckbox },
    { 3, &KQUIController::Controls::copyrightCheckbox },
    { 4, &KQUIController::Controls::commentCheckbox },
    { 23, &KQUIController::Controls::collectionCheckbox },
    { 24, &KQUIController::Controls::themeCheckbox },
    { 5, &KQUIController::Controls::keyCheckbox },
    { 6, &KQUIController::Controls::scaleCheckbox },
    { 7, &KQUIController::Controls::fileTypeCheckbox },
    { 8, &KQUIController::Controls::instrumentCheckbox },
    { 9, &KQUIController::Controls::genreCheckbox },
    { 19, &KQUIController::Controls::numberBeatsCheckbox },
    { 21, &KQUIController::Controls::timeSignatureCheckbox },
};

// The order in which apply to all and apply to none go through the tags.
constexpr int kBatchAllOrder[]
    = { 2, 3, 4, 23, 24, 5, 6, 7, 8, 9, 19, 21, 10, 11, 12, 13, 14, 15, 16, 17, 18 };

} // namespace

// Expects the box to show its new state already, since that state becomes the flag. Setting a flag
// also copies the first file's value to the others; clearing it leaves the files' values as they
// are.
void KQUIController::batchTag(const KQSender& sender)
{
    const auto* button = std::get_if<QAbstractButton*>(&sender);
    if (!button || !*button)
        return;
    const bool state = (*button)->isChecked();
    int tag = -1;
    // A missing box is a null pointer and cannot match, as the button was checked above. A button
    // found neither here nor among the styles leaves tag at -1, and the method ends without a
    // change.
    for (const BatchBox& entry : kBatchBoxes)
        if (m_controls.*entry.box == *button)
            tag = entry.tag;
    if (tag < 0 && m_controls.styleCheckbox && m_controls.styleCheckbox->buttons().contains(*button))
        tag = AppKit::tagOfCell(*button);
    const auto document = taggingDocument();
    if (tag < 0 || !document)
        return;

    // With the Alternate key every flag first takes the opposite state and then this one gets its
    // own. Checking the author box that way leaves author as the one flag set, so the order of the
    // two calls matters.
    if (AppKit::currentEvent().modifierFlags & AppKit::AlternateKeyMask)
        setBatchAll(!state);
    // The flag is written before copyFirstValue so that the change actions it calls run with the
    // flag already set.
    document->setShouldBatchModify(state, tag);
    nameUndoStep(state ? "KQ_SET_BATCH" : "KQ_CLEAR_BATCH");
    if (state)
        copyFirstValue(tag);
}

// Shows the first file's value in the control and then runs that control's own action, as if the
// user had entered it. The state setter has to come first, because the action is handed the
// control. Instrument and genre are written to the tag sets directly instead.
void KQUIController::copyFirstValue(int tag)
{
    const auto document = taggingDocument();
    const auto taggers
        = document ? document->currentTaggers() : std::vector<std::shared_ptr<KQTaggerSettings>> {};
    if (taggers.empty() || !taggers.front())
        return;
    const auto& first = taggers.front();
    Controls& c = m_controls;
    switch (tag) {
    case 2:
        setAuthorState(true, first->author());
        changeAuthor(c.authorField);
        break;
    case 3:
        setCopyrightState(true, first->copyright());
        changeCopyright(c.copyrightField);
        break;
    case 4:
        setCommentState(true, first->comment());
        changeComment(c.commentField);
        break;
    case 23:
        setCollectionState(true, first->collection());
        changeCollection(c.collectionField);
        break;
    case 24:
        setThemeState(true, first->theme());
        changeTheme(c.themeField);
        break;
    case 5:
        setKeyState(true, first->keyType());
        changeKey(c.keyButton);
        break;
    case 6:
        setScaleState(true, first->scale());
        changeScale(c.scaleButton);
        break;
    case 7:
        setFileTypeState(true, first->taggableFileType());
        changeFileType(c.fileTypeRadio);
        break;
    case 8: {
        const QString category = first->instrumentCategory();
        const QString instrument = first->instrument();
        setInstrumentState(true, category, instrument);
        // The loop starts at 1 because the first file is the source. Category and instrument are
        // written together, so no file ends up with the first file's instrument under its own
        // earlier category.
        for (std::size_t i = 1; i < taggers.size(); ++i) {
            if (!taggers[i])
                continue;
            taggers[i]->setInstrumentCategory(category);
            taggers[i]->setInstrument(instrument);
        }
        break;
    }
    case 9: {
        // The genre text itself: a genre the pop-up does not list (a file tagged elsewhere) has
        // no item to send, and the empty genre would go to every file.
        const QString genre = first->genre();
        setGenreState(true, first->genreIndex());
        for (std::size_t i = 1; i < taggers.size(); ++i)
            if (taggers[i])
                taggers[i]->setGenre(genre);
        nameUndoStep("KQ_CHANGE_GENRE");
        break;
    }
    case 19:
        setNumberBeatsState(true, first->numberOfBeats());
        changeNumberBeats(c.numberBeatsField);
        break;
    case 21:
        setTimeSignatureState(true, first->timeSignatureTag());
        changeTimeSignature(c.timeSignatureButton);
        break;
    default:
        // Tag 10 maps to radio group 0 and tag 18 to group 8; the range check keeps the index
        // inside the array.
        if (tag >= kFirstStyleTag && tag <= kLastStyleTag)
            changeStyle(c.styleRadios[std::size_t(tag - kFirstStyleTag)]);
        break;
    }
}

// Brings the boxes to one state by treating each as if it were clicked, so each flag change takes
// the same path as a single click, with its undo name and its copied value.
void KQUIController::changeBatchAll(const KQSender& sender)
{
    const auto document = taggingDocument();
    if (!document)
        return;
    // A sender without a tag counts as 0, which means clear.
    const bool target = static_cast<signed char>(KQSenderTag(sender).value_or(0)) != 0;
    for (const int tag : kBatchAllOrder) {
        // A tag already in the wanted state is passed over, so its values are not copied across
        // the files again.
        if (document->shouldBatchModifyTag(tag) == target)
            continue;
        QAbstractButton* box = nullptr;
        if (tag >= kFirstStyleTag && tag <= kLastStyleTag) {
            box = m_controls.styleCheckbox ? AppKit::cellWithTag(m_controls.styleCheckbox, tag) : nullptr;
        } else {
            for (const BatchBox& entry : kBatchBoxes)
                if (entry.tag == tag)
                    box = m_controls.*entry.box;
        }
        if (!box)
            continue;
        // The box is checked first because batchTag reads the new state from it. In Qt setChecked
        // does not emit clicked, so batchTag is called directly.
        box->setChecked(target);
        batchTag(box);
    }
}

// Redraws one control after its flag changed. A missing Tag reads as 0, which matches no case, so
// nothing is drawn; the tags 0 and 1 that setBatchAll passes have no case either.
void KQUIController::updateBatch(const Foundation::Notification& notification)
{
    const int tag = notification.userInfo().value(QStringLiteral("Tag")).toInt();
    const bool state = notification.userInfo().value(QStringLiteral("State")).toBool();
    if (!m_window)
        return;
    const auto document = taggingDocument();
    const auto taggers
        = document ? document->currentTaggers() : std::vector<std::shared_ptr<KQTaggerSettings>> {};
    // The first file is taken only when the flag is set. With the flag cleared, first stays null
    // and the control gets a neutral value, so it does not show one file's value as if all shared
    // it.
    const auto first = state && !taggers.empty() ? taggers.front() : nullptr;
    switch (tag) {
    case 2:
        setAuthorState(state, first ? first->author() : QString());
        break;
    case 3:
        setCopyrightState(state, first ? first->copyright() : QString());
        break;
    case 4:
        setCommentState(state, first ? first->comment() : QString());
        break;
    case 5:
        setKeyState(state, first ? first->keyType() : 0);
        break;
    case 6:
        setScaleState(state, first ? first->scale() : 3);
        break;
    case 7:
        setFileTypeState(state, first ? first->taggableFileType() : 1);
        break;
    case 8:
        setInstrumentState(
            state, first ? first->instrumentCategory() : QString(), first ? first->instrument() : QString());
        break;
    case 9:
        setGenreState(state, first ? first->genreIndex() : 0);
        break;
    case 19:
        setNumberBeatsState(state, first ? first->numberOfBeats() : 0);
        break;
    case 21:
        setTimeSignatureState(state, first ? first->timeSignatureTag() : 0);
        break;
    case 23:
        setCollectionState(state, first ? first->collection() : QString());
        break;
    case 24:
        setThemeState(state, first ? first->theme() : QString());
        break;
    default:
        if (tag >= kFirstStyleTag && tag <= kLastStyleTag)
            setStyleState(state, tag, first ? first->valueForStyle(tag - kFirstStyleTag) : 0);
        break;
    }
}

// Registers an undo step that brings back the flags as they are now. The lambda holds a copy taken
// at this call, so it has to be made before the flags change.
void KQUIController::saveBatchSettings()
{
    const auto document = taggingDocument();
    if (!document)
        return;
    // The undo stack may outlive the controller; with a weak pointer the step neither keeps it
    // alive nor calls one that is gone.
    std::weak_ptr<Foundation::Object> weak = weak_from_this();
    document->undoManager().registerUndoWithTarget(this, [weak, flags = document->batchSettings()] {
        if (const auto self = std::static_pointer_cast<KQUIController>(weak.lock()))
            self->updateBatchSettings(flags);
    });
}

void KQUIController::updateBatchSettings(const QVariantList& settings)
{
    const auto document = taggingDocument();
    if (!document)
        return;
    // The flags are restored even without a window; the drawing below reads them back from the
    // document, so this has to come first.
    document->setBatchSettingsFromArray(settings);
    if (!m_window)
        return;
    const auto taggers = document->currentTaggers();
    const auto first = taggers.empty() ? nullptr : taggers.front();
    // True only when there is a first file and its flag is set. The dereferences of first below
    // all depend on it, so an empty selection draws neutral values.
    const auto shown = [&](int tag) { return first && document->shouldBatchModifyTag(tag); };
    setFileNameState(false, {});
    setAuthorState(shown(2), shown(2) ? first->author() : QString());
    setCopyrightState(shown(3), shown(3) ? first->copyright() : QString());
    setCommentState(shown(4), shown(4) ? first->comment() : QString());
    setCollectionState(shown(23), shown(23) ? first->collection() : QString());
    setThemeState(shown(24), shown(24) ? first->theme() : QString());
    setKeyState(shown(5), shown(5) ? first->keyType() : 0);
    setScaleState(shown(6), shown(6) ? first->scale() : 3);
    setFileTypeState(shown(7), shown(7) ? first->taggableFileType() : 1);
    setGenreState(shown(9), shown(9) ? first->genreIndex() : 0);
    setInstrumentState(shown(8), shown(8) ? first->instrumentCategory() : QString(),
        shown(8) ? first->instrument() : QString());
    for (int tag = kFirstStyleTag; tag <= kLastStyleTag; ++tag)
        setStyleState(shown(tag), tag, shown(tag) ? first->valueForStyle(tag - kFirstStyleTag) : 0);
}
