#pragma once
// The professional open and save panel: a dialog of its own, built from the module's content
// form, that answers the plain panels' interface for save and open panels alike (the two tell
// themselves apart by the save mode) and lays out its parts with the professional metrics: the
// buttons, the message, the accessory view, the save pane's rows, the vertical stacking and the
// window's sizes. Frames are reckoned from the bottom left of the content, as the metrics are.
// The browsing part is the professional navigation view. Main thread only.

#include <AppKit/OpenPanel.h>

#include <Tessakit/DEZedBox.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedDebugView.h>
#include <Tessakit/DEZedWindow.h>

#include <QColumnView>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRectF>
#include <QSizeF>

#include <memory>

class QFileSystemModel;
class DEZedNavView;
class QTimer;
class _AccessoryViewContainer;
class _DEZedSavePaneDirectoryPopUpContainer;
class _DEZedSavePaneNameFieldContainer;
class DEZedSavePanel;

// The style bit the panel's frame gains in the congruent look.
inline constexpr unsigned DEZedSavePanelFrameCongruentStyleBit = 0x20000;

class DEZedSavePanelFrame : public DEZedWindowFrame
{
public:
    DEZedSavePanelFrame(const QRectF& frame, unsigned styleMask, QWidget* owner);
    static std::unique_ptr<DEZedWindowFrame> make(const QRectF& frame, unsigned styleMask, QWidget* owner);
};

// The name field's cell.
class _DEZedSavePanelNameFieldCell : public DEZedTextFieldCell
{
public:
    bool wantsNotificationForMarkedText() const { return true; }
};

// The panel's window. Its content view holds the form's parts and has the content size; the
// window follows it (the window system may take a moment to).
class _DEZedSavePanelWindow : public QDialog
{
public:
    explicit _DEZedSavePanelWindow(DEZedSavePanel& panel);
    QWidget* contentView() const { return m_contentView; }
    DEZedSavePanel& panel() const { return m_panel; }
    // Gives the content view its new size, moving and stretching its parts as they are pinned.
    void resizeContentView(const QSize& size);
    const QStringList& chosen() const { return m_chosen; }
    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DEZedSavePanel& m_panel;
    QWidget* m_contentView;
    QStringList m_chosen;
};

// The panel's extra data, outside the panel's own fields.
struct DEZedSavePanelExtras {
    QWidget* unexpandedSeparator = nullptr; // not owned
    float cachedCenterX = 0;
};

class DEZedSavePanel : public AppKit::OpenPanel
{
public:
    static void install();
    static DEZedWindowFrame::Maker frameViewClassForStyleMask(unsigned styleMask);
    static bool _debugLayout();
    static constexpr double kMinButtonWidth = 49;

    DEZedSavePanel();
    ~DEZedSavePanel() override;

    // The panel's window with its content, made on first use (a run's window is closed with the
    // run; the next one is made afresh).
    _DEZedSavePanelWindow* window();
    void initWithContentRect(const QRectF& contentRect, unsigned styleMask);
    void _initContentView();
    void set_nameField(DEZedTextField* field);
    void set_messageTextField(QLabel* field);
    void set_expansionButton(DEZedButton* button);
    void set_unexpandedSeparator(QWidget* view);
    bool hasLargeMetricsMask() const;

    void _configureButtons();
    double _maxButtonWidth() const;
    double _minButtonWidth() const { return kMinButtonWidth; }
    void _configureMessageView();
    void _configureAccessoryView();
    void _configureSavePane();
    void setPrompt(const QString& prompt) override;
    void setNameFieldLabel(const QString& label) override;
    void setMessage(const QString& message) override;
    void setAccessoryView(QWidget* view) override;

    // While the location is temporary (a live resize) the rows keep their remembered centre.
    void _setLocationTemporary(bool temporary);
    bool _locationTemporary() const { return m_locationTemporary; }
    double _cachedCenterX() const;
    void _setCachedCenterX(double x);
    QWidget* _unexpandedSeparator() const;
    void _bonafiedDeallocHelper();

    // The layout.
    using Appearance
        = double (*)(const DEZedSavePanel* container, const QWidget* upper, const QWidget* lower);
    Appearance _appearance() const;
    static double container(const DEZedSavePanel* container, const QWidget* upper, const QWidget* lower);
    void _layoutSavePane();
    QSizeF _collapsedContentSize() const;
    void _layoutViewsVerticallyAndResize();

    // The window's state and frame: expanded or collapsed, the size the expanded panel takes,
    // the frame in screen coordinates with the content's size, the minimum size.
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QSizeF _fetchExpandedFrameSize() const { return m_expandedFrameSize; }
    QRectF frame() const;
    void setMinSize(const QSizeF& size);
    QSizeF minSize() const { return m_minSize; }
    void setShowsResizeIndicator(bool shows) { m_showsResizeIndicator = shows; }
    bool showsResizeIndicator() const { return m_showsResizeIndicator; }
    DEZedWindowFrame* _borderView() const { return m_borderView.get(); }
    QWidget* contentView() const;
    // The folder the panel is in, and the browser's listing of it.
    QString directory() const { return m_directoryPath; }
    void setDirectory(const QString& path);
    // The navigation view's column browser, and the file system listing it shows.
    QColumnView* browser() const;
    QFileSystemModel* fileModel() const;
    // The hide-extension box: the name field shows the name without the required extension.
    bool isExtensionHidden() const;

    // The platform panel's fields: the parts of its content, filled from the form.
    QPointer<QPushButton> _okButton;
    QPointer<QPushButton> _cancelButton;
    QPointer<DEZedButton> _hideExtensionButton;
    QPointer<QLabel> _messageTextField;
    QPointer<DEZedTextField> _nameField;
    QPointer<DEZedTextField> _nameFieldLabel;
    QPointer<DEZedButton> _expansionButton;
    QPointer<DEZedPopUpButton> _directoryPopUp;
    QPointer<DEZedTextField> _directoryPopUpLabel;
    QPointer<_DebugView> _savePane;
    QPointer<_DEZedSavePaneNameFieldContainer> _savePaneTopPartsContainer;
    QPointer<_DEZedSavePaneDirectoryPopUpContainer> _directoryPopUpContainer;
    QPointer<_AccessoryViewContainer> _accessoryViewContainer;
    QPointer<QWidget> _bottomControlsContainer;
    QPointer<DEZedBox> _navViewContainer;
    QPointer<DEZedNavView> _navView;

    // The paths the window would take now, before the panel's acceptance.
    QStringList proposedPaths() const;
    QStringList acceptedPaths(const QStringList& chosen) const override;

protected:
    QDialog* makeDialog() override;
    QStringList chosenPaths(QDialog& dialog) const override;

private:
    friend class _DEZedSavePanelWindow;
    void prepareForRun();
    void updateBrowserFilter();
    void fillDirectoryPopUp();
    void windowDidResizeLive(const QSize& size);

    QPointer<_DEZedSavePanelWindow> m_window;
    std::unique_ptr<DEZedWindowFrame> m_borderView;
    QTimer* m_liveResizeEnd = nullptr; // owned by the window
    QString m_directoryPath;
    QSizeF m_expandedFrameSize { 600, 420 };
    QSizeF m_minSize { 0, 0 };
    bool m_expanded = false;
    bool m_locationTemporary = false;
    bool m_showsResizeIndicator = true;
    bool m_inLayout = false;
};

// What the panel relies on of the window system, as its own: each tiling function answers the
// height it used (nothing for a hidden view). Frames are bottom-left, in the content view.
double _NSNavTileAsTopView(QWidget* view, bool animate, double distance);
double _NSNavTileViewBelow(QWidget* upper, QWidget* view, bool animate, double distance);
double _NSNavTileViewAbove(QWidget* lower, QWidget* view, bool animate, double distance);
bool _NSNavResizeWindowLeavingTopCenterFixed(DEZedSavePanel* panel, const QSizeF& frameSize);
void _NSNavResizeViewHeightLeavingTopFixed(QWidget* view, double height);
void _NSCompatSetViewHidden(QWidget* view, bool hidden);
void _setFrameY(QWidget* view, double y);

// The extras map: one record per panel, made on first use.
DEZedSavePanelExtras* _DEZedSavePanelNewExtras(const DEZedSavePanel* panel);
DEZedSavePanelExtras* _DEZedSavePanelGetExtras(const DEZedSavePanel* panel);
void _DEZedSavePanelFreeExtras(const DEZedSavePanel* panel);
