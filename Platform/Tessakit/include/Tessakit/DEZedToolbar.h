#pragma once
// The framework's toolbar and items: the platform toolbar in the professional look. What the
// professional panels module replaces of them (the view and button classes, the metrics and the
// attachment to a window) goes through one override it installs. Main thread only.

#include <AppKit/Toolbar.h>

#include <QFont>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// The keys of a delegate's custom layout metrics: numbers in points, the last one a boolean.
inline const QString kDEZedToolbarMetricsIconLeftMargin = QStringLiteral("DEZedToolbarMetricsIconLeftMargin");
inline const QString kDEZedToolbarMetricsIconRightMargin
    = QStringLiteral("DEZedToolbarMetricsIconRightMargin");
inline const QString kDEZedToolbarMetricsIconSpacing = QStringLiteral("DEZedToolbarMetricsIconSpacing");
inline const QString kDEZedToolbarMetricsIconTopMargin = QStringLiteral("DEZedToolbarMetricsIconTopMargin");
inline const QString kDEZedToolbarMetricsIconBottomMargin
    = QStringLiteral("DEZedToolbarMetricsIconBottomMargin");
inline const QString kDEZedToolbarMetricsShowHorizontalBaseline
    = QStringLiteral("DEZedToolbarMetricsShowHorizontalBaseline");

// The framework's defaults that switch the item frames of layout debugging on, and small icons off.
inline const QString kDEZedToolbarItemLayoutDebugKey = QStringLiteral("DEZedToolbar.debugItemLayout");
inline const QString kDEZedToolbarAllowSmallIconsKey = QStringLiteral("DEZedToolbar.allowSmallIcons");

class DEZedToolbar;
class DEZedToolbarItem;

// What a module replaces of the toolbar and its items; each call stands for the toolbar's own.
class DEZedToolbarOverride
{
public:
    virtual ~DEZedToolbarOverride() = default;
    virtual AppKit::Toolbar::ViewClass _toolbarViewClass(DEZedToolbar& toolbar) = 0;
    virtual std::optional<QVariantMap> _customMetrics(DEZedToolbar& toolbar) = 0;
    virtual void _setToolbarViewWindow(DEZedToolbar& toolbar, QWidget* window) = 0;
    virtual const AppKit::ToolbarMetrics* _metrics(DEZedToolbar& toolbar) = 0;
    virtual AppKit::ToolbarItem::ButtonClass _toolbarButtonClass(DEZedToolbarItem& item) = 0;
};

class DEZedToolbar : public AppKit::Toolbar
{
public:
    using AppKit::Toolbar::Toolbar;

    // Installed once, for every toolbar of the process.
    static void setSystemPanelsOverride(std::shared_ptr<DEZedToolbarOverride> override);
    static DEZedToolbarOverride* systemPanelsOverride();

    ViewClass _toolbarViewClass() override;
    std::optional<QVariantMap> _customMetrics() override;
    void _setToolbarViewWindow(QWidget* window) override;
    const AppKit::ToolbarMetrics* _metrics() override;
    // In a window of the classic look's large variant (DEZedWindow::isClassicLarge).
    bool _isInClassicLargeWindow() const override;
    QFont labelFont() const override;
    QColor _backgroundColor() const override;
    // 32 points with the professional panels disabled, else 22 (16 small).
    double iconSide() const override;

    // The toolbar's own operations, for an override that extends them.
    std::optional<QVariantMap> _plainCustomMetrics() { return AppKit::Toolbar::_customMetrics(); }
    const AppKit::ToolbarMetrics* _plainMetrics() { return AppKit::Toolbar::_metrics(); }

    static bool _isItemLayoutDebugEnabled();
    static bool _allowSmallIcons();
};

class DEZedToolbarItem : public AppKit::ToolbarItem
{
public:
    using AppKit::ToolbarItem::ToolbarItem;
    ButtonClass _toolbarButtonClass() override;
};
