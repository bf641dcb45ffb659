// The surround panner driven with real mouse events through its tracking loop: the rim, speaker
// snapping, the modifier constraints, the dead zone, the clicks that centre the puck, the target
// messages; the speaker images' atoms; and the drawn lobes against points worked out on their
// own (with Python's math module) from the lobe geometry.

#include "LoopUIThemeStore.h"
#include "SurroundPannerView.h"

#include <AppKit/GraphicsContext.h>
#include <Tessakit/DEZedControls.h>

#include <PaintRecorder.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr double kPi = 3.14159265358979323846;

class RecordingTarget : public SurroundPannerTarget
{
public:
    int actions = 0;
    std::vector<bool> touches;
    int hudRequests = 0;
    std::vector<DEZedImageView*> toggled;

    void performAction(const QString& selector, void*) override
    {
        if (selector == QStringLiteral("panChanged:"))
            ++actions;
    }
    void surroundPannerTouched(bool touched) override { touches.push_back(touched); }
    void showSurroundPannerHUD() override { ++hudRequests; }
    void toggleSpeakerBias(DEZedImageView* speaker) override { toggled.push_back(speaker); }
};

// A 300 x 300 panner whose dish is {50, 50, 200, 200} with a 20-point puck: centre (150, 150),
// radius 90 points.
struct Panner {
    // The application before any widget.
    struct App {
        App() { lwtest::widgetsApp(); }
    } app;
    SurroundPannerView view;
    RecordingTarget target;

    Panner()
    {
        lwtest::widgetsApp();
        view.resize(300, 300);
        QImage puck(20, 20, QImage::Format_ARGB32);
        puck.fill(Qt::white);
        view.setPuckImage(puck);
        view.setDishBounds(QRectF(50, 50, 200, 200));
        view.setTarget(&target);
        view.setAction(QStringLiteral("panChanged:"));
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
    }

    // The widget point of a pan position (percent of the radius, y upward).
    static QPointF at(double x, double y) { return { 150 + x * 0.9, 150 - y * 0.9 }; }

    void send(QEvent::Type type, QPointF local, Qt::KeyboardModifiers modifiers)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, view.mapToGlobal(local), button, held, modifiers);
        QCoreApplication::sendEvent(&view, &event);
    }

    // A press at from, a drag through each point and the release at the last one, through the
    // view's own tracking loop; returns once every step was delivered.
    void drag(QPointF from, const std::vector<QPointF>& through, Qt::KeyboardModifiers modifiers = {})
    {
        auto delivered = std::make_shared<std::size_t>(0);
        for (std::size_t i = 0; i < through.size(); ++i) {
            const bool last = i + 1 == through.size();
            const QPointF to = through[i];
            QTimer::singleShot(int(5 * (i + 1)), &view, [=, this] {
                send(last ? QEvent::MouseButtonRelease : QEvent::MouseMove, to, modifiers);
                ++*delivered;
            });
        }
        send(QEvent::MouseButtonPress, from, modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return *delivered == through.size(); }, 10000));
        QCoreApplication::processEvents();
    }

    void click(QPointF at, Qt::KeyboardModifiers modifiers = {}) { drag(at, { at }, modifiers); }

    // The first click goes through the tracking loop; the second press comes as a double-click.
    void doubleClick(QPointF at)
    {
        click(at);
        QMouseEvent event(
            QEvent::MouseButtonDblClick, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&view, &event);
        send(QEvent::MouseButtonRelease, at, {});
    }
};

// Far beyond the rim in a direction given in degrees clockwise from the front, on a whole pixel
// (mouse events carry whole pixels).
QPointF beyondRim(double degrees)
{
    const QPointF p = Panner::at(180 * std::sin(degrees * kPi / 180), 180 * std::cos(degrees * kPi / 180));
    return { std::round(p.x()), std::round(p.y()) };
}

// The unit direction of the pointer point seen from the centre, as a pan position on the rim.
QPointF rimPositionToward(QPointF widgetPoint)
{
    const double dx = widgetPoint.x() - 150, dy = 150 - widgetPoint.y();
    const double length = std::hypot(dx, dy);
    return { 100 * dx / length, 100 * dy / length };
}

void expectNear(QPointF actual, QPointF expected, const std::string& what)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-3) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-3) << what;
}

} // namespace

TEST(SurroundPanner, DragsStopAtTheRimAndSnapOntoASpeakerBesideIt)
{
    struct Case {
        const char* what;
        QPointF to; // widget point of the release
        QPointF expected;
    };
    const QPointF rightSpeaker(50, 100 * std::sqrt(3.0) / 2);
    // Offsets of 44 and 76 points: r = 0.976 (2.4 percent of the radius inside the rim) at 30 degrees.
    const QPointF inside98(150 + 44, 150 - 76);
    const Case cases[] = {
        { "beyond the rim at 3:4", Panner::at(3 * 60, 4 * 60), { 60, 80 } },
        { "rim at 27 degrees", beyondRim(27), rightSpeaker },
        { "rim at 33 degrees", beyondRim(33), rightSpeaker },
        { "rim at 25 degrees", beyondRim(25), rimPositionToward(beyondRim(25)) },
        { "rim at 24 degrees", beyondRim(24), rimPositionToward(beyondRim(24)) },
        { "r = 0.98 at 30 degrees", inside98, { 44 / 0.9, 76 / 0.9 } },
    };
    for (const Case& c : cases) {
        Panner p;
        p.drag(Panner::at(0, 0), { Panner::at(10, 10), c.to });
        expectNear(p.view.currentPuckPosition(), c.expected, c.what);
        EXPECT_GE(p.target.actions, 1) << c.what;
        EXPECT_EQ(p.target.touches, (std::vector<bool> { true, false })) << c.what;
    }
}

TEST(SurroundPanner, ModifierKeysFineTuneOrLockThePuck)
{
    struct Case {
        const char* what;
        QPointF start; // pan position before the press on the puck
        QPointF pointer; // pan position under the pointer at the release
        Qt::KeyboardModifiers keys;
        QPointF expected;
    };
    const Case cases[] = {
        { "plain", { 0, 0 }, { 40, -20 }, Qt::NoModifier, { 40, -20 } },
        { "Shift: a fifth of the offset", { 0, 0 }, { 50, 30 }, Qt::ShiftModifier, { 10, 6 } },
        // Command (the Ctrl key) keeps the clicked distance, 50, at the pointer's angle.
        { "Command: the distance", { 50, 0 }, { 0, 80 }, Qt::ControlModifier, { 0, 50 } },
        { "Command and Shift: no fine-tuning", { 50, 0 }, { 0, 30 }, Qt::ControlModifier | Qt::ShiftModifier,
            { 0, 50 } },
        // Option (the Alt key) keeps the clicked angle: the pointer's offset along it, here
        // 0.6 × 70 + 0.8 × 70 = 98.
        { "Option: the angle", { 30, 40 }, { 70, 70 }, Qt::AltModifier, { 58.8, 78.4 } },
        { "Option and Command: vertical axis", { 30, 40 }, { 35, 70 }, Qt::AltModifier | Qt::ControlModifier,
            { 30, 70 } },
        { "Option and Command: horizontal axis", { 30, 40 }, { 70, 45 },
            Qt::AltModifier | Qt::ControlModifier, { 70, 40 } },
        // The logo key (Control) with Option is no combination of its own.
        { "Option and Control: unconstrained", { 30, 40 }, { 40, 70 }, Qt::AltModifier | Qt::MetaModifier,
            { 40, 70 } },
    };
    for (const Case& c : cases) {
        Panner p;
        p.view.setCurrentPuckPosition(c.start);
        p.drag(Panner::at(c.start.x(), c.start.y()),
            { Panner::at(c.start.x() + 5, c.start.y()), Panner::at(c.pointer.x(), c.pointer.y()) }, c.keys);
        expectNear(p.view.currentPuckPosition(), c.expected, c.what);
    }
}

TEST(SurroundPanner, SmallDragsAndClicksBesideThePuck)
{
    {
        Panner p; // 2 points or less: a dead zone
        p.drag(Panner::at(0, 0), { QPointF(152, 148), QPointF(150, 152) });
        EXPECT_EQ(p.view.currentPuckPosition(), QPointF(0, 0));
        EXPECT_EQ(p.target.actions, 0);
        p.drag(Panner::at(0, 0), { QPointF(153, 150) });
        EXPECT_NEAR(p.view.currentPuckXPosition(), 300.0f / 90.0f, 1e-4);
    }
    {
        Panner p; // beside the puck without move-on-single-click: only a drag moves it
        p.click(Panner::at(50, 50));
        EXPECT_EQ(p.view.currentPuckPosition(), QPointF(0, 0));
        p.view.setMovePuckOnSingleClick(true);
        p.click(Panner::at(50, 50));
        expectNear(p.view.currentPuckPosition(), QPointF(50, 50), "moved at once");
        EXPECT_EQ(p.target.actions, 1);
    }
    {
        Panner p; // Option-click beside the puck centres it
        p.view.setCurrentPuckPosition(QPointF(40, 40));
        p.click(Panner::at(-50, -20), Qt::AltModifier);
        EXPECT_EQ(p.view.currentPuckPosition(), QPointF(0, 0));
        EXPECT_EQ(p.target.actions, 1);
        EXPECT_EQ(p.target.touches, (std::vector<bool> { true, false }));
    }
    {
        Panner p; // a double-click asks for the heads-up panner, or centres with it off
        p.view.setCurrentPuckPosition(QPointF(40, 40));
        p.doubleClick(Panner::at(-50, -20));
        EXPECT_EQ(p.target.hudRequests, 1);
        EXPECT_EQ(p.view.currentPuckPosition(), QPointF(40, 40));
        p.view.setShowHUDOnDoubleClick(false);
        p.doubleClick(Panner::at(-50, -20));
        EXPECT_EQ(p.target.hudRequests, 1);
        EXPECT_EQ(p.view.currentPuckPosition(), QPointF(0, 0));
    }
}

TEST(SurroundPanner, PositionsAreClampedAndADisabledViewNeitherTracksNorDrawsItsPuckOpaque)
{
    Panner p;
    p.view.setCurrentPuckPosition(QPointF(150, 150));
    EXPECT_EQ(p.view.currentPuckPosition(), QPointF(100, 100));
    p.view.setCurrentPuckXPosition(-250);
    EXPECT_EQ(p.view.currentPuckXPosition(), -100.0f);
    EXPECT_EQ(p.target.actions, 0) << "setters send no action";
    EXPECT_NEAR(p.view.rValueForCurrentPuckPosition(), std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(p.view.angleForCurrentPuckPosition(), -45.0, 1e-4);

    auto puckOpacity = [&p] {
        lwtest::PaintRecorder recorder(QSize(300, 300));
        {
            QPainter painter(&recorder);
            AppKit::GraphicsContext context(painter);
            p.view.drawRect(p.view.bounds(), context);
        }
        const auto images = recorder.opsOfKind(lwtest::PaintOp::Image);
        return images.empty() ? -1.0 : images.back().opacity;
    };
    p.view.setCurrentPuckPosition(QPointF(0, 0));
    EXPECT_EQ(puckOpacity(), 1.0);
    p.view.setEnabled(false);
    EXPECT_NEAR(puckOpacity(), 0.4, 1e-9);
    p.view.setMovePuckOnSingleClick(true);
    p.drag(Panner::at(0, 0), { Panner::at(50, 50) });
    p.click(Panner::at(50, 50));
    EXPECT_EQ(p.view.currentPuckPosition(), QPointF(0, 0));
    EXPECT_EQ(p.target.actions, 0);
}

TEST(SurroundPanner, ClicksOnSpeakersAskTheTargetToToggleThem)
{
    Panner p;
    DEZedImageView left(&p.view), centre(&p.view), right(&p.view), leftSurround(&p.view),
        rightSurround(&p.view);
    QWidget placeholder(&p.view);
    left.setGeometry(10, 10, 30, 30);
    centre.setGeometry(135, 5, 30, 30);
    right.setGeometry(260, 10, 30, 30);
    leftSurround.setGeometry(10, 260, 30, 30);
    rightSurround.setGeometry(260, 260, 30, 30);
    placeholder.setGeometry(50, 50, 200, 200);
    p.view.setSpeakerViews(&left, &centre, &right, &leftSurround, &rightSurround);
    p.view.setDishPlaceholder(&placeholder);
    p.view.awakeFromNib();
    EXPECT_EQ(p.view.dishBounds(), QRectF(50, 51, 200, 199));
    EXPECT_EQ(p.view.speakerViews()[SurroundPannerView::C], &centre);
    EXPECT_EQ(centre.property("tag").toInt(), 15);
    EXPECT_EQ(rightSurround.property("tag").toInt(), 18);

    p.click(QPointF(275, 25)); // the right speaker, outside the dish
    p.click(QPointF(25, 275));
    p.click(QPointF(295, 150)); // neither dish nor speaker
    EXPECT_EQ(p.target.toggled, (std::vector<DEZedImageView*> { &right, &leftSurround }));
    EXPECT_TRUE(p.target.touches.empty());
}

TEST(SurroundPanner, SpeakerImagesFollowTheBiasOrTheGain)
{
    struct Gains : SurroundPannerVisualDataSource {
        float gain = 0;
        SurroundPannerVisualData visualDataForSource(int) override { return {}; }
        float gainForSpeaker(int) override { return gain; }
    } source;
    Panner p;
    p.view.setVisualDatasource(&source);
    const std::uint32_t variant = 1u << 26;

    // On/off images: L, R, C, LS, RS are the assets 121, 123, 122, 124, 125.
    const std::uint32_t small[] = { 121, 123, 122, 124, 125 };
    for (int speaker = 0; speaker < 5; ++speaker) {
        p.view.setBias(1, speaker);
        EXPECT_EQ(p.view.speakerAtom(speaker), LoopUIThemeStore::atomFor(small[speaker], 1)) << speaker;
        p.view.setBias(0, speaker);
        EXPECT_EQ(p.view.speakerAtom(speaker), LoopUIThemeStore::atomFor(small[speaker], 1) | variant)
            << speaker;
    }

    // Graded images (the heads-up panner's): the level by the gain.
    p.view.setShowHUDOnDoubleClick(false);
    struct Case {
        float gain;
        std::uint32_t level;
    };
    const Case cases[] = { { 0.0f, 1 }, { 0.049f, 1 }, { 0.05f, 2 }, { 0.29f, 2 }, { 0.3f, 3 }, { 0.7f, 4 },
        { 1.09f, 4 }, { 1.1f, 5 }, { 1.6f, 6 }, { 10.0f, 6 } };
    DEZedImageView left, centre, right, leftSurround, rightSurround;
    p.view.setSpeakerViews(&left, &centre, &right, &leftSurround, &rightSurround);
    // The artwork's six grades side by side: the view shows the level's own cell.
    const QImage strip = QImage(LoopUIThemeStore().pathForThemeAssetWithAtom(LoopUIThemeStore::atomFor(120)))
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(strip.isNull());
    const int cellWidth = strip.width() / 6;
    for (const Case& c : cases) {
        source.gain = c.gain;
        p.view.setBias(1, SurroundPannerView::RS);
        EXPECT_EQ(p.view.speakerAtom(SurroundPannerView::RS), c.level << 28 | 0x00010000u | 120u << 8)
            << c.gain;
        EXPECT_EQ(
            rightSurround.image(), strip.copy(int(c.level - 1) * cellWidth, 0, cellWidth, strip.height()))
            << c.gain;
    }
    p.view.setBias(0, SurroundPannerView::L);
    EXPECT_EQ(p.view.speakerAtom(SurroundPannerView::L), 1u << 28 | variant | 0x00010000u | 116u << 8);
}

TEST(SurroundPanner, LobePathsRunThroughTheirGeometricPoints)
{
    struct Lobes : SurroundPannerVisualDataSource {
        std::vector<SurroundPannerVisualData> data;
        SurroundPannerVisualData visualDataForSource(int source) override
        {
            return std::size_t(source) < data.size() ? data[std::size_t(source)]
                                                     : SurroundPannerVisualData {};
        }
        float gainForSpeaker(int) override { return 0; }
    } lobes;
    auto lobe = [](float angle, float height, float width, float secondAngle = 0, float secondHeight = 0) {
        SurroundPannerVisualData d;
        d.angle = angle;
        d.height = height;
        d.width = width;
        d.secondAngle = secondAngle;
        d.secondHeight = secondHeight;
        d.fillColor[0] = d.fillColor[3] = 0.5f;
        d.strokeColor[2] = d.strokeColor[3] = 1.0f;
        return d;
    };
    lobes.data = {
        lobe(30, 40, 20),
        lobe(10, 20, 0, 11, 15), // within 2 degrees: one lobe of height 35
        lobe(-90, 30, 40, 90, 25), // two lobes
        lobe(-150, 60, 90, -149, 0), // no second height: no merging
        lobe(0, 0, 0),
    };
    // Device points (dish centre at (150, 150), y downward) of each drawn path: B.P0, the tip,
    // A.P4, the two controls of the first curve, A.P2, the arc's end B.P2 and the closing B.P0.
    using Points = std::vector<QPointF>;
    const std::vector<Points> expected = {
        { { 158.7156, 50.3805 }, { 250.0, -23.2051 }, { 231.9152, 92.6424 }, { 219.2153, 94.3558 },
            { 209.561, 92.4397 }, { 202.9521, 86.8942 }, { 178.1752, 72.5893 }, { 158.7156, 50.3805 } },
        { { 141.2844, 50.3805 }, { 184.7296, -46.9616 }, { 192.2618, 59.3692 }, { 181.9369, 68.242 },
            { 172.5264, 71.9293 }, { 164.0301, 70.4312 }, { 164.0301, 70.4312 }, { 141.2844, 50.3805 } },
        { { 68.0848, 207.3576 }, { -50.0, 150.0 }, { 68.0848, 92.6424 }, { 70.751, 102.7938 },
            { 70.6088, 111.923 }, { 67.6581, 120.03 }, { 67.6581, 179.97 }, { 68.0848, 207.3576 } },
        { { 231.9152, 92.6424 }, { 350.0, 150.0 }, { 231.9152, 207.3576 }, { 230.363, 197.6117 },
            { 231.0623, 188.6852 }, { 234.013, 180.5782 }, { 234.013, 119.4218 }, { 231.9152, 92.6424 } },
        { { 200.0, 236.6025 }, { 50.0, 323.2051 }, { 50.0, 150.0 }, { 62.0892, 155.6924 },
            { 69.2502, 162.7052 }, { 71.4831, 171.0385 }, { 171.0385, 228.5169 }, { 200.0, 236.6025 } },
        { { 124.1181, 53.4074 }, { 150.0, -50.0 }, { 175.8819, 53.4074 }, { 167.2546, 52.2716 },
            { 158.6273, 51.7037 }, { 150.0, 51.7037 }, { 150.0, 51.7037 }, { 124.1181, 53.4074 } },
    };

    Panner p;
    p.view.setVisualDatasource(&lobes);
    lwtest::PaintRecorder recorder(QSize(300, 300));
    {
        QPainter painter(&recorder);
        AppKit::GraphicsContext context(painter);
        p.view.drawRect(p.view.bounds(), context);
    }
    const auto paths = recorder.opsOfKind(lwtest::PaintOp::Path);
    ASSERT_EQ(paths.size(), expected.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const QPainterPath& path = paths[i].path;
        ASSERT_GE(path.elementCount(), 8) << "path " << i;
        // The last curve (the closing one) and the points before it.
        int lastCurve = -1;
        for (int k = 0; k < path.elementCount(); ++k)
            if (path.elementAt(k).isCurveTo())
                lastCurve = k;
        ASSERT_GE(lastCurve, 6) << "path " << i;
        const Points actual
            = { path.elementAt(0), path.elementAt(1), path.elementAt(2), path.elementAt(3), path.elementAt(4),
                  path.elementAt(5), path.elementAt(lastCurve - 1), path.elementAt(lastCurve + 2) };
        EXPECT_TRUE(path.elementAt(3).isCurveTo()) << "path " << i;
        for (std::size_t k = 0; k < actual.size(); ++k) {
            // The arc is drawn as Bezier curves whose ends Qt finds to a few hundredths of a point.
            const double tolerance = k == 6 ? 0.05 : 1e-3;
            EXPECT_NEAR(actual[k].x(), expected[i][k].x(), tolerance) << "path " << i << " point " << k;
            EXPECT_NEAR(actual[k].y(), expected[i][k].y(), tolerance) << "path " << i << " point " << k;
        }
        EXPECT_EQ(paths[i].mode, QPainter::CompositionMode_Screen);
        EXPECT_EQ(paths[i].clip, QRectF(50, 50, 200, 200)) << "clipped to the dish of radius 100";
    }
    EXPECT_EQ(paths[0].brush.color(), QColor::fromRgbF(0.5f, 0, 0, 0.5f));
    EXPECT_EQ(paths[0].pen.color(), QColor::fromRgbF(0, 0, 1.0f, 1.0f));
}
