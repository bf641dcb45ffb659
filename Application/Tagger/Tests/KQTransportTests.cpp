// The preview transport of the tagging window and its preview settings: tempo, gain through the
// fader law, key, and the switch between the file's and the user's settings.

#include "PreviewWindowTestSupport.h"

#include <DoubleClickableProSlider.h>
#include <Envelope.h>
#include <OutputBus.h>

#include <AppKit/Responder.h>
#include <AppKit/TaggedControls.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace taggertest;

namespace
{

enum class Kind { Slider, TextField, Number, PopUp, MenuItem };

class TransportTest : public PreviewWindowTest
{
protected:
    // A sender of the kind given, showing value: the window's own slider or field for the
    // tempo or gain, or a pop-up and a menu item of the test's with value as their tag.
    KQSender sender(Kind kind, double value, DoubleClickableProSlider* slider, QLineEdit* field)
    {
        switch (kind) {
        case Kind::Slider:
            slider->setDoubleValue(value);
            return static_cast<QAbstractSlider*>(slider);
        case Kind::TextField:
            field->setText(QString::number(value));
            return field;
        case Kind::Number:
            return KQNumber { value };
        case Kind::PopUp:
            popUp = std::make_unique<QComboBox>();
            AppKit::addItemWithTag(popUp.get(), QStringLiteral("Item"), int(value));
            return popUp.get();
        case Kind::MenuItem:
            menuItem = std::make_unique<QAction>();
            AppKit::bindAction(menuItem.get(), QStringLiteral("changePlaybackKey:"), int(value));
            return menuItem.get();
        }
        return {};
    }
    KQSender tempoSender(Kind kind, double value)
    {
        return sender(kind, value, c().tempoSlider, c().tempoField);
    }
    KQSender gainSender(Kind kind, double value)
    {
        return sender(kind, value, c().gainSlider, c().gainField);
    }

    // Made once the application runs.
    std::unique_ptr<QComboBox> popUp;
    std::unique_ptr<QAction> menuItem;
};

TEST_F(TransportTest, PlayPausesResumesWhereItPausedAndStopReturnsToTheStart)
{
    select(loopFile("Loop.aif", {}, 2.0));

    ui->play();
    EXPECT_TRUE(ui->isPlaying());
    EXPECT_TRUE(engine->playing);
    EXPECT_TRUE(c().playButton->isChecked());

    engine->position = 2.5; // the preview has played on
    ui->play();
    EXPECT_FALSE(ui->isPlaying());
    EXPECT_FALSE(engine->playing);
    EXPECT_FALSE(c().playButton->isChecked());
    EXPECT_DOUBLE_EQ(ui->pausedPlayhead(), 2.5);

    engine->position = 0.0;
    ui->play();
    EXPECT_TRUE(engine->playing);
    EXPECT_DOUBLE_EQ(engine->position.load(), 2.5);

    ui->stop();
    EXPECT_FALSE(ui->isPlaying());
    EXPECT_FALSE(engine->playing);
    EXPECT_FALSE(c().playButton->isChecked());
    EXPECT_DOUBLE_EQ(engine->position.load(), 0.0);
    EXPECT_DOUBLE_EQ(ui->pausedPlayhead(), 0.0);

    ui->play(); // a stopped preview starts from 0
    EXPECT_DOUBLE_EQ(engine->position.load(), 0.0);
    ui->toggleStartStop();
    EXPECT_FALSE(ui->isPlaying());
}

TEST_F(TransportTest, PlayheadIsClampedAtZeroAndIsWherePlayResumes)
{
    select(loopFile("Loop.aif", {}, 2.0));
    for (const auto& [given, expected] :
        { std::pair { 1.5, 1.5 }, std::pair { -3.0, 0.0 }, std::pair { 0.0, 0.0 } }) {
        ui->setPlayhead(given);
        EXPECT_DOUBLE_EQ(engine->position.load(), expected) << given;
        EXPECT_DOUBLE_EQ(ui->pausedPlayhead(), expected) << given;
    }
    ui->setPlayhead(3.0);
    ui->play();
    EXPECT_DOUBLE_EQ(engine->position.load(), 3.0);
    ui->playheadToBeginning();
    EXPECT_DOUBLE_EQ(engine->position.load(), 0.0);
    EXPECT_DOUBLE_EQ(ui->pausedPlayhead(), 0.0);
}

TEST_F(TransportTest, ASectionChangeStopsThePreviewAndPlaysTheNewSectionWhenItWasPlaying)
{
    const std::string first = loopFile("First.aif", {}, 2.0);
    const std::string second = loopFile("Second.aif", {}, 1.0);
    select(first);
    ui->play();
    engine->position = 3.0;
    select(second);
    ASSERT_TRUE(ui->currentSection());
    EXPECT_EQ(ui->currentSection()->audioSource()->displayName(), "Second.aif");
    EXPECT_TRUE(ui->isPlaying());
    EXPECT_TRUE(engine->playing);
    EXPECT_DOUBLE_EQ(engine->position.load(), 0.0);

    ui->stop();
    select(first);
    EXPECT_FALSE(ui->isPlaying());
    EXPECT_FALSE(engine->playing);

    // Selecting nothing leaves nothing to play.
    ui->play();
    ui->noFileSelected();
    EXPECT_FALSE(ui->isPlaying());
    EXPECT_FALSE(engine->playing);
}

// A file previewed and then removed from the list is let go of whole, with its waveform, its
// decoded audio and its open file: the preview model keeps no file it played once the next plays.
TEST_F(TransportTest, AFilePreviewedAndThenRemovedIsLetGoOf)
{
    const std::string first = loopFile("First.aif", {}, 2.0);
    const std::string second = loopFile("Second.aif", {}, 1.0);
    select(first);
    ui->play();
    ASSERT_TRUE(ui->currentSection());
    const std::weak_ptr<AudioSource> played = ui->currentSection()->audioSource()->sharedAs<AudioSource>();
    select(second);
    ui->stop();
    document->removeTaggerForFileAtPath(QString::fromStdString(first));
    endEvent(); // the tag set goes once the event has ended
    EXPECT_TRUE(played.expired());
    ASSERT_TRUE(ui->currentSection());
    EXPECT_EQ(ui->currentSection()->audioSource()->displayName(), "Second.aif");
}

// The transport wraps at the model's loop range: it spans the selected file's whole section, not
// the bar a new model starts with, and follows a Beats edit and a one-shot's tempo.
TEST_F(TransportTest, ThePreviewLoopsOverTheWholeSection)
{
    ui->changeTempo(KQNumber { 120.0 });
    const auto described = [](std::uint32_t beats, std::int16_t top, std::int16_t bottom, bool oneShot) {
        LoopDescription d;
        d.beats = beats;
        d.timeTop = top;
        d.timeBottom = bottom;
        if (oneShot)
            d.loopType = loop::BasicInfo::kOneShot;
        return d;
    };
    const struct {
        const char* name;
        LoopDescription description;
        double seconds;
        double beats; // quarter notes at 120 beats per minute
    } cases[] = {
        { "eight beats", described(8, 4, 4, false), 4.0, 8.0 },
        { "three beats", described(3, 4, 4, false), 1.5, 3.0 },
        { "six eighths", described(6, 6, 8, false), 1.5, 3.0 },
        // Whole frames at 44.1 kHz, so the file holds exactly these seconds.
        { "one-shot of 2.75 s", described(4, 4, 4, true), 2.75, 5.5 },
        { "one-shot of 2.4 s", described(4, 4, 4, true), 2.4, 4.8 },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        select(loopFile(std::string(k.name) + ".aif", k.description, k.seconds));
        ASSERT_TRUE(ui->currentSection());
        EXPECT_NEAR(ui->currentSection()->duration(), k.beats, 1e-6);
        EXPECT_NEAR(model().loopRange().start, 0.0, 1e-9);
        EXPECT_NEAR(model().loopRange().end, k.beats, 1e-6);
    }

    // A one-shot lasts its seconds whatever the tempo.
    ui->changeTempo(KQNumber { 60.0 });
    EXPECT_NEAR(model().loopRange().end, 2.4, 1e-6);
    ui->changeTempo(KQNumber { 120.0 });

    // A Beats edit: the next play wraps at the new length.
    select(loopFile("edited.aif", described(4, 4, 4, false), 2.0));
    ui->play();
    ui->changeNumberBeats(KQNumber { 8 });
    endEvent();
    EXPECT_FALSE(ui->isPlaying()) << "the edit stops the preview";
    EXPECT_NEAR(model().loopRange().end, 8.0, 1e-6);
    undo().undo();
    endEvent();
    EXPECT_NEAR(model().loopRange().end, 4.0, 1e-6);
}

TEST_F(TransportTest, TheStopNotificationStopsThePreviewFromAnyObject)
{
    select(loopFile("Loop.aif", {}, 2.0));
    ui->play();
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        KQStopTransportNotification, nullptr);
    EXPECT_FALSE(ui->isPlaying());
    EXPECT_FALSE(engine->playing);
}

TEST_F(TransportTest, TempoBySender)
{
    struct Case {
        const char* name;
        Kind kind;
        double value;
        float tempo;
        const char* field;
        double slider;
        float userTempo;
    };
    // The user's tempo before each case is 120.
    const Case cases[] = {
        { "slider rounds to whole beats", Kind::Slider, 97.6, 98.0f, "98.000", -1.0, 98.0f },
        { "slider rounds halves up", Kind::Slider, 100.5, 101.0f, "101.000", -1.0, 101.0f },
        { "typed tempo moves the slider", Kind::TextField, 140.0, 140.0f, "140", 140.0, 140.0f },
        { "number sets both, not the user's", Kind::Number, 95.0, 95.0f, "95.000", 95.0, 120.0f },
    };
    select(loopFile("Loop.aif", {}, 2.0));
    const double sliderStep = (c().tempoSlider->maxValue() - c().tempoSlider->minValue()) / 1000.0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ui->changeTempo(KQNumber { 120.0 });
        ui->changeTempo(tempoSender(Kind::Slider, 120.0));
        const KQSender from = tempoSender(k.kind, k.value);
        if (k.kind != Kind::TextField)
            c().tempoField->setText(QStringLiteral("untouched"));
        ui->changeTempo(from);
        EXPECT_FLOAT_EQ(model().tempo(), k.tempo);
        EXPECT_FLOAT_EQ(model().tempoEnvelope()->initialValue(), k.tempo);
        EXPECT_FLOAT_EQ(ZodiZerivazeriz::floatForKey(QStringLiteral("Default Tempo")), k.tempo);
        EXPECT_FLOAT_EQ(ui->userSetTempo(), k.userTempo);
        EXPECT_EQ(
            c().tempoField->text(), k.field ? QString::fromLatin1(k.field) : QStringLiteral("untouched"));
        if (k.slider > 0) {
            EXPECT_NEAR(c().tempoSlider->doubleValue(), k.slider, sliderStep);
        }
    }
}

TEST_F(TransportTest, TheWindowsControlsReachThePreview)
{
    select(loopFile("Loop.aif", {}, 2.0));
    c().tempoField->setText(QStringLiteral("140"));
    emit c().tempoField->editingFinished();
    EXPECT_FLOAT_EQ(model().tempo(), 140.0f);
    EXPECT_FLOAT_EQ(ZodiZerivazeriz::floatForKey(QStringLiteral("Default Tempo")), 140.0f);
    EXPECT_NEAR(c().tempoSlider->doubleValue(), 140.0, 1.0);

    // The user's slider move, near 97.6 on the tempo slider's travel.
    DoubleClickableProSlider* slider = c().tempoSlider;
    const double fraction = (97.6 - slider->minValue()) / (slider->maxValue() - slider->minValue());
    slider->setValue(int(std::lround(fraction * slider->maximum())));
    EXPECT_FLOAT_EQ(model().tempo(), 98.0f);
    EXPECT_EQ(c().tempoField->text(), "98.000");

    // The window setting the slider is no user's move.
    ui->changeTempo(KQNumber { 70.0 });
    EXPECT_FLOAT_EQ(ui->userSetTempo(), 98.0f);

    c().gainField->setText(QStringLiteral("-6"));
    emit c().gainField->editingFinished();
    EXPECT_FLOAT_EQ(model().masterOutput()->envelopeForParameterID(0)->initialValue(), -6.0f);

    c().playbackKeyButton->setCurrentIndex(c().playbackKeyButton->findData(5));
    emit c().playbackKeyButton->activated(c().playbackKeyButton->currentIndex());
    EXPECT_EQ(model().key(), 5);
    EXPECT_EQ(ui->userSetKey(), 5);

    c().playButton->click();
    EXPECT_TRUE(ui->isPlaying());
    c().stopButton->click();
    EXPECT_FALSE(ui->isPlaying());
}

// Return confirms a text field that has the keyboard; elsewhere it takes the playhead to the start.
TEST_F(TransportTest, ReturnConfirmsATypedFieldInsteadOfMovingThePlayhead)
{
    select(loopFile("Loop.aif", {}, 2.0));
    QWidget* window = ui->mainWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ui->setPlayhead(2.0);

    c().tempoField->setFocus();
    c().tempoField->setText(QStringLiteral("133"));
    QTest::keyClick(c().tempoField, Qt::Key_Return);
    EXPECT_FLOAT_EQ(model().tempo(), 133.0f);
    EXPECT_DOUBLE_EQ(ui->pausedPlayhead(), 2.0);

    c().playButton->setFocus();
    QTest::keyClick(c().playButton, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(ui->pausedPlayhead(), 0.0);
}

// The fader law's examples: slider positions -96, -20, 0 and 6 read -96, about -60.8, -9 and
// 6 dB; 0, -6, -20 and 6 dB sit at about 3.70, 1.27, -3.12 and 6.
TEST_F(TransportTest, GainThroughTheFaderLaw)
{
    struct Case {
        Kind kind;
        double value;
        float decibels;
        const char* field;
        double slider;
        float tolerance;
    };
    // A slider and a field keep what the user set on them and move the other one.
    const Case cases[] = {
        { Kind::Slider, -96.0, -96.0f, "-96.00", -96.0, 0.001f },
        { Kind::Slider, -20.0, -60.8f, "-60.80", -20.0, 0.05f },
        { Kind::Slider, 0.0, -9.0f, "-9.00", 0.0, 0.01f },
        { Kind::Slider, 6.0, 6.0f, "6.00", 6.0, 0.01f },
        { Kind::TextField, 0.0, 0.0f, "0", 3.70, 0.0f },
        { Kind::TextField, -6.0, -6.0f, "-6", 1.27, 0.0f },
        { Kind::TextField, -20.0, -20.0f, "-20", -3.12, 0.0f },
        { Kind::Number, 6.0, 6.0f, "6.00", 6.0, 0.0f },
        { Kind::Number, 0.0, 0.0f, "0.00", 3.70, 0.0f },
    };
    select(loopFile("Loop.aif", {}, 2.0));
    const auto gain = model().masterOutput()->envelopeForParameterID(0);
    ASSERT_TRUE(gain);
    const double sliderStep = (c().gainSlider->maxValue() - c().gainSlider->minValue()) / 1000.0;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.kind) << " " << k.value);
        c().gainField->setText(QStringLiteral("untouched"));
        c().gainSlider->setDoubleValue(-50.0);
        ui->changeGain(gainSender(k.kind, k.value));
        EXPECT_NEAR(gain->initialValue(), k.decibels, k.tolerance + 0.005f);
        EXPECT_FLOAT_EQ(
            ZodiZerivazeriz::floatForKey(QStringLiteral("Default Master Gain")), gain->initialValue());
        EXPECT_NEAR(c().gainField->text().toDouble(), std::stod(k.field), k.tolerance + 0.005);
        EXPECT_NEAR(c().gainSlider->doubleValue(), k.slider, sliderStep + 0.01);
    }

    // A sender of another kind changes no control; it carries no value.
    c().gainField->setText(QStringLiteral("untouched"));
    ui->changeGain(gainSender(Kind::MenuItem, 3.0));
    EXPECT_EQ(c().gainField->text(), "untouched");
    EXPECT_FLOAT_EQ(gain->initialValue(), 0.0f);
}

TEST_F(TransportTest, KeyBySender)
{
    struct Case {
        const char* name;
        Kind kind;
        int value;
        int key; // the preview's key after the action (it starts at 0)
        int userKey; // the user's key (it starts at 0)
    };
    const Case cases[] = {
        { "pop-up", Kind::PopUp, 5, 5, 5 },
        { "pop-up of 12 passes", Kind::PopUp, 12, 12, 12 },
        { "pop-up above 12 ends the action", Kind::PopUp, 13, 0, 13 },
        { "number below 13 as it is", Kind::Number, 7, 7, 0 },
        { "number 13 is a note", Kind::Number, 13, 4, 0 },
        { "note C", Kind::Number, 48, 3, 0 },
        { "note G sharp", Kind::Number, 56, 11, 0 },
        { "note A", Kind::Number, 57, 0, 0 },
        { "note B", Kind::Number, 59, 2, 0 },
        { "menu item does nothing", Kind::MenuItem, 5, 0, 0 },
    };
    select(loopFile("Loop.aif", {}, 2.0));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ui->changePlaybackKey(sender(Kind::PopUp, 0, nullptr, nullptr));
        ui->changePlaybackKey(sender(k.kind, k.value, nullptr, nullptr));
        EXPECT_EQ(model().key(), k.key);
        EXPECT_EQ(ui->userSetKey(), k.userKey);
        EXPECT_EQ(ZodiZerivazeriz::intForKey(QStringLiteral("Default Base Key")), k.key);
        if (k.key < 12) {
            EXPECT_EQ(AppKit::tagOfSelectedItem(c().playbackKeyButton), k.key);
        }
    }
}

TEST_F(TransportTest, SwitchPlaybackSettingsTogglesBetweenTheFileAndTheUser)
{
    LoopDescription d;
    d.rootNote = 48; // C
    d.beats = 4;
    select(loopFile("Slow.aif", d, 4 * 60.0 / 95.7));
    ASSERT_NEAR(current()->audioSource()->tempo(), 95.7, 0.01);

    ui->changeTempo(tempoSender(Kind::Slider, 130.0));
    ui->changePlaybackKey(sender(Kind::PopUp, 7, nullptr, nullptr));

    ui->switchPlaybackSettings();
    EXPECT_FLOAT_EQ(model().tempo(), 95.0f);
    EXPECT_EQ(model().key(), 3);
    EXPECT_EQ(c().tempoField->text(), "95.000");
    EXPECT_FLOAT_EQ(ui->userSetTempo(), 130.0f);
    EXPECT_EQ(ui->userSetKey(), 7);

    ui->switchPlaybackSettings();
    EXPECT_FLOAT_EQ(model().tempo(), 130.0f);
    EXPECT_EQ(model().key(), 7);

    ui->switchPlaybackSettings();
    EXPECT_FLOAT_EQ(model().tempo(), 95.0f);
    EXPECT_EQ(model().key(), 3);

    // Only for one file.
    ui->noFileSelected();
    ui->changeTempo(tempoSender(Kind::Slider, 130.0));
    ui->switchPlaybackSettings();
    EXPECT_FLOAT_EQ(model().tempo(), 130.0f);
}

} // namespace
