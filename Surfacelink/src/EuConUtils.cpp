/*
 * Prepares EuCon controls and hands them over for use. The setup functions share one order:
 * identity and attributes first, then the value tables and switch modes of the control's
 * primitives, and the hand-over last, so that a control is complete when its new holder gets it.
 * That holder is a processor, except for soft keys that live in a container. The joystick table at
 * the end is separate: it is built on first demand, registered by name, and shared by whoever asks
 * for it.
 */
#include "QZEuConProcessors.h"

#include "QZEuConPresence.h"

namespace ExUtils
{

namespace
{

constexpr std::int32_t kNumber = 35;

// Converts to double so that whole numbers go in the same way as the other numeric attributes;
// labels go in as text.
void number(EuControl& control, std::int32_t value)
{
    control.SetAttribute(kNumber, double(value));
}

// A switch's two whole-number states.
void twoStates(EuPrimitive primitive, std::int32_t switchMode)
{
    // Two entries spread from 0.0 to 1.0 are just the end points, so nothing lies between off and
    // on.
    primitive.InitializeValueTable(0, 2);
    primitive.LoadValueTableInterpolated(0.0, 1.0);
    primitive.SetSwitchMode(switchMode);
}

} // namespace

void InitSwitch(EuControlSwitch& control, EuProcessor& processor, std::int32_t id, std::int32_t num,
    std::int32_t switchMode)
{
    control.SetId(id);
    number(control, num);
    twoStates(control.Primitive(0), switchMode);
    processor.AddControl(control);
}

void InitFader(EuControlFader& control, EuProcessor& processor, std::int32_t id)
{
    control.SetId(id);
    number(control, 6);
    EuPrimitive position = control.Primitive(0);
    // 512 steps over a span of 108 put neighbouring positions about 0.21 apart.
    position.InitializeValueTable(1, 512);
    position.LoadValueTableInterpolated(-96.0, 12.0);
    twoStates(control.Primitive(7), 2);
    twoStates(control.Primitive(1), 1);
    processor.AddControl(control);
}

void InitTextDisplay(EuControlTextDisplay& control, EuProcessor& processor, std::int32_t id, std::int32_t num,
    const tEuString& text)
{
    control.SetId(id);
    number(control, num);
    EuPrimitive shown = control.Primitive(0);
    shown.InitializeValueTable(2, 1);
    // The table has a single entry, so index 0 is the one that can be loaded.
    shown.LoadValueAt(0, text, text, text);
    processor.AddControl(control);
}

void InitMeter(EuControlMultiMeter& control, EuProcessor& processor, std::int32_t id)
{
    control.SetId(id);
    number(control, 63);
    EuPrimitive level = control.Primitive(0);
    // 101 entries from -120 to 0 give a step of 1.2.
    level.InitializeValueTable(1, 101);
    level.LoadValueTableInterpolated(-120.0, 0.0);
    control.SetAttribute(54, 1.0);
    processor.AddControl(control);
}

void InitKnobCellArray(
    EuControlKnobCellArray& control, EuProcessor& processor, std::int32_t id, std::int32_t num)
{
    control.SetId(id);
    number(control, num);
    control.Freeze();
    processor.AddControl(control);
}

// The label doubles as the persistence ID, so two containers given the same label also get the
// same ID.
void InitSoftKeyContainer(
    EuControlSwitchArray& control, EuProcessor& processor, std::int32_t id, const tEuString& label)
{
    control.SetId(id);
    control.SetAttribute(5, label);
    control.SetAttribute(56, 1.0);
    control.SetPersistenceID(label);
    processor.AddControl(control);
}

// Sets neither ID nor number and involves no processor: the key belongs to the container, and the
// result is whatever PushBack returns for it.
std::uint32_t InitSoftKey(EuControlSwitch& control, const tEuString& label, EuControlSwitchArray& container)
{
    control.SetAttribute(5, label);
    control.SetPersistenceID(label);
    EuPrimitive state = control.Primitive(0);
    state.InitializeValueTable(0, 1);
    state.SetSwitchMode(0);
    return container.PushBack(control);
}

void InitSoftKey(EuControlSwitch& control, EuProcessor& processor, std::int32_t id, std::int32_t num,
    const tEuString& label)
{
    control.SetId(id);
    number(control, num);
    control.SetAttribute(5, label);
    control.SetPersistenceID(label);
    EuPrimitive state = control.Primitive(0);
    state.InitializeValueTable(0, 1);
    state.SetSwitchMode(0);
    processor.AddControl(control);
}

void InitWheel(EuControlWheel& control, EuProcessor& processor, std::int32_t id)
{
    control.SetId(id);
    number(control, 1);
    processor.AddControl(control);
}

} // namespace ExUtils

JoystickTable::JoystickTable()
    : mName("DaVAZEuControlJoystick")
{
    // Sized for a square grid before it is registered, so the manager receives an initialized
    // table.
    mTable.Initialize(1, kJoystickDim * kJoystickDim);
    EuTableManager::AddTable(mName, mTable);
}

// EuCon's presence is tested on the first call and the answer is kept, null included. Callers must
// handle null, and EuCon turning up later does not change the result.
JoystickTable* SingletonJoystickTable::Instance()
{
    // Kept for the life of the process, as the library keeps the table.
    static JoystickTable* const table = QZControlSurface::IsEuconPresent() ? new JoystickTable : nullptr;
    return table;
}
