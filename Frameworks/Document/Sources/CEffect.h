#pragma once
// loop::CEffect: the core peer of one insert of a row's effect chain: the Audio Unit's component
// description, a name, the parameter list (counted), flags, the preset (a number or a name) and
// the engine insert the playback framework made for it. Not thread-safe: main thread, or the
// model's lock.

#include "CParameterList.h"
#include "CRow.h"
#include "IEngineInsert.h"

#include <AudioUnit/AudioUnitParameters.h>
#include <AudioUnit/Components.h>
#include <CString.h>

#include <cstdint>

namespace loop
{

class CEffect : public CObjectiveCWrappedObject
{
public:
    CEffect();
    CEffect(const rurize::CStringRef& name, const ComponentDescription& description);
    ~CEffect() noexcept(false) override;

    CRow* row() const noexcept { return m_row; }
    // The list follows.
    void setRow(CRow* row) noexcept;
    const ComponentDescription& componentDescription() const noexcept { return m_description; }
    void setComponentDescription(const ComponentDescription& description) noexcept
    {
        m_description = description;
    }
    const rurize::CStringRef& name() const noexcept { return m_name; }
    void setName(const rurize::CStringRef& name) { m_name = name; }
    const CParameterListRef& parameters() const noexcept { return m_parameters; }
    // Makes this effect the list's effect (a list shared by copies names the latest).
    void setParameters(const CParameterListRef& parameters);
    bool enabled() const noexcept { return m_enabled; }
    void setEnabled(bool enabled) noexcept { m_enabled = enabled; }
    bool expanded() const noexcept { return m_expanded; }
    void setExpanded(bool expanded) noexcept { m_expanded = expanded; }
    // -1 for none.
    std::int32_t presetNumber() const noexcept { return m_presetNumber; }
    void setPresetNumber(std::int32_t number) noexcept { m_presetNumber = number; }
    // Empty for none.
    const rurize::CStringRef& presetName() const noexcept { return m_presetName; }
    void setPresetName(const rurize::CStringRef& name) { m_presetName = name; }
    // Kept, never owned.
    AUParameterListenerRef parameterListener() const noexcept { return m_parameterListener; }
    void setParameterListener(AUParameterListenerRef listener) noexcept { m_parameterListener = listener; }
    // Empty until the playback framework builds the insert.
    const IEngineInsertRef& engineInsert() const noexcept { return m_engineInsert; }
    void setEngineInsert(const IEngineInsertRef& insert) { m_engineInsert = insert; }

    // Type, subtype and manufacturer equal; flags and mask are not compared.
    bool isSameComponent(const CEffect& other) const noexcept;

private:
    CRow* m_row;
    ComponentDescription m_description;
    rurize::CStringRef m_name;
    CParameterListRef m_parameters;
    bool m_enabled;
    bool m_expanded;
    std::int32_t m_presetNumber;
    rurize::CStringRef m_presetName;
    AUParameterListenerRef m_parameterListener;
    IEngineInsertRef m_engineInsert;
};

using CEffectRef = rurize::CSharedObjectRef<CEffect>;

// loop::CSendEffect: the insert that feeds a send bus, which it holds counted.
class CSendEffect : public CEffect
{
public:
    CSendEffect();
    explicit CSendEffect(const CRowRef& sendBus);
    ~CSendEffect() noexcept(false) override;

    const CRowRef& sendBus() const noexcept { return m_sendBus; }
    void setSendBus(const CRowRef& sendBus) { m_sendBus = sendBus; }

private:
    CRowRef m_sendBus;
};

using CSendEffectRef = rurize::CSharedObjectRef<CSendEffect, CEffect>;

} // namespace loop
