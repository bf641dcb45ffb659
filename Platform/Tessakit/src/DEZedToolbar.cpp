/*
 * Gives toolbars, menus, scroll views and windows their fixed colours, fonts and measures, and
 * creates theme facets. The toolbar's view class, metrics and window calls, like the item's button
 * class, go to the installed override when there is one and to the AppKit base otherwise. Facets
 * are plain records of element, part and two dimensions, which the drawing methods use to choose a
 * picture.
 */
#include <Tessakit/DEZedToolbar.h>

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedScrollView.h>
#include <Tessakit/DEZedThemeFacet.h>
#include <Tessakit/DEZedWindow.h>

#include <Foundation/UserDefaults.h>

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <cmath>

namespace
{

std::shared_ptr<DEZedToolbarOverride>& installedOverride()
{
    // The holder is allocated and not freed, so it outlives static destruction and a toolbar used
    // late at exit can still read it.
    static auto* override = new std::shared_ptr<DEZedToolbarOverride>;
    return *override;
}

constexpr double kLabelPointSize = 10;

} // namespace

// DEZedToolbar

void DEZedToolbar::setSystemPanelsOverride(std::shared_ptr<DEZedToolbarOverride> override)
{
    // Replaces the previous override; passing null brings the AppKit behaviour back.
    installedOverride() = std::move(override);
}

DEZedToolbarOverride* DEZedToolbar::systemPanelsOverride()
{
    // The pointer carries no ownership. Callers fetch it afresh for each call, as it may dangle
    // once another override is installed.
    return installedOverride().get();
}

DEZedToolbar::ViewClass DEZedToolbar::_toolbarViewClass()
{
    if (auto* override = systemPanelsOverride())
        return override->_toolbarViewClass(*this);
    return AppKit::Toolbar::_toolbarViewClass();
}

std::optional<QVariantMap> DEZedToolbar::_customMetrics()
{
    if (auto* override = systemPanelsOverride())
        return override->_customMetrics(*this);
    return AppKit::Toolbar::_customMetrics();
}

void DEZedToolbar::_setToolbarViewWindow(QWidget* window)
{
    // The override stands in for the base call, which does not run as well; an override that needs
    // it must make it itself.
    if (auto* override = systemPanelsOverride())
        return override->_setToolbarViewWindow(*this, window);
    AppKit::Toolbar::_setToolbarViewWindow(window);
}

const AppKit::ToolbarMetrics* DEZedToolbar::_metrics()
{
    if (auto* override = systemPanelsOverride())
        return override->_metrics(*this);
    return AppKit::Toolbar::_metrics();
}

bool DEZedToolbar::_isInClassicLargeWindow() const
{
    // The cast gives null both for no window and for a window of another class, and either counts
    // as not large.
    const auto* window = dynamic_cast<const DEZedWindow*>(_window());
    return window && window->isClassicLarge();
}

QFont DEZedToolbar::labelFont() const
{
    return DEZedFont::labelFont();
}

QColor DEZedToolbar::_backgroundColor() const
{
    return DEZedColor::windowBackgroundColor();
}

double DEZedToolbar::iconSide() const
{
    // Without the system panels the side is 32 and the size mode has no say.
    if (Tessakit::shouldDisableProSystemPanels())
        return 32;
    return sizeMode() == AppKit::ToolbarSizeModeSmall ? 16 : 22;
}

bool DEZedToolbar::_isItemLayoutDebugEnabled()
{
    return Tessakit::boolForDefaultsKey(kDEZedToolbarItemLayoutDebugKey);
}

bool DEZedToolbar::_allowSmallIcons()
{
    // A missing key means allowed; only a stored false turns small icons off.
    return !Tessakit::defaultExistsForKey(kDEZedToolbarAllowSmallIconsKey)
        || Tessakit::boolForDefaultsKey(kDEZedToolbarAllowSmallIconsKey);
}

AppKit::ToolbarItem::ButtonClass DEZedToolbarItem::_toolbarButtonClass()
{
    if (auto* override = DEZedToolbar::systemPanelsOverride())
        return override->_toolbarButtonClass(*this);
    return AppKit::ToolbarItem::_toolbarButtonClass();
}

// Look values

QFont DEZedFont::labelFont()
{
    return labelFontOfSize(kLabelPointSize);
}

QFont DEZedFont::labelFontOfSize(double pointSize)
{
    return systemFontOfSize(pointSize);
}

QColor DEZedColor::toolbarSeparatorItemColor()
{
    return QColor(16, 16, 16);
}

QColor DEZedColor::toolbarConfigPanelDefaultBorderColor()
{
    return QColor(96, 96, 96);
}

QColor DEZedColor::controlTextColor()
{
    return QColor(224, 224, 224);
}

QColor DEZedColor::disabledControlTextColor()
{
    return QColor(128, 128, 128);
}

QColor DEZedColor::controlTextShadowColor()
{
    return QColor(24, 24, 24);
}

QColor DEZedColor::windowBackgroundColor()
{
    return QColor(62, 62, 62);
}

void DEZedWindow::_drawCrease(QPainter& painter, const QRectF& rect, bool flipped) const
{
    // The line lies just inside the rectangle: for top 0 and height 20 it is at y 0 when flipped
    // and y 19 when not.
    const double y = flipped ? rect.top() : rect.bottom() - 1;
    painter.save();
    // Antialiasing would spread the line over two rows at a fractional y.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(rect.left(), y, rect.width(), 1), QColor(8, 8, 8));
    painter.restore();
}

QPointF rasterize(const QWidget* view, const QPointF& point)
{
    const double scale = view ? view->devicePixelRatioF() : 1.0;
    // Rounds to whole device pixels, then goes back to logical units: at scale 2, 10.3 becomes
    // 20.6, then 21, then 10.5. Without a view the scale is 1.
    return QPointF(std::round(point.x() * scale) / scale, std::round(point.y() * scale) / scale);
}

void installProMenuImpl(QMenu* menu)
{
    if (!menu)
        return;
    // Works on a copy of the menu's palette, so the roles not set here keep their colours.
    QPalette palette = menu->palette();
    palette.setColor(QPalette::Window, DEZedColor::windowBackgroundColor());
    palette.setColor(QPalette::WindowText, DEZedColor::controlTextColor());
    palette.setColor(QPalette::Text, DEZedColor::controlTextColor());
    palette.setColor(QPalette::ButtonText, DEZedColor::controlTextColor());
    menu->setPalette(palette);
    menu->setProperty("DEZedProMenu", true);
}

// DEZedScrollView

DEZedScrollView::DEZedScrollView(QWidget* parent)
    : QScrollArea(parent)
{
}

QSizeF DEZedScrollView::frameSizeForContentSize(
    const QSizeF& contentSize, bool hasHorizontalScroller, bool hasVerticalScroller, int borderType)
{
    const double scroller = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const double border = borderType == 0 ? 0 : 1;
    // A vertical scroller takes width and a horizontal one height. Content of 200 by 100 with both
    // scrollers at 16 and a border gives 218 by 118; any border type but 0 counts as one pixel a
    // side.
    return QSizeF(contentSize.width() + (hasVerticalScroller ? scroller : 0) + 2 * border,
        contentSize.height() + (hasHorizontalScroller ? scroller : 0) + 2 * border);
}

// Theme facets

const DEZedSystemTheme* DEZedSystemTheme::systemTheme()
{
    // One shared object for the process, so callers must not delete it.
    static const DEZedSystemTheme theme;
    return &theme;
}

std::shared_ptr<DEZedThemeFacet> DEZedThemeFacet::facetWithElement(
    int element, int part, const DEZedSystemTheme* theme)
{
    return facetWithElement(element, part, 0, 0, theme);
}

std::shared_ptr<DEZedThemeFacet> DEZedThemeFacet::facetWithElement(
    int element, int part, int dimension1, int dimension2, const DEZedSystemTheme*)
{
    auto facet = std::make_shared<DEZedThemeFacet>();
    facet->m_element = element;
    facet->m_part = part;
    facet->m_dimension1 = dimension1;
    facet->m_dimension2 = dimension2;
    return facet;
}

QImage DEZedThemeFacet::imageForSlice(int slice, int keyAdjustment) const
{
    // Element 33, part 30: the palette pictures of the space (dimension 0) and the flexible
    // space (dimension 1), drawn rather than cut from artwork.
    if (m_element != 33 || m_part != 30 || slice != 1 || m_dimension2 != 0)
        return {};
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QColor line = DEZedColor::controlTextColor();
    // Any nonzero adjustment gives the fainter picture.
    line.setAlphaF(keyAdjustment ? 0.4 : 0.7);
    painter.setPen(QPen(line, 1, Qt::DashLine));
    // Half-pixel corners centre the one-pixel pen on pixels: the frame covers columns 0 to 31 and
    // rows 6 to 25.
    painter.drawRect(QRectF(0.5, 6.5, 31, 19));
    if (m_dimension1 == 1) {
        // A solid pen replaces the dashed one for the double-headed arrow, whose shaft runs along
        // y 16 from x 6 to 26.
        painter.setPen(QPen(line, 1));
        painter.drawLine(QPointF(6, 16), QPointF(26, 16));
        painter.drawLine(QPointF(6, 16), QPointF(10, 12));
        painter.drawLine(QPointF(6, 16), QPointF(10, 20));
        painter.drawLine(QPointF(26, 16), QPointF(22, 12));
        painter.drawLine(QPointF(26, 16), QPointF(22, 20));
    } else if (m_dimension1 != 0) {
        // A first dimension other than 0 or 1 has no picture, so the frame already drawn is
        // dropped and a null image returned.
        return {};
    }
    return image;
}

QColor DEZedColor::controlHighlightColor()
{
    return QColor(76, 96, 132);
}

QColor DEZedColor::controlBackgroundColor()
{
    return QColor(44, 44, 44);
}
