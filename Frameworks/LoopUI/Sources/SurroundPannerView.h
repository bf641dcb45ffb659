#pragma once
// The five-speaker surround panner: a dish with the speakers (L, C, R, LS, RS) around it and a
// puck whose place on the dish is the pan position. Drags move the puck (Shift fine-tunes; Command
// keeps the distance, Option the angle, both an axis through the clicked position), the puck
// snaps onto a speaker at the rim beside it, and an optional data source draws one lobe per
// source into the dish. Every puck move made by the mouse sends the action; the target reads the
// position back. Main thread only.
//
// Geometry is kept as the panner's owner thinks of it, with y growing upward (+y is the front
// speaker); the view converts at its edges. Positions are percent of the dish radius: x and y
// from -100 to 100, (0, 0) the centre.

#include <AppKit/Cell.h>
#include <AppKit/View.h>
#include <Tessakit/DEZedControls.h>

#include <QImage>
#include <QPointer>

#include <array>
#include <cstdint>

// One source's lobe: angles in degrees clockwise from the front; heights reach in from the rim,
// the radius being 100; a secondHeight of 0 or less means no second lobe; colours are RGBA 0 to 1.
struct SurroundPannerVisualData {
    float angle = 0;
    float height = 0;
    float secondAngle = 0;
    float secondHeight = 0;
    float width = 0;
    float fillColor[4] = { 0, 0, 0, 0 };
    float strokeColor[4] = { 0, 0, 0, 0 };
};

// Supplies the lobes and the speakers' gains; not retained by the view.
class SurroundPannerVisualDataSource
{
public:
    virtual ~SurroundPannerVisualDataSource() = default;
    // sourceIndex 0 to 4.
    virtual SurroundPannerVisualData visualDataForSource(int sourceIndex) = 0;
    // speakerIndex as in SurroundPannerView::Speaker.
    virtual float gainForSpeaker(int speakerIndex) = 0;
};

// The view's target: its action, and the optional messages (they do nothing unless overridden).
class SurroundPannerTarget : public AppKit::ActionTarget
{
public:
    // YES when the mouse goes down on the dish, NO when it comes up after that.
    virtual void surroundPannerTouched(bool) { }
    virtual void showSurroundPannerHUD() { }
    virtual void toggleSpeakerBias(DEZedImageView*) { }
};

class SurroundPannerView : public AppKit::View
{
public:
    // Speaker indices (bias, snapping, speakerViews).
    enum Speaker { L = 0, R = 1, C = 2, LS = 3, RS = 4 };
    static constexpr int kSpeakerCount = 5;
    // Degrees clockwise from the front, by speaker index.
    static constexpr float kSpeakerAngles[kSpeakerCount] = { -30, 30, 0, -110, 110 };

    explicit SurroundPannerView(QWidget* parent = nullptr);
    ~SurroundPannerView() override;

    // The form's outlets, then awakeFromNib: the speakers get their tags (14 L, 15 C, 16 R,
    // 17 LS, 18 RS, as the widget property "tag") and the dish takes the placeholder's frame.
    void setSpeakerViews(DEZedImageView* left, DEZedImageView* centre, DEZedImageView* right,
        DEZedImageView* leftSurround, DEZedImageView* rightSurround);
    void setDishPlaceholder(QWidget* placeholder) { m_dishPlaceholder = placeholder; }
    void awakeFromNib();
    // In the speaker-index order L, R, C, LS, RS.
    const std::array<QPointer<DEZedImageView>, kSpeakerCount>& speakerViews() const { return m_speakerViews; }

    void setDishImage(const QImage& image) { m_surroundDishImage = image; }
    void setPuckImage(const QImage& image);
    const QImage& puckImage() const { return m_surroundPuckImage; }
    // Rectangles with y upward.
    void setDishBounds(const QRectF& bounds);
    const QRectF& dishBounds() const { return m_dishBounds; }
    void setPuckBounds(const QRectF& bounds);
    QPointF dishCenter() const { return m_dishCenter; }
    float dishRadius() const { return m_dishRadius; }

    void setMovePuckOnSingleClick(bool flag) { m_movePuckOnSingleClick = flag; }
    bool movePuckOnSingleClick() const { return m_movePuckOnSingleClick; }
    // Also picks the speaker images: the heads-up panner's graded ones when this is off.
    void setShowHUDOnDoubleClick(bool flag);
    bool showHUDOnDoubleClick() const { return m_showHUDOnDoubleClick; }

    void setVisualDatasource(SurroundPannerVisualDataSource* source) { m_visualDatasource = source; }
    // Not retained.
    void setTarget(SurroundPannerTarget* target) { m_target = target; }
    void setAction(const QString& selector) { m_action = selector; }

    // Shows the speaker lit or dim: bias 0 or 1, or with graded images a level from the data
    // source's gain. speaker 0 to 4.
    void setBias(int bias, int speaker);
    // The theme atom the speaker shows since the last setBias; 0 before.
    std::uint32_t speakerAtom(int speaker) const;

    // None of these sends the action; each clamps to [-100, 100] and redraws.
    QPointF currentPuckPosition() const { return m_currentPuckPosition; }
    void setCurrentPuckPosition(QPointF position);
    float currentPuckXPosition() const { return float(m_currentPuckPosition.x()); }
    float currentPuckYPosition() const { return float(m_currentPuckPosition.y()); }
    void setCurrentPuckXPosition(float x);
    void setCurrentPuckYPosition(float y);

    // Polar form: r is 0 at the centre and 1 at the rim; the angle in degrees, 0 front, 90 right.
    static float rValueForPosition(QPointF position);
    static float angleInDegreesForPosition(QPointF position);
    float rValueForCurrentPuckPosition() const { return rValueForPosition(m_currentPuckPosition); }
    float angleForCurrentPuckPosition() const { return angleInDegreesForPosition(m_currentPuckPosition); }

    // Touches the dish, centres the puck (sending the action) and releases the dish.
    void setPanToCentered(void* sender = nullptr);

    // The puck image's rectangle around the position, in whole points (y upward).
    QRectF puckRect() const;
    bool pointInDish(QPointF point) const;
    // (point − centre) / radius, or on the unit circle when farther out.
    QPointF convertPointToUnitDish(QPointF point) const;
    // The event's location in the view, y upward.
    QPointF pointFromEvent(const AppKit::Event& event) const;
    bool isTouchingDish() const { return m_isTouchingDish; }

    void drawRect(const QRectF& dirtyRect, AppKit::GraphicsContext& context) override;

    // One lobe in the dish's own coordinates (origin at the centre, y upward, radius 100).
    static void drawArc(const SurroundPannerVisualData& data, QPainter& painter);

protected:
    void mouseDown(const AppKit::Event& event) override;
    void mouseUp(const AppKit::Event& event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void recalculateDishSize();
    void setDishTouched(bool touched);
    void centerPan();
    void sendAction();
    void trackMouse(const AppKit::Event& first);
    bool crossedTrackingThreshold(const AppKit::Event& event);
    void trackPuck(const AppKit::Event& event);
    QPointF snapPointToSpeaker(QPointF point) const;
    void drawVisualData(QPainter& painter);
    // Rectangles between y upward and the widget's y downward.
    QRectF toWidget(const QRectF& rect) const;
    QRectF fromWidget(const QRectF& rect) const;

    float m_dishRadius = 0;
    QPointF m_dishCenter;
    QPointF m_currentPuckPosition;
    QRectF m_dishBounds;
    bool m_dishBoundsFollowFrame = true; // until set or taken from the placeholder
    QRectF m_puckBounds;
    QPointF m_clickedPuckPosition;
    QImage m_surroundDishImage;
    QImage m_surroundPuckImage;
    bool m_movePuckOnSingleClick = false;
    bool m_showHUDOnDoubleClick = true;
    bool m_useLargeSpeakerImages = false;
    bool m_trackingThresholdExceeded = false;
    QPointF m_clickedPoint;
    SurroundPannerVisualDataSource* m_visualDatasource = nullptr;
    std::array<QPointer<DEZedImageView>, kSpeakerCount> m_speakerViews;
    std::array<std::uint32_t, kSpeakerCount> m_speakerAtoms {};
    QPointer<QWidget> m_dishPlaceholder;
    bool m_isTouchingDish = false;
    SurroundPannerTarget* m_target = nullptr;
    QString m_action;
};
