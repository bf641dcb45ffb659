// The configuration panel offscreen: the class choice and its tabs, the strip's buttons, the edit
// sheet, drags within and out of the strip, offline ports, and the panel's modal run.

#include "QZCSConfiguration.h"
#include "QZCSConfigurationEditor.h"

#include <AppKit/ObjectPopUpButton.h>
#include <AppKit/Sound.h>
#include <AppKit/TabView.h>
#include <CoreMIDI/MIDILoopback.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The caller owns the result and must put it in a CFScoped. The type callbacks make the dictionary
// retain its keys and values, so the helpers below can let go of their own references once a value
// is set.
CFMutableDictionaryRef newDictionary()
{
    return CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// The string lives as long as the returned scope. In a call such as cfText(name).get() that is the
// end of the full expression, which is enough because the dictionary retains it by then.
CFScoped<CFStringRef> cfText(const std::string& text)
{
    return CFScoped<CFStringRef>(CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
}

// Null gives an empty string, since the buffer starts zeroed. A name may take up to 255 bytes of
// UTF-8, plus the terminator.
std::string text(CFStringRef value)
{
    char buffer[256] = {};
    if (value)
        CFStringGetCString(value, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// Holds what an editor is opened on: the device descriptors, the ports each way and the configured
// surfaces. A test fills the arrays first, then calls open(), and drives the editor by its slots
// and widgets without running the panel modally.
class Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is built, so this stays ahead of
        // everything else.
        lwtest::widgetsApp();
        descriptors = QZCSConfigurationEditor::deviceDescriptorList();
        // A fatal failure in SetUp keeps the test body from running, so the tests can index
        // descriptors without checking it.
        ASSERT_TRUE(descriptors) << "the pictures load from the bundle";
        inputs.reset(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        outputs.reset(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    }
    // The presence hook is static and outlives a test. The one set below refers to a local of its
    // test, so it has to be taken out before another test opens an editor.
    void TearDown() override { QZCSConfigurationEditor::setEuconPresenceForTesting(nullptr); }

    // Returns a borrowed pointer: the list's reference keeps the port alive after the local scope
    // releases its own. The inactive key is left out altogether for a port that is present.
    CFDictionaryRef addPort(CFMutableArrayRef list, const std::string& name, SInt32 id, bool inactive = false)
    {
        CFScoped<CFMutableDictionaryRef> port(newDictionary());
        CFDictionarySetValue(port.get(), QZPortNameKey, cfText(name).get());
        CFScoped<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt32Type, &id));
        CFDictionarySetValue(port.get(), QZPortUniqueIDKey, number.get());
        if (inactive)
            CFDictionarySetValue(port.get(), QZPortInactiveKey, kCFBooleanTrue);
        CFArrayAppendValue(list, port.get());
        return port.get();
    }
    // Borrowed from the descriptor list, and the index must be in range. The tests rely on the
    // list's order: 0 and 1 are MIDI surface types, 4 is the EuCon one.
    CFDictionaryRef descriptor(CFIndex index) const
    {
        return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(descriptors.get(), index));
    }
    CFDictionaryRef input(CFIndex i) const
    {
        return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(inputs.get(), i));
    }
    CFDictionaryRef output(CFIndex i) const
    {
        return static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(outputs.get(), i));
    }
    // The entry refers to the very port dictionaries in inputs and outputs, not to copies. Append
    // order is the order of the surfaces in the strip.
    CFDictionaryRef addEntry(CFIndex type, CFDictionaryRef in, CFDictionaryRef out)
    {
        CFScoped<CFMutableDictionaryRef> entry(newDictionary());
        CFDictionarySetValue(entry.get(), QZCSConfigSurfaceTypeKey, descriptor(type));
        CFDictionarySetValue(entry.get(), QZCSConfigInputPortKey, in);
        CFDictionarySetValue(entry.get(), QZCSConfigOutputPortKey, out);
        CFArrayAppendValue(surfaces.get(), entry.get());
        return entry.get();
    }
    // Three ports each way, and n surfaces on the first n of them.
    void makeSurfaces(int n)
    {
        // All three ports are made whatever n is, so n = 2 leaves In 2 (ID 102) and Out 2 (ID 202)
        // free. n may not exceed 3, or input(i) would read past the end.
        for (int i = 0; i < 3; ++i) {
            addPort(inputs.get(), "In " + std::to_string(i), 100 + i);
            addPort(outputs.get(), "Out " + std::to_string(i), 200 + i);
        }
        // The types alternate between descriptors 0 and 1, so three surfaces get 0, 1, 0.
        for (int i = 0; i < n; ++i)
            addEntry(i % 2, input(i), output(i));
    }
    std::unique_ptr<QZCSConfigurationEditor> open()
    {
        auto editor = QZCSConfigurationEditor::initForSurfaces(
            surfaces.get(), descriptors.get(), inputs.get(), outputs.get());
        // ASSERT_NE needs a function returning void, so a null editor is only recorded as a
        // failure here and still handed back.
        EXPECT_NE(editor, nullptr);
        return editor;
    }
    // The input port IDs of the working list, in order.
    static std::vector<SInt32> order(const QZCSConfigurationEditor& editor)
    {
        // Read from the editor's working list, so an edit shows here before the configuration is
        // committed. Input IDs alone tell the surfaces apart, as each test gives every surface its
        // own input.
        std::vector<SInt32> ids;
        for (CFIndex i = 0; i < CFArrayGetCount(editor.devices()); ++i) {
            auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(editor.devices(), i));
            SInt32 id = 0;
            CFNumberGetValue(
                QZControlSurface::NumberValue(
                    QZControlSurface::DictionaryValue(entry, QZCSConfigInputPortKey), QZPortUniqueIDKey),
                kCFNumberSInt32Type, &id);
            ids.push_back(id);
        }
        return ids;
    }
    static QString tab(const QZCSConfigurationEditor& editor)
    {
        return editor.tabViewDeviceClass->identifierOfSelectedTabViewItem();
    }

    CFScoped<CFArrayRef> descriptors;
    CFScoped<CFMutableArrayRef> inputs, outputs;
    CFScoped<CFMutableArrayRef> surfaces { CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks) };
};

// Checks three things that must agree for each case: the class in the popup, the tab it brings up,
// and how many entries a commit would give. The chosen class decides the commit, so two MIDI
// surfaces still in the list give 0 entries once class 0 is chosen.
TEST_F(Editor, ClassAndTabFollowTheConfigurationAndTheEuConLibrary)
{
    struct Case {
        const char* name;
        int surfaceCount;
        bool euconFirst;
        bool euconPresent;
        int chosenClass; // -1: as opened
        int expectedClass;
        const char* expectedTab;
        CFIndex committedCount;
    };
    // In the third case one MIDI surface opens as class 1. Choosing class 2 without the library
    // then shows tab 4 and commits nothing, where the fourth case, with the library, shows tab 5
    // and commits one entry from an empty list.
    const Case cases[] = {
        { "empty", 0, false, false, -1, 0, "1", 0 },
        { "MIDI surfaces", 2, false, false, -1, 1, "3", 2 },
        { "EuCon chosen, no library", 1, false, false, 2, 2, "4", 0 },
        { "EuCon chosen, library present", 0, false, true, 2, 2, "5", 1 },
        { "EuCon configured", 0, true, false, -1, 2, "4", 0 },
        { "none chosen over surfaces", 2, false, false, 0, 0, "1", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each case needs fresh arrays. Otherwise
        // makeSurfaces would add its three ports to those of the case before.
        surfaces.reset(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        inputs.reset(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        outputs.reset(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        makeSurfaces(c.surfaceCount);
        if (c.euconFirst) {
            CFScoped<CFDictionaryRef> entry(QZControlSurface::CreateEuConConfigurationEntry(descriptor(4)));
            CFArrayAppendValue(surfaces.get(), entry.get());
        }
        // Set before open(), because an editor opened on a EuCon entry already has to pick between
        // tabs 4 and 5. The hook answers from the current row of the table.
        QZCSConfigurationEditor::setEuconPresenceForTesting([&] { return c.euconPresent; });
        auto editor = open();
        ASSERT_NE(editor, nullptr);
        if (c.chosenClass >= 0) {
            // The slot is called directly, so the case does not depend on whether an index set
            // from code counts as a choice by the user.
            editor->popupDeviceClass->setCurrentIndex(c.chosenClass);
            editor->doSelectDeviceClass();
        }
        EXPECT_EQ(editor->popupDeviceClass->currentIndex(), c.expectedClass);
        EXPECT_EQ(tab(*editor), c.expectedTab);
        CFScoped<CFArrayRef> committed = editor->configuration();
        ASSERT_TRUE(committed);
        EXPECT_EQ(CFArrayGetCount(committed.get()), c.committedCount);
        // Compared as std::string, since two char pointers would compare by address. Only this
        // tab's case commits a EuCon entry, so only here is there an entry 0 to read.
        if (c.expectedTab == std::string("5")) {
            const auto info = QZControlSurface::ControlSurfaceInfoForConfigurationEntry(
                CFArrayGetValueAtIndex(committed.get(), 0));
            EXPECT_EQ(info.typeName, "N16QZControlSurface7Devices12EuConFactoryE");
            EXPECT_EQ(info.inputUniqueID, 1);
            EXPECT_TRUE(editor->euconMessage->text().contains(QCoreApplication::applicationName()));
        }
    }
}

TEST_F(Editor, NewSurfaceNeedsAFreeInputAndOutput)
{
    makeSurfaces(3);
    auto editor = open();
    editor->listSurfaceImages->selectImage(0);
    EXPECT_FALSE(editor->btnNewSurface->isEnabled()) << "every input port is used";
    EXPECT_FALSE(editor->popupSurfaceInputPort->isItemEnabled(1)) << "used by another surface";
    EXPECT_TRUE(editor->popupSurfaceInputPort->isItemEnabled(0)) << "the selected surface's own";
    // Deleting the first surface frees In 0 and Out 0 together, which gives a new surface one port
    // in each direction.
    editor->doDeleteSurface();
    EXPECT_TRUE(editor->btnNewSurface->isEnabled());
}

TEST_F(Editor, ANewSurfaceGoesAfterTheSelectionWithItsType)
{
    makeSurfaces(2); // types: Control, then Control XT
    // A fourth input for the second new surface: the first one takes In 2 (102), which leaves In 3
    // (103) as the only unused input.
    addPort(inputs.get(), "In 3", 103);
    auto editor = open();
    editor->listSurfaceImages->selectImage(1);
    editor->doNewSurface();
    ASSERT_TRUE(editor->isEditSheetUp());
    // The sheet starts from the type of the selected surface, here the second one with descriptor
    // 1.
    EXPECT_EQ(editor->popupSurfaceDeviceType->representedObjectOfSelectedItem(), descriptor(1));
    EXPECT_EQ(editor->popupSurfaceDeviceType->count(), 4) << "the EuCon type is chosen by class";
    // The first free ports are offered.
    EXPECT_EQ(editor->popupSurfaceInputPort->representedObjectOfSelectedItem(), input(2));
    EXPECT_EQ(editor->popupSurfaceOutputPort->representedObjectOfSelectedItem(), output(2));
    editor->doCommitSurfaceEdit();
    EXPECT_FALSE(editor->isEditSheetUp());
    EXPECT_EQ(order(*editor), (std::vector<SInt32> { 100, 101, 102 }));
    // The selection moves on to the new surface: it was inserted after index 1, so it is at index
    // 2.
    EXPECT_EQ(editor->listSurfaceImages->selectedImage(), 2);

    editor->listSurfaceImages->selectImage(0);
    editor->doNewSurface();
    editor->doCommitSurfaceEdit();
    EXPECT_EQ(order(*editor), (std::vector<SInt32> { 100, 103, 101, 102 })) << "inserted after the selection";
    EXPECT_EQ(editor->listSurfaceImages->selectedImage(), 1);

    // A sheet left without a port beeps and changes nothing.
    const int beeps = AppKit::beepCount();
    // The beep counter may already have counted earlier beeps, so the check is on the difference.
    editor->doNewSurface();
    // Index -1 clears the popup's selection, which leaves the sheet without an input port.
    editor->popupSurfaceInputPort->selectItemAtIndex(-1);
    editor->doCommitSurfaceEdit();
    EXPECT_EQ(AppKit::beepCount(), beeps + 1);
    EXPECT_EQ(order(*editor).size(), 4u);
    editor->doNewSurface();
    editor->doDiscardSurfaceEdit();
    EXPECT_EQ(order(*editor).size(), 4u);
}

TEST_F(Editor, EditingASurfaceReplacesItInPlace)
{
    makeSurfaces(2);
    auto editor = open();
    editor->listSurfaceImages->selectImage(0);
    // The slot takes no argument and edits the current selection, so the surface has to be
    // selected first.
    editor->imageListDoubleClicked();
    ASSERT_TRUE(editor->isEditSheetUp());
    EXPECT_EQ(editor->popupSurfaceInputPort->representedObjectOfSelectedItem(), input(0));
    // Two surfaces use In 0 and In 1, so item 2 is the free one. Its ID 102 takes the place of
    // 100, while 101 stays second.
    editor->popupSurfaceInputPort->selectItemAtIndex(2);
    editor->popupSurfaceDeviceType->selectItemAtIndex(3);
    editor->doCommitSurfaceEdit();
    EXPECT_EQ(order(*editor), (std::vector<SInt32> { 102, 101 }));
    // The fields beside the strip show the new values without the surface being selected again.
    EXPECT_EQ(editor->fieldSurfaceDeviceType->text(), "Cadentia Control XT");
    EXPECT_EQ(editor->fieldSurfaceInputPort->text(), "In 2");
}

TEST_F(Editor, MoveButtonsFollowTheSelectionAndMovesUndoEachOther)
{
    makeSurfaces(3);
    auto editor = open();
    EXPECT_FALSE(editor->btnDeleteSurface->isEnabled()) << "nothing selected";
    editor->listSurfaceImages->selectImage(0);
    EXPECT_FALSE(editor->btnMoveSurfaceBefore->isEnabled());
    EXPECT_TRUE(editor->btnMoveSurfaceAfter->isEnabled());
    // QAbstractButton::click does nothing on a disabled button, so each click also relies on the
    // button being enabled. The selection follows the moved surface from 0 to 1, and that is what
    // enables the move back.
    editor->btnMoveSurfaceAfter->click();
    EXPECT_EQ(order(*editor), (std::vector<SInt32> { 101, 100, 102 }));
    EXPECT_EQ(editor->listSurfaceImages->selectedImage(), 1);
    editor->btnMoveSurfaceBefore->click();
    EXPECT_EQ(order(*editor), (std::vector<SInt32> { 100, 101, 102 }));
    editor->listSurfaceImages->selectImage(2);
    EXPECT_TRUE(editor->btnMoveSurfaceBefore->isEnabled());
    EXPECT_FALSE(editor->btnMoveSurfaceAfter->isEnabled());

    // Deleting keeps the selected index where it can. Index 2 of three falls back to 1, index 0 of
    // two stays 0 on what was the second surface, and deleting the last surface left gives -1 and
    // empty fields.
    editor->btnDeleteSurface->click();
    EXPECT_EQ(order(*editor), (std::vector<SInt32> { 100, 101 }));
    EXPECT_EQ(editor->listSurfaceImages->selectedImage(), 1) << "the new last entry";
    editor->listSurfaceImages->selectImage(0);
    editor->btnDeleteSurface->click();
    EXPECT_EQ(editor->listSurfaceImages->selectedImage(), 0) << "the entry now at the same place";
    editor->btnDeleteSurface->click();
    EXPECT_EQ(editor->listSurfaceImages->selectedImage(), -1);
    EXPECT_EQ(editor->fieldSurfaceInputPort->text(), "");
}

TEST_F(Editor, DragsReorderOrRemoveSurfaces)
{
    makeSurfaces(3);
    auto editor = open();
    QZImageListView* strip = editor->listSurfaceImages;
    ASSERT_EQ(strip->items().size(), 3u);
    // Looks the bounds up on each call, because a reorder moves the cells and changes their
    // widths.
    const auto cell = [&](int i) { return strip->items()[std::size_t(i)].backgroundBounds(); };
    EXPECT_EQ(cell(1).left(), cell(0).right()) << "cells touch, left to right";
    EXPECT_EQ(cell(0).width(), 132 + 16);
    EXPECT_EQ(cell(0).height(), 84 + 20);

    // Drop on its own cell: nothing changes.
    strip->selectImage(1);
    ASSERT_TRUE(strip->beginDrag());
    strip->draggingEntered(cell(1).center());
    EXPECT_TRUE(strip->prepareForDragOperation());
    // The drag's end is what applies the reorder; entering the strip only sets the target.
    // Afterwards the target is -1, meaning no drag is under way.
    strip->draggedImageEndedAt(QPoint(), Qt::MoveAction);
    EXPECT_EQ(order(*editor), (std::vector<SInt32> { 100, 101, 102 }));
    EXPECT_EQ(strip->currentDragTarget(), -1);

    // The second onto the first cell's left half, then back past the right half of the first.
    // Cells differ in width by type, so points are taken as a share of the cell at drop time.
    const struct {
        int selection, cell;
        double across;
        // The index the picture ends up at, counted with the picture already taken out. Dragging 0
        // onto the left half of cell 2 means the gap before index 2, less one for the place it
        // left, so 1. Dragging 2 onto the right half of cell 0 means the gap at 1, with nothing to
        // subtract.
        int target;
        // Each row starts from the order the row before left behind, so rows cannot be moved or
        // dropped on their own.
        std::vector<SInt32> after;
    } moves[] = {
        { 1, 0, 0.1, 0, { 101, 100, 102 } }, { 0, 1, 0.9, 1, { 100, 101, 102 } },
        { 0, 2, 0.1, 1, { 101, 100, 102 } }, // left half of a later cell
        { 2, 0, 0.9, 1, { 101, 102, 100 } }, // right half of an earlier one
    };
    for (const auto& m : moves) {
        strip->selectImage(m.selection);
        strip->beginDrag();
        strip->draggingEntered(QPointF(cell(m.cell).left() + m.across * cell(m.cell).width(), 5));
        EXPECT_EQ(strip->currentDragTarget(), m.target);
        strip->draggedImageEndedAt(QPoint(), Qt::MoveAction);
        EXPECT_EQ(order(*editor), m.after);
        EXPECT_EQ(strip->selectedImage(), m.target);
    }

    // Leaving the strip resets the target; a drop outside removes the picture after the puff.
    strip->selectImage(0);
    strip->beginDrag();
    strip->draggingEntered(cell(2).center());
    // Once outside, the target falls back to the picture's own index, here 0.
    strip->draggingExited();
    EXPECT_EQ(strip->currentDragTarget(), 0);
    strip->draggedImageEndedAt(QPoint(400, 400), Qt::IgnoreAction);
    EXPECT_EQ(order(*editor).size(), 3u) << "removed once the animation ends";
    // qWaitFor runs the event loop while it waits, which the animation needs to reach its end and
    // remove the surface.
    ASSERT_TRUE(QTest::qWaitFor([&] { return order(*editor).size() == 2; }, 3000));
    EXPECT_EQ(order(*editor), (std::vector<SInt32> { 102, 100 }));
    EXPECT_EQ(strip->selectedImage(), 0);
    // The order is now 102, 100, and the picture dragged out is the last. Unlike the delete
    // button, which selects the new last entry, a drag then leaves nothing selected.
    strip->selectImage(1);
    strip->beginDrag();
    strip->draggedImageEndedAt(QPoint(400, 400), Qt::IgnoreAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return order(*editor).size() == 1; }, 3000));
    EXPECT_EQ(strip->selectedImage(), -1) << "the last one removed by dragging leaves nothing selected";
}

TEST_F(Editor, ClicksAndArrowKeysSelectAndADoubleClickEdits)
{
    makeSurfaces(2);
    auto editor = open();
    QZImageListView* strip = editor->listSurfaceImages;
    // Wide enough that x = 590 is still inside the strip but to the right of both cells.
    strip->resize(600, strip->height());
    const auto centre
        = [&](int i) { return strip->items()[std::size_t(i)].backgroundBounds().center().toPoint(); };
    QTest::mouseClick(strip, Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(strip->selectedImage(), 1);
    EXPECT_EQ(editor->fieldSurfaceDeviceType->text(), "Mackie Control XT");
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(590, 5));
    EXPECT_EQ(strip->selectedImage(), -1) << "a click beside the cells selects nothing";
    EXPECT_FALSE(editor->btnDeleteSurface->isEnabled());
    // Nothing is selected at this point, so the double click has to select the first cell itself
    // before the sheet can show its port.
    QTest::mouseDClick(strip, Qt::LeftButton, {}, centre(0));
    EXPECT_TRUE(editor->isEditSheetUp());
    EXPECT_EQ(editor->popupSurfaceInputPort->representedObjectOfSelectedItem(), input(0));
    editor->doDiscardSurfaceEdit();
    EXPECT_EQ(order(*editor), (std::vector<SInt32> { 100, 101 }));

    strip->selectImage(0);
    QTest::keyClick(strip, Qt::Key_Left);
    EXPECT_EQ(strip->selectedImage(), 0) << "consumed at the first";
    // The arrow keys stop at both ends and do not wrap: a second Right at the last cell leaves
    // index 1.
    QTest::keyClick(strip, Qt::Key_Right);
    EXPECT_EQ(strip->selectedImage(), 1);
    QTest::keyClick(strip, Qt::Key_Right);
    EXPECT_EQ(strip->selectedImage(), 1);
    QTest::keyClick(strip, Qt::Key_Left);
    EXPECT_EQ(strip->selectedImage(), 0);
}

TEST_F(Editor, OfflinePortsShowAsMissing)
{
    // Input and output share one name and only the input is inactive. The prefix therefore comes
    // from the inactive key and is added for display; the name in the dictionary does not have it.
    addPort(inputs.get(), "Interface - Port 1", 100, true);
    addPort(outputs.get(), "Interface - Port 1", 200);
    addEntry(0, input(0), output(0));
    auto editor = open();
    editor->listSurfaceImages->selectImage(0);
    EXPECT_EQ(editor->fieldSurfaceInputPort->text(), "[missing] Interface - Port 1");
    EXPECT_EQ(editor->fieldSurfaceOutputPort->text(), "Interface - Port 1");
    EXPECT_EQ(editor->popupSurfaceInputPort->itemText(0), "[missing] Interface - Port 1");
    EXPECT_EQ(editor->popupSurfaceOutputPort->itemText(0), "Interface - Port 1");
}

// The exported function on loopback endpoints, driven through the panel's own buttons.
class Panel : public ::testing::Test
{
protected:
    // The loopback endpoints are shared by the whole process, so they are cleared both before and
    // after each test.
    Panel()
    {
        lwtest::widgetsApp();
        midiloopback::reset();
    }
    ~Panel() override { midiloopback::reset(); }

    static SInt32 idOf(MIDIObjectRef object)
    {
        SInt32 id = 0;
        MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id);
        return id;
    }
    // Clicks a button of the panel once it runs.
    static void clickWhenShown(const char* buttonName)
    {
        // Running the panel blocks in its own event loop, so the click is queued beforehand and
        // fires once that loop turns. It fires only once, so the panel must be visible by then.
        // The name is copied into the lambda, which outlives this call.
        QTimer::singleShot(0, [name = QString::fromLatin1(buttonName)] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == QStringLiteral("QZCSConfigurationPanel") && window->isVisible())
                    if (auto* button = window->findChild<QAbstractButton*>(name))
                        button->click();
        });
    }
    // Builds one surface entry as property list XML. The port name \"Old\" is deliberately stale,
    // so a current name in the result must have come from the endpoint with that ID.
    static std::string entryText(SInt32 in, SInt32 out)
    {
        auto port = [](SInt32 id) {
            return "<dict><key>QZPortNameKey</key><string>Old</string><key>QZPortUniqueIDKey</key><integer>"
                + std::to_string(id) + "</integer></dict>";
        };
        return "<dict><key>QZCSConfigSurfaceTypeKey</key><dict><key>QZCSSurfaceTypeKey</key><string>"
               "N16QZControlSurface7Devices20MackieControlFactoryE</string><key>QZCSSurfaceNameKey</key>"
               "<string>Mackie Control</string></dict><key>QZCSConfigInputPortKey</key>"
            + port(in) + "<key>QZCSConfigOutputPortKey</key>" + port(out) + "</dict>";
    }
};

TEST_F(Panel, EntriesWhosePortsAreGoneAreDroppedAndCancelKeepsNothing)
{
    const MIDIEntityRef entity = midiloopback::addEntity(midiloopback::addDevice("Interface"), "Port 1");
    const MIDIEndpointRef in = midiloopback::addSource(entity, "Port 1");
    const MIDIEndpointRef out = midiloopback::addDestination(entity, "Port 1");
    // No endpoint has the ID 999999, so the first entry has an input but no output. The second has
    // both and is the one to survive.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>"
        + entryText(idOf(in), 999999) + entryText(idOf(in), idOf(out)) + "</array></plist>";
    CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size())));
    CFScoped<CFPropertyListRef> current(
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    ASSERT_TRUE(current);

    // Queued before every run of the panel, as the call returns only when one of its buttons ends
    // it.
    clickWhenShown("btnDiscardConfiguration");
    EXPECT_EQ(QZControlSurfaceRunConfigurationPanel(current.get()), nullptr);

    clickWhenShown("btnCommitConfiguration");
    // The result belongs to the caller, hence the scope around it.
    CFScoped<CFArrayRef> committed(QZControlSurfaceRunConfigurationPanel(current.get()));
    ASSERT_TRUE(committed);
    ASSERT_EQ(CFArrayGetCount(committed.get()), 1) << "the entry without its output port is gone";
    auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(committed.get(), 0));
    const auto info = QZControlSurface::ControlSurfaceInfoForConfigurationEntry(entry);
    EXPECT_EQ(info.outputUniqueID, idOf(out));
    EXPECT_EQ(text(QZControlSurface::StringValue(
                  QZControlSurface::DictionaryValue(entry, QZCSConfigInputPortKey), QZPortNameKey)),
        "Interface - Port 1")
        << "names are current";

    // An empty configuration that is committed comes back as an empty array, which callers can
    // tell from the null of a cancelled panel.
    CFScoped<CFArrayRef> empty(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    clickWhenShown("btnCommitConfiguration");
    CFScoped<CFArrayRef> none(QZControlSurfaceRunConfigurationPanel(empty.get()));
    ASSERT_TRUE(none);
    EXPECT_EQ(CFArrayGetCount(none.get()), 0);
}

} // namespace
