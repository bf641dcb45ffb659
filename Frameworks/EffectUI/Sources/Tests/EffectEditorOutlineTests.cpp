// The effect editor's outline: its lines and values, how the parameter cell is set up for each
// line, edits with and without a host document, drops from the chooser, reordering, refused
// drags, scrolling an effect into view and the reset button's title.

#include "EffectEditorFixture.h"
#include "EffectUILocalized.h"

#include <CoreFoundation/CFScoped.h>
#include <MiddleManSequencer.h>

#include <Foundation/Bridge.h>

#include <AppKit/Pasteboard.h>

#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>

namespace editortest
{
namespace
{

Foundation::Object* objectOf(const std::shared_ptr<Foundation::Object>& object)
{
    return object.get();
}
// Lines are passed as void pointers to the Foundation::Object base. The cast must name that base,
// since a derived object's own address can differ from its base's, and the comparison and the cast
// back would then fail.
void* item(const std::shared_ptr<LoopEffect>& effect)
{
    return static_cast<Foundation::Object*>(effect.get());
}
void* item(const std::shared_ptr<LoopParameter>& parameter)
{
    return static_cast<Foundation::Object*>(parameter.get());
}

// Finds a column by its identifier, not its position; gives null when there is none.
AppKit::TableColumn* column(EffectEditor& editor, const char* identifier)
{
    for (const auto& c : editor.effectOutline()->tableColumns())
        if (c->identifier() == QLatin1String(identifier))
            return c.get();
    return nullptr;
}

// Writes the row straight into the drag data without going through writeItems, so a test can also
// carry a row that no effect has, such as 9.
std::unique_ptr<QMimeData> reorderDrag(int row)
{
    auto data = std::make_unique<QMimeData>();
    setDraggedRow(*data, kEffectReorderDragType, row);
    return data;
}

// Echo has two parameters but three children, because its preset line comes first: child 0 is the
// preset manager and child 2 is the parameter with index 1. The send has no such line, so its
// child count equals its parameter count.
TEST_F(EffectEditorTest, EffectsHaveAPresetLineAndTheirParametersAndSendsOnlyParameters)
{
    const auto echo = addToTrack(
        QStringLiteral("Echo"), 'echo', { kAudioUnitParameterUnit_Generic, kAudioUnitParameterUnit_Boolean });
    auto send = std::make_shared<LoopSendEffect>(sendBus.get());
    track->appendEffect(send);
    bindTrack();
    EffectEditor& e = *editor;
    // A null item stands for the root, whose children are the effects of the bound row.
    EXPECT_EQ(2, e.numberOfChildrenOfItem(nullptr, nullptr));
    EXPECT_EQ(item(echo), e.child(nullptr, 0, nullptr));
    EXPECT_EQ(3, e.numberOfChildrenOfItem(nullptr, item(echo)));
    EXPECT_EQ(objectOf(echo->presetManager()), e.child(nullptr, 0, item(echo)));
    EXPECT_EQ(item(echo->displayableParameterAtIndex(1)), e.child(nullptr, 2, item(echo)));
    EXPECT_EQ(int(send->numberOfDisplayableParameters()), e.numberOfChildrenOfItem(nullptr, item(send)));
    EXPECT_TRUE(e.isItemExpandable(nullptr, item(send)));
    EXPECT_FALSE(e.isItemExpandable(nullptr, item(echo->displayableParameterAtIndex(0))));

    auto* name = column(e, "NameColumn");
    auto* value = column(e, "ParameterColumn");
    EXPECT_EQ(effectUILocalized("PRESETS"),
        e.objectValueForTableColumn(nullptr, name, objectOf(echo->presetManager())).toString());
    EXPECT_EQ(QStringLiteral("Echo"), e.objectValueForTableColumn(nullptr, name, item(echo)));
    EXPECT_FLOAT_EQ(0.5f,
        e.objectValueForTableColumn(nullptr, value, item(echo->displayableParameterAtIndex(0))).toFloat());
    // The value of a send's own line is the index of its bus: 0 for the one bus of the fixture, -1
    // once the bus is taken away.
    EXPECT_EQ(0, e.objectValueForTableColumn(nullptr, value, item(send)).toInt());
    send->setSendBus(nullptr);
    EXPECT_EQ(-1, e.objectValueForTableColumn(nullptr, value, item(send)).toInt());
    track->removeEffect(send);
}

// Checks the choice of control line by line. Both the unit and the owner matter: a boolean
// parameter gives an on/off switch on Echo but a pop-up on the send.
TEST_F(EffectEditorTest, EachLineGetsItsControl)
{
    const auto echo = addToTrack(QStringLiteral("Echo"), 'echo',
        { kAudioUnitParameterUnit_Indexed, kAudioUnitParameterUnit_Indexed, kAudioUnitParameterUnit_Boolean,
            kAudioUnitParameterUnit_BPM });
    // Both of the first two parameters are indexed, but just this one has names for its values.
    // With names it becomes a pop-up, without them a slider with steps.
    echo->displayableParameterAtIndex(1)->setIndexedValueStrings({ "Low", "High" });
    auto send = std::make_shared<LoopSendEffect>(sendBus.get());
    auto sendType
        = LoopParameter::parameterWithID(4, QStringLiteral("Type"), 1, 0, 1, kAudioUnitParameterUnit_Boolean);
    send->parameters()->appendParameter(sendType);
    send->appendDisplayableParameter(sendType);
    track->appendEffect(send);
    bindTrack();
    auto& cell = *editor->parameterCell();
    auto* parameterColumn = column(*editor, "ParameterColumn");
    // One cell object serves the different lines, so its mode, menu and enabled state describe the
    // line it was last set up for. Each check must call this first.
    auto show = [&](void* line) {
        editor->willDisplayCell(editor->effectOutline(), cell, parameterColumn, line);
        return cell.displayMode();
    };
    using C = EffectParameterCell;
    EXPECT_EQ(C::EffectParameterDisplayButton, show(item(echo)));
    EXPECT_EQ(C::EffectParameterDisplayIndexedSlider, show(item(echo->displayableParameterAtIndex(0))));
    EXPECT_EQ(C::EffectParameterDisplayPopUp, show(item(echo->displayableParameterAtIndex(1))));
    EXPECT_EQ(C::EffectParameterDisplayOnOff, show(item(echo->displayableParameterAtIndex(2))));
    EXPECT_EQ(C::EffectParameterDisplaySlider, show(item(echo->displayableParameterAtIndex(3))));

    // A send: its bus as a pop-up whose first item detaches it.
    EXPECT_EQ(C::EffectParameterDisplayPopUp, show(item(send)));
    QAction* first = cell.popupMenu().actions().value(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(effectUILocalized("UnconnectedToSendBus"), first->text());
    EXPECT_EQ(-1, first->data().toInt());
    // The pop-up hands back the data of the chosen item, not its position in the menu; here -1,
    // the same number the value column gives for a send without a bus.
    editor->setObjectValue(nullptr, first->data(), parameterColumn, item(send));
    EXPECT_EQ(QStringList { "send bus none" }, document.log);

    // Its before/after-fader switch: a pop-up, live only while post-fader sending is on.
    send->setEnablePostFaderParam(false);
    EXPECT_EQ(C::EffectParameterDisplayPopUp, show(item(sendType)));
    EXPECT_FALSE(cell.isEnabled());
    send->setEnablePostFaderParam(true);
    // Called for its effect on the cell: the enabled state is worked out when the line is set up,
    // so the changed flag would not show without it.
    show(item(sendType));
    EXPECT_TRUE(cell.isEnabled());
    track->removeEffect(send);
}

// The parameter is both tempo-linked and automated, and the document reports that it is not
// playing. The slider must then hold the value converted for the configuration's current tempo,
// not the stored 0.5.
TEST_F(EffectEditorTest, ATempoLinkedAutomatedParameterShowsTheCurrentTempoWhileStopped)
{
    const auto delay = addToTrack(QStringLiteral("Delay"), 'dely', { kAudioUnitParameterUnit_Seconds });
    const auto time = delay->displayableParameterAtIndex(0);
    time->setTempoLinked(true);
    time->setAutomated(true);
    bindTrack();
    auto& cell = *editor->parameterCell();
    editor->willDisplayCell(editor->effectOutline(), cell, column(*editor, "ParameterColumn"), item(time));
    // The expected number comes from the same conversion the sequencer offers, so the test holds
    // for whatever tempo the configuration starts with.
    const float expected
        = MiddleManSequencer::valueWithTempoLink(time->value(), time.get(), configuration->currentTempo());
    EXPECT_FLOAT_EQ(expected, cell.slider()->floatValue());
}

// One kind of edit per column, sent as the outline would send it. Three become document requests;
// the fourth goes to the host operations.
TEST_F(EffectEditorTest, EditsReachTheDocument)
{
    const auto echo = addToTrack(QStringLiteral("Echo"), 'echo');
    const auto p0 = echo->displayableParameterAtIndex(0);
    p0->setAutomatable(true);
    bindTrack();
    editor->setObjectValue(nullptr, 0.25f, column(*editor, "ParameterColumn"), item(p0));
    // The name column displays a string but takes a bool when set: it switches the effect on or
    // off.
    editor->setObjectValue(nullptr, false, column(*editor, "NameColumn"), item(echo));
    editor->setObjectValue(nullptr, true, column(*editor, "AutomateColumn"), item(p0));
    // On an effect's own line the value column is a button, so setting it asks the host to show
    // the effect's window and changes no value.
    editor->setObjectValue(nullptr, 1.0f, column(*editor, "ParameterColumn"), item(echo));
    EXPECT_EQ(QStringList({ "change Echo P0 0.25", "enable Echo 0", "automate Echo P0" }), document.log);
    EXPECT_EQ(QStringList { "show Echo" }, host.log);
    EXPECT_FLOAT_EQ(0.5f, p0->value()); // the document does the change
}

// The same edits with a null document: value and automation are written to the parameter itself,
// so the model is checked here instead of a log.
TEST_F(EffectEditorWithoutDocumentTest, EditsReachTheModel)
{
    const auto echo = addToTrack(QStringLiteral("Echo"), 'echo');
    const auto p0 = echo->displayableParameterAtIndex(0);
    bindTrack();
    editor->setObjectValue(nullptr, 0.25f, column(*editor, "ParameterColumn"), item(p0));
    EXPECT_FLOAT_EQ(0.25f, p0->value());
    editor->setObjectValue(nullptr, true, column(*editor, "AutomateColumn"), item(p0));
    EXPECT_TRUE(p0->automated());
    editor->setObjectValue(nullptr, false, column(*editor, "NameColumn"), item(echo));
    EXPECT_TRUE(echo->enabled()); // only a document enables and disables
}

// A drop position counts the gaps between the effects while the dragged one is still in its place.
// Moving down therefore loses one: from 0 to gap 3 logs index 2. Moving up does not: from 2 to gap
// 0 logs index 0. The position -1 means the end, which is index 3 of four. The gaps just before
// and just after the dragged effect both leave it where it is.
TEST_F(EffectEditorTest, ReorderingMovesByTheDropPosition)
{
    for (const char* name : { "A", "B", "C", "D" })
        addToTrack(QString::fromLatin1(name), 'test');
    bindTrack();
    struct Case {
        int from, drop;
        const char* logged; // empty: nothing moves
    };
    const Case cases[] = {
        { 0, 3, "move A 2" }, { 0, 4, "move A 3" }, // after the last
        { 1, -1, "move B 3" }, { 2, 0, "move C 0" }, { 0, 0, "" }, // onto its own place
        { 0, 1, "" }, // right after itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // The cases share one document, and its log must hold nothing but the current move. The
        // effects stay in the order A, B, C, D, since the recorded moves are not carried out.
        document.log.clear();
        // A drop that moves nothing is still accepted; the empty log is what tells it apart.
        EXPECT_TRUE(editor->acceptDrop(*reorderDrag(c.from), nullptr, c.drop));
        // Joining the log gives an empty string when nothing was recorded, and a second, unwanted
        // request would also spoil the match.
        EXPECT_EQ(QString::fromLatin1(c.logged), document.log.join(QString()));
    }
}

TEST_F(EffectEditorWithoutDocumentTest, ReorderingWithoutADocumentMovesTheEffectInTheRow)
{
    const auto a = addToTrack(QStringLiteral("A"), 'test');
    addToTrack(QStringLiteral("B"), 'test');
    addToTrack(QStringLiteral("C"), 'test');
    bindTrack();
    EXPECT_TRUE(editor->acceptDrop(*reorderDrag(0), nullptr, 3));
    // Gap 3 is after the last of three effects; once A is taken out of its old place, that is
    // index 2.
    EXPECT_EQ(2u, track->indexOfEffect(a.get()));
    // The host operations are told the final index, not the drop position.
    EXPECT_EQ(QStringList { "move A 2" }, host.log);
}

// Follows a drag from its start to the drop: what may be written, which data is turned down, and
// how a proposed place becomes an index in the row.
TEST_F(EffectEditorTest, DragsOfOneEffectOnlyAndDropsWithABadRowAreRefused)
{
    registry.add('aufx', 'aaaa', 'Acme', "Acme: A", std::vector<AUChannelInfo> {});
    const auto echo = addToTrack(QStringLiteral("Echo"), 'echo');
    addToTrack(QStringLiteral("Chorus"), 'chor');
    bindTrack();
    QMimeData written;
    // Two effects are refused, then a parameter, then one effect is accepted. The same data object
    // is used throughout, and the row it holds at the end is that of the accepted effect, 1.
    EXPECT_FALSE(editor->writeItems(nullptr, { item(echo), item(track->effectAtIndex(1)) }, &written));
    EXPECT_FALSE(editor->writeItems(nullptr, { item(echo->displayableParameterAtIndex(0)) }, &written));
    EXPECT_TRUE(editor->writeItems(nullptr, { item(track->effectAtIndex(1)) }, &written));
    EXPECT_EQ(std::optional<int>(1), draggedRow(written, kEffectReorderDragType));

    EffectChooser* chooser = editor->effectChooser();
    // The unit was registered after SetUp had built the editor, so both caches are dropped before
    // the chooser is told to reload; otherwise it could go on showing the earlier list.
    EffectChooser::forgetSharedCacheForTesting();
    AudioUnitInfoManager::resetSharedInstanceForTesting();
    chooser->markNeedsReload();
    chooser->reloadChooserIfNecessary();
    chooser->setCurrentCategory(QStringLiteral("Acme"));
    // The group must hold exactly one unit: the cases below count on row 0 being valid and row 1
    // being the first one past the end.
    ASSERT_EQ(1u, chooser->audioUnitInfosForCategory(QStringLiteral("Acme")).size());

    // Builds the chooser's drag data by hand as a binary property list with a "Row" entry.
    // setDraggedRow is used with whole numbers here, while this takes a QVariant and can also
    // carry a string.
    auto chooserDrag = [](const QVariant& row) {
        auto data = std::make_unique<QMimeData>();
        const QVariantMap plist { { QStringLiteral("Row"), row } };
        // CFScoped owns the results of the two create calls and releases them when the lambda
        // returns.
        CFScoped<CFTypeRef> value(Foundation::createCFValue(plist));
        CFScoped<CFDataRef> bytes(CFPropertyListCreateData(
            kCFAllocatorDefault, value.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        data->setData(
            AppKit::MIMETypeForPasteboardType(kEffectChooserDragType), Foundation::toQByteArray(bytes.get()));
        return data;
    };
    // Each entry breaks one condition: a row of the wrong type, a row below zero, a row equal to
    // the count of 1, data of another type, and a reorder row beyond the two effects.
    const std::pair<const char*, std::unique_ptr<QMimeData>> refused[] = {
        { "a string", chooserDrag(QStringLiteral("0")) },
        { "minus one", chooserDrag(-1) },
        { "the group's count", chooserDrag(1) },
        { "plain text",
            [] {
                // The text spells out a row, but it is stored as plain text and not under the
                // chooser's drag type, so it must not be read as one.
                auto data = std::make_unique<QMimeData>();
                data->setText(QStringLiteral("{Row = 0;}"));
                return data;
            }() },
        { "a reorder row past the end", reorderDrag(9) },
    };
    for (const auto& [what, data] : refused) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(editor->acceptDrop(*data, nullptr, 0));
    }
    // Entry 3 is the plain text. It is turned down while hovering too, before a drop is tried.
    EXPECT_FALSE(editor->validateDrop(*refused[3].second, nullptr, 0).accepted);
    EXPECT_TRUE(document.log.filter("add").isEmpty());

    // Between the first effect's lines: after that effect.
    const auto target = editor->validateDrop(*chooserDrag(0), item(echo), 2);
    EXPECT_TRUE(target.accepted);
    // The proposal was child 2 of Echo, the place after its preset line and its one parameter. An
    // effect cannot go inside another, so the answer is an index in the row: Echo is 0, hence 1.
    EXPECT_EQ(1, target.childIndex);
    EXPECT_FALSE(
        editor->validateDrop(*chooserDrag(0), item(echo->displayableParameterAtIndex(0)), 0).accepted);
    // With no item and the index -1 the pointer is over the outline but between no lines, which
    // the chooser's drag does not accept.
    EXPECT_FALSE(editor->validateDrop(*chooserDrag(0), nullptr, -1).accepted);
    // The drop uses the index that validateDrop gave back, as the outline does after a proposal
    // has been retargeted; the log shows the same 1.
    EXPECT_TRUE(editor->acceptDrop(*chooserDrag(0), nullptr, target.childIndex));
    EXPECT_EQ(QStringList { "add A Track 1" }, document.log.filter("add"));
}

// Unlike the tests that call the editor's methods, this one sends real Qt events to the viewport,
// so the outline's own mapping from points to lines and cells is covered as well.
TEST_F(EffectEditorTest, TheOutlineTakesDropsBetweenLinesAndTracksItsValueCells)
{
    registry.add('aufx', 'aaaa', 'Acme', "Acme: A", std::vector<AUChannelInfo> {});
    const auto echo = addToTrack(QStringLiteral("Echo"), 'echo');
    // Expanded, so that the parameter has a visible line with a slider to press.
    echo->setExpanded(true);
    bindTrack();
    host_.show();
    EffectChooser::forgetSharedCacheForTesting();
    AudioUnitInfoManager::resetSharedInstanceForTesting();
    editor->effectChooser()->markNeedsReload();
    editor->effectChooser()->reloadChooserIfNecessary();
    editor->effectChooser()->setCurrentCategory(QStringLiteral("Acme"));
    EffectOutline& outline = *editor->effectOutline();
    // Lets the shown window finish its layout; the rectangles read below depend on it.
    QApplication::processEvents();

    // Above the first line: the new effect goes first.
    QMimeData data;
    setDraggedRow(data, kEffectChooserDragType, 0);
    const QRect first = outline.visualRect(outline.model()->index(0, 0));
    // One pixel below the upper edge counts as the gap above the line; a point in the middle would
    // be on the line.
    const QPoint at(first.left() + 20, first.top() + 1);
    // The window system's order: enter, move, drop.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(outline.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(outline.viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(outline.viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(QStringList { "add A Track 0" }, document.log.filter("add"));

    // A press on a parameter's slider writes the value under the pointer, inside a gesture.
    document.log.clear();
    const int line = outline.rowForItem(item(echo->displayableParameterAtIndex(0)));
    ASSERT_GT(line, 0);
    // rowForItem counts visible lines through the whole tree, while a model index counts rows
    // under one parent. Stepping down from the first line turns the one into the other.
    QModelIndex index = outline.model()->index(0, 0);
    for (int i = 0; i < line; ++i)
        index = outline.indexBelow(index);
    int parameterColumn = 0;
    while (outline.tableColumns()[size_t(parameterColumn)]->identifier() != QLatin1String("ParameterColumn"))
        ++parameterColumn;
    const QRectF cellFrame(outline.visualRect(index.siblingAtColumn(parameterColumn)));
    // The slider takes up part of the cell, so the pressed point is worked out from the slider's
    // own frame.
    const QRectF slider = editor->parameterCell()->sliderFrameFromCellFrame(cellFrame);
    ASSERT_GT(slider.width(), 4);
    // A quarter of the way along a range of 0 to 1 is about 0.25. The check below compares just
    // the beginning, "0.2", because the knob's size and whole pixels shift the exact value.
    const QPointF knob(slider.left() + slider.width() / 4, slider.center().y());
    QMouseEvent press(QEvent::MouseButtonPress, knob, outline.viewport()->mapToGlobal(knob), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(outline.viewport(), &press);
    // No release is sent, yet the gesture is closed: begin, change and end all come from handling
    // the press. The size is asserted first because the entries are then read by index.
    ASSERT_EQ(3, document.log.size());
    EXPECT_EQ(QStringLiteral("touch begin Echo P0 Track"), document.log[0]);
    EXPECT_TRUE(document.log[1].startsWith(QStringLiteral("change Echo P0 0.2")))
        << document.log[1].toStdString();
    EXPECT_EQ(QStringLiteral("touch end Echo P0 Track"), document.log[2]);
}

TEST_F(EffectEditorTest, ScrollingAnEffectIntoViewShowsItAndItsNextEightLines)
{
    std::vector<std::uint32_t> twenty(20, kAudioUnitParameterUnit_Generic);
    for (const char* name : { "A", "B", "C" })
        addToTrack(QString::fromLatin1(name), 'test', twenty)->setExpanded(true);
    bindTrack();
    host_.show();
    EffectOutline& outline = *editor->effectOutline();
    const int lineHeight = outline.visualRect(outline.model()->index(0, 0)).height();
    ASSERT_GT(lineHeight, 0);
    // The height of the outline minus that of its viewport is what frame and header take, so the
    // sum leaves room for exactly ten lines.
    outline.setFixedHeight(outline.height() - outline.viewport()->height() + 10 * lineHeight);
    QApplication::processEvents();
    ASSERT_EQ(10 * lineHeight, outline.viewport()->height());
    // Starts from the top, so the effect can come into view only through the call under test.
    outline.verticalScrollBar()->setValue(0);

    const auto c = track->effectAtIndex(2); // line 44, far below
    editor->scrollEffectIntoView(c.get());
    QApplication::processEvents();
    const int r = outline.rowForItem(item(c));
    // Gives the line at a height in the viewport, or -1 below the last line. The -1 makes the
    // second check fail if the view ends in blank space.
    const auto rowAt = [&](int y) {
        const QModelIndex index = outline.indexAt(QPoint(5, y));
        return index.isValid() ? outline.rowForItem(index.internalPointer()) : -1;
    };
    // The first visible line may be at most 44 and the last at least 52. The heights 1 and ten
    // lines less 2 lie just inside the upper and lower edges.
    EXPECT_LE(rowAt(1), r);
    EXPECT_GE(rowAt(10 * lineHeight - 2), r + 8);
}

// The three columns must fill the viewport exactly after the first show, after a resize, after a
// reload and after a change made by hand, with the parameter column taking up the difference.
TEST_F(EffectEditorTest, TheParameterColumnTakesTheWidthTheOtherColumnsLeave)
{
    addToTrack(QStringLiteral("Echo"), 'echo', { kAudioUnitParameterUnit_Generic })->setExpanded(true);
    bindTrack();
    host_.show();
    QApplication::processEvents();
    EffectOutline& outline = *editor->effectOutline();
    const auto widthOf = [&](const char* identifier) {
        const auto& columns = outline.tableColumns();
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i]->identifier() == QLatin1String(identifier))
                return outline.columnWidth(int(i));
        // An unknown column gives -1, which would throw the sum off and so fail the check.
        return -1;
    };
    const auto expectTiled = [&] {
        EXPECT_EQ(outline.viewport()->width(),
            widthOf("NameColumn") + widthOf("ParameterColumn") + widthOf("AutomateColumn"));
        EXPECT_GT(widthOf("ParameterColumn"), widthOf("NameColumn"));
    };
    {
        SCOPED_TRACE("shown");
        expectTiled();
    }
    const int name = widthOf("NameColumn");
    const int automate = widthOf("AutomateColumn");
    // The fixture's window is 700 wide, so one width shrinks it and the other stretches it.
    for (int width : { 580, 900 }) {
        SCOPED_TRACE(width);
        host_.resize(width, host_.height());
        QApplication::processEvents();
        expectTiled();
        EXPECT_EQ(name, widthOf("NameColumn"));
        EXPECT_EQ(automate, widthOf("AutomateColumn"));
    }
    {
        SCOPED_TRACE("reloaded");
        // A reload must not bring back default widths or leave a gap at the right.
        outline.reloadData();
        expectTiled();
    }
    {
        SCOPED_TRACE("name column widened by its edge");
        const int parameter = widthOf("ParameterColumn");
        // Section 0 is the name column. The 30 points it gains are taken from the parameter
        // column, so the total stays the same.
        outline.header()->resizeSection(0, name + 30);
        EXPECT_EQ(name + 30, widthOf("NameColumn"));
        EXPECT_EQ(parameter - 30, widthOf("ParameterColumn"));
        // The width set by hand must survive a reload as well.
        outline.reloadData();
        EXPECT_EQ(name + 30, widthOf("NameColumn"));
    }
}

// The title depends on the kinds of lines selected: effect lines give one title, parameter lines
// another, and a mixture or an empty selection the general one.
TEST_F(EffectEditorTest, TheResetButtonNamesWhatItResetsAndKeepsItsRightEdge)
{
    const auto echo = addToTrack(QStringLiteral("Echo"), 'echo', { kAudioUnitParameterUnit_Generic });
    echo->setExpanded(true);
    bindTrack();
    host_.show();
    QPushButton* reset = editor->resetButton();
    // Taken before the title changes. The titles differ in length, so the button has to move its
    // left edge to keep this one still.
    const int right = reset->geometry().right();
    struct Case {
        std::vector<int> lines; // Echo, presets, P0
        const char* title;
    };
    // The preset line does not count as a parameter: Echo with its presets still names the effect,
    // whereas Echo with P0 is a mixture.
    const Case cases[] = { { { 0 }, "RESET_EFFECT" }, { { 0, 1 }, "RESET_EFFECT" },
        { { 2 }, "RESET_PARAMETER" }, { { 0, 2 }, "RESET" }, { {}, "RESET" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        selectOutlineRows(*editor->effectOutline(), c.lines);
        EXPECT_EQ(effectUILocalized(c.title), reset->text());
        EXPECT_EQ(right, reset->geometry().right());
    }
    editor->setEnabled(false);
    selectOutlineRows(*editor->effectOutline(), { 2 });
    EXPECT_EQ(effectUILocalized("RESET"), reset->text());
}

} // namespace
} // namespace editortest
