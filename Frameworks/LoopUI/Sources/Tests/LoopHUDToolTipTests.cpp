// The heads-up tooltip fades in ten steps of 0.1 every 0.025 s, also inside modal dialogs and
// tracking loops, and keeps itself alive until its window has closed.

#include "LoopHUDToolTip.h"

#include <AppKit/NumberFormatter.h>
#include <Tessakit/DEZedControls.h>

#include <Eventually.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace
{
QApplication& app()
{
    return lwtest::widgetsApp();
}

// Records the window's alpha after every fade step, and when the window closed.
class RecordingToolTip : public LoopHUDToolTip
{
public:
    struct Log {
        std::vector<double> alphas;
        QElapsedTimer clock;
        qint64 closedAfterMs = -1;
        bool closed = false;
    };
    explicit RecordingToolTip(std::shared_ptr<Log> log)
        : m_log(std::move(log))
    {
    }
    void fadeOutTimerDidFire() override
    {
        auto log = m_log; // the step may release this tooltip, and its window with it
        QPointer<DEZedPanel> panel = window();
        LoopHUDToolTip::fadeOutTimerDidFire();
        if (panel && panel->isVisible()) {
            log->alphas.push_back(panel->alphaValue());
        } else if (!log->closed) {
            log->closed = true;
            log->closedAfterMs = log->clock.elapsed();
        }
    }

private:
    std::shared_ptr<Log> m_log;
};

bool waitUntil(const std::function<bool()>& done, int ms = 10000)
{
    return lwtest::eventuallyPumping(
        [] { QTest::qWait(5); }, done, std::chrono::milliseconds(ms), std::chrono::milliseconds(0));
}
// Ends a nested loop once the fade has closed the window, or after ten seconds: a loaded machine
// runs the fade's timers late, and a fixed wait would end the loop before the fade does.
template <class Quit> void quitWhenClosedOrLate(const RecordingToolTip::Log& log, Quit quit, QObject* context)
{
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [&log, quit] {
        if (log.closed)
            quit();
    });
    poll->start(10);
    QTimer::singleShot(10000, context, quit);
}
} // namespace

TEST(LoopHUDToolTip, FadesInTenStepsAndOutlivesItsOwner)
{
    app();
    auto log = std::make_shared<RecordingToolTip::Log>();
    auto tip = std::make_shared<RecordingToolTip>(log);
    auto formatter = std::make_shared<AppKit::NumberFormatter>();
    formatter->setFormat(QStringLiteral("##0.0 dB"));
    tip->setFormatter(formatter);
    tip->setObjectValue(-6.5);
    EXPECT_EQ(tip->stringValue(), QStringLiteral("-6.5 dB"));
    tip->setPosition(QPointF(120, 80));
    EXPECT_EQ(tip->position(), QPointF(120, 80));
    tip->showWindow();
    ASSERT_TRUE(tip->window()->isVisible());

    std::weak_ptr<LoopHUDToolTip> watch = tip;
    log->clock.start();
    tip->close();
    ASSERT_EQ(log->alphas.size(), 1u); // the first step comes at once
    EXPECT_NEAR(log->alphas[0], 0.9, 1e-9);
    tip.reset(); // the owner lets go at once: the fade goes on
    EXPECT_FALSE(watch.expired());

    ASSERT_TRUE(waitUntil([&] { return log->closed; }));
    const std::vector<double> expected = { 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1 };
    ASSERT_EQ(log->alphas.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(log->alphas[i], expected[i], 1e-9) << i;
    // Nine intervals of 0.025 s pass before the tenth step closes the window.
    EXPECT_GE(log->closedAfterMs, 200);
    EXPECT_TRUE(watch.expired());
}

TEST(LoopHUDToolTip, FadeGoesOnInModalDialogsAndWhileASliderIsHeld)
{
    app();
    auto log = std::make_shared<RecordingToolTip::Log>();
    auto tip = std::make_shared<RecordingToolTip>(log);
    tip->showWindow();
    log->clock.start();
    tip->close();
    tip.reset();
    QDialog dialog;
    quitWhenClosedOrLate(
        *log, [&] { dialog.accept(); }, &dialog);
    dialog.exec(); // the whole fade happens inside the modal loop
    EXPECT_TRUE(log->closed);
    EXPECT_EQ(log->alphas.size(), 9u);

    auto held = std::make_shared<RecordingToolTip::Log>();
    tip = std::make_shared<RecordingToolTip>(held);
    tip->showWindow();
    DEZedSlider slider;
    slider.resize(200, 20);
    slider.show();
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(100, 10));
    held->clock.start();
    tip->close();
    tip.reset();
    QEventLoop tracking; // as a control's mouse-tracking loop runs
    quitWhenClosedOrLate(
        *held, [&] { tracking.quit(); }, &tracking);
    tracking.exec();
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_TRUE(held->closed);
    EXPECT_EQ(held->alphas.size(), 9u);
}

TEST(LoopHUDToolTip, FaintWindowClosesAtOnce)
{
    app();
    auto log = std::make_shared<RecordingToolTip::Log>();
    auto tip = std::make_shared<RecordingToolTip>(log);
    tip->showWindow();
    tip->window()->setAlphaValue(0.1);
    log->clock.start();
    tip->close();
    EXPECT_TRUE(log->closed);
    EXPECT_TRUE(log->alphas.empty());
    EXPECT_FALSE(tip->window()->isVisible());
}

TEST(LoopHUDBackground, DarkRoundedRectangleOnClear)
{
    app();
    LoopHUDBackground background;
    background.setAttribute(Qt::WA_TranslucentBackground);
    background.resize(60, 16);
    QImage image(60, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    background.render(&image, {}, {}, QWidget::RenderFlags());
    const QColor middle = image.pixelColor(30, 8);
    EXPECT_NEAR(middle.alphaF(), 0.75, 0.01);
    EXPECT_NEAR(middle.redF() * middle.alphaF(), 64.0 / 255 * 0.75, 0.02);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // outside the rounded corner
    EXPECT_EQ(image.pixelColor(59, 15).alpha(), 0);
    EXPECT_GT(image.pixelColor(30, 0).alpha(), 150); // the straight edge is filled
}
