#pragma once
// LoopEffect: the front of loop::CEffect, one insert of a row's effect chain. Holds (retains)
// its parameter list, which knows the effect and the row, so that every parameter reaches both.
// A copy shares its original's list. Main thread.

#include "CEffect.h"
#include "IEngineEffect.h"
#include "IEngineSend.h"
#include <Foundation/KeyedArchiver.h>

#include <AudioUnit/AudioUnitParameters.h>
#include <AudioUnit/Components.h>
#include <Foundation/Object.h>

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <vector>

class LoopEffect;
class LoopModel;
class LoopParameter;
class LoopParameterList;
class LoopRow;
struct LoopEffectData;

// What a preset manager answers when it wants to know the effect it serves.
class LoopEffectPresetManaging
{
public:
    virtual ~LoopEffectPresetManaging();
    virtual void setEffect(LoopEffect* effect) = 0;
    // The unit's whole state for storing with the effect; empty without one.
    virtual QVariantMap presetData() { return {}; }
    // Applies the current preset again to a newly made engine instance.
    virtual void reapplyCurrentPreset() { }
};

class LoopEffect : public Foundation::Object, public Foundation::Coding
{
public:
    // A default peer (enabled, preset -1, zero description) with an empty parameter list.
    LoopEffect();
    LoopEffect(const QString& name, const ComponentDescription& description);
    // Wraps effectRef and makes no list; an empty reference raises the null-reference exception.
    explicit LoopEffect(const loop::CEffectRef& effectRef);
    ~LoopEffect() override;

    // ---- document archive (LoopEffect+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<LoopEffect> initWithCoder(Foundation::KeyedUnarchiver& coder);
    void decodeWithCoder(Foundation::KeyedUnarchiver& coder);

    loop::CEffectRef effectRef() const;

    // Null when the peer holds no string.
    virtual QString name() const;
    // A null name raises.
    void setName(const QString& name);
    ComponentDescription componentDescription() const;
    void setComponentDescription(const ComponentDescription& description);
    bool enabled() const;
    void setEnabled(bool enabled);
    bool expanded() const;
    void setExpanded(bool expanded);
    std::shared_ptr<LoopRow> row() const;
    // Not retained; the list takes the same row.
    void setRow(LoopRow* row);
    std::shared_ptr<LoopParameterList> parameters() const;
    // Retained; the list names this effect.
    void setParameters(const std::shared_ptr<LoopParameterList>& parameters);
    // A string (the preset's name) or an int (its number, -1 for none).
    QVariant preset() const;
    // Null: none; a number: that number; a string: that name; anything else changes nothing.
    void setPreset(const QVariant& preset);
    AUParameterListenerRef parameterListenerRef() const;
    void setParameterListenerRef(AUParameterListenerRef listener);
    const QVariantMap& presetDictionary() const noexcept { return m_presetDictionary; }
    void setPresetDictionary(const QVariantMap& dictionary) { m_presetDictionary = dictionary; }
    const std::shared_ptr<Foundation::Object>& presetManager() const noexcept { return m_presetManager; }
    // Hands the manager this effect when it asks for it.
    virtual void setPresetManager(const std::shared_ptr<Foundation::Object>& manager);
    const std::shared_ptr<Foundation::Object>& customEffectWindowController() const noexcept
    {
        return m_customWindowController;
    }
    void setCustomEffectWindowController(const std::shared_ptr<Foundation::Object>& controller)
    {
        m_customWindowController = controller;
    }
    // Not retained.
    LoopModel* processTargetModel() const noexcept { return m_processTargetModel; }
    void setProcessTargetModel(LoopModel* model) noexcept { m_processTargetModel = model; }
    bool isProcessEffect() const noexcept { return m_isProcessEffect; }
    void setIsProcessEffect(bool isProcessEffect) noexcept { m_isProcessEffect = isProcessEffect; }
    bool showProcessEffectUI() const noexcept { return m_showProcessEffectUI; }
    void setShowProcessEffectUI(bool show) noexcept { m_showProcessEffectUI = show; }

    // The insert the playback framework built for this effect; empty until then, and the
    // effect's parameters then live in the model alone.
    loop::IEngineEffectRef engineEffect() const;
    loop::IEngineSendRef engineSend() const;
    void setEngineInsert(const loop::IEngineInsertRef& insert);

    virtual bool isSend() const { return false; }

    // ---- what the host does for the effect (LoopEffect+HostOperations.cpp, through the
    // installed LoopEffectHostOperations; nothing without one)
    void showCustomUI();
    void makeEngineEffect();
    void synchronizeWithEngine();
    void removeEngineEffect();
    void moveEffectToRowAtIndex(std::uint32_t index);
    void reset();
    void resetParameterAtIndex(std::uint32_t index);
    void syncEffectToPlayhead();
    bool isSameComponent(const LoopEffect& other) const;

    std::uint32_t numberOfDisplayableParameters() const noexcept
    {
        return std::uint32_t(m_displayableParameters.size());
    }
    std::shared_ptr<LoopParameter> displayableParameterAtIndex(std::uint32_t index) const;
    void appendDisplayableParameter(const std::shared_ptr<LoopParameter>& parameter);
    bool isDisplayableParameter(const LoopParameter* parameter) const;
    void removeAllDisplayableParameters() { m_displayableParameters.clear(); }

    // Name, description, flags and the same (shared) parameter list; nothing else.
    virtual std::shared_ptr<LoopEffect> copy() const;

    QString description() const override;

protected:
    // Sets what copy() carries over on copied.
    void copyInto(LoopEffect& copied) const;

private:
    std::unique_ptr<LoopEffectData> m_data;
    std::vector<std::shared_ptr<LoopParameter>> m_displayableParameters;
    std::shared_ptr<LoopParameterList> m_parameters;
    std::shared_ptr<Foundation::Object> m_presetManager;
    std::shared_ptr<Foundation::Object> m_customWindowController;
    QVariantMap m_presetDictionary;
    bool m_isProcessEffect = false;
    bool m_showProcessEffectUI = true;
    LoopModel* m_processTargetModel = nullptr;
};

// LoopSendEffect: the insert that feeds a send bus; its fifth parameter is the pre/post-fader
// switch. Its name is always the localized "SEND"; it has no preset manager.
class LoopSendEffect : public LoopEffect
{
public:
    // sendBus: the bus's row, or null.
    explicit LoopSendEffect(LoopRow* sendBus = nullptr);
    explicit LoopSendEffect(const loop::CSendEffectRef& sendEffectRef);
    ~LoopSendEffect() override;

    // ---- document archive (LoopEffect+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<LoopSendEffect> initWithCoder(Foundation::KeyedUnarchiver& coder);

    QString name() const override;
    bool isSend() const override { return true; }
    void setPresetManager(const std::shared_ptr<Foundation::Object>&) override { }
    bool postFaderParamIsEnabled() const noexcept { return m_postFaderParamIsEnabled; }
    void setEnablePostFaderParam(bool enabled) noexcept { m_postFaderParamIsEnabled = enabled; }
    std::shared_ptr<LoopRow> sendBus() const;
    void setSendBus(LoopRow* sendBus);
    // Empty when the peer is not a send.
    loop::CSendEffectRef sendEffectRef() const;

    std::shared_ptr<LoopEffect> copy() const override;

private:
    bool m_postFaderParamIsEnabled = false;
};
