// The previewer's strip: the slider's range, value and default in decibels, the heads-up
// tooltip of a drag, and the start button following the previewer.

#include "LoopHUDToolTip.h"
#include "Preview.h"
#include "PreviewUI.h"

#include <FileNode.h>
#include <NumericUtilities.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <Foundation/NotificationCenter.h>

#include <MovieFixtures.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QWindow>

namespace
{
// Each test builds its own PreviewUI strip and drives it by direct action calls, posted
// notifications, window mouse events or changes to the previewer, then reads the result back from
// the slider, the tooltip, the start button and the previewer. The previewer is one shared object
// that outlives a test, so SetUp switches it on and clears its file, while its gain carries over.
// Gains travel as fader positions in the preferences, the previewer and the notifications, but the
// slider holds decibels, so nearly every comparison goes through a conversion.
class PreviewUITests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application has to exist before any widget is made.
        lwtest::widgetsApp();
        auto& controller = AppKit::DocumentController::sharedDocumentController();
        controller.setDocumentMaker([](QString*) { return std::make_shared<AppKit::Document>(); });
        controller.openUntitledDocumentAndDisplay(false, nullptr);
        // Read once, when the shared previewer is made.
        ZodiZerivazeriz::setFloat(DecibelsToFaderPosition(-96.0f), kMinimumGainKey);
        // Both limits are stored as fader positions, not decibels, and have to be written before
        // the sharedPreview() call below, which makes the previewer on its first use in the
        // process.
        ZodiZerivazeriz::setFloat(DecibelsToFaderPosition(6.0f), kMaximumGainKey);
        Preview::sharedPreview()->setEnabled(true);
        // A null node with an empty path clears whatever file an earlier test left, so the start
        // button begins disabled.
        Preview::sharedPreview()->setFileNode(nullptr, {});
    }
    void TearDown() override
    {
        AppKit::DocumentController::sharedDocumentController().closeAllDocuments();
        AppKit::DocumentController::sharedDocumentController().setDocumentMaker({});
    }

    // The three gains are fader positions, so callers convert from decibels first. Nothing is set
    // on the previewer itself; it is only named as the sender, and the strip has to take the new
    // limits and value from the dictionary.
    static void postGainInfo(float minimum, float maximum, float current)
    {
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kPreviewGainInfoChangedNotification, Preview::sharedPreview().get(),
            { { QStringLiteral("Minimum Gain"), minimum }, { QStringLiteral("Maximum Gain"), maximum },
                { QStringLiteral("Current Gain"), current }, { QStringLiteral("Is Muted?"), false } });
    }
};

TEST_F(PreviewUITests, TheSliderWorksInDecibelsAlsoAfterTheLimitsChange)
{
    // Written before the strip is built and as a fader position, so the -12 expected below has
    // gone through the conversion and back.
    ZodiZerivazeriz::setFloat(DecibelsToFaderPosition(-12.0f), kDefaultRowGainKey);
    PreviewUI strip;
    const auto preview = Preview::sharedPreview();
    DoubleClickableProSlider* slider = strip.gainSlider();
    // The expected ends come from the previewer rather than from the -96 and 6 of SetUp, because
    // the previewer read its limits only once.
    EXPECT_NEAR(slider->minValue(), FaderPositionToDecibels(preview->minimumGain()), 1e-3);
    EXPECT_NEAR(slider->maxValue(), FaderPositionToDecibels(preview->maximumGain()), 1e-3);
    EXPECT_NEAR(slider->defaultValue(), -12.0, 1e-3);

    struct Limits {
        float minimumDecibels, maximumDecibels, currentDecibels;
    };
    // The last row's value of 3 dB lies above the previous row's maximum of 0 dB, so a value still
    // held to the old range would show up here.
    for (const Limits limits :
        { Limits { -96.0f, 6.0f, -6.0f }, Limits { -40.0f, 0.0f, -20.0f }, Limits { -60.0f, 12.0f, 3.0f } }) {
        SCOPED_TRACE(limits.minimumDecibels);
        postGainInfo(DecibelsToFaderPosition(limits.minimumDecibels),
            DecibelsToFaderPosition(limits.maximumDecibels), DecibelsToFaderPosition(limits.currentDecibels));
        EXPECT_NEAR(slider->minValue(), limits.minimumDecibels, 1e-2);
        EXPECT_NEAR(slider->maxValue(), limits.maximumDecibels, 1e-2);
        EXPECT_NEAR(slider->doubleValue(), limits.currentDecibels, 1e-2);
    }
}

// No mouse is involved: the test sets the slider's value and then sends the action itself, as the
// slider would during a drag.
TEST_F(PreviewUITests, ADragShowsOneFollowingToolTipThatClosesOnRelease)
{
    PreviewUI strip;
    strip.resize(300, 30);
    strip.show();
    DoubleClickableProSlider* slider = strip.gainSlider();
    std::shared_ptr<LoopHUDToolTip> first;
    QPointF lastPosition;
    slider->setDoubleValue(FaderPositionToDecibels(0.0f));
    // The cast fixes which base the pointer refers to, which matters if the sender is received as
    // an untyped pointer: its address must then be that of the DEZedSlider part.
    strip.performAction(QStringLiteral("setGain:"), static_cast<DEZedSlider*>(slider));
    first = strip.sliderValueToolTip();
    ASSERT_TRUE(first);
    // A gain of zero reads as a bare "0", whereas the 3 dB step below is shown with two decimals.
    EXPECT_EQ(first->stringValue(), QStringLiteral("0"));
    // The ordinary tooltip is emptied during the drag so that it cannot appear beside the heads-up
    // one.
    EXPECT_TRUE(slider->toolTip().isEmpty());
    // Copied by value, since the same tooltip object is moved by the next step.
    lastPosition = first->position();

    slider->setDoubleValue(3.0);
    strip.performAction(QStringLiteral("setGain:"), static_cast<DEZedSlider*>(slider));
    EXPECT_EQ(strip.sliderValueToolTip(), first) << "one tooltip for the whole drag";
    const float gain = DecibelsToFaderPosition(3.0f);
    // The text shows the fader position, not the 3 dB held by the slider.
    EXPECT_EQ(first->stringValue(), QString::number(double(gain), 'f', 2));
    EXPECT_GT(first->position().x(), lastPosition.x()) << "it follows the knob";
    EXPECT_FLOAT_EQ(Preview::sharedPreview()->gain(), gain);

    // A touch of false stands for the release. The strip must drop its tooltip even though this
    // test still holds a reference to it in first.
    strip.sliderTouched(QStringLiteral("setGain:"), false);
    EXPECT_FALSE(strip.sliderValueToolTip());
    EXPECT_EQ(slider->toolTip(), strip.sliderToolTipText());

    // The start button sets the gain without a tooltip.
    strip.toggleStopStart();
    EXPECT_FALSE(strip.sliderValueToolTip());
}

TEST_F(PreviewUITests, AMouseDragOnTheKnobShowsOneFollowingToolTipUntilTheRelease)
{
    PreviewUI strip;
    strip.resize(300, 30);
    strip.show();
    // The mouse positions and the tooltip's screen position need a window that is really on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    DoubleClickableProSlider* slider = strip.gainSlider();
    slider->setDoubleValue(-20.0);
    const QString ordinary = slider->toolTip();

    // Through the window, as the system delivers them: the press grabs the knob, moves drag it.
    QWindow* window = strip.windowHandle();
    // Mouse events sent to the window use its coordinates, which are those of the strip as the
    // top-level widget, so the knob's centre is mapped from the slider to the strip.
    const QPoint grab = slider->mapTo(&strip, slider->knobRect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, grab);
    std::shared_ptr<LoopHUDToolTip> shown;
    QList<QPointF> positions;
    for (int step = 1; step <= 3; ++step) {
        QTest::mouseMove(window, grab + QPoint(15 * step, 0));
        // Fatal on failure, because the tooltip is dereferenced a few lines below.
        ASSERT_TRUE(strip.sliderValueToolTip()) << "step " << step;
        if (!shown)
            shown = strip.sliderValueToolTip();
        EXPECT_EQ(strip.sliderValueToolTip(), shown) << "one tooltip for the whole drag";
        EXPECT_TRUE(slider->toolTip().isEmpty());
        EXPECT_EQ(shown->stringValue(), QString::number(double(Preview::sharedPreview()->gain()), 'f', 2));
        positions << shown->position();
    }
    EXPECT_GT(positions.back().x(), positions.front().x()) << "it follows the knob";
    // Screen y grows downward, so the tooltip's top plus its height is its lower edge, which may
    // touch the slider's top but not pass it.
    EXPECT_LE(positions.back().y() + shown->window()->height(), slider->mapToGlobal(QPoint(0, 0)).y())
        << "above the slider, not over it";
    EXPECT_GT(slider->doubleValue(), -20.0);
    EXPECT_NEAR(
        Preview::sharedPreview()->gain(), DecibelsToFaderPosition(float(slider->doubleValue())), 1e-4);

    // The release is at the last move's position, 3 × 15 = 45 pixels from the grab, so it ends the
    // drag without asking for another value.
    QTest::mouseRelease(window, Qt::LeftButton, {}, grab + QPoint(45, 0));
    EXPECT_FALSE(strip.sliderValueToolTip());
    EXPECT_EQ(slider->toolTip(), strip.sliderToolTipText());
    EXPECT_NE(slider->toolTip(), ordinary) << "the ordinary tooltip shows the new gain";
}

TEST_F(PreviewUITests, TheStartButtonFollowsTheFileAndTheEnabledState)
{
    PreviewUI strip;
    const auto preview = Preview::sharedPreview();
    // SetUp has enabled the previewer but left it without a file, and the button needs both.
    EXPECT_FALSE(strip.startButton()->isEnabled());

    // With no node given, the previewer has to make one from the path, which the next line
    // confirms.
    preview->setFileNode(nullptr, QString::fromStdString(lwtest::MovieFixtures::shared().path("video.mov")));
    ASSERT_TRUE(preview->fileNode());
    EXPECT_TRUE(strip.startButton()->isEnabled());

    // Started on the previewer and not through the button, so the checked state has to follow the
    // previewer.
    preview->startPreview();
    EXPECT_TRUE(strip.startButton()->isChecked());
    preview->stopPreview();
    EXPECT_FALSE(strip.startButton()->isChecked());

    // The file stays set while the previewer is disabled, so enabling it again is enough to bring
    // the button back.
    preview->setEnabled(false);
    EXPECT_FALSE(strip.startButton()->isEnabled());
    preview->setEnabled(true);
    EXPECT_TRUE(strip.startButton()->isEnabled());
    preview->setFileNode(nullptr, {});
    EXPECT_FALSE(strip.startButton()->isEnabled());
}
} // namespace
