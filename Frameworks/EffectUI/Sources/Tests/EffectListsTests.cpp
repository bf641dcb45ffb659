// The effect lists: line-by-line moves in the chooser's tables and the effect outline, opening
// and closing effects, deleting, typing a parameter's value (with the user's separators), the
// focus moving between the chooser's tables, renaming a preset in place, and the button cell.

#include "EffectButtonCell.h"
#include "EffectOutline.h"
#include "EffectTable.h"
#include "EffectTableHeaderView.h"
#include "EffectTextFieldCell.h"
#include "RecordingDocument.h"

#include <AudioTrack.h>
#include <CNSExceptionBridge.h>
#include <LoopModel.h>
#include <LoopParameterList.h>

#include <AppKit/NumberFormatter.h>
#include <AppKit/Sound.h>
#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QTest>

namespace
{

// Environment variable that marks the child run. Its presence counts, not its value.
constexpr char kGermanChild[] = "LW_EFFECT_LISTS_GERMAN_CHILD";

// Builds a key press that carries nothing but its character; arrows and delete keys are passed as
// characters as well.
AppKit::Event key(char16_t character)
{
    AppKit::Event event;
    event.type = AppKit::EventType::KeyDown;
    event.characters = QString(QChar(character));
    return event;
}

// A source of plain names that ignores the column. QStringList::value gives an empty string for a
// row outside the list, so a stale row number does no harm.
class Rows : public AppKit::TableDataSource
{
public:
    explicit Rows(QStringList rows)
        : names(std::move(rows))
    {
    }
    int numberOfRowsInTableView(AppKit::TableView*) override { return int(names.size()); }
    QVariant objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn*, int row) override
    {
        return names.value(row);
    }
    QStringList names;
};

// The table is given the address of rows, so the tests declare rows before the table, which makes
// it outlive the table. The reload comes last, when both column and source are in place.
void setUpTable(EffectTable& table, Rows& rows)
{
    table.addTableColumn(std::make_shared<AppKit::TableColumn>(QStringLiteral("Name")));
    table.setDataSource(&rows);
    table.reloadData();
}

// A selected value of -1 stands for no selection: Up then enters at the last row, 2, and Down at
// the first, 0. At either end the selection stays put and does not wrap round.
TEST(EffectTable, ArrowsMoveOneLineAndStopAtTheEnds)
{
    lwtest::widgetsApp();
    Rows rows({ "A", "B", "C" });
    EffectTable table;
    setUpTable(table, rows);
    const struct {
        int selected;
        char16_t key;
        int after;
    } cases[] = {
        { -1, AppKit::UpArrowFunctionKey, 2 },
        { -1, AppKit::DownArrowFunctionKey, 0 },
        { 0, AppKit::UpArrowFunctionKey, 0 },
        { 2, AppKit::DownArrowFunctionKey, 2 },
        { 1, AppKit::DownArrowFunctionKey, 2 },
        { 1, AppKit::UpArrowFunctionKey, 0 },
    };
    for (const auto& c : cases) {
        if (c.selected < 0)
            table.deselectAll();
        else
            table.selectRow(c.selected);
        table.keyDown(key(c.key));
        EXPECT_EQ(c.after, table.selectedRow()) << c.selected;
    }
}

// Walks one focus round trip: Right into the other table, Return there, Left back again. The
// tables are linked both ways, since each needs the other as its target.
TEST(EffectTable, FocusMovesBetweenTheChoosersTablesAndReturnActsAsADoubleClick)
{
    lwtest::widgetsApp();
    Rows groups({ "Delay", "Reverb" });
    Rows none({});
    Rows effects({ "Echo" });
    QWidget window;
    EffectTable left(&window), right(&window);
    setUpTable(left, groups);
    setUpTable(right, none);
    left.setTag(0);
    right.setTag(1);
    left.setOtherTableView(&right);
    right.setOtherTableView(&left);
    window.show();
    // A widget gets the keyboard focus only in the active window, so without this the hasFocus
    // checks could fail whatever the tables do.
    QApplication::setActiveWindow(&window);
    left.setFocus();
    left.selectRow(1);

    left.keyDown(key(AppKit::RightArrowFunctionKey)); // an empty effect list keeps the focus
    EXPECT_TRUE(left.hasFocus());
    // The same key is tried again once the right table has a row. This time the focus moves and
    // row 0 is selected on arrival.
    right.setDataSource(&effects);
    right.reloadData();
    left.keyDown(key(AppKit::RightArrowFunctionKey));
    EXPECT_TRUE(right.hasFocus());
    EXPECT_EQ(0, right.selectedRow());

    int doubleClicks = 0;
    // Adds 1 only when the sender is the right table, so a call with the wrong sender leaves the
    // count at 0 and fails the check.
    right.setDoubleAction([&](EffectTable* sender) { doubleClicks += sender == &right; });
    right.keyDown(key(AppKit::CarriageReturnCharacter));
    EXPECT_EQ(1, doubleClicks);

    // Going back clears the selection of the table being left, while the left table still has row
    // 1 from before.
    right.keyDown(key(AppKit::LeftArrowFunctionKey));
    EXPECT_EQ(-1, right.selectedRow());
    EXPECT_TRUE(left.hasFocus());
    EXPECT_EQ(1, left.selectedRow());
}

// Allows only the rows it is given, and notes every row it was asked about.
class SomeRowsSelectable : public AppKit::TableDelegate
{
public:
    explicit SomeRowsSelectable(std::vector<int> rows)
        : allowed(std::move(rows))
    {
    }
    // The order of the questions is kept, since the test below compares it as well as the outcome.
    bool shouldSelectRow(AppKit::TableView*, int row) override
    {
        asked.push_back(row);
        return std::find(allowed.begin(), allowed.end(), row) != allowed.end();
    }
    std::vector<int> allowed;
    std::vector<int> asked;
};

// The delegate is asked row by row until it allows one, and then the whole requested set is taken,
// refused rows included. If it allows none, the old selection remains.
TEST(EffectTable, ASelectionChangesOnlyWhenOneOfItsRowsIsAllowed)
{
    lwtest::widgetsApp();
    Rows rows({ "Group", "Echo", "Chorus", "Delay" });
    EffectTable table;
    setUpTable(table, rows);
    SomeRowsSelectable rules({ 1, 2, 3 });
    table.setDelegate(&rules);
    // With row 0 forbidden, asking for 0, 2 and 3 puts questions about 0 (no) and 2 (yes); row 3
    // is never asked about, yet all three end up selected.
    const struct {
        std::vector<std::uint32_t> asked;
        std::vector<int> questions;
        std::vector<std::uint32_t> selected;
    } cases[] = {
        { { 0 }, { 0 }, { 3 } }, // refused: the selection stays
        { {}, {}, { 3 } }, // nothing asked: it stays too
        { { 0, 2, 3 }, { 0, 2 }, { 0, 2, 3 } }, // one allowed: the whole set, asking stops there
        { { 3, 1 }, { 1 }, { 1, 3 } }, // asked in ascending order
    };
    for (const auto& c : cases) {
        // Each case starts from row 3, so an unchanged selection shows up as 3. The notes are
        // cleared afterwards to leave out questions raised by this call.
        table.selectRow(3);
        rules.asked.clear();
        Foundation::IndexSet asked;
        for (std::uint32_t row : c.asked)
            asked.addIndex(row);
        table.selectRowIndexes(asked);
        EXPECT_EQ(c.questions, rules.asked) << c.asked.size();
        const Foundation::IndexSet selected = table.selectedRowIndexes();
        EXPECT_EQ(c.selected, std::vector<std::uint32_t>(selected.begin(), selected.end())) << c.asked.size();
    }
    // rules was declared after the table and is destroyed before it, so the table must not be left
    // pointing at it.
    table.setDelegate(nullptr);
}

// Two effects of a row, each with two parameters; records what the outline hands it.
class EffectLines : public EffectOutlineDataSource
{
public:
    // Builds a real model over the recording document: one track with Echo and Chorus, each
    // holding Time (0 to 10000) and Mode (0 to 4, indexed). With Echo open and Chorus closed the
    // rows are 0 Echo, 1 Time, 2 Mode, 3 Chorus, which the tests below rely on.
    EffectLines()
    {
        loopModel = std::make_shared<LoopModel>(&document);
        track = std::make_shared<AudioTrack>(QStringLiteral("Track"));
        loopModel->appendRow(track);
        for (const char* name : { "Echo", "Chorus" }) {
            auto effect = std::make_shared<LoopEffect>(
                QString::fromLatin1(name), ComponentDescription { 'aufx', 'test', 'lwts', 0, 0 });
            // Filled in step with effects, so parameters[e] belongs to effects[e]; child() depends
            // on that pairing.
            parameters.push_back({ LoopParameter::parameterWithID(0, QStringLiteral("Time"), 0, 0, 10000, 0),
                LoopParameter::parameterWithID(
                    1, QStringLiteral("Mode"), 0, 0, 4, kAudioUnitParameterUnit_Indexed) });
            for (const auto& parameter : parameters.back())
                effect->parameters()->appendParameter(parameter);
            track->appendEffect(effect);
            effects.push_back(effect);
        }
    }
    // Takes the effects off the track while the track, the model and the document still exist; the
    // members are destroyed only after this body.
    ~EffectLines() override
    {
        for (const auto& effect : effects)
            track->removeEffect(effect);
    }
    // A null item stands for the root, whose children are the effects. A parameter fails the cast
    // to LoopEffect and so has no children.
    int numberOfChildrenOfItem(AppKit::OutlineView*, void* item) override
    {
        if (!item)
            return int(effects.size());
        // child() hands items out as Foundation::Object pointers turned into void pointers. They
        // must be cast back to that same type before dynamic_cast can tell an effect from a
        // parameter.
        auto* effect = dynamic_cast<LoopEffect*>(static_cast<Foundation::Object*>(item));
        return effect ? int(effect->parameters()->numberOfParameters()) : 0;
    }
    void* child(AppKit::OutlineView*, int index, void* item) override
    {
        if (!item)
            return static_cast<Foundation::Object*>(effects[size_t(index)].get());
        for (size_t e = 0; e < effects.size(); ++e)
            if (static_cast<Foundation::Object*>(effects[e].get()) == item)
                return static_cast<Foundation::Object*>(parameters[e][size_t(index)].get());
        return nullptr;
    }
    bool isItemExpandable(AppKit::OutlineView*, void* item) override
    {
        return dynamic_cast<LoopEffect*>(static_cast<Foundation::Object*>(item)) != nullptr;
    }
    QVariant objectValueForTableColumn(AppKit::OutlineView*, AppKit::TableColumn*, void* item) override
    {
        auto* object = static_cast<Foundation::Object*>(item);
        if (auto* effect = dynamic_cast<LoopEffect*>(object))
            return effect->name();
        auto* parameter = dynamic_cast<LoopParameter*>(object);
        return parameter ? QVariant(parameter->name()) : QVariant();
    }
    // Writes the value to the document's log instead of storing it, with one decimal, so 7 becomes
    // "value Time 7.0". Sharing that log with the touch entries lets a test check their order.
    // Effect lines are ignored.
    void setObjectValue(
        AppKit::OutlineView*, const QVariant& value, AppKit::TableColumn*, void* item) override
    {
        auto* parameter = dynamic_cast<LoopParameter*>(static_cast<Foundation::Object*>(item));
        if (!parameter)
            return;
        document.log << QStringLiteral("value %1 %2").arg(parameter->name()).arg(value.toDouble(), 0, 'f', 1);
    }
    // Adds one entry for each call, with the names joined by commas. A call with no effects
    // therefore leaves an empty string, which differs from no call at all. The track itself is not
    // changed.
    void removeItems(EffectOutline*, const std::vector<std::shared_ptr<LoopEffect>>& removed) override
    {
        QStringList names;
        for (const auto& effect : removed)
            names << effect->name();
        removals << names.join(QLatin1Char(','));
    }
    LoopModel* model() override { return loopModel.get(); }
    bool writeItems(EffectOutline* outline, const std::vector<void*>& items, QMimeData* data) override
    {
        QStringList written;
        // The null column is harmless because objectValueForTableColumn does not use it.
        for (void* item : items)
            written << objectValueForTableColumn(outline, nullptr, item).toString();
        data->setText(written.join(QLatin1Char(',')));
        return true;
    }

    // Declared before the model, which is given its address, so it is destroyed after the model.
    RecordingDocument document;
    std::shared_ptr<LoopModel> loopModel;
    std::shared_ptr<AudioTrack> track;
    std::vector<std::shared_ptr<LoopEffect>> effects;
    std::vector<std::vector<std::shared_ptr<LoopParameter>>> parameters;
    QStringList removals;
};

// A base class is constructed before the members of the class derived from it. Inheriting from
// this brings the application up before the fixture's outline, a widget, is made; SetUp would be
// too late.
struct WidgetsFirst {
    WidgetsFirst() { lwtest::widgetsApp(); }
};

// lines comes before outline so that the outline is destroyed first and its data source outlives
// it.
class EffectOutlineTest : public ::testing::Test, private WidgetsFirst
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        outline.addTableColumn(std::make_shared<AppKit::TableColumn>(QStringLiteral("Name")));
        outline.addTableColumn(std::make_shared<AppKit::TableColumn>(QStringLiteral("ParameterColumn")));
        outline.setEffectDataSource(&lines);
        outline.reloadData();
    }
    EffectLines lines;
    EffectOutline outline;
};

// Opening Echo turns two rows into four. On the Time line, Right opens nothing and Left does not
// close the effect above it; Left closes Echo only from its own line.
TEST_F(EffectOutlineTest, RightAndLeftOpenAndCloseEffectLinesOnly)
{
    outline.selectRow(0);
    outline.keyDown(key(AppKit::RightArrowFunctionKey));
    EXPECT_TRUE(outline.isItemExpanded(lines.effects[0].get()));
    EXPECT_EQ(4, outline.numberOfRows());
    outline.selectRow(1); // a parameter line
    outline.keyDown(key(AppKit::RightArrowFunctionKey));
    EXPECT_FALSE(outline.isItemExpanded(lines.effects[1].get()));
    outline.keyDown(key(AppKit::LeftArrowFunctionKey));
    EXPECT_TRUE(outline.isItemExpanded(lines.effects[0].get()));
    outline.selectRow(0);
    outline.keyDown(key(AppKit::LeftArrowFunctionKey));
    EXPECT_FALSE(outline.isItemExpanded(lines.effects[0].get()));
}

// The first key is pressed on Time, a parameter, so the data source is called with no effects and
// notes an empty string. The second is pressed on row 3, Chorus. The two presses also cover both
// delete characters.
TEST_F(EffectOutlineTest, DeleteHandsOverTheSelectedEffectsEvenNone)
{
    outline.selectRow(0);
    outline.expandItem(lines.effects[0].get());
    outline.selectRow(1);
    outline.keyDown(key(AppKit::DeleteCharacter));
    outline.selectRow(3);
    outline.keyDown(key(AppKit::DeleteFunctionKey));
    EXPECT_EQ(QStringList({ "", "Chorus" }), lines.removals);
}

// Both effects are closed, so the last row is 1: Up with no selection lands there, and Down then
// stays.
TEST_F(EffectOutlineTest, ArrowsMoveOneLineAndStopAtTheEnds)
{
    outline.keyDown(key(AppKit::UpArrowFunctionKey));
    EXPECT_EQ(1, outline.selectedRow());
    outline.keyDown(key(AppKit::DownArrowFunctionKey));
    EXPECT_EQ(1, outline.selectedRow());
    outline.selectRow(0);
    outline.keyDown(key(AppKit::UpArrowFunctionKey));
    EXPECT_EQ(0, outline.selectedRow());
}

// Opens an editor on Time's value, types 7 and then disturbs the outline. The editor must be gone
// and the value must have reached the data source exactly once.
TEST_F(EffectOutlineTest, AClickOnTheHeaderOrAResizeEndsTheValueBeingTyped)
{
    ASSERT_NE(nullptr, dynamic_cast<EffectTableHeaderView*>(outline.header()));
    // The value column gets an editable cell so that edit() can open a line editor on it.
    auto cell = std::make_shared<AppKit::TextFieldCell>();
    cell->setEditable(true);
    outline.tableColumns()[1]->dataCell = cell;
    outline.reloadData();
    outline.show();
    outline.expandItem(lines.effects[0].get());
    const struct {
        const char* trigger;
        bool header;
    } cases[] = { { "header click", true }, { "resize", false } };
    for (const auto& c : cases) {
        outline.selectRow(1);
        const QModelIndex time = outline.currentIndex().siblingAtColumn(1);
        outline.edit(time);
        auto* editor = qobject_cast<QLineEdit*>(outline.indexWidget(time));
        ASSERT_NE(nullptr, editor) << c.trigger;
        editor->setText(QStringLiteral("7"));
        // Cleared after the typing, so the check sees only what ending the edit writes.
        lines.document.log.clear();
        // The other trigger grows the outline by 20 each way, because Qt sends no resize event
        // when the size stays the same.
        if (c.header)
            QTest::mouseClick(outline.header()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        else
            outline.resize(outline.width() + 20, outline.height() + 20);
        EXPECT_EQ(nullptr, outline.indexWidget(time)) << c.trigger;
        EXPECT_EQ(QStringList({ "value Time 7.0" }), lines.document.log)
            << c.trigger << ": the typed value is kept";
    }
}

// Draws the Time cell into a blank image and looks for ink. The cell must stay blank while its own
// line is being edited, or its text would show along with the editor's.
TEST_F(EffectOutlineTest, TextCellsLeaveTheLineBeingTypedToTheEditor)
{
    outline.resize(300, 200);
    outline.show();
    outline.expandItem(lines.effects[0].get());
    outline.selectRow(1); // Echo's Time
    const QRectF timeLine = outline.visualRect(outline.currentIndex());
    ASSERT_FALSE(timeLine.isEmpty());
    QWidget elsewhere;
    const struct {
        QWidget* view;
        int editingRow; // -1: nothing typed
        bool drawn;
    } cases[] = {
        { outline.viewport(), -1, true }, { outline.viewport(), 1, false }, // the Time line is typed in
        { outline.viewport(), 2, true }, // another line is
        { &elsewhere, -1, false }, // only in an effect outline
    };
    // The editing state is set by hand, with no editor open: row -1 also switches editing off,
    // while 1 and 2 switch it on for Time and Mode.
    for (const auto& c : cases) {
        outline.setEditingRow(c.editingRow);
        outline.setEditingParameter(c.editingRow >= 0);
        QImage image(400, 400, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&image);
            EffectTextFieldCell cell(QStringLiteral("Time"));
            // The frame is in the outline's coordinates and is the one argument that tells which
            // line is drawn. The outline is 300 by 200, so the line falls within the 400 by 400
            // image.
            cell.drawInteriorWithFrame(painter, timeLine, c.view);
        }
        // One pixel that is not white is enough, and both loops stop at the first.
        bool inked = false;
        for (int y = 0; y < image.height() && !inked; ++y)
            for (int x = 0; x < image.width() && !inked; ++x)
                inked = image.pixel(x, y) != QColor(Qt::white).rgb();
        EXPECT_EQ(c.drawn, inked) << c.editingRow;
    }
    outline.setEditingParameter(false);
}

// Parent: the C locale's separators; the child run: German ones.
TEST_F(EffectOutlineTest, TypedValuesAreReadWithTheUsersSeparators)
{
    // The decimal separator of the process's default locale decides which table of cases runs, so
    // the same test body serves both runs.
    const bool german = QLocale().decimalPoint() == QLatin1String(",");
    outline.selectRow(0);
    outline.expandItem(lines.effects[0].get());
    auto formatter = std::make_shared<AppKit::NumberFormatter>();
    // The pattern is written with a comma for groups and a point for decimals in both runs; the
    // typed text follows the locale.
    formatter->setFormat(QStringLiteral("#,##0.###"));
    // A parameter with indexed values drops the fraction: 2.7 typed for Mode is stored as 2.0, not
    // rounded to 3. In the German table "1.234,5" gives 1234.5, and "1,5" must give 1.5, where a
    // comma taken for a group separator could not.
    const struct {
        const char* typed;
        int row;
        int indexedValues;
        const char* stored;
    } english[] = { { "1,234.5", 1, 0, "value Time 1234.5" }, { "2.7", 2, 5, "value Mode 2.0" },
        { "0.5", 1, 0, "value Time 0.5" } },
      germanCases[] = { { "1.234,5", 1, 0, "value Time 1234.5" }, { "2,7", 2, 5, "value Mode 2.0" },
          { "1,5", 1, 0, "value Time 1.5" } };
    for (const auto& c : german ? germanCases : english) {
        outline.selectRow(0);
        outline.expandItem(lines.effects[0].get()); // each edit reloads the outline
        lines.document.log.clear();
        // Sets up by hand the state of an open edit, so the text callbacks can be called directly
        // without an editor widget.
        outline.setEditedCellFormatter(formatter);
        outline.setEditedCellIndexedValues(c.indexedValues);
        outline.setEditingColumn(1);
        outline.setEditingRow(c.row);
        outline.setEditingParameter(true);
        ASSERT_TRUE(outline.textShouldEndEditing(QString::fromLatin1(c.typed)));
        // The formatter is tried on its own first, so that a parsing failure shows apart from a
        // failure in the outline.
        QVariant parsed;
        const bool read = formatter->getObjectValue(&parsed, QString::fromLatin1(c.typed), nullptr);
        ASSERT_TRUE(read && parsed.isValid()) << c.typed;
        // Makes sure the row really holds a parameter; if Echo had not opened again, the row
        // numbers would mean other lines.
        ASSERT_TRUE(dynamic_cast<LoopParameter*>(static_cast<Foundation::Object*>(outline.itemAtRow(c.row))))
            << c.typed << " rows " << outline.numberOfRows();
        outline.textDidEndEditing(QString::fromLatin1(c.typed));
        const QString parameter = c.row == 1 ? QStringLiteral("Time") : QStringLiteral("Mode");
        // The value has to arrive between the begin and the end of the touch, and both of those
        // name the parameter and its track.
        EXPECT_EQ(QStringList({ "touch begin " + parameter + " Track", QString::fromLatin1(c.stored),
                      "touch end " + parameter + " Track" }),
            lines.document.log)
            << c.typed;
        EXPECT_FALSE(outline.isEditingParameter());
    }
    // Text that is not a number is refused with one beep. The count is compared with its earlier
    // value because beeps may have sounded before.
    const int beeps = AppKit::beepCount();
    outline.setEditingParameter(true);
    EXPECT_FALSE(outline.textShouldEndEditing(QStringLiteral("abc")));
    EXPECT_EQ(beeps + 1, AppKit::beepCount());
}

// Runs the test above again in a child process, which gets the German locale through its
// environment; this process keeps its own.
TEST_F(EffectOutlineTest, TypedValuesUnderAGermanLocale)
{
    // The child's filter already picks another test; this also stops a wider run with the variable
    // set from starting children of its own.
    if (std::getenv(kGermanChild))
        LW_DESIGN_SKIP() << "inside the German run";
    lwtest::ScratchDir scratch;
    const QString locales = QString::fromStdString(scratch.path().string());
    QProcess localedef;
    // Compiles the locale into the scratch directory, so German need not be installed on the
    // system.
    localedef.start(QStringLiteral("localedef"),
        { QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
            locales + QStringLiteral("/de_DE.UTF-8") });
    // Covers a tool that cannot start, one that takes over a minute and one that reports an error.
    // Each skips the test, since none of them says anything about the outline.
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 (package locales missing)";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LOCPATH makes the C library look for locales in the scratch directory, and LC_ALL overrides
    // LANG and the separate LC_ variables.
    environment.insert(QStringLiteral("LOCPATH"), locales);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    environment.insert(QString::fromLatin1(kGermanChild), QStringLiteral("1"));
    // Matters when the binary is built with the leak sanitizer: the listed leaks would otherwise
    // make the child exit with an error. Setting LSAN_OPTIONS replaces a value inherited from this
    // process.
    const QString suppressions = locales + QStringLiteral("/lsan.supp");
    QFile file(suppressions);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("leak:__argz_add_sep\nleak:libfontconfig\n");
    file.close();
    environment.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Names the running test binary itself, so the child is the same build wherever it lies.
    child.start(QStringLiteral("/proc/self/exe"),
        { QStringLiteral("--gtest_filter=EffectOutlineTest.TypedValuesAreReadWithTheUsersSeparators") });
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(0, child.exitCode()) << output.toStdString();
    // An exit code of 0 is not enough, because a filter that matches nothing also succeeds; the
    // output has to show that one test passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// Where the pointer is decides whether a drag starts: the name column gives data for effects and
// parameters alike, the value column gives none.
TEST_F(EffectOutlineTest, EffectsAreDraggedByTheirNameColumnOnly)
{
    outline.resize(300, 200);
    outline.show();
    outline.expandItem(lines.effects[0].get());
    // Both points lie 5 pixels inside their column, and the assertion below makes sure the columns
    // do not start at nearly the same place.
    const int nameX = outline.columnViewportPosition(0) + 5;
    const int valueX = outline.columnViewportPosition(1) + 5;
    ASSERT_GT(valueX, nameX + 5);
    const struct {
        Foundation::IndexSet rows;
        int x;
        const char* dragged; // null: no drag
    } cases[] = {
        { { 0 }, nameX, "Echo" },
        { { 0, 3 }, nameX, "Echo,Chorus" },
        { { 1 }, nameX, "Time" },
        { { 0 }, valueX, nullptr },
    };
    for (const auto& c : cases) {
        // The data returned belongs to the caller, and the unique_ptr deletes it. Its text is what
        // EffectLines::writeItems wrote, so rows 0 and 3 give "Echo,Chorus".
        std::unique_ptr<QMimeData> data(outline.dragDataForRows(c.rows, QPoint(c.x, 5)));
        if (!c.dragged) {
            EXPECT_EQ(nullptr, data) << c.x;
            continue;
        }
        ASSERT_NE(nullptr, data) << c.dragged;
        EXPECT_EQ(QString::fromLatin1(c.dragged), data->text());
    }
}

// The parameter cell's stand-in: an editable cell that keeps the range it is given.
class RangedCell : public AppKit::TextFieldCell, public EffectRangedCell
{
public:
    RangedCell() { setEditable(true); }
    void setMinValue(double minimum) override { range.first = minimum; }
    void setMaxValue(double maximum) override { range.second = maximum; }
    // Starts at -1 and -1, which neither test parameter has as its range, so an untouched range
    // can be told from one that was set.
    std::pair<double, double> range { -1, -1 };
};

// The range goes to the column's shared cell when typing begins, so it has to follow the row being
// edited: 0 to 4 for Mode, then 0 to 10000 for Time.
TEST_F(EffectOutlineTest, TypingTakesTheEditedParametersRange)
{
    auto cell = std::make_shared<RangedCell>();
    outline.tableColumns()[1]->dataCell = cell;
    outline.reloadData();
    outline.show();
    outline.expandItem(lines.effects[0].get());
    const struct {
        int row;
        std::pair<double, double> range;
    } cases[] = {
        { 2, { 0, 4 } }, // Mode
        { 1, { 0, 10000 } }, // Time
        { 0, { -1, -1 } }, // an effect line: no range
    };
    for (const auto& c : cases) {
        // Put back for each case; otherwise the effect line would still show Time's range and look
        // as if it had been given one.
        cell->range = { -1, -1 };
        outline.setEditingColumn(1);
        outline.setEditingRow(c.row);
        outline.setEditingParameter(true);
        EXPECT_TRUE(outline.textShouldBeginEditing());
        EXPECT_EQ(c.range, cell->range) << c.row;
    }

    // Opening the edit of a parameter's value sets the range first.
    cell->range = { -1, -1 };
    outline.setEditingRow(2);
    outline.selectRow(2);
    outline.edit(outline.currentIndex().siblingAtColumn(1));
    EXPECT_EQ(std::make_pair(0.0, 4.0), cell->range);
    // Closes the editor that edit() opened, so the test does not finish with an edit under way.
    EffectTableHeaderView::endEditingFor(&outline);
    outline.setEditingParameter(false);
}

// The click lands in the cell but off its image. It must count as handled and select row 1, yet
// fire neither of the cell's two actions.
TEST(EffectButtonCell, AClickBesideTheImageSelectsTheLineWithoutPressing)
{
    lwtest::widgetsApp();
    Rows rows({ "A", "B", "C" });
    EffectTable table;
    setUpTable(table, rows);
    table.resize(200, 200);
    table.show();
    EffectButtonCell cell;
    int presses = 0;
    cell.setAction([&] { ++presses; });
    // A second way for a press to be reported, beside the callback. Both raise the same counter,
    // so 0 at the end rules out both.
    struct Target : AppKit::ActionTarget {
        int* presses;
        void performAction(const QString&, void*) override { ++*presses; }
    } target;
    target.presses = &presses;
    cell.setTarget(&target);
    // The qualified name reaches the base class's version, which takes a selector string, rather
    // than the callback set above.
    cell.AppKit::Cell::setAction(QStringLiteral("press:"));
    const QRect line = table.frameOfCellAtColumn(0, 1);
    AppKit::Event click;
    click.type = AppKit::EventType::LeftMouseDown;
    click.clickCount = 1;
    // Four pixels in from the right edge and halfway down the line, in the frame of column 0, row
    // 1.
    click.locationInWindow = QPointF(line.right() - 4, line.center().y());
    EXPECT_TRUE(cell.trackMouse(click, QRectF(line), &table, true));
    EXPECT_EQ(1, table.selectedRow());
    EXPECT_EQ(0, presses);
    // With the position set to NoImage, an image given afterwards is not reported back: image()
    // stays null. The pixels are left unset because only that is checked.
    cell.setImagePosition(EffectButtonCell::NoImage);
    cell.setImage(QImage(8, 8, QImage::Format_ARGB32));
    EXPECT_TRUE(cell.image().isNull());
}

} // namespace
