/*
 * Stands in for a real surface: a QPainter opened on the recorder gets its engine, and the
 * engine's draw callbacks append to the recorder's ops instead of producing pixels. Shapes arrive
 * in the painter's logical coordinates, and record maps them through the combined transform while
 * copying the painter's state. Callbacks that know more, such as the path, image or text, fill it
 * in on the entry record returns. A test draws first and then reads ops, in drawing order.
 */
#pragma once
// A paint device that records what a QPainter draws on it, for tests of drawing code: each fill,
// outline, line, image and text with the painter's brush, pen, compositing mode, opacity and clip
// at the time, in device coordinates. Nothing is rendered. Main thread only.

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextItem>

#include <memory>
#include <vector>

namespace lwtest
{

// The engine's record function fills this by position, so a field added, removed or moved here
// must be matched there. Fields that don't apply to a kind stay empty.
struct PaintOp {
    enum Kind { Rect, Path, Line, Polygon, Image, Text };
    Kind kind;
    QRectF rect; // where it lands (bounding rectangle), device coordinates
    QRectF source; // images: the part of the image drawn
    QImage image; // images
    QString text; // texts
    QBrush brush;
    QPen pen;
    QPainter::CompositionMode mode;
    double opacity;
    QRectF clip; // bounding rectangle of the clip in device coordinates; null without a clip
    bool mirroredVertically; // images drawn upside down by the transform
    QPainterPath path; // paths: the path itself, device coordinates
};

class PaintRecorder : public QPaintDevice
{
public:
    explicit PaintRecorder(QSize size = QSize(1000, 1000))
        : m_size(size)
        , m_engine(std::make_unique<Engine>(this))
    {
    }
    ~PaintRecorder() override = default;

    // Grows with each draw call and isn't cleared when a painter begins or ends, so several
    // painters in turn add to one list.
    std::vector<PaintOp> ops;

    // Returns copies in drawing order; they stay valid when more is drawn.
    std::vector<PaintOp> opsOfKind(PaintOp::Kind kind) const
    {
        std::vector<PaintOp> out;
        for (const PaintOp& op : ops)
            if (op.kind == kind)
                out.push_back(op);
        return out;
    }

    // The recorder keeps ownership, so it must outlive a painter that is active on it.
    QPaintEngine* paintEngine() const override { return m_engine.get(); }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // Keeps the millimetres in step with the 96 dpi reported below: an inch is 25.4 mm, so
            // 1000 pixels give 1000 * 254 / 960 = 264 mm, rounded down.
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return 0x7fffffff;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt asks for the ratio as a scaled integer here; this is that form of the ratio 1
            // given above.
            return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        // Claiming all features keeps QPainter from emulating transforms, clips or brushes by
        // splitting or converting shapes before they get here, so the calls arrive as they were
        // made.
        explicit Engine(PaintRecorder* device)
            : QPaintEngine(QPaintEngine::AllFeatures)
            , m_device(device)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        // Nothing is cached from state changes; record reads the painter itself at each draw.
        void updateState(const QPaintEngineState&) override { }
        Type type() const override { return QPaintEngine::User; }

        void drawRects(const QRectF* rects, int count) override
        {
            // One call may carry several rectangles; each becomes an entry of its own.
            for (int i = 0; i < count; ++i)
                record(PaintOp::Rect, rects[i]);
        }
        void drawRects(const QRect* rects, int count) override
        {
            for (int i = 0; i < count; ++i)
                record(PaintOp::Rect, QRectF(rects[i]));
        }
        void drawLines(const QLineF* lines, int count) override
        {
            // Normalised because a line drawn leftwards or upwards would give a negative size:
            // (10, 5) to (2, 5) becomes x 2, width 8, height 0. The direction is lost.
            for (int i = 0; i < count; ++i)
                record(PaintOp::Line, QRectF(lines[i].p1(), lines[i].p2()).normalized());
        }
        void drawLines(const QLine* lines, int count) override
        {
            for (int i = 0; i < count; ++i)
                record(PaintOp::Line, QRectF(QPointF(lines[i].p1()), QPointF(lines[i].p2())).normalized());
        }
        void drawPath(const QPainterPath& path) override
        {
            PaintOp& op = record(PaintOp::Path, path.boundingRect());
            // Mapped here because record transforms only the bounding rectangle; both must be in
            // device coordinates.
            op.path = painter()->combinedTransform().map(path);
        }
        void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override
        {
            // Only the bounding rectangle is kept. The draw mode is dropped, so open polylines and
            // filled polygons give the same kind of entry.
            record(PaintOp::Polygon, QPolygonF(QList<QPointF>(points, points + count)).boundingRect());
        }
        void drawPolygon(const QPoint* points, int count, PolygonDrawMode mode) override
        {
            QList<QPointF> f;
            for (int i = 0; i < count; ++i)
                f.append(QPointF(points[i]));
            // Hands over to the floating-point overload, which does the recording, so the polygon
            // is entered once.
            drawPolygon(f.constData(), count, mode);
        }
        void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& sr) override
        {
            // Pixmaps become images, so tests find both under the Image kind.
            drawImage(r, pixmap.toImage(), sr, Qt::AutoColor);
        }
        void drawImage(
            const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override
        {
            PaintOp& op = record(PaintOp::Image, r);
            op.image = image;
            // Left in the image's own coordinates, unlike the target rectangle, which record maps
            // to the device.
            op.source = sr;
        }
        void drawTextItem(const QPointF& p, const QTextItem& item) override
        {
            // The point given is the left end of the baseline, so the box starts one ascent
            // higher: at (10, 50) with ascent 12, descent 3 and width 40 it is (10, 38), 40 wide
            // and 15 high.
            const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
            record(PaintOp::Text, box).text = item.text();
        }

    private:
        // The reference points into the ops vector and holds only until the next entry is added,
        // so callers finish with it at once.
        PaintOp& record(PaintOp::Kind kind, const QRectF& logical)
        {
            const QPainter* p = painter();
            const QTransform t = p->combinedTransform();
            // A rotated shape gets the upright rectangle around its mapped corners. A negative m22
            // means the vertical axis is flipped, as after scale(1, -1).
            PaintOp op { kind, t.mapRect(logical), {}, {}, {}, p->brush(), p->pen(), p->compositionMode(),
                p->opacity(), {}, t.m22() < 0, {} };
            // The painter gives the clip's bounds in logical coordinates, so they take the same
            // transform as the shape. Without clipping the rectangle stays null.
            if (p->hasClipping())
                op.clip = t.mapRect(p->clipBoundingRect());
            m_device->ops.push_back(op);
            return m_device->ops.back();
        }

        // Not owned: the recorder owns this engine and so outlives it.
        PaintRecorder* m_device;
    };

    QSize m_size;
    std::unique_ptr<Engine> m_engine;
};

} // namespace lwtest
