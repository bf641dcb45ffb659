#pragma once
// The professional colour panel: AppKit's picker panel in the professional frame, freely
// resizable, offering the five standard pickers (others only when the user default allows), with
// a toolbar of picker icons that marks the selected picker. Each standard picker is reached
// through a picker jumper that serves this module's forms and images for it. Main thread only.

#include "DEZedJumperBundle.h"
#include "DEZedToolbarView.h"

#include <AppKit/ColorPickerPanel.h>

#include <Tessakit/DEZedWindowFrame.h>

#include <QSet>

#include <map>
#include <memory>

// The style bit of the large-metrics window frame, taken in the look congruent with the system's.
inline constexpr unsigned DEZedLargeMetricsStyleMask = 0x20000;

class DEZedColorPanel : public AppKit::ColorPickerPanel
{
public:
    static void install();
    // The picker jumper for a picker name, made on the first request; null when the picker's
    // folder cannot be found (the picker is then left to AppKit, with one log line).
    static std::shared_ptr<DEZedJumperBundle> jumperBundleForAppKitPickerNamed(const QString& name);
    static void addClassPresentInTessakit(const QString& className);
    static std::map<QString, std::shared_ptr<DEZedJumperBundle>>& _appKitPickerJumperBundlesByName();
    static QString _appKitPickerDirectory();
    // Another folder of picker folders in place of AppKit's (empty: AppKit's again).
    static void _setAppKitPickerDirectory(const QString& directory);
    // The folder's bundle; null when it does not exist.
    static std::shared_ptr<Foundation::Bundle> _bundleForAppKitPickerNamed(const QString& name);
    static void _installListPicker();
    static void _installWheelPicker();
    static bool _shouldEnableNonKitPickers();
    // The lookup the install replaced; null before the first install.
    static Foundation::Bundle::BundleForClassLookup _savedBundleForClassPresentInAppKit();

    const QSet<QString>& _knownPickerClassNames() const;
    bool _shouldLoadColorPickerWithClassName(const QString& className) override;
    // The style mask the panel is made with for a wanted one.
    static unsigned styleMaskForLook(unsigned styleMask);
    void initWithContentRect(const QRectF& contentRect, unsigned styleMask) override;
    // Never snaps to the swatch's grid: only the minimum size holds, and only when forced.
    QSizeF _newLegalSizeFromSize(const QSizeF& size, bool force, int roundDirection) override;
    bool hasLargeMetricsMask() const;
    // Tessakit's frame for every style mask.
    static DEZedWindowFrame::Maker frameViewClassForStyleMask(unsigned styleMask);
    DEZedWindowFrame* _borderView() const { return m_borderView.get(); }

protected:
    AppKit::ColorSwatch* makeSwatch(QWidget* parent) override;
    AppKit::ColorPanelColorWell* makeWell(QWidget* parent) override;
    AppKit::ColorPanelResizeDimple* makeDimple(QWidget* parent) override;

private:
    std::unique_ptr<DEZedWindowFrame> m_borderView;
};

// Pickers whose install is their only use.
class DEZedColorPickerCrayon
{
public:
    static void install();
};
class DEZedColorPickerSliders
{
public:
    static void install();
};
class DEZedColorPickerUser
{
public:
    static void install();
};

// The picker toolbar: one metrics block for every colour panel, the professional picker icons,
// and a view that marks the selected picker.
class _DEZedColorPanelToolbar : public AppKit::ColorPanelToolbar
{
public:
    const AppKit::ToolbarMetrics* _metrics() override;
    QColor _backgroundColor() const override;
    QImage _imageForColorPicker(const AppKit::ColorPicker& picker) override;
    void _loadViewIfNecessary() override;
    void setSelectedItemIdentifier(const QString& identifier) override;
    // The generic toolbar's selection only.
    void _weirdCategorySuperInvocationBugWorkaroundSetSelectedItemIdentifier(const QString& identifier)
    {
        genericSetSelectedItemIdentifier(identifier);
    }
    // The index of a picker's icon (element 40, part 29); -1 for a picker without one.
    static int _pickerImageIndex(const QString& className);
};

class _ColorPanelToolbarView : public DEZedToolbarView
{
public:
    using DEZedToolbarView::DEZedToolbarView;
    static _ColorPanelToolbarView* newViewForToolbar(
        const std::shared_ptr<AppKit::Toolbar>& toolbar, QWidget* window, int edge);
    void drawRect(QPainter& painter, const QRectF& dirty) override;
    void _didSelectItemWithIdentifier(const QString& identifier);
    AppKit::ToolbarItemViewer* _itemViewerWithIdentifier(const QString& identifier) const;
    // The highlight over a viewer whose frame is v, in a view h high; both unflipped.
    static QRectF _selectionIndicatorRect(const QRectF& v, double viewHeight);
    void _patchSelectionIndicatorForItemViewer(QPainter& painter, AppKit::ToolbarItemViewer* viewer);
    // Draws in unflipped coordinates of this view.
    static void _reproduceAquaSquareWellHighlightInRect(QPainter& painter, const QRectF& rect);
};
