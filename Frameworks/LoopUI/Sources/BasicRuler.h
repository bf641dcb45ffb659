#pragma once
// The timeline's rulers: measures and beats of the model's meter, or hours, minutes and seconds.
// Each picks its tick and label spacing from the zoom so that labels never crowd, draws the
// visible ticks and labels and the end of the pattern, and turns presses into playhead moves.
// Main thread only.

#include "BasicTimelineRow.h"

#include <QRectF>
#include <QString>

class BasicTimeline;

// What the two rulers share: the face, the edges, the ticks and the playhead handle.
class BasicRuler : public BasicTimelineRow
{
public:
    static constexpr double kHeight = 19;
    static constexpr double kShortTick = 3;
    static constexpr double kTallTick = 5;

    using BasicTimelineRow::BasicTimelineRow;

    // A press on the playhead handle drags the playhead; elsewhere the delegate's playhead
    // moves to the press, unquantized.
    void mouseDown(const AppKit::Event& event) override;
    // Each drag event: the pointer's beats, or the playhead plus what the view auto-scrolled.
    void trackPlayhead(const AppKit::Event& event);

    virtual QRectF endOfPatternMarkerFrame() const = 0;
    virtual void drawEndOfPatternMarker(const QRectF& rect, AppKit::GraphicsContext& context) = 0;

protected:
    void drawFace(const QBrush& face, AppKit::GraphicsContext& context) const;
    void drawTick(double x, bool tall, const QColor& color, const QColor& highlight,
        AppKit::GraphicsContext& context) const;
    void drawLabel(const QString& text, const QPointF& topLeft, AppKit::GraphicsContext& context) const;
    // The pattern's end in beats when it lies within the range being drawn.
    bool endOfPatternIsDrawn(double& beats) const;
    void setDelegatePlayhead(double beats) const;
};

class BasicBeatsRuler : public BasicRuler
{
public:
    struct Spacing {
        double tick; // beats between ticks
        double label; // beats between labels
    };
    // The spacing for a label that covers labelBeats beats in a meter of beatsPerMeasure. When
    // half a label is exactly one beat wide, the wider rule applies, so labels are still drawn.
    static Spacing spacingForLabelDuration(double labelBeats, unsigned beatsPerMeasure);
    // "measure.beat", with a third field for the fraction of a beat when labels fall closer
    // than one beat of the meter's unit (multiplier = the meter's denominator / 4).
    static QString labelForBeats(
        double beats, unsigned beatsPerMeasure, double multiplier, double labelInterval);

    BasicBeatsRuler(BasicTimeline* timeline, const QRectF& frame);

    double tickInterval() const { return m_beatsTickInterval; }
    double labelInterval() const { return m_beatsLabelInterval; }

    // Recomputes the spacing and makes the tick interval the view's grid.
    void didChangeHorizontalZoom() override;
    void drawRect(const QRectF& rect, AppKit::GraphicsContext& context) override;
    // A press on the end of the pattern deselects everything and drags it (the drag changes
    // nothing); otherwise as for any ruler.
    void mouseDown(const AppKit::Event& event) override;
    void trackEndOfPatternMarkerInBeats(const AppKit::Event& event);

    QRectF endOfPatternMarkerFrame() const override;
    void drawEndOfPatternMarker(const QRectF& rect, AppKit::GraphicsContext& context) override;

private:
    double m_beatsTickInterval = 1;
    double m_beatsLabelInterval = 0; // 0 until first computed
};

class BasicSecondsRuler : public BasicRuler
{
public:
    struct Spacing {
        double label; // seconds between labels
        int ticksPerLabel; // 5 or 10
        bool precision; // labels with fractions of a second
    };
    // pixelsPerSecond against the widths of the widest label with and without fractions.
    static Spacing spacingForScale(double pixelsPerSecond, double labelWidth, double shortLabelWidth);
    // "h:mm:ss", with precision "h:mm:ss.f" (the fraction without trailing zeros).
    static QString labelForSeconds(double seconds, bool precision);

    using BasicRuler::BasicRuler;

    double labelInterval() const { return m_secondsLabelInterval; }
    int tickCount() const { return m_secondsTickCount; }
    bool usesPrecisionLabels() const { return m_usePrecisionSecondsLabels; }

    // Spans the view's width along its bottom edge.
    void resizeWithOldTimelineSize(const QSizeF& oldSize);
    // Recomputes the spacing; the grid follows it only in a view without a beats ruler.
    void didChangeHorizontalZoom() override;
    void drawRect(const QRectF& rect, AppKit::GraphicsContext& context) override;

    QRectF endOfPatternMarkerFrame() const override;
    void drawEndOfPatternMarker(const QRectF& rect, AppKit::GraphicsContext& context) override;

private:
    double m_secondsLabelInterval = 1;
    int m_secondsTickCount = 10;
    bool m_usePrecisionSecondsLabels = false;
};
