/*
 * Collects the folders and volumes for the navigation view's sidebar, turns them into an item
 * model of two levels and paints that model's rows. Data runs one way: place groups become
 * top-level title items with place items beneath them, and a place's path travels with its item
 * under NSNavPlacePathRole. The delegate tells a title from a place by whether its index has a
 * parent, so the two-level shape must hold. Titles take their attributes from the outline where it
 * supplies them, places from one cell shared by the rows, and both kinds are drawn by
 * NSNavDrawAttributedText.
 */
#include "DEZedNavSidebar.h"
#include "DEZedNavOutlineView.h"
#include "DEZedNavView.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedColor.h>

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QPainter>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStorageInfo>

#include <algorithm>

std::vector<NSNavPlaceGroup> NSNavSidebarPlaces()
{
    NSNavPlaceGroup places { QStringLiteral("Places"), {} };
    const QString home = QDir::homePath();
    places.places.push_back({ QDir(home).dirName(), home });
    // Starting the list with home makes an XDG folder that points at home count as a duplicate.
    // Paths are cleaned before they are compared, so a trailing slash cannot bring a folder in
    // twice.
    QStringList seen { QDir::cleanPath(home) };
    for (const auto location : { QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
             QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation,
             QStandardPaths::PicturesLocation }) {
        const QString path = QDir::cleanPath(QStandardPaths::writableLocation(location));
        // An XDG folder set to home (as unset ones may be) or missing is no place of its own.
        if (path.isEmpty() || seen.contains(path) || !QFileInfo(path).isDir())
            continue;
        seen << path;
        places.places.push_back({ QDir(path).dirName(), path });
    }

    NSNavPlaceGroup volumes { QStringLiteral("Volumes"), {} };
    // The root is entered here by hand; the loop below skips isRoot() volumes so that it is not
    // listed a second time.
    volumes.places.push_back({ QStringLiteral("/"), QDir::rootPath() });
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady() || volume.isRoot())
            continue;
        const QString path = volume.rootPath();
        // Volumes a user keeps files on are mounted below these; the rest are the system's.
        const bool userVolume = path.startsWith(QLatin1String("/media/"))
            || path.startsWith(QLatin1String("/mnt/")) || path.startsWith(QLatin1String("/run/media/"));
        if (!userVolume)
            continue;
        // A volume at /mnt/data that has no display name is listed as "data".
        const QString name = volume.displayName().isEmpty() ? QDir(path).dirName() : volume.displayName();
        volumes.places.push_back({ name, path });
    }
    return { places, volumes };
}

QStandardItemModel* NSNavSidebarModel(const std::vector<NSNavPlaceGroup>& groups, QObject* parent)
{
    auto* model = new QStandardItemModel(parent);
    QFileIconProvider icons;
    for (const NSNavPlaceGroup& group : groups) {
        auto* title = new QStandardItem(group.title.toUpper());
        // A title carries no path, so NSNavPlacePathRole reads as an empty string from it; the
        // click handler in NSNavView::loadSidebar relies on that to ignore titles.
        title->setSelectable(false);
        title->setEditable(false);
        for (const NSNavPlace& place : group.places) {
            auto* item = new QStandardItem(place.title);
            item->setEditable(false);
            item->setData(place.path, NSNavPlacePathRole);
            item->setToolTip(place.path);
            item->setIcon(icons.icon(QFileInfo(place.path)));
            title->appendRow(item);
        }
        model->appendRow(title);
    }
    return model;
}

// ---- the row cell

std::shared_ptr<DEZedNavCell> DEZedNavCell::initTextCell(const QString& text)
{
    auto cell = std::make_shared<DEZedNavCell>();
    cell->setStringValue(text);
    recastCell(*cell);
    return cell;
}

void DEZedNavCell::recastCell(DEZedBrowserCell& cell)
{
    cell.setFont(DEZedFont::listFont());
    cell.setLineBreakMode(5);
}

int DEZedNavCell::interiorBackgroundStyle() const
{
    // The base answers 1 for a highlighted cell, which is passed on as 0, the same as for an
    // ordinary row.
    const int style = NSNavCell::interiorBackgroundStyle();
    return proInteriorBackgroundStyleFromSuperInteriorBackgroundStyle(style == 2 ? 2 : 0);
}

void DEZedNavCell::proTextColor(QColor* textColor, QColor* backgroundColor) const
{
    // The base class's attributes are asked for by name. This class's own proTextAttributes()
    // calls back into this method while highlighted, so using it here would recurse without end.
    if (textColor)
        *textColor = DEZedBrowserCell::proTextAttributes().value(QStringLiteral("color")).value<QColor>();
    if (backgroundColor)
        *backgroundColor = QColor();
    if (isHighlighted() && textColor)
        *textColor = DEZedColor::navPanelSidebarSelectedRowTextColor();
}

QVariantMap DEZedNavCell::proTextAttributes() const
{
    QVariantMap attributes = DEZedBrowserCell::proTextAttributes();
    if (!isHighlighted())
        return attributes;
    QColor text;
    proTextColor(&text, nullptr);
    attributes.insert(NSForegroundColorAttributeName, text);
    attributes.insert(NSShadowAttributeName,
        QVariantMap { { QStringLiteral("offset"), QPointF(0, -1) }, { QStringLiteral("blurRadius"), 1.0 },
            { QStringLiteral("color"), DEZedColor::navPanelSidebarSelectedRowTextShadowColor() } });
    return attributes;
}

// ---- drawing

void NSNavDrawAttributedText(QPainter& painter, const QRectF& rect, const QString& text,
    const QVariantMap& attributes, Qt::Alignment alignment, Qt::TextElideMode elide)
{
    const QFont font = attributes.contains(NSFontAttributeName)
        ? attributes.value(NSFontAttributeName).value<QFont>()
        : painter.font();
    // Measured with the font that is set below rather than the painter's current one, so the
    // elided text fits the width of rect as drawn.
    const QString shown = QFontMetricsF(font).elidedText(text, elide, rect.width());
    painter.save();
    painter.setFont(font);
    // Without a shadow attribute the map is empty and this pass is skipped. The shadow is painted
    // first so that the text lies over it.
    const QVariantMap shadow = attributes.value(NSShadowAttributeName).toMap();
    if (!shadow.isEmpty()) {
        // Offsets are in the platform's upward y: −1 is one point down on the screen.
        const QPointF offset = shadow.value(QStringLiteral("offset")).toPointF();
        painter.setPen(shadow.value(QStringLiteral("color")).value<QColor>());
        painter.drawText(rect.translated(offset.x(), -offset.y()), int(alignment), shown);
    }
    painter.setPen(attributes.value(NSForegroundColorAttributeName).value<QColor>());
    painter.drawText(rect, int(alignment), shown);
    painter.restore();
}

// The row height is copied from the delegate the outline has at this moment, or is 0 if that is no
// NSNavRowDelegate. NSNavSetRowHeight can change it afterwards without replacing this delegate.
DEZedNavSidebarDelegate::DEZedNavSidebarDelegate(NSNavOutlineView& outline, QObject* parent)
    : NSNavRowDelegate(NSNavRowHeight(&outline), parent)
    , m_outline(&outline)
    , m_cell(DEZedNavCell::initTextCell(QString()))
{
}

void DEZedNavSidebarDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QString text = index.data().toString();
    if (!index.parent().isValid()) {
        // A group title.
        const bool key = m_outline->window() && m_outline->window()->isActiveWindow();
        QFont font = DEZedFont::labelFont();
        font.setBold(true);
        const QVariantMap defaults { { NSFontAttributeName, font },
            { NSForegroundColorAttributeName,
                key ? DEZedNavOutlineView::_sourceListGroupTitleTextColor()
                    : DEZedNavOutlineView::_sourceListInactiveGroupTitleTextColor() } };
        const auto* outline = dynamic_cast<const DEZedNavOutlineView*>(m_outline);
        const QVariantMap attributes
            = outline ? outline->_groupCellAttributesWithDefaults(defaults, selected) : defaults;
        NSNavDrawAttributedText(*painter, QRectF(option.rect).adjusted(4, 0, -2, 0), text, attributes,
            Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideRight);
        return;
    }
    // One cell serves the place rows, so its text and highlight must be set before its attributes
    // are read, or the row would take the previous row's colours.
    DEZedNavCell& cell = *m_cell;
    cell.setStringValue(text);
    cell.setHighlighted(selected);
    QRectF frame = option.rect;
    // The outline's own cell frame is preferred; the rectangle in option stays in use when the
    // index has no row there or the frame is null.
    const int row = m_outline->rowOfIndex(index);
    if (row >= 0) {
        const QRectF adjusted = m_outline->frameOfCellAtColumn(index.column(), row);
        if (!adjusted.isNull())
            frame = adjusted;
    }
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    // The icon keeps a point free above and below: a frame 20 high gives 16, one 14 high gives 12.
    // With a height of 2 or less no icon is drawn.
    const double iconSide = std::min(16.0, frame.height() - 2);
    if (!icon.isNull() && iconSide > 0) {
        const QRectF iconRect(frame.x() + 2, frame.center().y() - iconSide / 2, iconSide, iconSide);
        icon.paint(painter, iconRect.toAlignedRect());
        // Moves just the left edge, so the text gives up the icon's width. For a frame at x 10 and
        // an icon of 16, the icon spans 12 to 28 and the text starts at 32.
        frame.setLeft(iconRect.right() + 4);
    }
    NSNavDrawAttributedText(
        *painter, frame, text, cell.proTextAttributes(), Qt::AlignLeft | Qt::AlignVCenter, Qt::ElideMiddle);
}
