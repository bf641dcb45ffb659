/*
 * Chooses the block of twenty measures a toolbar is laid out with, adapts it to the toolbar's
 * custom values, and supplies the matching view, button and spacing items. The window's style
 * picks a table from the professional or the classic set; these are shared by pointer and must be
 * copied before a change. Accepted custom values go into such a copy, which the toolbar stores and
 * which _metrics prefers to the tables. The window has to be set on the toolbar first, because the
 * choice of table reads it from there.
 */
#include "DEZedToolbarMetrics.h"

#include "DEZedToolbarView.h"

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedThemeFacet.h>
#include <Tessakit/DEZedWindow.h>

#include <AppKit/PanelFactory.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using AppKit::ToolbarMetrics;

namespace
{

// The values index MetricsSet::tables, so a further kind needs a longer array there and an entry
// in both sets.
enum Table { Standard, Textured, Unified };

// The tables as columns of the twenty positions: standard, textured, unified.
struct MetricsSet {
    ToolbarMetrics tables[3];
};

// Filled on first use (thread-safe static initialisation) and never changed.
const MetricsSet& proSet()
{
    static const MetricsSet set = [] {
        MetricsSet s {};
        s.tables[Standard] = { { 8, 8, 1, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 5, 5, 1, 1, 3, 3, 0 } };
        s.tables[Textured] = { { 8, 8, 3, 0, 0, 4, 2, 1, 1, 4, 4, 4, 2, 1, 3, 1, 1, 3, 3, 0 } };
        // The standard table with the toolbar margins and the icon's top margin changed.
        s.tables[Unified] = s.tables[Standard];
        // Positions 0 to 3 go from 8, 8, 1, 0 to 4, 5, 0, 0, and position 13 from 5 to 0.
        for (const auto& [position, value] :
            { std::pair { 0, 4.0 }, { 1, 5.0 }, { 2, 0.0 }, { 3, 0.0 }, { 13, 0.0 } })
            s.tables[Unified][position] = value;
        return s;
    }();
    return set;
}

const MetricsSet& classicSet()
{
    static const MetricsSet set = [] {
        MetricsSet s {};
        s.tables[Standard] = { { 8, 8, 1, 0, 0, 2, 2, 1, 1, 2, 3, 2, 3, 4, 6, 1, 1, 4, 4, 1 } };
        s.tables[Textured] = { { 8, 8, 3, 0, 0, 2, 2, 1, 1, 2, 3, 2, 1, 1, 3, 1, 1, 4, 4, 1 } };
        // The textured table with the toolbar margins changed.
        s.tables[Unified] = s.tables[Textured];
        // Unlike the professional set, unified starts from textured here, so position 13 stays at
        // 1 instead of becoming 0.
        for (const auto& [position, value] : { std::pair { 0, 4.0 }, { 1, 5.0 }, { 2, 0.0 }, { 3, 0.0 } })
            s.tables[Unified][position] = value;
        return s;
    }();
    return set;
}

QWidget* windowOf(AppKit::Toolbar* toolbar)
{
    return toolbar ? toolbar->_window() : nullptr;
}

const ToolbarMetrics* tableOfSet(const MetricsSet& set, AppKit::Toolbar* toolbar)
{
    QWidget* window = windowOf(toolbar);
    if (!window)
        return &set.tables[Standard];
    // A window of another class counts as having no style bits and gets the standard table.
    const auto* pro = dynamic_cast<const DEZedWindow*>(window);
    const unsigned mask = pro ? pro->styleMask() : 0;
    // Textured wins over unified.
    if (mask & DEZedTexturedBackgroundWindowMask)
        return &set.tables[Textured];
    if (mask & DEZedUnifiedTitleAndToolbarWindowMask)
        return &set.tables[Unified];
    return &set.tables[Standard];
}

// The base the custom metrics start from: as for no toolbar.
ToolbarMetrics baseMetrics()
{
    // No toolbar means no window, so a textured or unified window's own table has no part in a
    // custom block.
    return *_DEZedToolbarMetricsForToolbar(nullptr);
}

} // namespace

const ToolbarMetrics* _DEZedClassicToolbarMetrics(AppKit::Toolbar* toolbar)
{
    return tableOfSet(classicSet(), toolbar);
}

const ToolbarMetrics* _DEZedToolbarMetricsForToolbar(AppKit::Toolbar* toolbar)
{
    // The order decides: a classic large window or disabled professional panels wins before the
    // look's congruency is even asked.
    if ((toolbar && toolbar->_isInClassicLargeWindow()) || Tessakit::shouldDisableProSystemPanels())
        return _DEZedClassicToolbarMetrics(toolbar);
    if (Tessakit::lookCongruencyForObject(windowOf(toolbar)) == 1)
        return AppKit::_NSToolbarMetricsGetDefault(toolbar);
    return tableOfSet(proSet(), toolbar);
}

void _DEZedLogBadMetric(const QString& key, double value, double bound)
{
    NSLog(
        QString::asprintf("Bad metric specified: %s (%.2f) must be >= %.2f", qPrintable(key), value, bound));
}

void _DEZedApplyCustomToolbarMetrics(AppKit::Toolbar& toolbar)
{
    // Marked before the early return, so that _metrics does not ask again for a toolbar with
    // nothing custom.
    toolbar._setCustomMetricsRead(true);
    const std::optional<QVariantMap> custom = toolbar._customMetrics();
    if (!custom)
        return;
    const ToolbarMetrics b = baseMetrics();
    ToolbarMetrics n = b;
    bool changed = false;
    const auto value = [&custom](const QString& key) -> std::optional<double> {
        const auto it = custom->find(key);
        if (it == custom->end())
            return std::nullopt;
        return it->toDouble();
    };

    // The margin is made up of positions 0 and 17, and only position 0 gives way. With 3 at
    // position 17, a margin of 10 stores 7, while 2 is logged and ignored.
    if (const auto v = value(kDEZedToolbarMetricsIconLeftMargin)) {
        if (*v >= b[17]) {
            n[0] = *v - b[17];
            changed = true;
        } else {
            _DEZedLogBadMetric(kDEZedToolbarMetricsIconLeftMargin, *v, b[17]);
        }
    }
    if (const auto v = value(kDEZedToolbarMetricsIconRightMargin)) {
        if (*v >= b[18]) {
            n[1] = *v - b[18];
            changed = true;
        } else {
            _DEZedLogBadMetric(kDEZedToolbarMetricsIconRightMargin, *v, b[18]);
        }
    }
    if (const auto v = value(kDEZedToolbarMetricsIconSpacing)) {
        // Positions 17 and 18 both lie between neighbouring icons: 3 and 3 set the least spacing
        // at 6, and a spacing of 10 stores 4.
        const double bound = b[17] + b[18];
        if (*v >= bound) {
            n[4] = *v - bound;
            changed = true;
        } else {
            _DEZedLogBadMetric(kDEZedToolbarMetricsIconSpacing, *v, bound);
        }
    }
    if (const auto v = value(kDEZedToolbarMetricsIconTopMargin)) {
        if (*v >= 1) {
            // From 5, 5 and 2 at positions 13, 14 and 6, a margin of 8 gives 8, 8 and 6. A margin
            // of 1 gives 1, 1 and 2, as position 6 does not fall below its base.
            n[3] = 0;
            n[13] = *v;
            n[14] = std::max(n[14] + (*v - b[13]), 0.0);
            n[6] = std::max(*v - 2, b[6]);
            changed = true;
        } else {
            _DEZedLogBadMetric(kDEZedToolbarMetricsIconTopMargin, *v, 1);
        }
    }
    if (const auto v = value(kDEZedToolbarMetricsIconBottomMargin)) {
        if (*v >= 1) {
            // Positions 2 and 10 together make up the margin, with at least 1 in position 2. From
            // 4 at position 10, a margin of 6 splits into 2 and 4, and a margin of 3 into 1 and 2;
            // position 11 then drops by the same 2.
            n[2] = std::max(*v - b[10], 1.0);
            const double w = *v - n[2];
            n[10] = std::min(w, b[10]);
            n[11] = std::max(n[11] + (n[10] - b[10]), 0.0);
            n[5] = std::max(n[10] - 1, b[5]);
            changed = true;
        } else {
            _DEZedLogBadMetric(kDEZedToolbarMetricsIconBottomMargin, *v, 1);
        }
    }
    // The baseline alone is no change of the block.
    if (const auto it = custom->find(kDEZedToolbarMetricsShowHorizontalBaseline); it != custom->end())
        toolbar._setBaselineHidden(!it->toBool());
    if (changed)
        toolbar._setMetrics(n);
}

// The overrides

AppKit::Toolbar::ViewClass DEZedToolbarSystemPanelsOverride::_toolbarViewClass(DEZedToolbar&)
{
    return [] { return new DEZedToolbarView; };
}

std::optional<QVariantMap> DEZedToolbarSystemPanelsOverride::_customMetrics(DEZedToolbar& toolbar)
{
    return toolbar._plainCustomMetrics();
}

void DEZedToolbarSystemPanelsOverride::_setToolbarViewWindow(DEZedToolbar& toolbar, QWidget* window)
{
    toolbar._setWindow(window);
    if (!window)
        return;
    _DEZedApplyCustomToolbarMetrics(toolbar);
    // A hidden baseline gives up its point at position 2, so 3 becomes 2 in a professional
    // textured window. The result is stored as the toolbar's own block, so a later window does not
    // take off a second point.
    if (!toolbar._ownMetrics() && toolbar._baselineHidden()) {
        ToolbarMetrics metrics = *_DEZedToolbarMetricsForToolbar(&toolbar);
        metrics[2] -= 1;
        toolbar._setMetrics(metrics);
    }
    toolbar._loadFromUDIfNecessary();
}

const ToolbarMetrics* DEZedToolbarSystemPanelsOverride::_metrics(DEZedToolbar& toolbar)
{
    // Custom values must be read before the own block is looked at, since reading them may create
    // it.
    if (!toolbar._customMetricsRead())
        _DEZedApplyCustomToolbarMetrics(toolbar);
    if (const ToolbarMetrics* own = toolbar._ownMetrics())
        return own;
    return _DEZedToolbarMetricsForToolbar(&toolbar);
}

AppKit::ToolbarItem::ButtonClass DEZedToolbarSystemPanelsOverride::_toolbarButtonClass(DEZedToolbarItem&)
{
    return [](QWidget* parent) { return new DEZedToolbarButton(parent); };
}

// The items

void DEZedToolbarSpaceItem::install()
{
    AppKit::PanelFactory::registerToolbarItemClass(AppKit::ToolbarSpaceItemIdentifier,
        [](const QString& identifier) { return std::make_shared<DEZedToolbarSpaceItem>(identifier); });
}

QImage DEZedToolbarSpaceItem::_paletteImage()
{
    return DEZedThemeFacet::facetWithElement(33, 30, DEZedSystemTheme::systemTheme())->imageForSlice(1, 0);
}

void DEZedToolbarSpaceItem::_separatorFinishInit()
{
    AppKit::ToolbarItem::_separatorFinishInit();
    _setPaletteImageRep(_paletteImage());
}

void DEZedToolbarFlexibleSpaceItem::install()
{
    AppKit::PanelFactory::registerToolbarItemClass(
        AppKit::ToolbarFlexibleSpaceItemIdentifier, [](const QString& identifier) {
            return std::make_shared<DEZedToolbarFlexibleSpaceItem>(identifier);
        });
}

QImage DEZedToolbarFlexibleSpaceItem::_paletteImage()
{
    return DEZedThemeFacet::facetWithElement(33, 30, 1, 0, nullptr)->imageForSlice(1, 0);
}

void DEZedToolbarFlexibleSpaceItem::_separatorFinishInit()
{
    AppKit::ToolbarItem::_separatorFinishInit();
    _setPaletteImageRep(_paletteImage());
}

void DEZedToolbarSeparatorItem::install()
{
    AppKit::PanelFactory::registerToolbarItemClass(AppKit::ToolbarSeparatorItemIdentifier,
        [](const QString& identifier) { return std::make_shared<DEZedToolbarSeparatorItem>(identifier); });
}

void DEZedToolbarSeparatorItem::_separatorFinishInit()
{
    AppKit::ToolbarItem::_separatorFinishInit();
    setView(new _DEZedToolbarSeparator);
}

QColor _DEZedToolbarSeparator::_dashColor() const
{
    QColor color = DEZedColor::toolbarSeparatorItemColor();
    color.setAlphaF(_inPalette() ? 0.4 : 0.75);
    return color;
}

void _DEZedToolbarSeparator::drawRect(QPainter& painter, const QRectF& bounds)
{
    double y = bounds.y();
    double height = bounds.height();
    if (_inPalette()) {
        // In the palette the line is at most 32 high and centred: a height of 51 moves y down by
        // 10. A height of 32 or less stays where it is.
        const double d = std::floor((height - 32) / 2 + 0.5);
        if (d > 0)
            y += d;
        height = std::min(height, 32.0);
    }
    const double x = std::trunc(bounds.x() + bounds.width() / 2);
    double y1 = y + 2;
    double y2 = y + height - 2;
    const double length = y2 - y1;
    // One point of dash, two of gap, centred (0.49 keeps a half point up).
    const double count = std::trunc(1 + (length - 1) / 3);
    // A height of 34 leaves a length of 30: 10 dashes take 28 and the 2 left over give an offset
    // of 1. At 33 only 1 is left over and the offset is 0.
    const double offset = std::floor((length - ((count - 1) * 3 + 1)) / 2 + 0.49);
    y1 += offset;
    // Moving both ends keeps the length. With whole heights at most 2 points follow the last dash,
    // so only gap runs past the margin.
    y2 += offset;
    const QPointF from = rasterize(this, QPointF(x, y1));
    const QPointF to = rasterize(this, QPointF(x, y2));

    QPen pen(_dashColor(), 1);
    // Qt's default square cap would lengthen each dash by half a point at both ends, turning one
    // on and two off into two on and one off.
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({ 1, 2 });
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(pen);
    // A pixel column is drawn from its centre line.
    QPainterPath path(from + QPointF(0.5, 0));
    path.lineTo(to + QPointF(0.5, 0));
    painter.drawPath(path);
    painter.restore();
}
