/*
 * Wraps the library's table of operations in small C++ classes that hold a handle and forward
 * their calls through Ops(). Calls from the library come back through two plain functions, which
 * turn the host pointer given at creation into a processor or node and call its handler. Text goes
 * out as zero-terminated 32-bit characters built by tEuString. Controls, processors and nodes
 * create their handle when constructed and delete it when destroyed, so the library must stay up
 * for as long as they live.
 */
#include "QZEuConLibrary.h"

#include "QZEuConText.h"

#include <cassert>
#include <cstring>

namespace QZControlSurface::EuCon
{

// Call it only once the library is known to be present: the assert works in debug builds only, and
// without it a null table would be dereferenced.
const LWEuConOperations& Ops()
{
    const LWEuConOperations* operations = EuConOperations();
    assert(operations && "EuCon objects are made only while the library is present");
    return *operations;
}

} // namespace QZControlSurface::EuCon

using QZControlSurface::EuCon::Ops;

tEuString::tEuString()
    : mChars(1, 0)
{
}

// Capacity counts cells including the terminator, and 0 means no limit. "Rec" with capacity 32
// needs 4 cells and gets 4; with capacity 2 it becomes "R". The final resize trims the cells left
// over when several bytes made one character.
tEuString::tEuString(const char* utf8, std::size_t capacity)
{
    // Never more characters than bytes.
    const std::size_t whole = (utf8 ? std::strlen(utf8) : 0) + 1;
    mChars.assign(capacity == 0 || capacity > whole ? whole : capacity, 0);
    mChars.resize(QZControlSurface::EuCon::WidenUTF8(utf8, mChars.data(), mChars.size()) + 1);
}

// A null pointer gives an empty string, which is just the terminator.
tEuString::tEuString(const std::int32_t* text)
{
    for (; text && *text; ++text)
        mChars.push_back(*text);
    mChars.push_back(0);
}

void EuCommon::SetAttribute(std::int32_t attribute, double value)
{
    Ops().setAttributeNumber(mHandle, attribute, value, 0);
}
void EuCommon::SetAttribute(std::int32_t attribute, const tEuString& text)
{
    Ops().setAttributeText(mHandle, attribute, text.c_str(), 0);
}
void EuCommon::SetPersistenceID(const tEuString& id)
{
    Ops().setPersistenceID(mHandle, id.c_str());
}
tEuString EuCommon::GetSimplePersistenceID() const
{
    std::int32_t buffer[256];
    Ops().getSimplePersistenceID(mHandle, buffer, std::size(buffer));
    // Ends the text even if the library filled the buffer, so an ID is read as at most 255
    // characters.
    buffer[std::size(buffer) - 1] = 0;
    return tEuString(buffer);
}

void EuPrimitive::InitializeValueTable(std::int32_t kind, std::int32_t count)
{
    Ops().initializeValueTable(mHandle, kind, count);
}
void EuPrimitive::InitializeValueTable2D(std::int32_t kind, std::int32_t columns, std::int32_t rows)
{
    Ops().initializeValueTable2D(mHandle, kind, columns, rows);
}
void EuPrimitive::LoadValueTableInterpolated(double from, double to)
{
    Ops().loadValueTableInterpolated(mHandle, from, to, 2);
}
void EuPrimitive::LoadValueAt(
    std::uint16_t index, const tEuString& shortText, const tEuString& mediumText, const tEuString& longText)
{
    Ops().loadValueAt(mHandle, index, shortText.c_str(), mediumText.c_str(), longText.c_str());
}
void EuPrimitive::SetSwitchMode(std::int32_t mode)
{
    Ops().setSwitchMode(mHandle, mode);
}
void EuPrimitive::SetPositionRingMode(std::int32_t mode)
{
    Ops().setPositionRingMode(mHandle, mode);
}
void EuPrimitive::SetAlternateTable(LWEuObject* table)
{
    Ops().setAlternateTable(mHandle, table);
}
void EuPrimitive::SetCurrentValue(double value)
{
    Ops().setCurrentValue(mHandle, value);
}
void EuPrimitive::SetCurrentText(const tEuString& text)
{
    Ops().setCurrentText(mHandle, text.c_str());
}
void EuPrimitive::SetCurrentIndex(std::uint16_t index)
{
    Ops().setCurrentIndex(mHandle, index);
}
double EuPrimitive::CurrentValue() const
{
    return Ops().currentValue(mHandle);
}
void EuPrimitive::DrawPoint(double x, double y)
{
    Ops().drawPoint(mHandle, x, y);
}

EuControl::EuControl(LWEuControlKind kind)
    : EuCommon(Ops().newControl(kind))
{
}
EuControl::~EuControl()
{
    Ops().deleteControl(mHandle);
}
void EuControl::SetId(std::int32_t id)
{
    Ops().setId(mHandle, id);
}
void EuControl::Freeze()
{
    Ops().freezeControl(mHandle);
}
std::uint32_t EuControl::PushBack(EuControl& key)
{
    return Ops().pushBack(mHandle, key.mHandle);
}
void EuControl::SetLedOverride(bool on)
{
    Ops().setLedOverride(mHandle, on);
}
void EuControl::SetJoystick1Used(bool used)
{
    Ops().setJoystick1Used(mHandle, used);
}
EuPrimitive EuControl::Primitive(std::int32_t index)
{
    return EuPrimitive(Ops().primitive(mHandle, index));
}

namespace
{

// A plain function, because the library's table cannot hold a pointer to a member function. The
// cast is exact, as the constructor of EuProcessor passes its own this as the host.
void primitiveTrampoline(void* host, std::int32_t event, std::uint32_t a, std::uint32_t b, std::uint32_t c,
    std::uint32_t d, LWEuObject* primitive, std::uint16_t index, void* data)
{
    static_cast<EuProcessor*>(host)->OnPrimitiveCallback(event, a, b, c, d, primitive, index, data);
}

// Handlers take the result by reference, so a local takes its place when the library passes null.
void nodeTrampoline(void* host, std::int32_t event, void* a, void* b, void* c, int* result)
{
    int ignored = 0;
    static_cast<EuNode*>(host)->OnCallback(event, a, b, c, result ? *result : ignored);
}

} // namespace

EuProcessor::EuProcessor()
    : EuCommon(Ops().newProcessor(this, primitiveTrampoline))
{
}
// Derived destructors remove their controls before this runs, while the handle the controls were
// added to still exists.
EuProcessor::~EuProcessor()
{
    Ops().deleteProcessor(mHandle);
}
void EuProcessor::AddControl(EuControl& control)
{
    Ops().addControl(mHandle, control.Handle());
}
void EuProcessor::RemoveControl(EuControl& control)
{
    Ops().removeControl(mHandle, control.Handle());
}
// The default ignores the event; ExProcessor replaces it to build a record.
void EuProcessor::OnPrimitiveCallback(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t,
    std::uint32_t, LWEuObject*, std::uint16_t, void*)
{
}

EuNode::EuNode()
    : mHandle(Ops().newNode(this, nodeTrampoline))
{
}
EuNode::~EuNode()
{
    Ops().deleteNode(mHandle);
}
void EuNode::Freeze()
{
    Ops().freeze(mHandle);
}
void EuNode::Thaw()
{
    Ops().thaw(mHandle);
}
void EuNode::RegisterProcessor(EuProcessor& processor)
{
    Ops().registerProcessor(mHandle, processor.Handle());
}
void EuNode::UnregisterProcessor(EuProcessor& processor)
{
    Ops().unregisterProcessor(mHandle, processor.Handle());
}
void EuNode::Attach(const tEuString& name)
{
    Ops().attachNode(mHandle, name.c_str());
}
void EuNode::Detach()
{
    Ops().detachNode(mHandle);
}
void EuNode::OnCallback(std::int32_t, void*, void*, void*, int&) { }

EuPrimitiveTable::EuPrimitiveTable()
    : mHandle(Ops().newPrimitiveTable())
{
}
void EuPrimitiveTable::Initialize(std::int32_t kind, std::int32_t count)
{
    Ops().initializePrimitiveTable(mHandle, kind, count);
}

void EuTableManager::AddTable(const tEuString& name, EuPrimitiveTable& table)
{
    Ops().addTable(name.c_str(), table.Handle());
}
// A status other than 0 gives null, whatever the call wrote to table.
LWEuObject* EuTableManager::GetTableByName(const tEuString& name)
{
    LWEuObject* table = nullptr;
    return Ops().getTableByName(name.c_str(), &table) == 0 ? table : nullptr;
}
