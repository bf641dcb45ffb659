#pragma once
// The EuCon library's objects as owning C++ objects over the seam's handles (QZEuConSeam.h): texts,
// nodes, processors, controls, their primitives and value tables. Only made while the library is
// present; every call goes to the bound table.

#include "QZEuConSeam.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QZControlSurface::EuCon
{

// The bound operations; the library must be present.
const LWEuConOperations& Ops();

} // namespace QZControlSurface::EuCon

// Zero-terminated 32-bit text, as the library takes it.
class tEuString
{
public:
    tEuString();
    // UTF-8 widened whatever the locale, cut at capacity - 1 characters (0: the whole text).
    tEuString(const char* utf8, std::size_t capacity = 0);
    explicit tEuString(const std::int32_t* text);

    const std::int32_t* c_str() const { return mChars.data(); }
    std::size_t size() const { return mChars.size() - 1; }
    bool empty() const { return size() == 0; }
    bool operator==(const tEuString& other) const = default;

private:
    std::vector<std::int32_t> mChars; // always ends with one zero
};

// What processors and controls share: numbered attributes and a persistence ID.
class EuCommon
{
public:
    LWEuObject* Handle() const { return mHandle; }
    void SetAttribute(std::int32_t attribute, double value);
    void SetAttribute(std::int32_t attribute, const tEuString& text);
    void SetPersistenceID(const tEuString& id);
    tEuString GetSimplePersistenceID() const;

protected:
    explicit EuCommon(LWEuObject* handle)
        : mHandle(handle)
    {
    }
    LWEuObject* mHandle;
};

// One primitive of a control; owned by its control.
class EuPrimitive
{
public:
    explicit EuPrimitive(LWEuObject* handle)
        : mHandle(handle)
    {
    }
    LWEuObject* Handle() const { return mHandle; }
    // kind 0 whole numbers, 1 floating point, 2 text.
    void InitializeValueTable(std::int32_t kind, std::int32_t count);
    void InitializeValueTable2D(std::int32_t kind, std::int32_t columns, std::int32_t rows);
    void LoadValueTableInterpolated(double from, double to);
    void LoadValueAt(std::uint16_t index, const tEuString& shortText, const tEuString& mediumText,
        const tEuString& longText);
    void SetSwitchMode(std::int32_t mode);
    void SetPositionRingMode(std::int32_t mode);
    void SetAlternateTable(LWEuObject* table);
    void SetCurrentValue(double value);
    void SetCurrentText(const tEuString& text);
    void SetCurrentIndex(std::uint16_t index);
    double CurrentValue() const;
    void DrawPoint(double x, double y);

private:
    LWEuObject* mHandle;
};

class EuControl : public EuCommon
{
public:
    explicit EuControl(LWEuControlKind kind);
    ~EuControl();
    EuControl(const EuControl&) = delete;
    EuControl& operator=(const EuControl&) = delete;

    void SetId(std::int32_t id);
    void Freeze();
    // Puts key into this container; answers the key's index within it.
    std::uint32_t PushBack(EuControl& key);
    void SetLedOverride(bool on);
    void SetJoystick1Used(bool used);
    EuPrimitive Primitive(std::int32_t index);
};

template <LWEuControlKind Kind> class EuControlOf : public EuControl
{
public:
    EuControlOf()
        : EuControl(Kind)
    {
    }
};

using EuControlSwitch = EuControlOf<LWEuSwitch>;
using EuControlFader = EuControlOf<LWEuFader>;
using EuControlTextDisplay = EuControlOf<LWEuTextDisplay>;
using EuControlMultiMeter = EuControlOf<LWEuMultiMeter>;
using EuControlKnobCell = EuControlOf<LWEuKnobCell>;
using EuControlKnobCellArray = EuControlOf<LWEuKnobCellArray>;
using EuControlSwitchArray = EuControlOf<LWEuSwitchArray>;
using EuControlWheel = EuControlOf<LWEuWheel>;
using EuControlDualJoystick = EuControlOf<LWEuDualJoystick>;
using EuControlGraph = EuControlOf<LWEuGraph>;

// A group of controls the surface shows together. Surface actions arrive through
// OnPrimitiveCallback on the library's thread; the primitive and data are valid only during it.
class EuProcessor : public EuCommon
{
public:
    EuProcessor();
    virtual ~EuProcessor();
    EuProcessor(const EuProcessor&) = delete;
    EuProcessor& operator=(const EuProcessor&) = delete;

    void AddControl(EuControl& control);
    void RemoveControl(EuControl& control);
    virtual void OnPrimitiveCallback(std::int32_t event, std::uint32_t a, std::uint32_t b, std::uint32_t c,
        std::uint32_t d, LWEuObject* primitive, std::uint16_t index, void* data);
};

// The application's point of contact with the library. OnCallback runs on the library's thread.
class EuNode
{
public:
    EuNode();
    virtual ~EuNode();
    EuNode(const EuNode&) = delete;
    EuNode& operator=(const EuNode&) = delete;

    LWEuObject* Handle() const { return mHandle; }
    void Freeze();
    void Thaw();
    void RegisterProcessor(EuProcessor& processor);
    void UnregisterProcessor(EuProcessor& processor);
    // To and from the library's singleton.
    void Attach(const tEuString& name);
    void Detach();
    virtual void OnCallback(std::int32_t event, void* a, void* b, void* c, int& result);

private:
    LWEuObject* mHandle;
};

// A value table kept by the library's table manager.
class EuPrimitiveTable
{
public:
    EuPrimitiveTable();
    LWEuObject* Handle() const { return mHandle; }
    void Initialize(std::int32_t kind, std::int32_t count);

private:
    LWEuObject* mHandle;
};

class EuTableManager
{
public:
    static void AddTable(const tEuString& name, EuPrimitiveTable& table);
    // Null when no table has that name.
    static LWEuObject* GetTableByName(const tEuString& name);
};
