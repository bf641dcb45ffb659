#pragma once
// The icon mode of the navigation view: a grid of icons with their names, every item drawn by
// the view's prototype cell. NSNavIconView is the plain grid; DEZedNavIconView keeps its spacing
// fixed and names items in the professional fonts and colours. Main thread only.

#include <AppKit/Cell.h>

#include <QListView>
#include <QSizeF>
#include <QStyledItemDelegate>

#include <memory>

class NSNavDataSource;

class NSNavIconViewCell : public AppKit::TextFieldCell
{
public:
    NSNavIconViewCell();
    QWidget* controlView() const { return m_controlView; }
    void setControlView(QWidget* view) { m_controlView = view; }
    // The item carries a label colour.
    bool hasNodeLabel() const { return m_hasNodeLabel; }
    void setHasNodeLabel(bool label) { m_hasNodeLabel = label; }

    virtual QFont _proDisplayFont() const;
    virtual QSizeF generalSizeOfAChar() const;
    virtual QVariantMap _textAttributes() const;
    virtual QColor _blueHighlightColor() const;
    // Where the selection around an item's name goes: one taller, reaching one higher; a
    // labelled item's 2 inside on every side, then one left. For every icon cell.
    QRectF selectionRectAroundTextRect(const QRectF& textRect) const;
    void drawSelectionAroundTextRect(QPainter& painter, const QRectF& textRect) const;

private:
    QWidget* m_controlView = nullptr; // not owned
    bool m_hasNodeLabel = false;
};

class DEZedNavIconViewCell : public NSNavIconViewCell
{
public:
    // 12 points of the professional system font in the look congruent with the plain system
    // look; else 10 points of the plain system font.
    QFont _proDisplayFont() const override;
    // The size of "X" in the display font.
    QSizeF generalSizeOfAChar() const override;
    // The professional text attributes with the display font (also under "NSOriginalFont").
    QVariantMap _textAttributes() const override;
    // The selection colour; the secondary one for a disabled cell.
    QColor _blueHighlightColor() const override;
};

class NSNavIconView : public QListView
{
public:
    explicit NSNavIconView(QWidget* parent = nullptr);
    // Horizontal and vertical room between items.
    virtual QSizeF intercellSpacing() const { return m_spacing; }
    virtual void setIntercellSpacing(const QSizeF& spacing);
    // The cell every item is drawn with.
    const std::shared_ptr<NSNavIconViewCell>& prototype() const { return m_prototype; }
    void setPrototype(std::shared_ptr<NSNavIconViewCell> cell);
    virtual void _setDefaultPrototypeCell();
    // Where the items' labels come from; not owned.
    NSNavDataSource* dataSource() const { return m_dataSource; }
    void setDataSource(NSNavDataSource* source) { m_dataSource = source; }
    // Each item's room: the icon and two lines of its name.
    QSize cellSize() const { return { 80, 70 }; }

private:
    QSizeF m_spacing { 8.0, 8.0 };
    std::shared_ptr<NSNavIconViewCell> m_prototype;
    NSNavDataSource* m_dataSource = nullptr;
};

class DEZedNavIconView : public NSNavIconView
{
public:
    explicit DEZedNavIconView(QWidget* parent = nullptr);
    static constexpr QSizeF kIntercellSpacing { 2.0, 1.0 };
    // Always (2, 1); the grid's own is corrected first when it differs.
    QSizeF intercellSpacing() const override;
    void _setDefaultPrototypeCell() override;
};

// Draws each item of an icon view with the view's prototype cell.
class NSNavIconDelegate : public QStyledItemDelegate
{
public:
    explicit NSNavIconDelegate(NSNavIconView& view);
    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    NSNavIconView* m_view;
};
