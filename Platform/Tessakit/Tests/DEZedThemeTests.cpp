// Theme slices are cut from the provider's image and drawn with fixed corners and caps at any
// size.

#include <Tessakit/DEZedSegmentedControl.h>
#include <Tessakit/Tessakit.h>

#include <TestScratch.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace
{
// Draws theme images and cells into small pictures and reads single pixels back to see which part
// of the source landed where. The slicing tests save a nine-colour picture, register a FixedStore
// that serves it for its atoms, and compare drawn pixels with block(), so a wrong slice shows up
// as a wrong colour. The cell, facet and segmented control tests use the system theme or none, and
// check copies, sizes, and whether a given pixel is inked, darker or fainter. Tests that draw or
// measure text call app() first, because fonts and painting need the application object.
QApplication& app()
{
    return lwtest::widgetsApp();
}

// One image for every atom, cut into a grid.
class FixedStore : public ProPSDThemeStore
{
public:
    FixedStore(QString path, std::uint32_t slices, std::uint32_t items)
        : m_path(std::move(path))
        , m_slices(slices)
        , m_items(items)
    {
    }
    QString pathForThemeAssetWithAtom(std::uint32_t atom) const override
    {
        // An atom whose low 16 bits are all zero has no picture: 0x10000000 gets an empty path,
        // 0x10000100 gets the file.
        return (atom & 0xFFFF) == 0 ? QString() : m_path;
    }
    int sliceNumberForAtom(std::uint32_t atom, int index) const override
    {
        // The top four bits of the atom choose the row and the index chooses the column, so
        // 0x20000100 with index 2 in a 3 by 3 grid is slice 2 * 3 + 2 = 8.
        return DEZedComputeSlice(atom >> 28, index, m_slices, m_items);
    }
    std::pair<std::uint32_t, std::uint32_t> sliceGridForAtom(std::uint32_t) const override
    {
        // Rows come first, then columns. These are the same two counts that sliceNumberForAtom
        // passes on, so the slice number and the grid it is looked up in agree.
        return { m_slices, m_items };
    }

private:
    QString m_path;
    std::uint32_t m_slices, m_items;
};

// A 9 x 9 picture of nine 3 x 3 blocks, each a colour of its own (red rises left to right,
// green top to bottom), so every drawn pixel tells which block it came from.
QImage ninePartPicture()
{
    QImage picture(9, 9, QImage::Format_ARGB32);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            picture.setPixelColor(x, y, QColor(40 + 80 * (x / 3), 40 + 80 * (y / 3), 200));
    return picture;
}

QColor block(int column, int row)
{
    // This has to stay the same formula as in ninePartPicture, with the column and row given
    // directly; the pixel comparisons below rest on the two agreeing.
    return QColor(40 + 80 * column, 40 + 80 * row, 200);
}
} // namespace

TEST(DEZedTheme, ComputeSliceClampsRowAndColumnIntoTheGrid)
{
    struct Case {
        std::uint32_t state;
        int index;
        std::uint32_t slices, items;
        // The expected number is row * items + column after clamping: state 1, index 4 in 2 rows
        // of 5 gives 1 * 5 + 4 = 9, and index 99 in one row of 8 stops at 7.
        int expected;
    } cases[] = {
        { 0, 0, 1, 1, 0 }, { 0, 3, 1, 8, 3 }, { 1, 4, 2, 5, 9 }, { 6, 0, 2, 5, 5 }, // row clamped to 1
        { 0, 99, 1, 8, 7 }, { 0, -1, 1, 8, 0 }, { 3, 2, 0, 0, 0 }, // zero counts: one cell
    };
    for (const Case& c : cases)
        EXPECT_EQ(DEZedComputeSlice(c.state, c.index, c.slices, c.items), c.expected)
            << c.state << " " << c.index << " " << c.slices << "x" << c.items;
}

TEST(DEZedTheme, SlicesComeFromTheGridAndVariantsDimThem)
{
    app();
    lwtest::ScratchDir scratch;
    const QString path = QString::fromStdString((scratch / "grid.png").string());
    ASSERT_TRUE(ninePartPicture().save(path));
    // The registry is shared by the whole process and other tests add to it, so the count is
    // compared with its earlier value and not with a fixed number.
    const int before = DEZedRegisteredThemeProviderCount();
    const DEZedThemeRef theme = _RegisterThemeProvider(std::make_shared<FixedStore>(path, 3, 3));
    EXPECT_EQ(DEZedRegisteredThemeProviderCount(), before + 1);

    // Slice 1 * 3 + 1 = 4 of the 9 x 9 picture is one 3 x 3 block, the centre one.
    const QImage middle = GetThemeAtomImage(theme, 0x10000100, 1); // row 1, column 1
    ASSERT_EQ(middle.size(), QSize(3, 3));
    EXPECT_EQ(middle.pixelColor(1, 1), block(1, 1));
    EXPECT_EQ(GetThemeAtomImage(theme, 0x20000100, 2).pixelColor(0, 0), block(2, 2));

    const QImage unlit = GetThemeAtomImage(theme, 0x10000100 | DEZedThemeVariantUnlit, 1);
    // Alpha is stored in eight bits, so 0.35 becomes about 89 / 255 = 0.349; the tolerance covers
    // that rounding.
    EXPECT_NEAR(unlit.pixelColor(1, 1).alphaF(), 0.35, 0.01);
    const QImage unselected = GetThemeAtomImage(theme, 0x10000100 | DEZedThemeVariantUnselected, 1);
    EXPECT_NEAR(unselected.pixelColor(1, 1).alphaF(), 0.8, 0.01);

    EXPECT_TRUE(GetThemeAtomImage(theme, 0x10000000).isNull()); // no path
    EXPECT_TRUE(GetThemeAtomImage(nullptr, 0x100).isNull());
}

TEST(DEZedTheme, NinePartKeepsCornersAndThreePartKeepsCapsAtPixelSize)
{
    app();
    lwtest::ScratchDir scratch;
    const QString path = QString::fromStdString((scratch / "nine.png").string());
    ASSERT_TRUE(ninePartPicture().save(path));
    // With a grid of one cell the whole 9 x 9 picture is the slice, and the drawing functions
    // themselves divide it into corners, edges and middle.
    const DEZedThemeRef theme = _RegisterThemeProvider(std::make_shared<FixedStore>(path, 1, 1));

    // The sizes are the picture's own, one larger both ways, and one wider but lower than the
    // picture, where the height has to shrink while the corners stay whole.
    for (const QSize size : { QSize(9, 9), QSize(40, 25), QSize(100, 7) }) {
        QImage canvas(size, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so without the fill a place that was never drawn
        // could show any colour.
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        DrawNinePartElement(painter, QRectF(QPointF(0, 0), QSizeF(size)), theme, 0x100, 1.0, 0);
        painter.end();
        const int w = size.width(), h = size.height();
        // The corner height is limited to half the height so that the top and bottom corners
        // cannot overlap. Here it comes to 3 each time; the tightest is 7 / 2 = 3.
        const int ch = std::min(3, h / 2);
        // Corners are copied pixel for pixel.
        EXPECT_EQ(canvas.pixelColor(0, 0), block(0, 0)) << w << "x" << h;
        EXPECT_EQ(canvas.pixelColor(2, ch - 1), block(0, 0)) << w << "x" << h;
        EXPECT_EQ(canvas.pixelColor(w - 1, h - 1), block(2, 2)) << w << "x" << h;
        // The inner pixel of the bottom right corner: together with the outermost one it shows
        // that the corner is neither stretched nor shifted.
        EXPECT_EQ(canvas.pixelColor(w - 3, h - ch), block(2, 2)) << w << "x" << h;
        // Edges stretch along their side, the middle both ways.
        EXPECT_EQ(canvas.pixelColor(w / 2, 0), block(1, 0)) << w << "x" << h;
        EXPECT_EQ(canvas.pixelColor(0, h / 2), block(0, 1)) << w << "x" << h;
        // Two corners of 3 pixels use up 6, so a middle exists only beyond that. At 100 x 7 it is
        // the single row y = 3.
        if (w > 6 && h > 6) {
            EXPECT_EQ(canvas.pixelColor(w / 2, h / 2), block(1, 1)) << w << "x" << h;
        }
    }

    QImage strip(50, 12, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter painter(&strip);
    DrawThreePartElement(painter, QRectF(0, 0, 50, 12), theme, 0x100, 0, 1.0, 0);
    painter.end();
    // The caps are 3 pixels wide, so in a strip of 50 the left one covers x 0 to 2, the stretched
    // part 3 to 46 and the right one 47 to 49. The columns tested lie on both sides of each
    // border.
    for (int x : { 0, 2 })
        EXPECT_EQ(strip.pixelColor(x, 0), block(0, 0)) << x;
    for (int x : { 3, 25, 46 })
        EXPECT_EQ(strip.pixelColor(x, 0), block(1, 0)) << x;
    for (int x : { 47, 49 })
        EXPECT_EQ(strip.pixelColor(x, 0), block(2, 0)) << x;

    QImage faint(9, 9, QImage::Format_ARGB32);
    faint.fill(Qt::transparent);
    QPainter half(&faint);
    DrawNinePartElement(half, QRectF(0, 0, 9, 9), theme, 0x100, 0.5, 0);
    half.end();
    // The picture itself is opaque, so the alpha left in the middle comes from the 0.5 passed to
    // the drawing call alone.
    EXPECT_NEAR(faint.pixelColor(4, 4).alphaF(), 0.5, 0.01);
}

TEST(DEZedButtonCell, CopiesKeepTheImageSourceAndTabShape)
{
    auto cell = std::make_shared<DEZedButtonCell>();
    EXPECT_EQ(cell->tabMatrixButtonType(), DEZedButtonCell::NotTabButton);
    auto source = std::make_shared<ProThemeImageSource>(0x10010100, nullptr, 2, true);
    cell->_setThemeImageSource(source);
    cell->_makeTabMatrixButtonOfType(DEZedButtonCell::TrailingTabButton);
    cell->setObjectValue(1);
    // The cast fails if copy() makes only a plain base cell, which would lose everything checked
    // below.
    auto copy = std::dynamic_pointer_cast<DEZedButtonCell>(cell->copy());
    ASSERT_NE(copy, nullptr);
    // This compares pointers: the copy shares the one source object and does not clone it.
    EXPECT_EQ(copy->themeImageSource(), source);
    EXPECT_EQ(copy->tabMatrixButtonType(), DEZedButtonCell::TrailingTabButton);
    EXPECT_EQ(copy->intValue(), 1);
    EXPECT_TRUE(source->image().isNull()); // no theme: nothing to draw
}

TEST(DEZedButtonCell, TextAndGlyphButtonsFitTheirControlSize)
{
    app();
    struct Case {
        int type, controlSize;
        const char* title;
        double width, height; // width < 0: the title's advance and 10 points at each side
    };
    const Case cases[] = {
        { DEZedButtonCell::ProGlyphButton, DEZedButtonCell::RegularControlSize, "", 14, 14 },
        { DEZedButtonCell::ProGlyphButton, DEZedButtonCell::LargeControlSize, "", 16, 16 },
        { DEZedButtonCell::ProTextButton, DEZedButtonCell::RegularControlSize, "Save", -1, 20 },
        { DEZedButtonCell::ProTextButton, DEZedButtonCell::LargeControlSize, "Save", -1, 22 },
        { DEZedButtonCell::ProTextButton, DEZedButtonCell::SmallControlSize, "Save", -1, 17 },
        { DEZedButtonCell::ProTextButton, DEZedButtonCell::MiniControlSize, "Save", -1, 15 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.controlSize);
        DEZedButtonCell cell;
        cell.setProButtonType(c.type);
        cell.setControlSize(c.controlSize);
        cell.setTitle(QLatin1String(c.title));
        // The advance is measured in the cell's own font, after the control size is set, so the
        // expectation does not depend on which font is installed. An advance of 27.3 would give 28
        // + 20 = 48.
        const double width = c.width >= 0
            ? c.width
            : std::ceil(QFontMetricsF(cell.font()).horizontalAdvance(QLatin1String(c.title))) + 20;
        EXPECT_EQ(QSizeF(width, c.height), cell.cellSize());
    }
    // Other kinds keep the plain cell's size.
    DEZedButtonCell push;
    push.setTitle(QStringLiteral("Save"));
    push.setControlSize(DEZedButtonCell::LargeControlSize);
    // The bare cell has neither title nor control size, so equality means that both leave the size
    // of a button without a pro type unchanged.
    EXPECT_EQ(AppKit::Cell().cellSize(), push.cellSize());
}

TEST(DEZedButtonCell, AFacetSourceDrawsForTheCellsStateAndSurvivesCopies)
{
    app();
    auto cell = std::make_shared<DEZedButtonCell>();
    cell->setProButtonType(DEZedButtonCell::ProGlyphButton);
    cell->setControlSize(DEZedButtonCell::LargeControlSize);
    cell->setThemeVariant(4);
    const auto plus = DEZedThemeFacet::facetWithElement(63, 0, 1, 0, DEZedSystemTheme::systemTheme());
    cell->_setThemeImageSource(plus);
    DEZedButtonCell::RenditionKey key;
    // The key starts with its defaults; the cell writes its own variant and control size into it,
    // which is how the facet learns what to draw.
    cell->updateRenditionKey(key, nullptr, nullptr);
    EXPECT_EQ(4, key.variant);
    EXPECT_EQ(DEZedButtonCell::LargeControlSize, key.size);

    const auto copy = std::dynamic_pointer_cast<DEZedButtonCell>(cell->copy());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(plus, copy->themeFacet());
    EXPECT_EQ(DEZedButtonCell::ProGlyphButton, copy->proButtonType());
    EXPECT_EQ(DEZedButtonCell::LargeControlSize, copy->controlSize());
    EXPECT_EQ(4, copy->themeVariant());

    // The glyph's ring, a point inside its edge: darker while pressed, faint while disabled.
    const auto ring = [&](bool enabled, bool pressed) {
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        cell->setEnabled(enabled);
        cell->setHighlighted(pressed);
        QPainter painter(&image);
        cell->drawWithFrame(painter, QRectF(0, 0, 16, 16), nullptr);
        painter.end();
        return image.pixelColor(8, 2);
    };
    const QColor normal = ring(true, false), pressed = ring(true, true), disabled = ring(false, false);
    EXPECT_EQ(255, normal.alpha());
    EXPECT_LT(pressed.lightness(), normal.lightness());
    EXPECT_LT(disabled.alpha(), normal.alpha());
}

TEST(DEZedThemeFacet, NavigationFacetsDrawWhatTheirKeyAsks)
{
    app();
    const auto drawn = [](int element, int part, int dimension1, int value, int state) {
        const auto facet = DEZedThemeFacet::facetWithElement(
            element, part, dimension1, 0, DEZedSystemTheme::systemTheme());
        // The key is a local copy, so changing its value and state leaves the facet's own key
        // alone.
        DEZedThemeFacet::RenditionKey key = facet->renditionKey();
        key.setThemeValue(value);
        key.setThemeState(state);
        QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        facet->drawInFrame(painter, QRectF(0, 0, 40, 20), key);
        painter.end();
        return image.pixelColor(20, 10).alpha() > 0;
    };
    struct Case {
        const char* what;
        int element, part, dimension1, value, state;
        bool drawn;
    };
    // Value 1 means on. In the states 1 is rolled over, 2 pressed and 4 disabled, so an off scope
    // button shows only under the pointer or while pressed.
    const Case cases[] = {
        { "scope button, off", 43, 80, 0, 0, 0, false },
        { "scope button, disabled and off", 43, 80, 0, 0, 4, false },
        { "scope button, on", 43, 80, 0, 1, 0, true },
        { "scope button, rolled over", 43, 80, 0, 0, 1, true },
        { "scope button, pressed", 43, 80, 0, 0, 2, true },
        { "preview button", 43, 81, 0, 0, 0, true },
        { "plus glyph", 63, 0, 1, 0, 0, true },
        { "another dimension of the plus", 63, 0, 0, 0, 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.drawn, drawn(c.element, c.part, c.dimension1, c.value, c.state));
    }
}

namespace
{

TEST(DEZedSegmentedControl, TheAddAndRemoveFacetsGiveTheirSegmentsPlusAndMinus)
{
    app();
    // The short form names no dimensions and gives the plus; the minus is the same element and
    // part with a first dimension of 1.
    const auto plus = DEZedThemeFacet::facetWithElement(26, 70, DEZedSystemTheme::systemTheme());
    const auto minus = DEZedThemeFacet::facetWithElement(26, 70, 1, 0, DEZedSystemTheme::systemTheme());
    // In these 11 pixel glyphs (5, 5) is the centre, where both have ink, and (5, 2) lies above
    // it, where only an upright bar reaches.
    const auto inked = [](const QImage& image, int x, int y) { return image.pixelColor(x, y).alpha() > 0; };
    // Both have the bar across; only the plus has the upright one.
    EXPECT_TRUE(inked(plus->imageForState(0), 5, 5));
    EXPECT_TRUE(inked(minus->imageForState(0), 5, 5));
    EXPECT_TRUE(inked(plus->imageForState(0), 5, 2));
    EXPECT_FALSE(inked(minus->imageForState(0), 5, 2));
    EXPECT_LT(plus->imageForState(1).pixelColor(5, 5).lightness(),
        plus->imageForState(0).pixelColor(5, 5).lightness());

    DEZedSegmentedControl control;
    // The segments must exist before they get sources: with a count of 2 the valid indexes are 0
    // and 1, and a source set for index 2 is dropped.
    control.setSegmentCount(2);
    control.setThemeImageSource(plus, 0);
    control.setThemeImageSource(minus, 1);
    control.setThemeImageSource(plus, 2); // no such segment
    EXPECT_EQ(plus, control.themeImageSourceForSegment(0));
    EXPECT_EQ(minus, control.themeImageSourceForSegment(1));
    EXPECT_EQ(nullptr, control.themeImageSourceForSegment(2));
    EXPECT_EQ(nullptr, control.themeImageSourceForSegment(-1));
    // The pixmap is asked for at 11 x 11 so that the same two points can be tested as on the
    // facet's own image.
    const QImage shown = control.imageForSegment(1).pixmap(11, 11).toImage();
    EXPECT_TRUE(inked(shown, 5, 5));
    EXPECT_FALSE(inked(shown, 5, 2));
}

} // namespace
