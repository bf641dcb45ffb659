#pragma once
// The colour panel's controls in the professional look: the colour well, the resize dimple, the
// component sliders' cell and the swatch of saved colours. Geometry is unflipped (y upwards, as
// AppKit's stand-in draws these controls). Main thread only.

#include <AppKit/ColorPickerPanel.h>

#include <QColor>
#include <QRectF>

#include <Tessakit/DEZedThemeFacet.h>

#include <utility>
#include <vector>

class QPainter;

// Tessakit's list-box bezel (facet 27/0) over rect.
void _DrawListBoxBezel(QPainter& painter, const QRectF& rect);

class DEZedColorPanelColorWell : public AppKit::ColorPanelColorWell
{
public:
    using AppKit::ColorPanelColorWell::ColorPanelColorWell;
    void _drawBorderInRect(QPainter& painter, const QRectF& rect) override;
    void drawRect(QPainter& painter, const QRectF& dirty) override;
};

class DEZedColorPanelResizeDimple : public AppKit::ColorPanelResizeDimple
{
public:
    using AppKit::ColorPanelResizeDimple::ColorPanelResizeDimple;
    // The origin that centres a dimple of frame s 2 points under a view of frame a.
    static QPointF originUnder(const QRectF& a, const QRectF& s);
    void attachedViewsFrameDidChange() override;
    QImage grabberImage() const override;
};

class DEZedColorScaleSliderCell : public AppKit::ColorScaleSliderCell
{
public:
    static int _knobDirectionForCell(const AppKit::ColorScaleSliderCell& cell);
    // user info: whether the track is being drawn ("DEZedSliderCellIsDrawingTrack"); focus may be
    // null.
    void updateRenditionKey(
        DEZedThemeFacet::RenditionKey& key, bool* focus, const QVariantMap* userInfo) const;
    int _currentThemeStateInView(bool windowHasActiveControls) const override;
    QRectF _bezelRectForTrackRect(const QRectF& track) const override;
    void _drawCustomTrackWithTrackRect(QPainter& painter, const QRectF& track) override;
    // The border's rings in drawing order: each colour with its rectangles.
    std::vector<std::pair<QColor, std::vector<QRectF>>> _borderRingsForTrackRect(const QRectF& track) const;
    void _drawBorderForTrackRect(QPainter& painter, const QRectF& track) const;
    // Where the knob's image of the given size sits for the knob rectangle k.
    QRectF _knobImageRect(const QRectF& k, const QSizeF& image) const;
    void drawKnob(QPainter& painter, const QRectF& knob) override;
    void drawWithFrame(QPainter& painter, const QRectF& frame, double value) override;
    static QColor _tickColor();
};

// The cell under a point, or -1; the cells' origins.
int indexFromPoint(const QRectF& frame, int count, const QPointF& point);
int xFromIndex(int index, const QSizeF& frameSize);
int yFromIndex(int index, const QSizeF& frameSize);

class DEZedColorSwatch : public AppKit::ColorSwatch
{
public:
    using AppKit::ColorSwatch::ColorSwatch;
    // The whole grid, whatever the dirty rectangle.
    void drawRect(QPainter& painter, const QRectF& dirty) override;
    bool drawColor(int index) override;
    DEZedColorSwatch& highlightColor(int index) override;
    int indexAtPoint(const QPointF& unflipped) const override;
    // One line per colour that is not white, between two log lines.
    void _dumpColors() const;
    // The rectangle filled as the focus ring of the colour.
    static QRectF focusRingRect(int index, const QSizeF& frameSize);
};
