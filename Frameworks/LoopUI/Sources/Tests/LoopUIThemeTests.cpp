// The theme store finds an asset by bits 4-23 of an atom, and the shared theme and button
// matrices are set up once and in order.

#include "LoopUITheme.h"
#include "LoopUIThemeStore.h"

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

namespace
{
// Tests that load images or create button cells call this first, so that the application object
// exists before any of them.
QApplication& app()
{
    return lwtest::widgetsApp();
}
} // namespace

TEST(LoopUIThemeStore, AtomsFindTheirAssetByFamilyAndNumberOnly)
{
    const LoopUIThemeStore store;
    // An atom is 0x00010000 plus 256 times the asset number, so asset 6 is 0x00010600. Setting
    // 0x10 in it gives a different number in bits 4-23 and finds nothing, while 0x0F000000 lies
    // above those bits and is ignored. Asset 146 is found and 147 is not.
    struct Case {
        std::uint32_t atom;
        int asset; // 0: no row
    } cases[] = {
        { LoopUIThemeStore::atomFor(1), 1 },
        { LoopUIThemeStore::atomFor(146), 146 },
        { LoopUIThemeStore::atomFor(147), 0 },
        { LoopUIThemeStore::atomFor(255), 0 },
        { 0x00020100, 0 }, // another family
        { 0x00000100, 0 },
        { LoopUIThemeStore::atomFor(6) | 0x0F, 6 }, // bits 0-3 do not matter
        { LoopUIThemeStore::atomFor(6) | 0x10, 0 }, // bits 4-7 do
        { LoopUIThemeStore::atomFor(6) | 0x80, 0 },
        { LoopUIThemeStore::atomFor(6, 6) | 0x0F000000, 6 }, // state and variant flags do not
        { 0, 0 },
    };
    for (const Case& c : cases) {
        const LoopUIThemeAsset* row = LoopUIThemeStore::assetForAtom(c.atom);
        // A miss is reported in three ways: no row, a null path, and slice 0. Slice 0 is also a
        // valid answer for a known asset, so it alone does not tell a miss.
        if (c.asset == 0) {
            EXPECT_EQ(row, nullptr) << std::hex << c.atom;
            EXPECT_TRUE(store.pathForThemeAssetWithAtom(c.atom).isNull()) << std::hex << c.atom;
            EXPECT_EQ(store.sliceNumberForAtom(c.atom, 3), 0) << std::hex << c.atom;
        } else {
            // Stops the test here on a null row, because the next line reads through it.
            ASSERT_NE(row, nullptr) << std::hex << c.atom;
            EXPECT_EQ(row->code, 0x00010000u + 256u * c.asset) << std::hex << c.atom;
        }
    }
}

TEST(LoopUIThemeStore, SlicesFollowStateIndexAndTheRowsCounts)
{
    const LoopUIThemeStore store;
    // The slice is the state times the number of columns, plus the index, with both clamped to the
    // row's counts. Asset 1 has 5 columns, so state 1 and index 4 give 5 + 4 = 9. State 3 is
    // clamped to 1 and gives 5. For asset 2 index 9 is clamped to 7, and asset 6 has a single
    // slice for every state and index.
    struct Case {
        int asset;
        std::uint32_t state;
        int index;
        int slice;
    } cases[] = {
        { 1, 1, 4, 9 }, // 2 x 5: row 1, column 4
        { 1, 3, 0, 5 }, // the state is clamped to the last row
        { 2, 0, 7, 7 }, // 1 x 8
        { 2, 0, 9, 7 }, { 10, 8, 11, 8 * 12 + 11 }, // 9 x 12
        { 6, 2, 2, 0 }, // 1 x 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.sliceNumberForAtom(LoopUIThemeStore::atomFor(c.asset, c.state), c.index), c.slice)
            << c.asset << " " << c.state << " " << c.index;
    // The timeline's section bodies and the window background are there; a missing image is a
    // null path.
    for (int asset : { 6, 7, 8, 9, 64 })
        EXPECT_FALSE(store.pathForThemeAssetWithAtom(LoopUIThemeStore::atomFor(asset)).isNull()) << asset;
    // Asset 10 does have a row, as its slice 107 above shows. Having a row does not imply having
    // an image.
    EXPECT_TRUE(store.pathForThemeAssetWithAtom(LoopUIThemeStore::atomFor(10)).isNull());
}

// The window background atom 0x14000 is a whole opaque 545 x 77 tile.
TEST(LoopUITheme, TheWindowBackgroundIsAnOpaqueTile)
{
    app();
    const QImage tile = LoopUITheme::theme()->imageForAtom(0x14000);
    // The size is asserted first so that the corner at 544, 76 is a valid pixel.
    ASSERT_EQ(tile.size(), QSize(545, 77));
    for (const QPoint p : { QPoint(0, 0), QPoint(544, 76), QPoint(272, 38) })
        EXPECT_EQ(tile.pixelColor(p).alpha(), 255) << p.x() << "," << p.y();
}

TEST(LoopUITheme, OneProviderForEveryCallAndTabButtonsForMatrices)
{
    app();
    // An earlier test may already have created the shared theme, so the count may stay the same or
    // grow by one, but no more.
    const int before = DEZedRegisteredThemeProviderCount();
    const DEZedThemeRef& first = LoopUITheme::theme();
    const DEZedThemeRef& second = LoopUITheme::theme();
    EXPECT_EQ(first, second);
    EXPECT_LE(DEZedRegisteredThemeProviderCount(), before + 1);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<LoopUIThemeStore*>(first->provider().get()), nullptr);

    auto matrixOf = [](int cells) {
        AppKit::Matrix matrix;
        for (int i = 0; i < cells; ++i)
            matrix.addCell(std::make_shared<DEZedButtonCell>());
        return matrix;
    };
    // The cast needs no check because matrixOf adds nothing but DEZedButtonCell objects.
    auto typesOf = [](const AppKit::Matrix& matrix) {
        std::vector<int> types;
        for (const auto& cell : matrix.cells())
            types.push_back(static_cast<DEZedButtonCell&>(*cell).tabMatrixButtonType());
        return types;
    };
    // With fewer than two cells there is no leading and trailing pair, so the cells keep no image
    // source and stay NotTabButton. The round brackets in the expected vector matter: they mean
    // that many copies, where braces would list two elements.
    for (int cells : { 0, 1 }) {
        AppKit::Matrix matrix = matrixOf(cells);
        LoopUITheme::applyTheme(84, matrix);
        for (const auto& cell : matrix.cells())
            EXPECT_EQ(static_cast<DEZedButtonCell&>(*cell).themeImageSource(), nullptr);
        EXPECT_EQ(typesOf(matrix), std::vector<int>(cells, DEZedButtonCell::NotTabButton));
    }
    // Two cells are the smallest row of tabs: one leading, one trailing and no middle.
    AppKit::Matrix two = matrixOf(2);
    LoopUITheme::applyTheme(84, two, true);
    EXPECT_EQ(typesOf(two),
        (std::vector<int> { DEZedButtonCell::LeadingTabButton, DEZedButtonCell::TrailingTabButton }));
    AppKit::Matrix four = matrixOf(4);
    LoopUITheme::applyTheme(84, four);
    EXPECT_EQ(typesOf(four),
        (std::vector<int> { DEZedButtonCell::LeadingTabButton, DEZedButtonCell::MiddleTabButton,
            DEZedButtonCell::MiddleTabButton, DEZedButtonCell::TrailingTabButton }));
    for (size_t i = 0; i < two.cells().size(); ++i) {
        const auto& source = static_cast<DEZedButtonCell&>(*two.cells()[i]).themeImageSource();
        ASSERT_NE(source, nullptr);
        // Asset 84 is 0x54, which gives 0x00015400. The 0x10000000 on top is outside bits 4-23 and
        // does not change which asset is found.
        EXPECT_EQ(source->atom(), 0x10015400u);
        // Each cell's source carries the cell's position, which picks its slice within the asset.
        EXPECT_EQ(source->index(), static_cast<int>(i));
        EXPECT_TRUE(source->containsValues());
        EXPECT_EQ(source->theme(), first);
    }
    // An index the asset has no image for still gives a source object, as the call through it
    // shows; containsValues is what tells the caller.
    EXPECT_FALSE(LoopUITheme::imageSourceForTheme(84, 3)->containsValues());
}
