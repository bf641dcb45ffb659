// The generic editor shows one control of the right kind per parameter, hides expert ones when
// asked, and keeps the unit and its controls in step both ways.

#include <CoreAudioKit/AUGenericView.h>

#include <TestParameterUnit.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

namespace
{

using lwtest::TestParameter;

constexpr UInt32 kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

// One parameter for each case the view must tell apart: decibels, on/off, named choices, expert
// and read-only. The tests use the position in this list as the parameter id, so a new entry
// belongs at the end. The numbers are minimum, maximum and starting value.
lwtest::ParameterUnitSpec mixedSpec()
{
    lwtest::ParameterUnitSpec spec;
    spec.parameters = {
        { "Gain", kAudioUnitParameterUnit_Decibels, -60, 12, 0, kRW, {} },
        { "Bypass", kAudioUnitParameterUnit_Boolean, 0, 1, 1, kRW, {} },
        { "Mode", kAudioUnitParameterUnit_Indexed, 0, 2, 2, kRW, { "Soft", "Hard", "Fold" } },
        { "Oversampling", kAudioUnitParameterUnit_Generic, 1, 8, 2, kRW | kAudioUnitParameterFlag_ExpertMode,
            {} },
        { "Meter", kAudioUnitParameterUnit_Generic, 0, 1, 0.25f, kAudioUnitParameterFlag_IsReadable, {} },
    };
    return spec;
}

// Closes the unit when the test ends, even after a failed assertion. Declare it before the view:
// locals are destroyed in reverse order, so the view goes while its unit is still open.
struct UnitScope {
    AudioUnit unit;
    ~UnitScope() { CloseComponent(unit); }
};

} // namespace

TEST(AUGenericView, OneControlOfItsKindPerParameter)
{
    lwtest::widgetsApp();
    UnitScope u { lwtest::openParameterUnit('gv01', mixedSpec()) };
    ASSERT_TRUE(u.unit);
    AUGenericView view(u.unit, AUViewParametersDisplayFlag);
    struct Case {
        AudioUnitParameterID id;
        const char* kind;
        QString shown;
        bool enabled;
    } cases[] = {
        { 0, "QSlider", QStringLiteral("0"), true }, { 1, "QCheckBox", QStringLiteral("checked"), true },
        { 2, "QComboBox", QStringLiteral("Fold"), true }, { 3, "QSlider", QStringLiteral("2"), true },
        { 4, "QSlider", QStringLiteral("0.25"), false }, // read-only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* control = view.controlForParameter(c.id);
        ASSERT_TRUE(control);
        EXPECT_STREQ(c.kind, control->metaObject()->className());
        EXPECT_EQ(c.enabled, control->isEnabled());
        QString shown;
        // Sliders show their number in a separate value field, so that is tried first; a check box
        // or popup has its state read from the control itself.
        if (auto* field = qobject_cast<QLineEdit*>(view.valueFieldForParameter(c.id)))
            shown = field->text();
        else if (auto* check = qobject_cast<QCheckBox*>(control))
            shown = check->isChecked() ? QStringLiteral("checked") : QString();
        else if (auto* popup = qobject_cast<QComboBox*>(control))
            shown = popup->currentText();
        EXPECT_EQ(c.shown, shown);
    }
    const QSize before = view.sizeHint();
    EXPECT_GT(before.width(), 0);
    // Removes the expert parameter 3 and keeps the read-only 4. One row fewer must make the view
    // lower, and the view is expected to resize itself to its new hint.
    view.setShowsExpertParameters(false);
    EXPECT_FALSE(view.controlForParameter(3));
    EXPECT_TRUE(view.controlForParameter(4));
    EXPECT_LT(view.sizeHint().height(), before.height());
    EXPECT_EQ(view.sizeHint(), view.size());
}

TEST(AUGenericView, ControlsAndUnitFollowEachOther)
{
    lwtest::widgetsApp();
    UnitScope u { lwtest::openParameterUnit('gv01', mixedSpec()) };
    ASSERT_TRUE(u.unit);
    AUGenericView view(u.unit, AUViewParametersDisplayFlag);
    auto value = [&](AudioUnitParameterID id) {
        // Starts at -1, a value none of the checks expects, so a failed read cannot pass for a
        // correct one.
        AudioUnitParameterValue v = -1;
        AudioUnitGetParameter(u.unit, id, kAudioUnitScope_Global, 0, &v);
        return v;
    };

    // From the controls to the unit.
    static_cast<QSlider*>(view.controlForParameter(0))->setValue(1000);
    // The slider runs from 0 to 1000 over the parameter's range, so its top position is the
    // maximum of 12 dB.
    EXPECT_FLOAT_EQ(12.0f, value(0));
    EXPECT_EQ(QStringLiteral("12"), static_cast<QLineEdit*>(view.valueFieldForParameter(0))->text());
    auto* field = static_cast<QLineEdit*>(view.valueFieldForParameter(0));
    field->setText(QStringLiteral("-30")); // 30 of the 72 dB range
    // setText does not emit this signal, which normally follows Return or loss of focus, so the
    // test sends it to commit the text.
    emit field->editingFinished();
    EXPECT_FLOAT_EQ(-30.0f, value(0));
    // -30 lies 30 above the minimum of -60 in a range of 72: 30 / 72 * 1000 = 416.67, rounded to
    // 417.
    EXPECT_EQ(417, static_cast<QSlider*>(view.controlForParameter(0))->value());
    static_cast<QCheckBox*>(view.controlForParameter(1))->setChecked(false);
    EXPECT_FLOAT_EQ(0.0f, value(1));
    static_cast<QComboBox*>(view.controlForParameter(2))->setCurrentIndex(1);
    EXPECT_FLOAT_EQ(1.0f, value(2));

    // From another sender to the controls.
    const AudioUnitParameter gain { u.unit, 0, kAudioUnitScope_Global, 0 };
    // AUParameterSet also notifies parameter listeners, and with a null listener no sender is left
    // out. The field is read right afterwards with no event loop run in between, so the view has
    // to be up to date when the call returns.
    AUParameterSet(nullptr, nullptr, &gain, 6.0f, 0);
    EXPECT_EQ(QStringLiteral("6"), static_cast<QLineEdit*>(view.valueFieldForParameter(0))->text());
    const AudioUnitParameter mode { u.unit, 2, kAudioUnitScope_Global, 0 };
    AUParameterSet(nullptr, nullptr, &mode, 0.0f, 0);
    EXPECT_EQ(QStringLiteral("Soft"), static_cast<QComboBox*>(view.controlForParameter(2))->currentText());
}

TEST(AUGenericView, WithoutTheParametersFlagShowsNone)
{
    lwtest::widgetsApp();
    UnitScope u { lwtest::openParameterUnit('gv01', mixedSpec()) };
    // Only the title is asked for, so the view must have no control even for the plain, writable
    // parameter 0.
    AUGenericView view(u.unit, AUViewTitleDisplayFlag);
    EXPECT_FALSE(view.controlForParameter(0));
}
