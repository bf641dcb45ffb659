#pragma once
// The professional toolbar customization sheet: its palette and its picture of the default set
// are drawn by professional toolbar views, laid out anew (the palette centred, scrolling when too
// tall) on the look's background. Main thread only.

#include <AppKit/Toolbar.h>

#include <QImage>

// The picture of the default set; dragging it offers the whole set to a toolbar.
class _DEZedDefaultToolbarRendering : public AppKit::_ToolbarImageRepView
{
public:
    explicit _DEZedDefaultToolbarRendering(QWidget* parent = nullptr);
    QRectF _imageRect() const override;
    void drawRect(QPainter& painter, const QRectF& dirty) override;
    QImage _computeDragImage() const;
    void mouseDown(const QPointF& location) override;
};

class DEZedToolbarConfigPanel : public AppKit::ToolbarConfigPanel
{
public:
    static void install();

    explicit DEZedToolbarConfigPanel(QWidget* parent = nullptr);
    bool initForToolbar(std::shared_ptr<AppKit::Toolbar> toolbar, int width) override;
    bool _init();
    void _loadData() override;
    void _loadDefaultSetImageRep() override;
    void _layoutForData() override;
    double _resizeToolbarViewToFit(AppKit::ToolbarView* view) override;
    QSizeF _offsetFromStartRect() const override;
    double _maxToolbarWidth() const override;
    double _proNecessaryWidthOfToolbarView(AppKit::ToolbarView* view) const;
    double _proInsetOfFirstColumnInToolbarView(AppKit::ToolbarView* view) const;
    bool hasLargeMetricsMask() const;
};

// Where the palette's left edge goes in a content view of contentWidth, for items that span
// from inset to need: centred, with at least 20 points before the first item.
double _DEZedPaletteOriginX(double contentWidth, double need, double inset);
