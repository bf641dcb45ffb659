/*
 * Turns theme atoms into images and draws them. A provider names the file and its grid; the theme
 * cuts out one cell, fades it by the atom's variant flags and caches it, and the part-drawing
 * functions stretch it over a rectangle. The button cell's drawing, copying and measuring are here
 * too: it paints its facet first, then its source image, then its title.
 */
#include <Tessakit/DEZedTheme.h>

#include <CoreFoundation/RegularFile.h>

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace
{
std::atomic<int> registeredProviders { 0 };

double variantOpacity(std::uint32_t atom)
{
    // Unlit is tested first, so an atom with both flags gets 0.35.
    if (atom & DEZedThemeVariantUnlit)
        return 0.35;
    if (atom & DEZedThemeVariantUnselected)
        return 0.8;
    return 1.0;
}
} // namespace

int DEZedComputeSlice(std::uint32_t state, int index, std::uint32_t slices, std::uint32_t items)
{
    const int rows = static_cast<int>(std::max<std::uint32_t>(slices, 1));
    const int columns = static_cast<int>(std::max<std::uint32_t>(items, 1));
    // The state is capped before the cast, as a large unsigned value could turn negative and land
    // in the first row instead of the last. State 9 and index 1 in a grid of 4 slices by 3 items
    // give row 3, column 1 and so slice 10.
    const int row = std::clamp(static_cast<int>(std::min<std::uint32_t>(state, 0xFFFF)), 0, rows - 1);
    const int column = std::clamp(index, 0, columns - 1);
    return row * columns + column;
}

DEZedTheme::DEZedTheme(std::shared_ptr<ProPSDThemeStore> provider)
    : m_provider(std::move(provider))
{
}

QImage DEZedTheme::imageForAtom(std::uint32_t atom, int index)
{
    const auto key = std::make_pair(atom, index);
    // Null results are cached as well: a missing or unreadable file is tried once for each atom
    // and index, and a file put there later is not noticed by this theme.
    if (auto cached = m_cache.find(key); cached != m_cache.end())
        return cached->second;
    QImage result;
    const QString path = m_provider ? m_provider->pathForThemeAssetWithAtom(atom) : QString();
    // Only a regular file: a named pipe in the theme's place would hold the interface for ever.
    QImage whole;
    if (std::string bytes;
        !path.isEmpty() && regularfile::readAll(QFile::encodeName(path).constData(), bytes))
        whole = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()));
    if (!whole.isNull()) {
        whole = whole.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const auto grid = m_provider->sliceGridForAtom(atom);
        const std::uint32_t rows = std::max<std::uint32_t>(grid.first, 1);
        const std::uint32_t columns = std::max<std::uint32_t>(grid.second, 1);
        const int slice = std::max(0, m_provider->sliceNumberForAtom(atom, index));
        // Whole pixels only: a width of 100 in 3 columns gives cells of 33 and leaves the last
        // pixel out.
        const int w = whole.width() / static_cast<int>(columns);
        const int h = whole.height() / static_cast<int>(rows);
        // Turns the slice number back into a cell. With 2 rows of 3 columns, slice 4 is row 1,
        // column 1; slice 7 would be row 2 and is held at row 1.
        const int row = std::min(slice / static_cast<int>(columns), static_cast<int>(rows) - 1);
        const int column = slice % static_cast<int>(columns);
        result = whole.copy(column * w, row * h, std::max(w, 1), std::max(h, 1));
        const double opacity = variantOpacity(atom);
        if (opacity < 1.0) {
            // The cell is painted at reduced opacity onto a transparent image, so the fading is
            // part of the cached picture and costs nothing at later draws.
            QImage faded(result.size(), QImage::Format_ARGB32_Premultiplied);
            faded.fill(Qt::transparent);
            QPainter p(&faded);
            p.setOpacity(opacity);
            p.drawImage(0, 0, result);
            p.end();
            result = faded;
        }
    }
    m_cache.emplace(key, result);
    return result;
}

DEZedThemeRef _RegisterThemeProvider(std::shared_ptr<ProPSDThemeStore> provider)
{
    // Counts registrations, not distinct providers: the same provider registered twice counts as
    // two and gets two themes with separate caches.
    ++registeredProviders;
    return std::make_shared<DEZedTheme>(std::move(provider));
}

int DEZedRegisteredThemeProviderCount()
{
    return registeredProviders.load();
}

QImage GetThemeAtomImage(const DEZedThemeRef& theme, std::uint32_t atom, int index)
{
    // A missing theme gives a null image, which the drawing functions below take as nothing to
    // draw.
    return theme ? theme->imageForAtom(atom, index) : QImage();
}

void DrawThreePartElement(QPainter& painter, const QRectF& rect, const DEZedThemeRef& theme,
    std::uint32_t atom, int index, double opacity, int)
{
    const QImage image = GetThemeAtomImage(theme, atom, index);
    if (image.isNull() || rect.isEmpty())
        return;
    // Integer division keeps the caps on whole pixels, and the middle takes the remainder: a width
    // of 10 splits into 3, 4 and 3.
    const double cap = image.width() / 3;
    // In a narrow rectangle the caps shrink to half its width each, so they meet without
    // overlapping and the middle has no width.
    const double drawnCap = std::min(cap, rect.width() / 2);
    const double middleSource = image.width() - 2 * cap;
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    const double h = image.height();
    painter.drawImage(QRectF(rect.left(), rect.top(), drawnCap, rect.height()), image, QRectF(0, 0, cap, h));
    painter.drawImage(QRectF(rect.left() + drawnCap, rect.top(), rect.width() - 2 * drawnCap, rect.height()),
        image, QRectF(cap, 0, middleSource, h));
    painter.drawImage(QRectF(rect.left() + rect.width() - drawnCap, rect.top(), drawnCap, rect.height()),
        image, QRectF(cap + middleSource, 0, cap, h));
    painter.restore();
}

void DrawNinePartElement(QPainter& painter, const QRectF& rect, const DEZedThemeRef& theme,
    std::uint32_t atom, double opacity, int)
{
    const QImage image = GetThemeAtomImage(theme, atom, 0);
    if (image.isNull() || rect.isEmpty())
        return;
    const double cw = image.width() / 3, ch = image.height() / 3;
    const double mw = image.width() - 2 * cw, mh = image.height() - 2 * ch;
    const double dw = std::min(cw, rect.width() / 2), dh = std::min(ch, rect.height() / 2);
    // The first four arrays place the pieces in the rectangle, the last four cut them from the
    // image; columns use the x arrays and rows the y arrays. An image 10 wide drawn 50 wide has
    // source columns of 3, 4 and 3 and drawn columns of 3, 44 and 3.
    const double xs[] = { rect.left(), rect.left() + dw, rect.left() + rect.width() - dw };
    const double ws[] = { dw, rect.width() - 2 * dw, dw };
    const double ys[] = { rect.top(), rect.top() + dh, rect.top() + rect.height() - dh };
    const double hs[] = { dh, rect.height() - 2 * dh, dh };
    const double sx[] = { 0, cw, cw + mw }, sw[] = { cw, mw, cw };
    const double sy[] = { 0, ch, ch + mh }, sh[] = { ch, mh, ch };
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    // Middle pieces have no size when the rectangle is no larger than its corners, and are
    // skipped.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (ws[c] > 0 && hs[r] > 0)
                painter.drawImage(
                    QRectF(xs[c], ys[r], ws[c], hs[r]), image, QRectF(sx[c], sy[r], sw[c], sh[r]));
    painter.restore();
}

ProThemeImageSource::ProThemeImageSource(
    std::uint32_t atom, DEZedThemeRef theme, int index, bool containsValues)
    : m_atom(atom)
    , m_theme(std::move(theme))
    , m_index(index)
    , m_containsValues(containsValues)
{
}

QImage ProThemeImageSource::image() const
{
    // Looked up at each call; after the first, the theme's cache answers.
    return GetThemeAtomImage(m_theme, m_atom, m_index);
}

void DEZedButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget*)
{
    if (m_facet) {
        RenditionKey cellKey;
        updateRenditionKey(cellKey, nullptr, nullptr);
        // Starts from the facet's own key, so that values the cell does not set, such as the tint,
        // are kept.
        DEZedThemeFacet::RenditionKey key = m_facet->renditionKey();
        key.setThemeSize(cellKey.size);
        key.setThemeValue(cellKey.value);
        key.themeVariant = cellKey.variant;
        // Facets number their states differently from the cell key's 1 or 0, so cellKey.state is
        // not passed on. Disabled wins over highlighted.
        key.setThemeState(!isEnabled() ? 4 : isHighlighted() ? 2 : 0);
        m_facet->drawInFrame(painter, frame, key);
    }
    if (m_source) {
        const QImage image = m_source->image();
        if (!image.isNull())
            painter.drawImage(frame, image);
    }
    if (!m_title.isEmpty()) {
        painter.save();
        painter.setFont(font());
        painter.drawText(frame, Qt::AlignCenter, m_title);
        painter.restore();
    }
}

std::shared_ptr<AppKit::Cell> DEZedButtonCell::copy() const
{
    // Makes a plain DEZedButtonCell, so a subclass must override copy() to keep its type. A field
    // added to this class needs a line here, or copies lose it.
    auto other = std::make_shared<DEZedButtonCell>();
    copyStateTo(*other);
    other->m_source = m_source;
    other->m_facet = m_facet;
    other->m_tabType = m_tabType;
    other->m_title = m_title;
    other->m_proButtonType = m_proButtonType;
    other->m_controlSize = m_controlSize;
    other->m_themeVariant = m_themeVariant;
    return other;
}

QSizeF DEZedButtonCell::cellSize() const
{
    if (m_proButtonType != ProTextButton && m_proButtonType != ProGlyphButton)
        return AppKit::Cell::cellSize();
    const double large = m_controlSize == LargeControlSize ? 2.0 : 0.0;
    // A glyph button with a title falls through and is measured like a text button.
    if (m_proButtonType == ProGlyphButton && m_title.isEmpty())
        return { 14.0 + large, 14.0 + large };
    double height = 20.0 + large;
    if (m_controlSize == SmallControlSize)
        height = 17.0;
    else if (m_controlSize == MiniControlSize)
        height = 15.0;
    // The width is rounded up so the title is not cut, with 10 on either side: a title 41.3 wide
    // gives 62.
    return { std::ceil(QFontMetricsF(font()).horizontalAdvance(m_title)) + 2 * 10.0, height };
}
