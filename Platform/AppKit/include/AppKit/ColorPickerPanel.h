#pragma once
// The colour panel with pickers: one shared window holding a toolbar with one item per loaded
// picker class, the current picker's view, the colour well, the resize dimple under it and the
// swatch of saved colours. Pickers are classes registered by name, each with a folder of its own
// (its form and images) under the picker directory. A replacement panel changes which pickers
// load, how the window resizes, and the classes of its toolbar and controls. The drawing
// geometry of the controls is that of an unflipped view: y grows upwards from the bottom edge.
// Main thread only; needs the Qt application.

#include <AppKit/ColorPanel.h>
#include <AppKit/Toolbar.h>

#include <Foundation/Bundle.h>

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace AppKit
{

class ColorPickerPanel;

// A rectangle of an unflipped view of the given height in Qt's flipped coordinates, and back.
inline QRectF flippedRect(const QRectF& rect, double viewHeight)
{
    return QRectF(rect.x(), viewHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

// One way of choosing a colour. Its view is made once, from the form named after its class in
// its bundle (whoever registered that form sets it up), then given the picker's own controls.
class ColorPicker
{
public:
    explicit ColorPicker(QString className);
    virtual ~ColorPicker();
    ColorPicker(const ColorPicker&) = delete;
    ColorPicker& operator=(const ColorPicker&) = delete;

    const QString& className() const { return m_className; }
    void setBundle(std::shared_ptr<Foundation::Bundle> bundle) { m_bundle = std::move(bundle); }
    const std::shared_ptr<Foundation::Bundle>& bundle() const { return m_bundle; }
    // The view, made on the first call as a child of parent.
    QWidget* provideNewView(ColorPickerPanel& panel, QWidget* parent);
    // The form file the view was made from; empty when the bundle has none.
    const QString& formPath() const { return m_formPath; }
    // The picker's own toolbar image.
    virtual QImage provideNewButtonImage() const;
    virtual void setColor(const QColor& color);

protected:
    // Adds the picker's controls to content (the form's "content" child, else the view).
    virtual void buildControls(QWidget* content, ColorPickerPanel& panel) = 0;

private:
    QString m_className;
    std::shared_ptr<Foundation::Bundle> m_bundle;
    QPointer<QWidget> m_view;
    QString m_formPath;
};

// The picker classes, in the order they were registered; the five standard ones come first.
namespace ColorPickerRegistry
{
using Maker = std::function<std::unique_ptr<ColorPicker>()>;
// A later registration of a name replaces its maker in place; an empty maker removes it.
void registerColorPickerClass(const QString& className, Maker maker);
QStringList colorPickerClassNames();
std::unique_ptr<ColorPicker> makeColorPicker(const QString& className);
} // namespace ColorPickerRegistry

inline const QString ColorPickerWheelClassName = QStringLiteral("NSColorPickerWheel");
inline const QString ColorPickerSlidersClassName = QStringLiteral("NSColorPickerSliders");
inline const QString ColorPickerPageableNameListClassName = QStringLiteral("NSColorPickerPageableNameList");
inline const QString ColorPickerUserClassName = QStringLiteral("NSColorPickerUser");
inline const QString ColorPickerCrayonClassName = QStringLiteral("NSColorPickerCrayon");

// The swatch of saved colours: cells 13 points apart, ten to a column, filled column by column,
// row 0 at the top. Drawing goes to a backing image that the widget shows.
class ColorSwatch : public QWidget
{
public:
    explicit ColorSwatch(QWidget* parent = nullptr);

    std::vector<QColor>& colors() { return m_colors; }
    const std::vector<QColor>& colors() const { return m_colors; }
    int focusedColor() const { return m_focusedColor; }
    void setFocusedColor(int index) { m_focusedColor = index; }
    int currentHighlight() const { return m_currentHighlight; }
    void setCurrentHighlight(int index) { m_currentHighlight = index; }
    // Whether drawing may happen now: shown, with a size.
    virtual bool canDraw() const;
    virtual bool _isShowingKeyboardFocus() const { return hasFocus(); }
    // Paints the whole swatch; painter is set up for unflipped coordinates of the bounds.
    virtual void drawRect(QPainter& painter, const QRectF& dirty);
    // One cell, and the highlight; both paint into the backing image.
    virtual bool drawColor(int index);
    virtual ColorSwatch& highlightColor(int index);
    // The backing image: what the view shows. Repainted whole by display().
    const QImage& backing() const { return m_backing; }
    void display();
    // Painting into the backing image in unflipped coordinates, clipped as the caller sets.
    std::unique_ptr<QPainter> lockFocus();
    // Sends the chosen colour to this.
    void setColorChosen(std::function<void(const QColor&)> chosen) { m_chosen = std::move(chosen); }
    // A shift-click asks this to keep the panel's colour in the cell.
    void setColorStored(std::function<void(int)> stored) { m_stored = std::move(stored); }
    // The cell under a point of the unflipped view, or -1.
    virtual int indexAtPoint(const QPointF& unflipped) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<QColor> m_colors;
    int m_focusedColor = -1;
    int m_currentHighlight = -1;
    QImage m_backing;
    std::function<void(const QColor&)> m_chosen;
    std::function<void(int)> m_stored;
};

// The well that shows the panel's colour.
class ColorPanelColorWell : public QWidget
{
public:
    explicit ColorPanelColorWell(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    const QColor& color() const { return m_color; }
    virtual void _drawBorderInRect(QPainter& painter, const QRectF& rect);
    virtual void drawRect(QPainter& painter, const QRectF& dirty);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color = Qt::white;
};

// The grip that resizes the panel, kept under the view it is attached to.
class ColorPanelResizeDimple : public QWidget
{
public:
    explicit ColorPanelResizeDimple(QWidget* parent = nullptr);
    void setAttachedToView(QWidget* view);
    QWidget* attachedToView() const { return m_attached; }
    // Frames in the superview's unflipped coordinates.
    QRectF unflippedFrame() const;
    static QRectF unflippedFrameOf(const QWidget* view);
    void setUnflippedFrameOrigin(const QPointF& origin);
    virtual void attachedViewsFrameDidChange();
    void positionRelativeToAttachedView() { attachedViewsFrameDidChange(); }
    virtual QImage grabberImage() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_attached;
};

// The cell of a colour component slider: a track showing the component's range, a knob and
// optional tick marks. Rectangles are in the cell's unflipped coordinates.
class ColorScaleSliderCell
{
public:
    virtual ~ColorScaleSliderCell() = default;
    enum : unsigned {
        ScKnobPressed = 1u << 3,
        ScTickMarksAboveOrLeft = 1u << 5,
        CDisabled = 1u << 2,
    };
    int _numberOfTickMarks = 0;
    unsigned _scFlags = 0;
    unsigned _cFlags = 0;
    bool vertical = false;
    int isVertical() const { return vertical ? 1 : 0; }
    bool isEnabled() const { return !(_cFlags & CDisabled); }
    // The track inside the frame, and the rectangle of one tick mark.
    virtual QRectF trackRectForFrame(const QRectF& frame) const;
    QRectF rectOfTickMarkAtIndex(int index, const QRectF& frame) const;
    virtual QRectF knobRectForFrame(const QRectF& frame, double value) const;
    // The theme state for drawing in a window whose controls are (in)active.
    virtual int _currentThemeStateInView(bool windowHasActiveControls) const;
    virtual QRectF _bezelRectForTrackRect(const QRectF& track) const;
    virtual void _drawCustomTrackWithTrackRect(QPainter& painter, const QRectF& track);
    virtual void drawKnob(QPainter& painter, const QRectF& knob);
    virtual void drawWithFrame(QPainter& painter, const QRectF& frame, double value);
    // The colours along the track, from the minimum to the maximum.
    QColor startColor = Qt::black;
    QColor endColor = Qt::white;
};

// The toolbar of the pickers: one item per loaded picker, the selected one marked.
class ColorPanelToolbar : public Toolbar
{
public:
    ColorPanelToolbar();
    void setPanel(ColorPickerPanel* panel) { m_panel = panel; }
    ColorPickerPanel* panel() const { return m_panel; }
    const QString& selectedItemIdentifier() const { return m_selected; }
    virtual void setSelectedItemIdentifier(const QString& identifier);
    // The image of the picker's item.
    virtual QImage _imageForColorPicker(const ColorPicker& picker);
    // Makes the view once (as a child of the toolbar's window) and keeps it.
    virtual void _loadViewIfNecessary();
    ToolbarView* _toolbarView() const { return m_view; }
    void _setToolbarView(ToolbarView* view) { m_view = view; }

    QStringList toolbarAllowedItemIdentifiers(Toolbar& toolbar) override;
    QStringList toolbarDefaultItemIdentifiers(Toolbar& toolbar) override;
    std::shared_ptr<ToolbarItem> toolbarItemForItemIdentifier(
        Toolbar& toolbar, const QString& identifier, bool willBeInserted) override;

protected:
    // The generic toolbar's selection, without any version of a subclass.
    void genericSetSelectedItemIdentifier(const QString& identifier) { m_selected = identifier; }

private:
    ColorPickerPanel* m_panel = nullptr;
    QString m_selected;
    QPointer<ToolbarView> m_view;
};

class ColorPickerPanel : public ColorPanel
{
public:
    ColorPickerPanel();
    ~ColorPickerPanel() override;

    // Builds the window: the replacement may change the style mask before, and its look after.
    virtual void initWithContentRect(const QRectF& contentRect, unsigned styleMask);
    unsigned styleMask() const { return m_styleMask; }
    QWidget* window() const { return m_window; }
    virtual void setBackgroundColor(const QColor& color);
    const QColor& backgroundColor() const { return m_background; }

    bool isVisible() const override;
    void orderFront() override;
    void orderOut() override;
    QColor color() const override { return m_color; }
    void setColor(const QColor& color) override;
    // What a picker or the swatch sends when the user chooses a colour: the colour, then the
    // action.
    void chooseColor(const QColor& color);
    void setAction(std::function<void(const QColor&)> action) { m_action = std::move(action); }
    void setTarget(void* target) { m_target = target; }
    void* target() const { return m_target; }

    // Pickers: asks each registered class, in order, before it loads; loads once.
    virtual bool _shouldLoadColorPickerWithClassName(const QString& className);
    const std::vector<std::unique_ptr<ColorPicker>>& pickers() const { return m_pickers; }
    ColorPicker* pickerNamed(const QString& className) const;
    void selectPicker(const QString& className);
    ColorPicker* currentPicker() const { return m_current; }
    const std::shared_ptr<ColorPanelToolbar>& toolbar() const { return m_toolbar; }

    QSizeF minSize() const { return m_minSize; }
    void setMinSize(const QSizeF& size) { m_minSize = size; }
    // The size the window may take for a wanted one; the plain panel snaps the height to the
    // swatch's rows when forced.
    virtual QSizeF _newLegalSizeFromSize(const QSizeF& size, bool force, int roundDirection);

    ColorSwatch* swatch() const { return m_swatch; }
    // The swatch's colours are the user's colour list of this name, saved at every change.
    static inline const QString SwatchColorListName = QStringLiteral("Swatch");
    // Keeps color in the swatch's cell and saves the list; false (with the reason) when the
    // index is outside the swatch or the save failed (the cell keeps the colour then).
    bool setSwatchColor(int index, const QColor& color, QString* error = nullptr);
    ColorPanelColorWell* well() const { return m_well; }
    ColorPanelResizeDimple* dimple() const { return m_dimple; }

    // The folder of the pickers' folders ("<name>.colorPicker"): AppKit's resources plus
    // "ColorPickers".
    static QString _appKitPickerDirectory();
    // The bundle of a picker's folder; null when there is no such folder.
    static std::shared_ptr<Foundation::Bundle> _pickerBundleAtPath(const QString& path);
    // The bundle of a picker class; replaceable, answering the lookup it replaces.
    static std::shared_ptr<Foundation::Bundle> _bundleForClassPresentInAppKit(const QString& className);
    static Foundation::Bundle::BundleForClassLookup setBundleForClassPresentInAppKitLookup(
        Foundation::Bundle::BundleForClassLookup lookup);

protected:
    // The controls' classes.
    virtual ColorSwatch* makeSwatch(QWidget* parent) { return new ColorSwatch(parent); }
    virtual ColorPanelColorWell* makeWell(QWidget* parent) { return new ColorPanelColorWell(parent); }
    virtual ColorPanelResizeDimple* makeDimple(QWidget* parent) { return new ColorPanelResizeDimple(parent); }
    void loadPickers();
    void loadSwatchColors();

private:
    QPointer<QWidget> m_window;
    QWidget* m_pickerArea = nullptr;
    unsigned m_styleMask = 0;
    QColor m_background;
    QColor m_color = Qt::white;
    std::function<void(const QColor&)> m_action;
    void* m_target = nullptr;
    std::vector<std::unique_ptr<ColorPicker>> m_pickers;
    ColorPicker* m_current = nullptr;
    std::shared_ptr<ColorPanelToolbar> m_toolbar;
    QSizeF m_minSize;
    ColorSwatch* m_swatch = nullptr;
    ColorPanelColorWell* m_well = nullptr;
    ColorPanelResizeDimple* m_dimple = nullptr;
    bool m_settingColor = false;
};

} // namespace AppKit
