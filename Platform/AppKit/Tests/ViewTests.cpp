// Custom views: drawing limited to the dirty rectangle, scrolling that reuses drawn pixels, the
// drawing state (clip, compositing, image placement), images by name and drag-type registration.

#include <AppKit/GraphicsContext.h>
#include <AppKit/Pasteboard.h>
#include <AppKit/View.h>

#include <Foundation/Bundle.h>

#include <PaintRecorder.h>
#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>

using namespace AppKit;

namespace
{

// Keeps two parallel records of its drawing: each drawRect call appends one entry to both lists,
// so the same index in drawnRects and paintedRegions describes the same pass. The rectangle alone
// can't show which pixels were clipped out, so the tests that need that compare the region.
class RecordingView : public View
{
public:
    std::vector<QRectF> drawnRects;
    std::vector<QRegion> paintedRegions;
    // The answer draggingEntered gives. It stays false unless a test sets it before sending a
    // drag.
    bool acceptsDrops = false;

protected:
    void drawRect(const QRectF& dirtyRect, GraphicsContext& context) override
    {
        drawnRects.push_back(dirtyRect);
        QRegion region;
        // The pieces have to be collected here, during the pass: rectsBeingDrawn() is empty again
        // once drawing ends.
        for (const QRectF& r : rectsBeingDrawn())
            region += r.toRect();
        paintedRegions.push_back(region);
        context.fillRect(dirtyRect, QColor(Qt::gray), CompositingOperation::Copy);
    }
    bool draggingEntered(const QStringList&) override { return acceptsDrops; }
};

// A shown view with its first drawing done and forgotten.
void showAndSettle(RecordingView& view, QSize size)
{
    // The size is set before showing so that the first drawing already covers the final bounds.
    // Clearing comes last, after the exposure and the remaining events, so that a test counts from
    // zero. A failed ASSERT leaves this helper only, not the test that called it.
    view.resize(size);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    view.drawnRects.clear();
    view.paintedRegions.clear();
}

QImage transparentCanvas(int width, int height)
{
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the fill is what makes "alpha 0" mean "nothing was
    // painted here" in the tests.
    canvas.fill(Qt::transparent);
    return canvas;
}

} // namespace

TEST(View, DrawsOnlyTheMarkedRectangle)
{
    // A QWidget can't be made before the application exists, so this comes before any view.
    lwtest::widgetsApp();
    RecordingView view;
    showAndSettle(view, QSize(200, 100));
    // A fractional mark grows outward to whole pixels: x from 10.5 to 30.5 becomes 10 to 31, which
    // is the width of 21 expected below.
    view.setNeedsDisplayInRect(QRectF(10.5, 5, 20, 10));
    EXPECT_EQ(view.needsDisplayRegion(), QRegion(10, 5, 21, 10));
    view.displayIfNeeded();
    ASSERT_EQ(view.drawnRects.size(), 1u);
    EXPECT_EQ(view.drawnRects[0], QRectF(10, 5, 21, 10));
    EXPECT_TRUE(view.needsDisplayRegion().isEmpty());
    EXPECT_TRUE(view.rectsBeingDrawn().isEmpty()) << "only while drawing";

    // Marks outside the bounds are dropped; nothing marked draws nothing.
    view.setNeedsDisplayInRect(QRectF(300, 0, 10, 10));
    view.displayIfNeeded();
    EXPECT_EQ(view.drawnRects.size(), 1u);

    // Two marks apart: one drawRect of their bounding rectangle, clipped to the two pieces.
    view.setNeedsDisplayInRect(QRectF(0, 0, 10, 10));
    // The union of the marks runs from (0, 0) to (110, 60). This time the event loop does the
    // drawing instead of displayIfNeeded, so the ordinary update path is covered too.
    view.setNeedsDisplayInRect(QRectF(100, 50, 10, 10));
    QCoreApplication::processEvents();
    ASSERT_EQ(view.drawnRects.size(), 2u);
    EXPECT_EQ(view.drawnRects[1], QRectF(0, 0, 110, 60));
    EXPECT_EQ(view.paintedRegions[1], QRegion(0, 0, 10, 10) + QRegion(100, 50, 10, 10));
}

TEST(View, ExceptionsStopAtTheEventHandler)
{
    lwtest::widgetsApp();
    // Throws from both kinds of override, input and drawing. Neither exception may pass through
    // Qt's event delivery; each has to end as a logged message.
    struct ThrowingView : View {
        int presses = 0;
        void mouseDown(const Event&) override
        {
            ++presses;
            throw std::runtime_error("pressed");
        }
        void drawRect(const QRectF&, GraphicsContext&) override { throw std::runtime_error("drawn"); }
    } view;
    // Static because the message handler is a plain function pointer, so its lambda can't capture
    // a local. The list therefore outlives a run and is cleared before use.
    static QStringList logged;
    logged.clear();
    // Installed before the view is shown, since its first drawing already throws. The previous
    // handler is put back before the results are checked.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { logged.append(message); });
    view.resize(50, 50);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_NO_THROW(QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(5, 5)));
    // repaint() draws at once instead of queueing, so an escaping exception would surface inside
    // this check.
    EXPECT_NO_THROW(view.repaint());
    qInstallMessageHandler(previous);
    EXPECT_EQ(view.presses, 1);
    EXPECT_TRUE(logged.filter(QStringLiteral("pressed")).size() == 1)
        << logged.join(QLatin1Char('|')).toStdString();
    // Showing and repainting can both draw, so the number of "drawn" messages isn't fixed, while
    // the single press must log exactly one.
    EXPECT_FALSE(logged.filter(QStringLiteral("drawn")).isEmpty());
}

TEST(View, ScrollingRedrawsOnlyTheUncoveredStrip)
{
    // A positive dx uncovers the right edge and a positive dy the bottom edge. With a 200 x 100
    // view, dx 30 leaves x 170 to 200 to redraw, and dy 20 leaves y 80 to 100. At dx 199 a single
    // column of old pixels, x 0, can still be reused; from 200 on there is none.
    struct Case {
        double dx, dy;
        QRect repainted;
    } cases[] = {
        { 30, 0, QRect(170, 0, 30, 100) }, // content moves left: a strip at the right edge
        { -30, 0, QRect(0, 0, 30, 100) },
        { 0, 20, QRect(0, 80, 200, 20) },
        { 0, -20, QRect(0, 0, 200, 20) },
        { 199, 0, QRect(1, 0, 199, 100) },
        { 200, 0, QRect(0, 0, 200, 100) }, // a step of the full width redraws everything
        { -250, 0, QRect(0, 0, 200, 100) },
        { 0, 100, QRect(0, 0, 200, 100) },
    };
    lwtest::widgetsApp();
    for (const Case& c : cases) {
        // A fresh view for each case keeps the marks and recorded passes of one step out of the
        // next.
        RecordingView view;
        showAndSettle(view, QSize(200, 100));
        // The returned rectangle is what was marked. The recorded region then shows that the
        // drawing pass covered exactly that and left the moved pixels alone.
        const QRectF marked = view.scrollContentBy(c.dx, c.dy);
        EXPECT_EQ(marked, QRectF(c.repainted)) << c.dx << "," << c.dy;
        QCoreApplication::processEvents();
        ASSERT_EQ(view.paintedRegions.size(), 1u) << c.dx << "," << c.dy;
        EXPECT_EQ(view.paintedRegions[0], QRegion(c.repainted)) << c.dx << "," << c.dy;
    }

    RecordingView still;
    showAndSettle(still, QSize(200, 100));
    EXPECT_TRUE(still.scrollContentBy(0.2, 0).isEmpty()) << "less than half a pixel moves nothing";
    // Without this, a wrongly queued repaint would go unnoticed, as it only arrives with the
    // events.
    QCoreApplication::processEvents();
    EXPECT_TRUE(still.paintedRegions.empty());
}

TEST(View, PendingMarksMoveWithTheScrolledPixels)
{
    lwtest::widgetsApp();
    RecordingView view;
    showAndSettle(view, QSize(200, 100));
    // No events run between the mark and the scroll, so the mark is still pending when the pixels
    // move. Its stale content now lies 30 further left, at x 70 to 80, and has to be redrawn
    // there, along with the uncovered strip at x 170 to 200.
    view.setNeedsDisplayInRect(QRectF(100, 0, 10, 100));
    view.scrollContentBy(30, 0);
    EXPECT_EQ(view.needsDisplayRegion(), QRegion(70, 0, 10, 100) + QRegion(170, 0, 30, 100));
}

TEST(GraphicsContext, CompositingOperationsCombineAsNamed)
{
    // Destination: opaque red on the left half, nothing on the right; source: blue over all.
    const QColor red(255, 0, 0), blue(0, 0, 255), halfBlue(0, 0, 255, 128);
    // left is the result over the red half, right the result over the empty half. SourceAtop keeps
    // the destination's alpha, so the right half stays empty. Copy replaces instead of blending,
    // so half-transparent blue leaves no red behind. Screen adds blue to red and gives magenta.
    struct Case {
        CompositingOperation operation;
        QColor source;
        QRgb left, right;
    } cases[] = {
        { CompositingOperation::SourceOver, blue, qRgba(0, 0, 255, 255), qRgba(0, 0, 255, 255) },
        { CompositingOperation::SourceAtop, blue, qRgba(0, 0, 255, 255), qRgba(0, 0, 0, 0) },
        { CompositingOperation::DestinationOver, blue, qRgba(255, 0, 0, 255), qRgba(0, 0, 255, 255) },
        { CompositingOperation::Copy, halfBlue, qRgba(0, 0, 255, 128), qRgba(0, 0, 255, 128) },
        { CompositingOperation::Screen, blue, qRgba(255, 0, 255, 255), qRgba(0, 0, 255, 255) },
    };
    for (const Case& c : cases) {
        QImage canvas = transparentCanvas(10, 4);
        {
            // The inner scope ends the painter before the canvas is read.
            QPainter painter(&canvas);
            GraphicsContext context(painter);
            context.fillRect(QRectF(0, 0, 5, 4), red, CompositingOperation::Copy);
            context.fillRect(QRectF(0, 0, 10, 4), c.source, c.operation);
        }
        // The canvas stores premultiplied colours: half-transparent blue is held as blue 128 with
        // alpha 128. Converting gives back the straight value, blue 255 with alpha 128, that the
        // table lists.
        const QImage out = canvas.convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(QColor::fromRgba(out.pixel(1, 1)), QColor::fromRgba(c.left)) << int(c.operation);
        EXPECT_EQ(QColor::fromRgba(out.pixel(8, 1)), QColor::fromRgba(c.right)) << int(c.operation);
    }
}

TEST(GraphicsContext, ClipsNestAndRestoreWithTheSavedState)
{
    QImage canvas = transparentCanvas(20, 20);
    {
        QPainter painter(&canvas);
        GraphicsContext context(painter);
        // The outer clip, x 0 to 10 over the full height, is set before the save, so it must
        // survive both restores.
        context.clipToRect(QRectF(0, 0, 10, 20));
        context.saveGraphicsState();
        context.clipToRect(QRectF(5, 0, 10, 10)); // intersects: x 5..10, y 0..10
        context.fillRect(QRectF(0, 0, 20, 20), Qt::red, CompositingOperation::SourceOver);
        context.restoreGraphicsState();
        context.restoreGraphicsState(); // unmatched: ignored, the outer clip stays
        // The fill is wider than the outer clip on purpose: x 9 turns blue and x 11 stays empty
        // only if that clip still holds.
        context.fillRect(QRectF(0, 15, 20, 5), Qt::blue, CompositingOperation::SourceOver);
    }
    // The first four points probe the inner clip: inside both rectangles, left of the inner one,
    // right of the outer one, and below the inner one. The last two probe the clip after the
    // restores.
    struct Case {
        int x, y;
        QColor expected;
    } cases[] = {
        { 6, 5, Qt::red },
        { 4, 5, Qt::transparent },
        { 12, 5, Qt::transparent },
        { 6, 12, Qt::transparent },
        { 9, 17, Qt::blue },
        { 11, 17, Qt::transparent },
    };
    for (const Case& c : cases)
        EXPECT_EQ(canvas.pixelColor(c.x, c.y).rgba(), c.expected.rgba()) << c.x << "," << c.y;
}

TEST(GraphicsContext, FramesLieInsideTheRectangle)
{
    QImage canvas = transparentCanvas(20, 20);
    {
        QPainter painter(&canvas);
        GraphicsContext context(painter);
        // The frame covers columns 2 to 11 and rows 2 to 9. The half-transparent colour shows
        // overlaps: a corner painted twice would reach an alpha of about 192 instead of 128.
        context.frameRect(QRectF(2, 2, 10, 8), 1.0, QColor(0, 0, 0, 128), CompositingOperation::SourceOver);
        // One pixel wide: a grid line.
        context.frameRect(QRectF(15, 0, 1, 20), 1.0, Qt::black, CompositingOperation::SourceOver);
    }
    EXPECT_EQ(qAlpha(canvas.pixel(2, 2)), 128) << "corners are painted once";
    EXPECT_EQ(qAlpha(canvas.pixel(11, 9)), 128);
    EXPECT_EQ(qAlpha(canvas.pixel(11, 5)), 128);
    EXPECT_EQ(qAlpha(canvas.pixel(6, 5)), 0);
    EXPECT_EQ(qAlpha(canvas.pixel(12, 5)), 0);
    EXPECT_EQ(qAlpha(canvas.pixel(1, 2)), 0);
    // Left and right edges fall on the same column here, so the frame must fill column 15 and not
    // spill into 16.
    EXPECT_EQ(qAlpha(canvas.pixel(15, 10)), 255);
    EXPECT_EQ(qAlpha(canvas.pixel(16, 10)), 0);
}

TEST(GraphicsContext, ImagesArePlacedByTheirLowerLeftCorner)
{
    // 4 x 6 pixels: the top row red, the others green.
    QImage picture(4, 6, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    for (int x = 0; x < 4; ++x)
        picture.setPixel(x, 0, qRgb(255, 0, 0));
    // The point (10, 20) is the lower left corner, so the 6 pixel high picture fills rows 14 to
    // 19. Its red top row lands on row 14 when upright and on row 19 when mirrored.
    struct Case {
        bool flipped;
        double fraction;
        int redRow;
        int alpha;
    } cases[] = {
        { false, 1.0, 19, 255 }, // drawn as a flipped view shows it: mirrored
        { true, 1.0, 14, 255 }, // set flipped: upright
        { true, 0.5, 14, 128 },
    };
    for (const Case& c : cases) {
        Image image(picture);
        image.setFlipped(c.flipped);
        QImage canvas = transparentCanvas(30, 30);
        {
            QPainter painter(&canvas);
            GraphicsContext context(painter);
            context.compositeImage(image, QPointF(10, 20), CompositingOperation::SourceOver, c.fraction);
        }
        EXPECT_EQ(qAlpha(canvas.pixel(10, 13)), 0) << "nothing above the image";
        EXPECT_EQ(qAlpha(canvas.pixel(10, 20)), 0) << "nothing below the point";
        EXPECT_EQ(qAlpha(canvas.pixel(14, 16)), 0) << "width 4";
        // The tolerance of 1 allows for rounding, since half of 255 isn't a whole number.
        EXPECT_NEAR(qAlpha(canvas.pixel(13, c.redRow)), c.alpha, 1);
        const QColor red = canvas.pixelColor(13, c.redRow);
        // A loose bound on red together with no green at all is enough to tell the red row from
        // the green ones.
        EXPECT_GT(red.red(), 100) << c.flipped;
        EXPECT_EQ(red.green(), 0) << c.flipped;
    }

    // A source part: columns 2 and 3 only.
    QImage canvas = transparentCanvas(30, 30);
    {
        QPainter painter(&canvas);
        GraphicsContext context(painter);
        // The source rectangle is 2 wide and 6 high, so the result fills columns 0 and 1 and rows
        // 0 to 5: the part starts at the given point, not at its old column offset.
        context.compositeImage(
            Image(picture), QPointF(0, 6), QRectF(2, 0, 2, 6), CompositingOperation::SourceOver, 1.0);
    }
    EXPECT_EQ(qAlpha(canvas.pixel(1, 3)), 255);
    EXPECT_EQ(qAlpha(canvas.pixel(2, 3)), 0);
}

TEST(Image, ImagesByNameComeFromTheBundlesPNGResources)
{
    lwtest::ScratchDir scratch;
    // Width and height differ so that swapped sides would show in the size check.
    QImage dot(3, 5, QImage::Format_ARGB32);
    dot.fill(Qt::blue);
    ASSERT_TRUE(dot.save(QString::fromStdString((scratch / "dot.png").string()), "PNG"));
    QFile junk(QString::fromStdString((scratch / "junk.png").string()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    // Closing writes out the buffered bytes, so the lookup below finds a file that exists but
    // doesn't decode.
    junk.close();

    const QByteArray folder = QByteArray::fromStdString(scratch.path().string());
    // The scratch folder itself serves as the bundle; the last argument says that the path is a
    // directory.
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(folder.constData()), folder.size(), true);
    CFBundleRef cfBundle = CFBundleCreate(nullptr, url);
    CFRelease(url);
    ASSERT_NE(cfBundle, nullptr);
    Foundation::Bundle bundle(cfBundle);

    // The extension is optional. A missing file, an undecodable one and a name that climbs out of
    // the folder all give an image of size zero.
    struct Case {
        const char* name;
        QSizeF size;
    } cases[] = {
        { "dot", QSizeF(3, 5) },
        { "dot.png", QSizeF(3, 5) },
        { "missing", QSizeF(0, 0) },
        { "junk", QSizeF(0, 0) },
        { "../dot", QSizeF(0, 0) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Image::imageNamed(QString::fromLatin1(c.name), &bundle).size(), c.size) << c.name;
    // Asking twice for the same name must give images that compare equal.
    EXPECT_EQ(
        Image::imageNamed(QStringLiteral("dot"), &bundle), Image::imageNamed(QStringLiteral("dot"), &bundle));
    CFRelease(cfBundle);
}

TEST(Pasteboard, TypesTravelAsMIMETypes)
{
    // A private type becomes a lower-case name with hyphens for spaces behind a common prefix, as
    // "Effect Chooser Drag Type" shows. File names map to the standard URI list instead.
    struct Case {
        QString pasteboardType;
        QString mime;
    } cases[] = {
        { FileNodePboardType, QStringLiteral("application/x-loopwright-grumet-filenode") },
        { QStringLiteral("Grumet FileNodes"), QStringLiteral("application/x-loopwright-grumet-filenodes") },
        { QStringLiteral("Effect Chooser Drag Type"),
            QStringLiteral("application/x-loopwright-effect-chooser-drag-type") },
        { FilenamesPboardType, QStringLiteral("text/uri-list") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MIMETypeForPasteboardType(c.pasteboardType), c.mime) << c.pasteboardType.toStdString();

    QMimeData data;
    // The umlauts check that a path outside ASCII survives the trip through the MIME bytes.
    setFileNodePath(data, QStringLiteral("/music/Grüße/loop.aif"));
    EXPECT_EQ(fileNodePath(data), QStringLiteral("/music/Grüße/loop.aif"));
    // File names are asked for first but aren't in the data, so only the type really present comes
    // back.
    EXPECT_EQ(availableTypesFromArray(data, { FilenamesPboardType, FileNodePboardType }),
        QStringList { FileNodePboardType });
    EXPECT_TRUE(fileNodePath(QMimeData()).isEmpty());
}

TEST(View, RegisteredDragTypesReachTheViewWhichAcceptsNoneByDefault)
{
    lwtest::widgetsApp();
    QMimeData data;
    setFileNodePath(data, QStringLiteral("/tmp/loop.aif"));
    // A drag is accepted only when it offers a registered type and the view says yes. The second
    // case has both; the others lack one each.
    struct Case {
        QStringList registered;
        bool viewAccepts;
        bool accepted;
    } cases[] = {
        { { FileNodePboardType, FilenamesPboardType }, false, false }, { { FileNodePboardType }, true, true },
        { { FilenamesPboardType }, true, false }, // the drag offers no registered type
    };
    for (const Case& c : cases) {
        RecordingView view;
        view.registerForDraggedTypes(c.registered);
        view.acceptsDrops = c.viewAccepts;
        // Registering has to switch on Qt's own flag, without which a widget gets no drags from
        // the user.
        EXPECT_TRUE(view.acceptDrops());
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Starts as refused, so that an accepted event can only be the result of the view's
        // handling.
        enter.setAccepted(false);
        QApplication::sendEvent(&view, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted) << c.registered.join(QLatin1Char(',')).toStdString();
    }
}

TEST(GraphicsContext, ARecordingPainterSeesEachOperationWithItsState)
{
    lwtest::widgetsApp();
    QImage picture(4, 6, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    lwtest::PaintRecorder recorder(QSize(100, 100));
    {
        QPainter painter(&recorder);
        GraphicsContext context(painter);
        context.clipToRect(QRectF(0, 0, 50, 50));
        context.fillRect(QRectF(1, 2, 3, 4), Qt::red, CompositingOperation::DestinationOver);
        context.compositeImage(Image(picture), QPointF(10, 20), CompositingOperation::SourceOver, 0.5);
        context.strokeLine(QPointF(0, 5), QPointF(9, 5), Qt::blue);
        // Drawing straight on the context's painter must reach the same recorder as the context's
        // own operations.
        context.painter().drawText(QPointF(5, 30), QStringLiteral("1.1.5"));
    }
    const auto rects = recorder.opsOfKind(lwtest::PaintOp::Rect);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, QRectF(1, 2, 3, 4));
    EXPECT_EQ(rects[0].brush.color(), QColor(Qt::red));
    EXPECT_EQ(rects[0].mode, QPainter::CompositionMode_DestinationOver);
    // The clip set earlier travels with the operation as state and doesn't count as a rectangle of
    // its own.
    EXPECT_EQ(rects[0].clip, QRectF(0, 0, 50, 50));
    const auto images = recorder.opsOfKind(lwtest::PaintOp::Image);
    ASSERT_EQ(images.size(), 1u);
    // The point gives the lower left corner, so the top is 20 - 6 = 14. The image wasn't set
    // flipped, hence mirrored.
    EXPECT_EQ(images[0].rect, QRectF(10, 14, 4, 6));
    EXPECT_TRUE(images[0].mirroredVertically);
    EXPECT_DOUBLE_EQ(images[0].opacity, 0.5);
    EXPECT_EQ(recorder.opsOfKind(lwtest::PaintOp::Line).size(), 1u);
    const auto texts = recorder.opsOfKind(lwtest::PaintOp::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, QStringLiteral("1.1.5"));
    EXPECT_EQ(texts[0].rect.left(), 5);
    // drawText takes the baseline, so the text's rectangle begins above y 30.
    EXPECT_LT(texts[0].rect.top(), 30);
}
