#pragma once
// The sidebar of the navigation view: the places it lists (the home folder, the user's XDG
// folders, the mounted volumes) under group titles, its row cell and the delegate that draws
// its rows in the source-list style. Main thread only.

#include <Tessakit/DEZedBrowser.h>

#include "DEZedNavBrowserCell.h"

#include <vector>

class QStandardItemModel;
class NSNavOutlineView;

struct NSNavPlace {
    QString title;
    QString path;
};
struct NSNavPlaceGroup {
    QString title;
    std::vector<NSNavPlace> places;
};

// "Places": home, then the XDG user folders that exist and are not home itself, each once;
// "Volumes": the file system root and the mounted volumes a user keeps files on.
std::vector<NSNavPlaceGroup> NSNavSidebarPlaces();
// The groups as an outline model: group rows at the top, places below; a place's path under
// NSNavPlacePathRole.
constexpr int NSNavPlacePathRole = Qt::UserRole + 7;
QStandardItemModel* NSNavSidebarModel(const std::vector<NSNavPlaceGroup>& groups, QObject* parent);

// The platform's sidebar row cell.
class NSNavCell : public DEZedBrowserCell
{
public:
    // 1 (dark) while highlighted, else 0 (light).
    virtual int interiorBackgroundStyle() const { return isHighlighted() ? 1 : 0; }
};

class DEZedNavCell : public NSNavCell
{
public:
    static std::shared_ptr<DEZedNavCell> initTextCell(const QString& text);
    // The list font, truncated in the middle.
    static void recastCell(DEZedBrowserCell& cell);
    // Raised (2) is kept; every other style is taken as light before the professional mapping.
    int interiorBackgroundStyle() const override;
    // The professional colours; a highlighted row's text in the sidebar's selected-row colour.
    void proTextColor(QColor* textColor, QColor* backgroundColor) const;
    // Highlighted: with the selected row's text shadow (offset (0, −1), blur 1).
    QVariantMap proTextAttributes() const;
    QVariantMap _textAttributes() const { return proTextAttributes(); }
    QLineEdit* setUpFieldEditorAttributes(QLineEdit* editor) const
    {
        return setUpProFieldEditorAttributes(editor);
    }
};

// Draws the sidebar's group titles and places (with the one row cell) in the outline's frames.
class DEZedNavSidebarDelegate : public NSNavRowDelegate
{
public:
    DEZedNavSidebarDelegate(NSNavOutlineView& outline, QObject* parent);
    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    const std::shared_ptr<DEZedNavCell>& cell() const { return m_cell; }

private:
    NSNavOutlineView* m_outline;
    std::shared_ptr<DEZedNavCell> m_cell;
};

// Draws text with its attributes ("font", "color", "shadow").
void NSNavDrawAttributedText(QPainter& painter, const QRectF& rect, const QString& text,
    const QVariantMap& attributes, Qt::Alignment alignment, Qt::TextElideMode elide);
