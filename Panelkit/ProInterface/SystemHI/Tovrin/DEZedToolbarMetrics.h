#pragma once
// The professional toolbar's layout numbers: one of six fixed tables chosen by look and window
// style, adjusted by the delegate's custom metrics; and the three standard items drawn in the
// professional look. The overrides of the framework's toolbar live in one object installed for
// the process. Main thread only.

#include <Tessakit/DEZedToolbar.h>

#include <AppKit/Toolbar.h>

#include <QImage>

// The overrides of the framework's toolbar and items.
class DEZedToolbarSystemPanelsOverride : public DEZedToolbarOverride
{
public:
    AppKit::Toolbar::ViewClass _toolbarViewClass(DEZedToolbar& toolbar) override;
    std::optional<QVariantMap> _customMetrics(DEZedToolbar& toolbar) override;
    void _setToolbarViewWindow(DEZedToolbar& toolbar, QWidget* window) override;
    const AppKit::ToolbarMetrics* _metrics(DEZedToolbar& toolbar) override;
    AppKit::ToolbarItem::ButtonClass _toolbarButtonClass(DEZedToolbarItem& item) override;
};

// The standard table for the toolbar (none: as for a toolbar without a window).
const AppKit::ToolbarMetrics* _DEZedToolbarMetricsForToolbar(AppKit::Toolbar* toolbar);
// The classic set's table for the toolbar.
const AppKit::ToolbarMetrics* _DEZedClassicToolbarMetrics(AppKit::Toolbar* toolbar);
void _DEZedApplyCustomToolbarMetrics(AppKit::Toolbar& toolbar);
void _DEZedLogBadMetric(const QString& key, double value, double bound);

class DEZedToolbarSpaceItem : public AppKit::ToolbarItem
{
public:
    using AppKit::ToolbarItem::ToolbarItem;
    static void install();
    static QImage _paletteImage();
    void _separatorFinishInit() override;
};

class DEZedToolbarFlexibleSpaceItem : public AppKit::ToolbarItem
{
public:
    using AppKit::ToolbarItem::ToolbarItem;
    static void install();
    static QImage _paletteImage();
    void _separatorFinishInit() override;
};

class DEZedToolbarSeparatorItem : public AppKit::ToolbarItem
{
public:
    using AppKit::ToolbarItem::ToolbarItem;
    static void install();
    void _separatorFinishInit() override;
};

class _DEZedToolbarSeparator : public AppKit::_ToolbarSeparator
{
public:
    using AppKit::_ToolbarSeparator::_ToolbarSeparator;
    QColor _dashColor() const override;
    void drawRect(QPainter& painter, const QRectF& bounds) override;
};
