// The professional toolbar as the program gets it once the module is loaded: the table chosen by
// look and window style, the delegate's custom metrics, the separator's dashes, the view's
// background, baseline, hit tests, menus, labels and buttons, and the customization sheet.

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedPanelkit.h>
#include <Tessakit/DEZedToolbar.h>
#include <Tessakit/DEZedWindow.h>

#include <AppKit/PanelFactory.h>
#include <AppKit/Toolbar.h>

#include <Foundation/NotificationCenter.h>

#include "TestScratch.h"
#include "ToolOutput.h"
#include "WidgetsTestApp.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>

#include <dlfcn.h>

#include <map>
#include <optional>

using AppKit::ToolbarMetrics;

namespace
{

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves just this function and
// the caller goes on, with the failure already recorded.
void load()
{
    lwtest::widgetsApp();
    ASSERT_TRUE(DEZedLoadPanelkit().loaded);
}

// The tables as the professional look fixes them.
const ToolbarMetrics kProStandard { { 8, 8, 1, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 5, 5, 1, 1, 3, 3, 0 } };
// Differs from the standard table in three places: position 2 is 3 instead of 1, position 13 is 1
// instead of 5 and position 14 is 3 instead of 5.
const ToolbarMetrics kProTextured { { 8, 8, 3, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 1, 3, 1, 1, 3, 3, 0 } };
// Differs from the standard table at positions 0, 1, 2 and 13. Position 14 stays at 5, unlike in
// the textured table.
const ToolbarMetrics kProUnified { { 4, 5, 0, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 0, 5, 1, 1, 3, 3, 0 } };
// The three classic tables hold 4 at positions 17 and 18 and end in 1, where the professional ones
// hold 3 and end in 0. So a classic table cannot be taken for a professional one.
const ToolbarMetrics kClassicStandard { { 8, 8, 1, 0, 0, 2, 2, 1, 1, 2, 3, 2, 3, 4, 6, 1, 1, 4, 4, 1 } };
const ToolbarMetrics kClassicTextured { { 8, 8, 3, 0, 0, 2, 2, 1, 1, 2, 3, 2, 1, 1, 3, 1, 1, 4, 4, 1 } };
// Shares all but its first three values with the classic textured table.
const ToolbarMetrics kClassicUnified { { 4, 5, 0, 0, 0, 2, 2, 1, 1, 2, 3, 2, 1, 1, 3, 1, 1, 4, 4, 1 } };

// Copies the block into a vector, so that the tests compare by value and a failure prints the
// numbers.
std::vector<double> valuesOf(const ToolbarMetrics& metrics)
{
    return std::vector<double>(std::begin(metrics.values), std::end(metrics.values));
}

// Restores the look and the panels' switch when a case is done.
struct LookScope {
    LookScope(DEZedLook look, bool panelsDisabled)
    {
        Tessakit::changeToLook(look);
        Tessakit::setShouldDisableProSystemPanels(panelsDisabled);
    }
    // Sets fixed defaults and does not bring back what was there before, so an inner scope would
    // also end the settings of an outer one.
    ~LookScope()
    {
        Tessakit::changeToLook(DEZedDefaultLook);
        Tessakit::setShouldDisableProSystemPanels(false);
    }
};

// Lines of the log while it lives.
struct LogCapture {
    QStringList lines;
    LogCapture()
    {
        // The recorder holds this object's address, so the capture must stay where it was built.
        Tessakit::setLogRecorder([this](const QString& line) { lines << line; });
    }
    // Takes the recorder away before the lines it writes to are gone.
    ~LogCapture() { Tessakit::setLogRecorder({}); }
};

class Delegate : public AppKit::ToolbarDelegate
{
public:
    QStringList allowed { QStringLiteral("Play"), QStringLiteral("Stop"),
        AppKit::ToolbarSeparatorItemIdentifier, AppKit::ToolbarSpaceItemIdentifier,
        AppKit::ToolbarFlexibleSpaceItemIdentifier };
    QStringList defaults { QStringLiteral("Play"), AppKit::ToolbarSeparatorItemIdentifier,
        QStringLiteral("Stop") };
    // Without a value the delegate says it has no custom metrics, which differs from answering
    // with an empty map.
    std::optional<QVariantMap> custom;
    // Counts the reads, so that a test can tell a fresh read from a block the toolbar has kept.
    int customReads = 0;
    bool drawsBackground = false;
    int backgroundDraws = 0;
    QStringList disabled;
    // Borrowed from the test and given to the Play item alone. Set it before attach, which is
    // where the tests have the view made.
    QMenu* labelMenu = nullptr;

    QStringList toolbarAllowedItemIdentifiers(AppKit::Toolbar&) override { return allowed; }
    QStringList toolbarDefaultItemIdentifiers(AppKit::Toolbar&) override { return defaults; }
    std::shared_ptr<AppKit::ToolbarItem> toolbarItemForItemIdentifier(
        AppKit::Toolbar&, const QString& identifier, bool) override
    {
        if (identifier.startsWith(QLatin1String("NSToolbar")))
            return nullptr;
        auto item = std::make_shared<DEZedToolbarItem>(identifier);
        item->setLabel(identifier);
        QImage image(22, 22, QImage::Format_ARGB32);
        image.fill(QColor(200, 60, 40));
        item->setImage(image);
        item->setEnabled(!disabled.contains(identifier));
        if (labelMenu && identifier == QLatin1String("Play"))
            item->setLabelMenu(labelMenu);
        return item;
    }
    bool respondsToToolbarCustomLayoutMetrics() const override { return custom.has_value(); }
    QVariantMap toolbarCustomLayoutMetrics(AppKit::Toolbar&) override
    {
        ++customReads;
        return custom.value_or(QVariantMap());
    }
    bool respondsToDrawToolbarBackground() const override { return drawsBackground; }
    void drawToolbarBackground(AppKit::Toolbar&, QWidget*, QPainter&, const QRectF&) override
    {
        // Paints nothing on purpose of the count: whatever ground the view is rendered on stays
        // visible where the delegate is in charge.
        ++backgroundDraws;
    }
};

// None leaves the toolbar without a window, though its view is still made with the bar's window as
// argument.
enum class WindowKind { None, Plain, ClassicLarge };

// A toolbar of the framework, in a window of the professional look when asked.
struct Bar {
    // Members are built in the order they are declared, so this one creates the application and
    // loads the module before the toolbar and the window exist. A widget cannot be built without
    // the application. Keep it first.
    bool app = (load(), true);
    // Stands before the toolbar so that it is destroyed after it, since the toolbar is given its
    // address.
    Delegate delegate;
    std::shared_ptr<DEZedToolbar> toolbar = std::make_shared<DEZedToolbar>(QStringLiteral("Test"));
    std::unique_ptr<DEZedWindow> window = std::make_unique<DEZedWindow>();
    AppKit::ToolbarView* view = nullptr;

    Bar() { toolbar->setDelegate(&delegate); }
    // Set the delegate's fields before calling this: the custom metrics are read during the
    // attachment. A second call moves the style on and attaches again but keeps the first view.
    void attach(unsigned styleMask, WindowKind kind = WindowKind::Plain, int width = 400)
    {
        // The style and the large flag come before the attachment, because the toolbar chooses its
        // table then and does not follow later changes of style.
        window->setStyleMask(styleMask);
        window->setClassicLarge(kind == WindowKind::ClassicLarge);
        if (kind != WindowKind::None)
            toolbar->_setToolbarViewWindow(window.get());
        if (!view)
            view = toolbar->_makeToolbarView(window.get());
        view->resize(width, 40);
        // Replaces the provisional height of 40 with the one that fits the width just set.
        view->_sizeVerticalyToFit();
    }
};

TEST(DEZedToolbarMetrics, TheTableFollowsLookAndWindowStyle)
{
    load();
    // The cases fix an order of precedence. Disabled panels and a classic large window lead to the
    // classic tables even in the congruent look. Otherwise the congruent look takes the
    // framework's default block whatever the style, and the default look takes a professional
    // table. Among the styles textured goes before unified, and no window counts as standard.
    const struct {
        const char* name;
        DEZedLook look;
        bool panelsDisabled;
        WindowKind window;
        unsigned styleMask;
        const ToolbarMetrics* expected;
    } cases[] = {
        { "no window", DEZedDefaultLook, false, WindowKind::None, 0, &kProStandard },
        { "standard", DEZedDefaultLook, false, WindowKind::Plain, 0, &kProStandard },
        { "textured", DEZedDefaultLook, false, WindowKind::Plain, 256, &kProTextured },
        { "unified", DEZedDefaultLook, false, WindowKind::Plain, 4096, &kProUnified },
        { "textured beats unified", DEZedDefaultLook, false, WindowKind::Plain, 256 | 4096, &kProTextured },
        { "disabled, no window", DEZedDefaultLook, true, WindowKind::None, 0, &kClassicStandard },
        { "disabled, textured", DEZedCongruentLook, true, WindowKind::Plain, 256, &kClassicTextured },
        { "disabled, unified", DEZedDefaultLook, true, WindowKind::Plain, 4096, &kClassicUnified },
        { "classic large, unified", DEZedDefaultLook, false, WindowKind::ClassicLarge, 4096,
            &kClassicUnified },
        { "classic large, standard", DEZedCongruentLook, false, WindowKind::ClassicLarge, 0,
            &kClassicStandard },
        { "congruent look", DEZedCongruentLook, false, WindowKind::Plain, 256,
            AppKit::_NSToolbarMetricsGetDefault(nullptr) },
        { "congruent, no window", DEZedCongruentLook, false, WindowKind::None, 0,
            AppKit::_NSToolbarMetricsGetDefault(nullptr) },
    };
    for (const auto& c : cases) {
        // Made before the bar, so the toolbar is built and attached under the case's look and is
        // gone before the look is put back.
        const LookScope scope(c.look, c.panelsDisabled);
        Bar bar;
        bar.attach(c.styleMask, c.window);
        EXPECT_EQ(valuesOf(*bar.toolbar->_metrics()), valuesOf(*c.expected)) << c.name;
    }
    // The stand-in's default block is none of the six.
    for (const ToolbarMetrics* table : { &kProStandard, &kProTextured, &kProUnified, &kClassicStandard,
             &kClassicTextured, &kClassicUnified })
        EXPECT_NE(valuesOf(*table), valuesOf(*AppKit::_NSToolbarMetricsGetDefault(nullptr)));
}

TEST(DEZedToolbarMetrics, CustomMetricsAdjustTheBase)
{
    load();
    // The placeholders are the key, the value given and the least value allowed, both numbers with
    // two decimals.
    const QString bad = QStringLiteral("Bad metric specified: %1 (%2) must be >= %3");
    // In the default look 3 comes off each side. A left margin of 10 is stored as 7, and a spacing
    // of 9.5 as 9.5 - 3 - 3 = 3.5, so 6 is the least spacing. The bottom margin is split: 10
    // becomes 6 at position 2 beside the 4 at position 10, and 3 becomes 2 at position 10 beside
    // the 1 at position 2. A value below its bound is logged and leaves the base as it was, while
    // the other keys still apply.
    const struct {
        const char* name;
        DEZedLook look;
        QVariantMap custom;
        std::map<int, double> changed; // positions that differ from the base
        QStringList log;
    } cases[] = {
        { "spacing at its bound", DEZedDefaultLook, { { kDEZedToolbarMetricsIconSpacing, 6 } }, { { 4, 0 } },
            {} },
        { "spacing over its bound", DEZedDefaultLook, { { kDEZedToolbarMetricsIconSpacing, 9.5 } },
            { { 4, 3.5 } }, {} },
        { "spacing a point short, the rest still apply", DEZedDefaultLook,
            { { kDEZedToolbarMetricsIconSpacing, 5 }, { kDEZedToolbarMetricsIconLeftMargin, 10 } },
            { { 0, 7 } },
            { bad.arg(kDEZedToolbarMetricsIconSpacing, QStringLiteral("5.00"), QStringLiteral("6.00")) } },
        { "left and right margins", DEZedDefaultLook,
            { { kDEZedToolbarMetricsIconLeftMargin, 3 }, { kDEZedToolbarMetricsIconRightMargin, 10 } },
            { { 0, 0 }, { 1, 7 } }, {} },
        { "left margin under the inset", DEZedDefaultLook, { { kDEZedToolbarMetricsIconLeftMargin, 2.5 } },
            {},
            { bad.arg(kDEZedToolbarMetricsIconLeftMargin, QStringLiteral("2.50"), QStringLiteral("3.00")) } },
        { "top margin 1", DEZedDefaultLook, { { kDEZedToolbarMetricsIconTopMargin, 1 } },
            { { 13, 1 }, { 14, 1 } }, {} },
        { "top margin 9", DEZedDefaultLook, { { kDEZedToolbarMetricsIconTopMargin, 9 } },
            { { 13, 9 }, { 14, 9 }, { 6, 7 } }, {} },
        { "top margin 0", DEZedDefaultLook, { { kDEZedToolbarMetricsIconTopMargin, 0 } }, {},
            { bad.arg(kDEZedToolbarMetricsIconTopMargin, QStringLiteral("0.00"), QStringLiteral("1.00")) } },
        { "bottom margin 10", DEZedDefaultLook, { { kDEZedToolbarMetricsIconBottomMargin, 10 } },
            { { 2, 6 } }, {} },
        { "bottom margin 3", DEZedDefaultLook, { { kDEZedToolbarMetricsIconBottomMargin, 3 } },
            { { 10, 2 }, { 11, 2 } }, {} },
        { "bottom margin 0.5", DEZedDefaultLook, { { kDEZedToolbarMetricsIconBottomMargin, 0.5 } }, {},
            { bad.arg(
                kDEZedToolbarMetricsIconBottomMargin, QStringLiteral("0.50"), QStringLiteral("1.00")) } },
        // In the congruent look the base is the stand-in's block (insets 4 and 4).
        { "congruent spacing at its bound", DEZedCongruentLook, { { kDEZedToolbarMetricsIconSpacing, 8 } },
            { { 4, 0 } }, {} },
        { "congruent spacing short", DEZedCongruentLook, { { kDEZedToolbarMetricsIconSpacing, 7 } }, {},
            { bad.arg(kDEZedToolbarMetricsIconSpacing, QStringLiteral("7.00"), QStringLiteral("8.00")) } },
    };
    for (const auto& c : cases) {
        const LookScope scope(c.look, false);
        const ToolbarMetrics base
            = c.look == DEZedCongruentLook ? *AppKit::_NSToolbarMetricsGetDefault(nullptr) : kProStandard;
        ToolbarMetrics expected = base;
        // Positions that a case does not list must keep the base's value, so a change that spills
        // into a neighbour fails too.
        for (const auto& [position, value] : c.changed)
            expected[position] = value;
        // Starts before the attachment, during which the metrics are read and bad values logged.
        LogCapture log;
        Bar bar;
        bar.delegate.custom = c.custom;
        bar.attach(0);
        EXPECT_EQ(valuesOf(*bar.toolbar->_metrics()), valuesOf(expected)) << c.name;
        // The whole log is compared, so a message written twice fails as well as one left out.
        EXPECT_EQ(log.lines, c.log) << c.name;
    }
}

TEST(DEZedToolbarMetrics, AHiddenBaselineLowersTheBottomMarginByOne)
{
    load();
    Bar bar;
    bar.delegate.custom = QVariantMap { { kDEZedToolbarMetricsShowHorizontalBaseline, false } };
    bar.attach(0);
    ToolbarMetrics expected = kProStandard;
    // The standard table holds 1 here, and hiding the baseline takes that 1 off.
    expected[2] = 0;
    EXPECT_EQ(valuesOf(*bar.toolbar->_metrics()), valuesOf(expected));
    // The custom metric also reaches the toolbar's own setting, not just its table.
    EXPECT_FALSE(bar.toolbar->showsBaselineSeparator());

    // Shown: the table as it is.
    Bar shown;
    shown.delegate.custom = QVariantMap { { kDEZedToolbarMetricsShowHorizontalBaseline, true } };
    shown.attach(0);
    EXPECT_EQ(valuesOf(*shown.toolbar->_metrics()), valuesOf(kProStandard));
}

TEST(DEZedToolbarMetrics, CustomMetricsAreReadAtEachAttachmentAndAtTheFirstRequest)
{
    load();
    Bar bar;
    bar.delegate.custom = QVariantMap { { kDEZedToolbarMetricsIconLeftMargin, 10 } };
    // No window is attached yet, so this request itself makes the toolbar read the delegate: 10 -
    // 3 = 7.
    EXPECT_EQ((*bar.toolbar->_metrics())[0], 7);
    EXPECT_EQ(bar.delegate.customReads, 1);
    bar.toolbar->_metrics();
    // The second request is answered from the block already built, without asking the delegate.
    EXPECT_EQ(bar.delegate.customReads, 1);

    bar.delegate.custom = QVariantMap { { kDEZedToolbarMetricsIconLeftMargin, 13 } };
    bar.attach(0);
    EXPECT_EQ(bar.delegate.customReads, 2);
    // The new margin arrives with the attachment: 13 - 3 = 10.
    EXPECT_EQ((*bar.toolbar->_metrics())[0], 10);
    // Attaching the same window once more still counts as an attachment and reads the delegate
    // again.
    bar.toolbar->_setToolbarViewWindow(bar.window.get());
    EXPECT_EQ(bar.delegate.customReads, 3);
    // The toolbar keeps its own block: a change of style selects no other table.
    bar.window->setStyleMask(256);
    EXPECT_EQ((*bar.toolbar->_metrics())[0], 10);
    // The textured table would give 3 here. The 1 of the standard table shows that the old choice
    // stands.
    EXPECT_EQ((*bar.toolbar->_metrics())[2], kProStandard[2]);
}

// The rows of column x of a PNG that hold a dash, read by an outside tool.
std::vector<int> dashRows(const QImage& image, int x, const std::string& name)
{
    const lwtest::ScratchDir scratch;
    const std::string path = (scratch / ("toolbar-" + name + ".png")).string();
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
    // Cuts out a strip one pixel wide and prints it as text, one line for each pixel. Error output
    // is joined in, so a failing tool leaves its message in the text.
    const std::string text = lwtest::commandOutput("convert '" + path + "' -crop 1x"
        + std::to_string(image.height()) + "+" + std::to_string(x) + "+0 +repage txt:- 2>&1");
    std::vector<int> rows;
    // The strip has a single column, so each pixel line starts with "0," and then the row. The
    // captures are the row, red, green and blue. Multiline mode lets the anchor match at every
    // line.
    static const QRegularExpression line(
        QStringLiteral(R"(^0,(\d+): \((\d+),(\d+),(\d+))"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(QString::fromStdString(text)); it.hasNext();) {
        const auto match = it.next();
        if (match.captured(2).toInt() < 250) // darker than the white ground
            rows.push_back(match.captured(1).toInt());
    }
    // Empty output would otherwise look the same as a column without dashes, which is what one
    // caller hopes to find.
    EXPECT_FALSE(text.empty());
    return rows;
}

TEST(DEZedToolbarSeparator, DashesAreCentredAndMovedIntoThePaletteRange)
{
    load();
    const struct {
        const char* name;
        bool inPalette;
        int height;
        int firstRow;
        int dashes;
        double alpha;
    } cases[] = {
        // In the palette: moved down by 4, 32 high, from y + 2 to y + 30: ten dashes from row 6.
        { "palette-40", true, 40, 6, 10, 0.4 },
        // Outside: 36 points between the ends, twelve dashes, centred one point down.
        { "toolbar-40", false, 40, 3, 12, 0.75 },
        { "palette-20", true, 20, 2, 6, 0.4 },
    };
    for (const auto& c : cases) {
        const auto item = AppKit::PanelFactory::makeToolbarItem(AppKit::ToolbarSeparatorItemIdentifier);
        auto* separator = dynamic_cast<AppKit::_ToolbarSeparator*>(item->view());
        ASSERT_NE(separator, nullptr) << c.name;
        // Set before the size and the drawing, since the flag decides both the colour and the
        // place of the dashes.
        separator->_setInPalette(c.inPalette);
        separator->resize(12, c.height);
        // A colour channel is stored in whole steps, so 0.4 does not come back exactly.
        EXPECT_NEAR(separator->_dashColor().alphaF(), c.alpha, 0.01) << c.name;
        QImage image(12, c.height, QImage::Format_RGB32);
        // dashRows counts whatever is darker than white, so the ground has to be white.
        image.fill(Qt::white);
        separator->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        std::vector<int> expected;
        // A dash fills one row and two empty rows follow. The case palette-40 gives rows 6, 9 and
        // so on to 33, toolbar-40 gives 3 to 36, and palette-20 gives 2 to 17.
        for (int i = 0; i < c.dashes; ++i)
            expected.push_back(c.firstRow + 3 * i);
        // Column 6 of the 12 holds the line, and the check below takes the column to its left.
        EXPECT_EQ(dashRows(image, 6, c.name), expected) << c.name;
        // Nothing beside the line.
        EXPECT_TRUE(dashRows(image, 5, std::string(c.name) + "-left").empty()) << c.name;
    }
}

// Draws the view without the widget's own window background, so the given ground shows wherever
// the view paints nothing.
QImage rendered(QWidget* view, QColor ground)
{
    QImage image(view->size(), QImage::Format_RGB32);
    image.fill(ground);
    view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(DEZedToolbarView, BackgroundAndBaseline)
{
    load();
    // A magenta that stands apart from the window's colours, so an unpainted pixel is easy to
    // tell.
    const QColor ground(255, 0, 255);
    // The colour expected of the baseline, which is looked for in the view's bottom row.
    const QColor crease(8, 8, 8);
    const struct {
        const char* name;
        bool delegateDraws;
        bool showsBaseline;
        QColor middle;
        bool crease;
    } cases[] = {
        { "the view fills", false, true, DEZedColor::windowBackgroundColor(), true },
        { "the delegate draws", true, true, ground, true },
        { "no baseline", false, false, DEZedColor::windowBackgroundColor(), false },
    };
    for (const auto& c : cases) {
        Bar bar;
        // Without items the pixel in the middle belongs to the background alone.
        bar.delegate.defaults.clear();
        bar.delegate.drawsBackground = c.delegateDraws;
        bar.toolbar->setShowsBaselineSeparator(c.showsBaseline);
        bar.attach(0);
        const QImage image = rendered(bar.view, ground);
        // One rendering must ask the delegate exactly once, or not at all when it does not draw.
        EXPECT_EQ(bar.delegate.backgroundDraws, c.delegateDraws ? 1 : 0) << c.name;
        // When the delegate draws, the middle keeps the ground colour, which shows that the view
        // did not fill as well. The baseline is still expected in that case.
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), c.middle) << c.name;
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 1) == crease, c.crease) << c.name;
    }
}

TEST(DEZedToolbarView, WindowMovingClicksInAUnifiedWindow)
{
    load();
    const unsigned control = AppKit::ControlKeyMask;
    const unsigned shift = AppKit::ShiftKeyMask;
    // In a unified window a plain left click moves the window. Control alone stops that, control
    // with shift allows it again, and a right click does not move it. Without the unified style
    // even control with shift does nothing.
    const struct {
        const char* name;
        unsigned styleMask;
        AppKit::EventType type;
        unsigned modifiers;
        bool moves;
    } cases[] = {
        { "left click", 4096, AppKit::EventType::LeftMouseDown, 0, true },
        { "right click", 4096, AppKit::EventType::RightMouseDown, 0, false },
        { "control-click", 4096, AppKit::EventType::LeftMouseDown, control, false },
        { "control-shift-click", 4096, AppKit::EventType::LeftMouseDown, control | shift, true },
        { "control-shift-click, not unified", 0, AppKit::EventType::LeftMouseDown, control | shift, false },
        { "right click, not unified", 0, AppKit::EventType::RightMouseDown, 0, false },
    };
    for (const auto& c : cases) {
        Bar bar;
        // A toolbar with just a separator, so the click lands on an item that has no action of its
        // own to compete for it.
        bar.delegate.defaults = { AppKit::ToolbarSeparatorItemIdentifier };
        bar.window->setSnapsToEdges(true);
        bar.attach(c.styleMask);
        ASSERT_EQ(bar.view->_itemViewers().size(), 1u);
        AppKit::Event event;
        event.type = c.type;
        event.modifierFlags = c.modifiers;
        // The centre of the separator's viewer, turned from the view's coordinates into the
        // window's.
        event.locationInWindow
            = bar.view->mapTo(bar.window.get(), bar.view->_itemViewers()[0]->geometry().center());
        EXPECT_EQ(bar.view->_shouldStealHitTestForCurrentEvent(event), c.moves) << c.name;
    }
}

// Separators are listed too, so a position in this list is also the position in the menu's
// actions.
QStringList titlesOf(const QMenu* menu)
{
    QStringList titles;
    for (const QAction* action : menu->actions())
        titles << action->text();
    return titles;
}

// One case per process: only the first call of the process removes the item.
TEST(DEZedToolbarMenu, InOneCase)
{
    const QByteArray which = qgetenv("LW_TOOLBAR_MENU_CASE");
    // In an ordinary run the variable is unset and the case is skipped. Otherwise it would use up
    // the one removal of the main process.
    if (which.isEmpty())
        LW_DESIGN_SKIP() << "started by DEZedToolbarMenu.EachCaseInItsOwnProcess";
    load();
    Bar bar;
    bar.attach(0);
    QMenu* plain = AppKit::ToolbarView::defaultMenu();
    // Taken before _classDefaultMenu is first called, while the item is still in the menu.
    const QStringList before = titlesOf(plain);
    const qsizetype small = before.indexOf(QStringLiteral("Use Small Size"));
    // The position is used as an index below, so a menu without the item has to stop the test
    // here.
    ASSERT_GE(small, 0);
    if (which == "last") {
        // The item ends the menu: nothing after it goes.
        for (QAction* action : plain->actions().mid(small + 1))
            plain->removeAction(action);
    }
    // Read again, because the case "last" has just shortened the menu.
    QStringList expected = titlesOf(plain);
    expected.removeAt(small);
    // After the first removal the entry that followed the item has moved to its position, so the
    // same index now means the separator.
    if (which == "middle")
        expected.removeAt(small); // the separator after it
    EXPECT_EQ(titlesOf(bar.view->_classDefaultMenu()), expected);
    // Later calls answer the menu as it is.
    EXPECT_EQ(titlesOf(bar.view->_classDefaultMenu()), expected);
}

TEST(DEZedToolbarMenu, EachCaseInItsOwnProcess)
{
    // Keeps a child from starting children of its own.
    if (!qgetenv("LW_TOOLBAR_MENU_CASE").isEmpty())
        LW_DESIGN_SKIP() << "inside its own child process";
    // In "middle" a separator follows the item and goes with it. In "last" the item ends the menu
    // and goes alone.
    for (const char* which : { "middle", "last" }) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LW_TOOLBAR_MENU_CASE"), QString::fromLatin1(which));
        child.setProcessEnvironment(env);
        // Joins both outputs, so that readAll below shows all the child printed when it fails.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // On Linux this path leads to the running executable, so the child is this same test
        // program with another filter.
        child.start(QStringLiteral("/proc/self/exe"),
            { QStringLiteral("--gtest_filter=DEZedToolbarMenu.InOneCase") });
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(0, child.exitCode()) << which << ":\n" << child.readAll().toStdString();
    }
}

// Finds the cell by identifier, passing over viewers without a label view. The result is null when
// nothing matches, and otherwise a borrowed pointer that lasts no longer than the bar's view.
AppKit::_ToolbarItemViewerLabelCellPopUpCell* labelCell(const Bar& bar, const QString& identifier)
{
    for (AppKit::ToolbarItemViewer* viewer : bar.view->_itemViewers())
        if (viewer->item()->itemIdentifier() == identifier && viewer->labelView())
            return viewer->labelView()->cell().get();
    return nullptr;
}

TEST(DEZedToolbarView, DisabledLabelColours)
{
    load();
    // A disabled label has a colour of its own in a textured window, and the other two styles
    // share the shadow colour. The enabled case shows that the textured style alone does not dim a
    // label.
    const struct {
        const char* name;
        unsigned styleMask;
        QString identifier;
        QColor color;
    } cases[] = {
        { "disabled, textured", 256, QStringLiteral("Stop"), DEZedColor::disabledControlTextColor() },
        { "disabled, unified", 4096, QStringLiteral("Stop"), DEZedColor::controlTextShadowColor() },
        { "disabled, standard", 0, QStringLiteral("Stop"), DEZedColor::controlTextShadowColor() },
        { "enabled, textured", 256, QStringLiteral("Play"), DEZedColor::controlTextColor() },
    };
    for (const auto& c : cases) {
        Bar bar;
        bar.delegate.disabled = { QStringLiteral("Stop") };
        bar.attach(c.styleMask);
        auto* cell = labelCell(bar, c.identifier);
        ASSERT_NE(cell, nullptr) << c.name;
        QImage image(80, 20, QImage::Format_ARGB32);
        QPainter painter(&image);
        auto* view = bar.view->_itemViewers()[0]->labelView();
        // The pixels are not looked at. The drawing is run so that the shared text cell has its
        // colour for this label, which is read right after.
        cell->drawInteriorWithFrame(painter, QRectF(0, 0, 80, 20), view);
        EXPECT_EQ(cell->_sharedTextCell()->textColor(), c.color) << c.name;
    }
}

TEST(DEZedToolbarView, ALabelMenuOpensUnderTheMovedFrameBetweenItsNotifications)
{
    load();
    QMenu menu;
    menu.addAction(QStringLiteral("Choice"));
    Bar bar;
    bar.delegate.labelMenu = &menu;
    bar.window->resize(400, 100);
    bar.window->show();
    // The menu is already set on the delegate, because the Play item is made with it during this
    // call.
    bar.attach(0);
    auto* cell = labelCell(bar, QStringLiteral("Play"));
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(menu.property("DEZedProMenu").toBool()); // the menu took the look
    QWidget* labelView = bar.view->_itemViewers()[0]->labelView();

    QStringList events;
    QPoint shownAt;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // Just its address matters: it identifies the two registrations, so that one call can remove
    // both.
    const int observer = 0;
    // Both registrations name the cell as sender, so notifications from other cells do not enter
    // the list.
    for (const char* name : { "_DEZedToolbarItemPopUpButtonCellWillPopUpNotification",
             "_DEZedToolbarItemPopUpButtonCellWillDismissNotification" })
        center.addObserver(&observer, QString::fromLatin1(name), cell,
            [&events, name](const Foundation::Notification&) { events << QString::fromLatin1(name); });
    // Has to be started before the click, because performClickWithFrame does not return until the
    // menu is closed. The timer fires while the menu is open, notes its place and closes it.
    // Without it the test would hang.
    QTimer::singleShot(50, [&] {
        events << QStringLiteral("shown");
        shownAt = menu.pos();
        menu.close();
    });
    const QRectF frame(0, 0, labelView->width(), labelView->height());
    cell->performClickWithFrame(frame, labelView);
    // The handlers write into a local list, so they are removed before it goes out of scope.
    center.removeObserver(&observer);

    EXPECT_EQ(events,
        (QStringList { QStringLiteral("_DEZedToolbarItemPopUpButtonCellWillPopUpNotification"),
            QStringLiteral("shown"),
            QStringLiteral("_DEZedToolbarItemPopUpButtonCellWillDismissNotification") }));
    // x + 2; y + 3 in a flipped view; the menu hangs from the moved frame's bottom.
    EXPECT_EQ(shownAt, labelView->mapToGlobal(QPoint(2, 3 + labelView->height())));
}

// The extent of the red of a drawing, in pixels.
QSize redExtent(const QImage& image)
{
    // The edges start outside the image on the wrong side, so the first red pixel sets all four.
    // If there is none, right stays at -1 and the size is invalid. Both edges belong to the
    // drawing, hence the 1 added: columns 21 to 42 make 22. Low green keeps the white ground from
    // counting as red.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 50) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QSize() : QSize(right - left + 1, bottom - top + 1);
}

TEST(DEZedToolbarButton, ImagesKeepToTheAllowedSizes)
{
    load();
    // With the professional panels an image is drawn at 16 or 22, whichever is nearer the frame:
    // 24 gives 22, and 18 gives 16. The 19 lies three from both and goes up to 22. With the panels
    // disabled a frame of 22 gives 32. A line is logged when the frame itself is not an allowed
    // size.
    const struct {
        bool panelsDisabled;
        int frame;
        int drawn;
        bool logged;
    } cases[] = {
        { false, 24, 22, true },
        { false, 19, 22, true },
        { false, 18, 16, true },
        { false, 22, 22, false },
        { false, 16, 16, false },
        { true, 22, 32, true },
        { true, 32, 32, false },
    };
    for (const auto& c : cases) {
        const LookScope scope(DEZedDefaultLook, c.panelsDisabled);
        DEZedToolbarItem item(QStringLiteral("Play"));
        // Built without a parent, so the test owns the button. The class is asked for inside the
        // look scope, as the allowed sizes depend on it.
        std::unique_ptr<AppKit::ToolbarButton> button(item._toolbarButtonClass()(nullptr));
        // 40 is neither a frame nor an allowed size in the table, so the size measured later must
        // come from scaling.
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(Qt::red);
        button->cell()->setImage(image);
        button->resize(c.frame, c.frame);
        QImage canvas(80, 80, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        LogCapture log;
        {
            QPainter painter(&canvas);
            // Leaves room on all sides, since the image may be larger than the frame: a frame of
            // 22 is drawn at 32 when the panels are disabled.
            painter.translate(20, 20);
            button->cell()->drawWithFrame(painter, QRectF(0, 0, c.frame, c.frame), button.get());
        }
        // The painter's block has ended by now, so the canvas is no longer being painted on when
        // it is read.
        EXPECT_EQ(redExtent(canvas), QSize(c.drawn, c.drawn))
            << c.frame << (c.panelsDisabled ? " disabled" : "");
        // Both places of %1 are filled by the one argument.
        const QString line = QStringLiteral("Bad Size For Pro Toolbar Button Image: {%1, %1}").arg(c.frame);
        EXPECT_EQ(log.lines, c.logged ? QStringList { line } : QStringList()) << c.frame;
        // The cell must keep its image at full size: the scaling is for the drawing alone.
        EXPECT_EQ(button->cell()->imageSize(), QSizeF(40, 40)) << c.frame;
    }
}

TEST(DEZedToolbarButton, AClickNeverChangesTheState)
{
    load();
    // Both states are tried, since a click that always set 0 or always set 1 would pass with one
    // of them.
    for (const int state : { 0, 1 }) {
        DEZedToolbarItem item(QStringLiteral("Play"));
        int clicks = 0;
        item.setAction([&clicks] { ++clicks; });
        std::unique_ptr<AppKit::ToolbarButton> button(item._toolbarButtonClass()(nullptr));
        // Ties the button to the item, whose action the click has to run. The item is declared
        // first and so outlives the button.
        button->setItem(&item);
        button->cell()->setState(state);
        button->performClick();
        EXPECT_EQ(button->cell()->state(), state);
        EXPECT_EQ(clicks, 1);
        EXPECT_TRUE(button->cell()->refusesFirstResponder());
    }
    // The plain button toggles.
    AppKit::ToolbarButton plain(nullptr);
    plain.performClick();
    // The contrast that gives the cases above their meaning: in the framework's own button the
    // same click turns the state to 1.
    EXPECT_EQ(plain.cell()->state(), 1);
}

// The customization sheet

using OriginX = double (*)(double, double, double);

OriginX paletteOriginX()
{
    // RTLD_NOLOAD gives a handle just for a library that is already in the process. The function
    // found is therefore that of the loaded module and not of a second copy.
    void* handle = dlopen(DEZedLoadPanelkit().path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    // Null both when the module is not there and when it lacks the symbol, so callers check before
    // the call.
    return handle ? reinterpret_cast<OriginX>(dlsym(handle, "PanelkitPaletteOriginXForTesting")) : nullptr;
}

struct Sheet {
    // First for the same reason as in Bar: the sheet below is a widget and needs the application
    // and the module.
    bool app = (load(), true);
    Delegate delegate;
    std::shared_ptr<DEZedToolbar> toolbar = std::make_shared<DEZedToolbar>(QStringLiteral("Edited"));
    std::unique_ptr<AppKit::ToolbarConfigPanel> sheet = AppKit::PanelFactory::makeToolbarConfigPanel();

    // A width of -1 asks for no particular width. The setUp function changes the delegate before
    // the sheet is initialised from it; a later change would come too late for the sets shown.
    explicit Sheet(int width = -1, std::function<void(Delegate&)> setUp = {})
    {
        toolbar->setDelegate(&delegate);
        if (setUp)
            setUp(delegate);
        // EXPECT and not ASSERT, because a constructor cannot return early the way ASSERT does.
        EXPECT_TRUE(sheet->initForToolbar(toolbar, width));
    }
    AppKit::ToolbarView* palette() const { return sheet->_individualItemsToolbarView; }
};

TEST(DEZedToolbarConfigPanel, ThePaletteIsCentredWithRoomBeforeItsFirstItem)
{
    load();
    const OriginX origin = paletteOriginX();
    ASSERT_NE(origin, nullptr);
    // The arguments are the sheet's width, the palette's width and the space before the first
    // item. Centring gives (600 - 400) / 2 = 100, and half the inset of 8 comes off: 96.
    EXPECT_EQ(origin(600, 400, 8), 96);
    // The same sum would give 0 - 15 = -15 and leave the first item 15 from the edge. The answer
    // of -10 leaves it 20.
    EXPECT_EQ(origin(600, 600, 30), -10);
    EXPECT_EQ(origin(600, 560, 8), 16); // exactly 20 before the first item

    for (const bool empty : { false, true }) {
        Sheet sheet(-1, [empty](Delegate& d) {
            if (empty)
                d.allowed.clear();
        });
        double need = 0;
        double inset = 10000;
        for (const AppKit::ToolbarItemViewer* viewer : sheet.palette()->_itemViewers()) {
            // QRect::right() is the last column inside the rectangle, so 1 is added to get a
            // width.
            need = std::max<double>(need, viewer->geometry().right() + 1);
            inset = std::min<double>(inset, viewer->x());
        }
        // Without viewers the loop leaves the starting value of 10000, which is no usable inset,
        // while the width needed stays 0.
        if (empty)
            inset = kProStandard[0]; // the left margin of the palette's metrics
        EXPECT_EQ(sheet.palette()->width(), need) << empty;
        EXPECT_EQ(sheet.palette()->x(), origin(sheet.sheet->width(), need, inset)) << empty;
        EXPECT_EQ(sheet.sheet->_defaultToolbarImageRep->x(), 23);
        // 46 is the margin of 23 on both sides.
        EXPECT_EQ(sheet.sheet->_defaultToolbarImageRep->width(), sheet.sheet->width() - 46);
    }
}

TEST(DEZedToolbarConfigPanel, ATooNarrowDesiredWidthIsDropped)
{
    load();
    Sheet narrow(100);
    // The 100 is not raised to some least width: the sheet falls back to -1, as if no width had
    // been asked for.
    EXPECT_EQ(narrow.sheet->_desiredSheetWidth, -1);
    Sheet wide(900);
    EXPECT_EQ(wide.sheet->_desiredSheetWidth, 900);
    EXPECT_EQ(wide.sheet->width(), 900);
}

TEST(DEZedToolbarConfigPanel, AWideDefaultSetIsCutAtThreeQuartersOfTheScreen)
{
    load();
    const double limit = 0.75 * QApplication::primaryScreen()->availableGeometry().width();
    Sheet wide(-1, [](Delegate& d) {
        d.defaults.clear();
        // Forty items in turn, meant to be wider than three quarters of the screen so that the cut
        // takes effect.
        for (int i = 0; i < 40; ++i)
            d.defaults << (i % 2 ? QStringLiteral("Play") : QStringLiteral("Stop"));
    });
    // Measured in device-independent units like the screen's geometry, so the check also holds on
    // a scaled display.
    EXPECT_EQ(wide.sheet->_defaultToolbarImageRep->image().deviceIndependentSize().width(), limit);
    Sheet narrow;
    EXPECT_LT(narrow.sheet->_defaultToolbarImageRep->image().deviceIndependentSize().width(), limit);
    // An empty picture would pass the check above, so the width must also be more than nothing.
    EXPECT_GT(narrow.sheet->_defaultToolbarImageRep->image().deviceIndependentSize().width(), 0);
}

TEST(DEZedToolbarConfigPanel, APaletteTallerThanTheMostScrolls)
{
    load();
    Sheet sheet;
    const double height = sheet.palette()->height();
    // A palette exactly as high as the limit still fits. This case runs first, while no scroll
    // view has been made yet.
    sheet.sheet->_maxIndividualItemViewHeight = height;
    sheet.sheet->_resizeToolbarViewToFit(sheet.palette());
    EXPECT_EQ(sheet.sheet->_individualItemsScrollView, nullptr);
    // One point less is enough to make the palette too tall.
    sheet.sheet->_maxIndividualItemViewHeight = height - 1;
    sheet.sheet->_resizeToolbarViewToFit(sheet.palette());
    ASSERT_NE(sheet.sheet->_individualItemsScrollView, nullptr);
    EXPECT_EQ(sheet.sheet->_individualItemsScrollView->widget(), sheet.palette());
    EXPECT_EQ(sheet.sheet->_individualItemsScrollView->parentWidget(), sheet.sheet.get());
}

TEST(DEZedToolbarConfigPanel, TheDraggedDefaultSetIsAPropertyListOfItsIdentifiers)
{
    load();
    Sheet sheet;
    EXPECT_EQ(sheet.sheet->_defaultToolbarImageRep->itemIdentifiers(), sheet.delegate.defaults);
    // The test takes ownership of the drag data and frees it at the end.
    std::unique_ptr<QMimeData> data(sheet.sheet->_defaultToolbarImageRep->_dragPasteboard());
    ASSERT_TRUE(data->hasFormat(QStringLiteral("NSToolbarSetOfItemsDragType")));
    const lwtest::ScratchDir scratch;
    const std::string path = (scratch / "toolbar-default-set.plist").string();
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data->data(QStringLiteral("NSToolbarSetOfItemsDragType")));
    // Closing writes out what is buffered, and the outside tool opens the file by its path next.
    file.close();
    const std::string xml = lwtest::commandOutput("plistutil -i '" + path + "' -f xml 2>&1");
    // White space is dropped so that the tool's indentation does not matter to the comparison.
    const QString compact = QString::fromStdString(xml).remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_TRUE(compact.contains(QStringLiteral(
        "<array><string>Play</string><string>NSToolbarSeparatorItem</string><string>Stop</string></array>")))
        << xml;
}

TEST(DEZedToolbarConfigPanel, TheSheetShowsTheTextsAndTheToolbarsModes)
{
    load();
    Sheet sheet(-1, [](Delegate&) {});
    EXPECT_EQ(sheet.sheet->_individualItemsText->text(),
        QStringLiteral("Drag your favorite items into the toolbar…"));
    EXPECT_EQ(sheet.sheet->_defaultItemsText->text(),
        QStringLiteral("… or drag the default set into the toolbar."));
    // The palette offers the allowed set, not the default one, and in the delegate's order.
    EXPECT_EQ(sheet.palette()->toolbar()->itemIdentifiers(), sheet.delegate.allowed);
    EXPECT_TRUE(sheet.palette()->_actsAsPalette());

    Sheet small;
    small.toolbar->setSizeMode(AppKit::ToolbarSizeModeSmall);
    small.toolbar->setDisplayMode(AppKit::ToolbarDisplayModeIconOnly);
    // The modes were changed after the sheet was initialised, so it has to load them again before
    // its controls are checked.
    small.sheet->_loadData();
    EXPECT_TRUE(small.sheet->_useSmallIconsCheckBox->isChecked());
    EXPECT_EQ(small.sheet->_displayModePopUp->currentData().toInt(), AppKit::ToolbarDisplayModeIconOnly);
}

} // namespace
