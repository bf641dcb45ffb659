#pragma once
// Theme artwork: a registered provider tells where the image of a theme atom lives and which
// slice of it to use; the theme cuts, caches and draws the slices. Main thread only.
//
// A theme atom is 32 bits: 28-31 the slice selector (state), 24-27 variant flags, 0-23 the
// provider's own asset code. Variant flags change how a slice is drawn, never which slice:
//   bit 24 (DEZedThemeVariantUnselected): drawn at 80 % opacity, so unselected items recede;
//   bit 26 (DEZedThemeVariantUnlit): drawn at 35 % opacity, dimmed.
// Bits 25 and 27 are reserved and ignored.
//
// Slice geometry: an asset image is a grid of `slices` rows by `items` columns of equal cells;
// DEZedComputeSlice numbers them row by row from the top left, and GetThemeAtomImage cuts that
// cell out of the image (the provider tells the grid).

#include <AppKit/Cell.h>

#include <Tessakit/DEZedThemeFacet.h>

#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QPainter;

enum : std::uint32_t {
    DEZedThemeVariantUnselected = 1u << 24,
    DEZedThemeVariantUnlit = 1u << 26,
};

// A theme provider (subclassed by the program).
class ProPSDThemeStore
{
public:
    virtual ~ProPSDThemeStore() = default;
    // The image file of the atom's asset; empty when there is none.
    virtual QString pathForThemeAssetWithAtom(std::uint32_t atom) const = 0;
    // The slice (cell number, see DEZedComputeSlice) to draw for the atom at index.
    virtual int sliceNumberForAtom(std::uint32_t atom, int index) const = 0;
    // The asset's grid as (slices, items), the counts its slice numbers were computed with;
    // one cell by default.
    virtual std::pair<std::uint32_t, std::uint32_t> sliceGridForAtom(std::uint32_t) const { return { 1, 1 }; }
};

// The cell at row `state`, column `index` of a grid of `slices` rows by `items` columns, each
// clamped into the grid (counts of 0 count as 1): state * items + index after clamping.
int DEZedComputeSlice(std::uint32_t state, int index, std::uint32_t slices, std::uint32_t items);

class DEZedTheme
{
public:
    explicit DEZedTheme(std::shared_ptr<ProPSDThemeStore> provider);
    const std::shared_ptr<ProPSDThemeStore>& provider() const { return m_provider; }
    // The slice image of the atom at index, the variant flags applied; cached per atom and
    // index. The null image when the provider has no path or the file is not an image.
    QImage imageForAtom(std::uint32_t atom, int index = 0);

private:
    std::shared_ptr<ProPSDThemeStore> m_provider;
    std::map<std::pair<std::uint32_t, int>, QImage> m_cache;
};

using DEZedThemeRef = std::shared_ptr<DEZedTheme>;

// Keeps the provider and answers the theme that drawing calls take. Each call registers anew.
DEZedThemeRef _RegisterThemeProvider(std::shared_ptr<ProPSDThemeStore> provider);
// Providers registered so far in this process.
int DEZedRegisteredThemeProviderCount();

QImage GetThemeAtomImage(const DEZedThemeRef& theme, std::uint32_t atom, int index = 0);
// Left and right caps (a third of the image's width each) at their pixel width, the middle
// stretched; the height follows the rectangle. Caps shrink only when the rectangle is narrower
// than both. Nothing is drawn for a missing image.
void DrawThreePartElement(QPainter& painter, const QRectF& rect, const DEZedThemeRef& theme,
    std::uint32_t atom, int index, double opacity, int flags);
// Corners (a third of the image in each direction) at pixel size, edges stretched along their
// side, the middle in both directions.
void DrawNinePartElement(QPainter& painter, const QRectF& rect, const DEZedThemeRef& theme,
    std::uint32_t atom, double opacity, int flags);

// The images of one button of a matrix: the atom's slice at the button's index.
class ProThemeImageSource
{
public:
    ProThemeImageSource(std::uint32_t atom, DEZedThemeRef theme, int index, bool containsValues);
    std::uint32_t atom() const { return m_atom; }
    const DEZedThemeRef& theme() const { return m_theme; }
    int index() const { return m_index; }
    bool containsValues() const { return m_containsValues; }
    QImage image() const;

private:
    std::uint32_t m_atom;
    DEZedThemeRef m_theme;
    int m_index;
    bool m_containsValues;
};

// A button cell with the professional look; in a matrix it may be shaped as a tab button.
class DEZedButtonCell : public AppKit::Cell
{
public:
    enum TabButtonType : int {
        NotTabButton = -1,
        LeadingTabButton = 0,
        MiddleTabButton = 1,
        TrailingTabButton = 2
    };

    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    std::shared_ptr<AppKit::Cell> copy() const override;

    void _setThemeImageSource(std::shared_ptr<ProThemeImageSource> source) { m_source = std::move(source); }
    const std::shared_ptr<ProThemeImageSource>& themeImageSource() const { return m_source; }
    // A facet of the system theme as the image source: it draws the bezel for the cell's key.
    void _setThemeImageSource(std::shared_ptr<DEZedThemeFacet> facet) { m_facet = std::move(facet); }
    const std::shared_ptr<DEZedThemeFacet>& themeFacet() const { return m_facet; }
    void _makeTabMatrixButtonOfType(int type) { m_tabType = type; }
    int tabMatrixButtonType() const { return m_tabType; }
    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    // The professional button kinds, the glass bezels and the control sizes of the panels.
    // Text and glyph buttons are the bar buttons of the navigation panels.
    enum ProButtonType : int {
        ProPushButton = 0,
        ProTextButton = 1,
        ProSwitchButton = 2,
        ProHelpButton = 6,
        ProGlyphButton = 10
    };
    // Large: two points taller than regular (the looks congruent with the plain system look).
    enum ControlSize : int {
        RegularControlSize = 0,
        SmallControlSize = 1,
        MiniControlSize = 2,
        LargeControlSize = 3
    };
    // What the theme draws a state of the cell from.
    struct RenditionKey {
        int size = RegularControlSize;
        int state = 0;
        int value = 0;
        int tint = 0;
        int direction = 0;
        int variant = 0;
        void setThemeValue(int themeValue) { value = themeValue; }
    };
    void setProButtonType(int type) { m_proButtonType = type; }
    int proButtonType() const { return m_proButtonType; }
    void _setGlassButtonType(int type, int variant, int glyph)
    {
        m_glassType = type;
        m_glassVariant = variant;
        m_glassGlyph = glyph;
    }
    int glassButtonType() const { return m_glassType; }
    void setControlSize(int size) { m_controlSize = size; }
    int controlSize() const { return m_controlSize; }
    void setThemeVariant(int variant) { m_themeVariant = variant; }
    int themeVariant() const { return m_themeVariant; }
    // Text and glyph buttons: the size their title or glyph needs at the control size; others
    // the plain cell's.
    QSizeF cellSize() const override;
    // Fills key from the cell's size, state and value; subclasses adjust it after.
    virtual void updateRenditionKey(RenditionKey& key, bool* getFocus, void* userInfo) const;
    // The target and action of a button cell: what a click sends.
    std::function<void()> action() const { return m_action; }
    void setAction(std::function<void()> action) { m_action = std::move(action); }

private:
    std::shared_ptr<ProThemeImageSource> m_source;
    std::shared_ptr<DEZedThemeFacet> m_facet;
    int m_tabType = NotTabButton;
    QString m_title;
    int m_proButtonType = ProPushButton;
    int m_glassType = 0;
    int m_glassVariant = 0;
    int m_glassGlyph = 0;
    int m_controlSize = RegularControlSize;
    int m_themeVariant = 0;
    std::function<void()> m_action;
};
