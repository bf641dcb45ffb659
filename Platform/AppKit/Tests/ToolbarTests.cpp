// The toolbar: items from the delegate's identifiers, laid out from the twenty-number block,
// clipped behind the indicator when the row is full, and a set of items dropped in whole.

#include <AppKit/PanelFactory.h>
#include <AppKit/Toolbar.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>

using namespace AppKit;

namespace
{

// Lays out a toolbar in a window that is never shown and checks the resulting geometry, the
// overflow menu and the replacement of the whole item set. Bar wires the delegate, toolbar, window
// and view together and lays them out once. Tests that change the metrics or the size afterwards
// must call _fullLayout again before they read positions. The last test makes standard items and
// the default menu without a toolbar.
class Delegate : public ToolbarDelegate
{
public:
    QStringList allowed { QStringLiteral("Play"), QStringLiteral("Stop"), QStringLiteral("Volume"),
        ToolbarSpaceItemIdentifier, ToolbarFlexibleSpaceItemIdentifier, ToolbarSeparatorItemIdentifier };
    // The flexible space stands before the last item, so it takes up the spare width and pushes
    // "Volume" to the right margin.
    QStringList defaults { QStringLiteral("Play"), ToolbarSpaceItemIdentifier, ToolbarSeparatorItemIdentifier,
        ToolbarFlexibleSpaceItemIdentifier, QStringLiteral("Volume") };

    QStringList toolbarAllowedItemIdentifiers(Toolbar&) override { return allowed; }
    QStringList toolbarDefaultItemIdentifiers(Toolbar&) override { return defaults; }
    std::shared_ptr<ToolbarItem> toolbarItemForItemIdentifier(
        Toolbar&, const QString& identifier, bool) override
    {
        if (identifier.startsWith(QLatin1String("NSToolbar")))
            return nullptr;
        auto item = std::make_shared<ToolbarItem>(identifier);
        item->setLabel(identifier);
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(Qt::red);
        item->setImage(image);
        // This one item has a view of fixed size, which gives the layout a known width to keep.
        if (identifier == QLatin1String("Volume")) {
            auto* knob = new QWidget;
            knob->setFixedSize(50, 20);
            item->setView(knob);
        }
        return item;
    }
};

struct Bar {
    // Comes first so that the application object exists before the window member is created.
    bool app = (lwtest::widgetsApp(), true);
    Delegate delegate;
    std::shared_ptr<Toolbar> toolbar = std::make_shared<Toolbar>(QStringLiteral("Test"));
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ToolbarView* view = nullptr;

    // The width decides what fits: at 600 the default items all have room, at 150 some are
    // clipped.
    explicit Bar(int width)
    {
        toolbar->setDelegate(&delegate);
        view = toolbar->_makeToolbarView(window.get());
        toolbar->_setToolbarViewWindow(window.get());
        view->resize(width, 60);
        view->_fullLayout();
    }
};

TEST(Toolbar, TheRowKeepsToTheMarginsAndSpacingOfItsBlock)
{
    // Two different left margins show that the row follows the block and not a fixed position.
    for (const double left : { 6.0, 20.0 }) {
        Bar bar(600);
        // A copy is edited and handed back, so the entries not set here keep their values. The
        // checks below tie index 0 to the left margin, 1 to the right, 3 to the top and 4 to the
        // spacing.
        ToolbarMetrics metrics = *bar.toolbar->_metrics();
        metrics[0] = left;
        metrics[1] = 9;
        metrics[3] = 5;
        metrics[4] = 3;
        bar.toolbar->_setMetrics(metrics);
        bar.view->_fullLayout();
        const auto& viewers = bar.view->_itemViewers();
        ASSERT_EQ(viewers.size(), 5u);
        EXPECT_EQ(viewers.front()->x(), left);
        EXPECT_EQ(viewers.front()->y(), 5);
        // QRect::right() is the last pixel inside, hence the 1 before the spacing of 3. An item at
        // 6 with a width of 40 has its right at 45, so the next starts at 49.
        for (std::size_t i = 1; i < viewers.size(); ++i)
            EXPECT_EQ(viewers[i]->x(), viewers[i - 1]->geometry().right() + 1 + 3) << i;
        // The flexible space took what was left: the last item ends at the right margin.
        EXPECT_EQ(viewers.back()->geometry().right() + 1, 600 - 9);
        EXPECT_EQ(viewers[4]->item()->view()->width(), 50);
        EXPECT_TRUE(bar.view->_clippedItems().empty());
    }
}

TEST(Toolbar, AViewTallerThanItsRowKeepsTheRowAtTheMarginItLaysFrom)
{
    // A view 120 high with a top margin of 5 and a bottom margin of 7.
    for (const bool fromBottom : { false, true }) {
        Bar bar(600);
        bar.view->resize(600, 120);
        ToolbarMetrics metrics = *bar.toolbar->_metrics();
        metrics[2] = 7;
        metrics[3] = 5;
        bar.toolbar->_setMetrics(metrics);
        bar.view->_setLaysOutRowsFromBottom(fromBottom);
        bar.view->_fullLayout();
        for (ToolbarItemViewer* viewer : bar.view->_itemViewers()) {
            // The margins of 5 and 7 leave 108 pixels. A row that filled them would start at 5 and
            // also end at 113, so it would pass both checks below and prove nothing about the side
            // it's laid from.
            ASSERT_LT(viewer->height(), 120 - 12) << "the row leaves room in the view";
            if (fromBottom)
                EXPECT_EQ(viewer->geometry().bottom() + 1, 120 - 7)
                    << viewer->item()->itemIdentifier().toStdString();
            else
                EXPECT_EQ(viewer->y(), 5) << viewer->item()->itemIdentifier().toStdString();
        }
    }
}

TEST(Toolbar, ItemsThatDoNotFitGoBehindTheIndicator)
{
    Bar bar(150);
    ASSERT_FALSE(bar.view->_clippedItems().empty());
    ASSERT_NE(bar.view->_clipIndicator(), nullptr);
    // isHidden() is asked because isVisible() is false for any child of a window that isn't shown.
    EXPECT_FALSE(bar.view->_clipIndicator()->isHidden());
    QStringList labels;
    for (QAction* action : bar.view->_clipIndicator()->menu()->actions())
        labels << action->text();
    // "Volume" is the last item of the row, so it's among those that lose their place.
    EXPECT_TRUE(labels.contains(QStringLiteral("Volume"))) << labels.join(u',').toStdString();
    // Every viewer left in sight ends before the indicator.
    for (const ToolbarItemViewer* viewer : bar.view->_itemViewers()) {
        // Hidden viewers are passed over, as their geometry says nothing about the visible row.
        if (!viewer->isHidden()) {
            EXPECT_LE(viewer->geometry().right(), bar.view->_clipIndicator()->x());
        }
    }
}

// The default items, spaces included, give way to the dropped ones in the order of the source.
// "Eject" isn't allowed and is left out, so two of the three names remain.
TEST(Toolbar, ADroppedSetReplacesTheItemsWithTheAllowedOnes)
{
    Bar bar(600);
    _ToolbarImageRepView source;
    source.setImageRepForItemIdentifiers(
        QImage(), { QStringLiteral("Stop"), QStringLiteral("Eject"), QStringLiteral("Play") });
    std::unique_ptr<QMimeData> data(source._dragPasteboard());
    ASSERT_TRUE(data->hasFormat(ToolbarSetOfItemsDragType));
    ASSERT_TRUE(bar.view->_acceptDroppedSet(*data));
    EXPECT_EQ(
        bar.toolbar->itemIdentifiers(), (QStringList { QStringLiteral("Stop"), QStringLiteral("Play") }));
    EXPECT_EQ(bar.view->_itemViewers().size(), 2u);
}

TEST(Toolbar, TheStandardItemsComeSetUp)
{
    // Separator items carry a widget as their view, and widgets need the application object first.
    lwtest::widgetsApp();
    EXPECT_NE(dynamic_cast<_ToolbarSeparator*>(
                  PanelFactory::makeToolbarItem(ToolbarSeparatorItemIdentifier)->view()),
        nullptr);
    EXPECT_FALSE(PanelFactory::makeToolbarItem(ToolbarSpaceItemIdentifier)->_paletteImageRep().isNull());
    QStringList titles;
    for (QAction* action : ToolbarView::defaultMenu()->actions())
        titles << action->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Use Small Size"))) << titles.join(u',').toStdString();
}

} // namespace
