#pragma once
// The professional toolbar view: its background and baseline, the item viewers with labels that
// can open menus, the clipped-items indicator, and the buttons, whose images keep to the allowed
// sizes. Main thread only.

#include <AppKit/Toolbar.h>

#include <QSizeF>

class DEZedToolbarView : public AppKit::ToolbarView
{
public:
    using AppKit::ToolbarView::ToolbarView;

    ItemViewerClass _toolbarItemViewerClass() override;
    void _createClipIndicatorIfNecessary() override;
    // The inherited menu without "Use Small Size" (and the separator after it), removed on the
    // first call of the process; the menu is one object for the process.
    static QMenu* defaultMenu();
    QMenu* _classDefaultMenu() const override { return defaultMenu(); }
    bool isPro() const override { return true; }
    bool _shouldStealHitTestForCurrentEvent(const AppKit::Event& event) override;
    QVariant _keyForId(const void* object) const override;
    bool drawsBaseline() const override;
    void drawRect(QPainter& painter, const QRectF& dirty) override;
};

class DEZedToolbarItemViewer : public AppKit::ToolbarItemViewer
{
public:
    using AppKit::ToolbarItemViewer::ToolbarItemViewer;
    void drawRect(QPainter& painter, const QRectF& dirty) override;
    LabelViewClass labelViewClass() override;
    QFont _labelFont() const override;
};

class DEZedToolbarItemViewerLabelView : public AppKit::_ToolbarItemViewerLabelView
{
public:
    using AppKit::_ToolbarItemViewerLabelView::_ToolbarItemViewerLabelView;
    bool initWithFrame(const QRectF& frame, const QString& text) override;
};

class DEZedToolbarItemViewerLabelCellPopUpCell : public AppKit::_ToolbarItemViewerLabelCellPopUpCell
{
public:
    void initTextCell(const QString& text) override;
    QSizeF cellSizeForBounds(const QRectF& bounds) override;
    AppKit::TextFieldCell* _sharedTextCell() override;
    void setMenu(QMenu* menu) override;
    void _drawRealTitleWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    void performClickWithFrame(const QRectF& frame, QWidget* view) override;
};

// The label measuring cell: draws with the label shadow while highlighted.
class _DEZedToolbarItemViewerLabelCell : public AppKit::TextFieldCell
{
public:
    using AppKit::TextFieldCell::TextFieldCell;
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
};

class DEZedToolbarClippedItemsIndicator : public AppKit::ToolbarClippedItemsIndicator
{
public:
    using AppKit::ToolbarClippedItemsIndicator::ToolbarClippedItemsIndicator;
    void setMenu(QMenu* menu) override;
};

class DEZedToolbarButton : public AppKit::ToolbarButton
{
public:
    explicit DEZedToolbarButton(QWidget* parent);
    // Gives this class (not its subclasses) the professional cell.
    static void initialize();
};

class _DEZedToolbarButtonCell : public AppKit::ToolbarButtonCell
{
public:
    // A click never changes the state.
    int nextState() const override { return state(); }
    bool refusesFirstResponder() const override { return true; }
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
};

// The label shadow (offset one point down, blur 1, the text-shadow colour) for the text drawn
// until the painter's state is restored.
void _DEZedSetToolbarLabelShadowTextAttributes(QPainter& painter);
AppKit::TextFieldCell* _DEZedToolbarLabelSizingCell(const QString& title, const QFont& font);
// 22x22 or 16x16 (32x32 with the panels disabled); any other size is logged.
QSizeF _DEZedValidToolbarButtonImageSize(const QSizeF& size);

inline const QString DEZedToolbarItemPopUpButtonCellWillPopUpNotification
    = QStringLiteral("_DEZedToolbarItemPopUpButtonCellWillPopUpNotification");
inline const QString DEZedToolbarItemPopUpButtonCellWillDismissNotification
    = QStringLiteral("_DEZedToolbarItemPopUpButtonCellWillDismissNotification");
