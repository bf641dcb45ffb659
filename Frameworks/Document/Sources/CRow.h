#pragma once
// loop::CRow: the core peer of a row of the mixer (the master row, an audio track, a bus or a
// group): name, kind, flags, identity, its parameter list, the automation envelopes of its and
// its effects' parameters, and its effect chain. Holds its envelopes, effects and list counted;
// the model link is plain (the model sets and clears it). Not thread-safe: main thread, or the
// model's lock.

#include "CEnvelope.h"
#include "CLoopModel.h"
#include "CParameterList.h"

#include <AudioUnit/Components.h>
#include <CString.h>
#include <CUUID.h>

#include <cstdint>
#include <vector>

namespace loop
{

class CEffect;
// As CEffect.h declares it; CEffect.h includes this header.
using CEffectRef = rurize::CSharedObjectRef<CEffect>;

// The kinds of the model's mixer-object list, in the list's order.
enum MixerObjectType : std::int32_t {
    kMixerObjectRow = 0, // a plain row or a group
    kMixerObjectAudioTrack = 1,
    kMixerObjectSendBus = 2,
    kMixerObjectOutputBus = 3,
};

class CRow : public CObjectiveCWrappedObject
{
public:
    // Name "" (rows read from archives).
    CRow();
    explicit CRow(const rurize::CStringRef& name);
    // Effects and the list kept elsewhere no longer name this row.
    ~CRow() noexcept(false) override;

    CLoopModel* model() const noexcept { return m_model; }
    // Also the model of every envelope, last envelope first; an empty reference clears it.
    void setModel(const CLoopModelRef& model);

    const rurize::CStringRef& name() const noexcept { return m_name; }
    void setName(const rurize::CStringRef& name) { m_name = name; }
    MixerObjectType mixerObjectType() const noexcept { return m_mixerObjectType; }

    bool selected() const noexcept { return m_selected; }
    void setSelected(bool selected) noexcept { m_selected = selected; }
    bool needsUIRefresh() const noexcept { return m_needsUIRefresh; }
    void setNeedsUIRefresh(bool needsRefresh) noexcept { m_needsUIRefresh = needsRefresh; }
    bool hasExplicitName() const noexcept { return m_hasExplicitName; }
    void setHasExplicitName(bool explicitName) noexcept { m_hasExplicitName = explicitName; }
    bool hasExplicitImage() const noexcept { return m_hasExplicitImage; }
    void setHasExplicitImage(bool explicitImage) noexcept { m_hasExplicitImage = explicitImage; }
    bool showEnvelopes() const noexcept { return m_showEnvelopes; }
    void setShowEnvelopes(bool show) noexcept { m_showEnvelopes = show; }
    bool bypassEffects() const noexcept { return m_bypassEffects; }
    void setBypassEffects(bool bypass) noexcept { m_bypassEffects = bypass; }
    bool isAudible() const noexcept { return m_isAudible; }
    void setIsAudible(bool audible) noexcept { m_isAudible = audible; }
    // True: pans in surround over six channels; false: stereo.
    bool surroundPannerMode() const noexcept { return m_surroundPannerMode; }
    void setSurroundPannerMode(bool surround) noexcept { m_surroundPannerMode = surround; }

    const rurize::CUUIDRef& uuid() const noexcept { return m_uuid; }
    // An empty reference raises the null-reference exception and keeps the UUID.
    void setUUID(const rurize::CUUIDRef& uuid);

    const CParameterListRef& parameters() const noexcept { return m_parameters; }
    // The list's row becomes this row; an empty reference leaves the row without a list.
    void setParameters(const CParameterListRef& parameters);

    // ---- envelopes, in list order
    std::uint32_t numberOfEnvelopes() const noexcept { return std::uint32_t(m_envelopes.size()); }
    // Empty when index is not below the count.
    CEnvelopeRef envelopeAtIndex(std::uint32_t index) const;
    // The same without taking a reference, for passes that must not touch the count (the row
    // keeps it alive while the model's lock is held); null when index is not below the count.
    CEnvelope* envelopePointerAtIndex(std::uint32_t index) const noexcept
    {
        return index < m_envelopeObjects.size() ? m_envelopeObjects[index] : nullptr;
    }
    // By identity; the count when absent.
    std::uint32_t indexOfEnvelope(const CEnvelope* envelope) const noexcept;
    // At index, or at the end when index is beyond the count.
    void insertEnvelope(const CEnvelopeRef& envelope, std::uint32_t index);
    // Answers the index it had; CParamException "envelope doesn't exist", with nothing
    // changed, when it is not in the row.
    std::uint32_t removeEnvelope(const CEnvelope* envelope);
    // The first for parameter ID parameterID of no effect; empty when none.
    CEnvelopeRef envelopeForParameterID(std::uint32_t parameterID) const;
    // The envelope of parameter: its own (same ID, same effect or both none); for a parameter of
    // an effect in another row (or in none), this row's envelope for the same ID of an effect
    // of the same component. Empty when none.
    CEnvelopeRef envelopeForParameter(const CParameter& parameter) const;
    // The first envelope's; kTimeBaseBeats without envelopes.
    std::int32_t timeBase() const noexcept;
    // To every envelope, last envelope first.
    void setTimeBase(std::int32_t timeBase);

    // ---- effect chain, first effect first
    std::uint32_t numberOfEffects() const noexcept { return std::uint32_t(m_effects.size()); }
    CEffectRef effectAtIndex(std::uint32_t index) const;
    std::uint32_t indexOfEffect(const CEffect* effect) const noexcept;
    // At index, or at the end when index is beyond the count; the effect's row becomes this row.
    void insertEffect(const CEffectRef& effect, std::uint32_t index);
    // Answers the index it had and leaves the effect without row; CParamException "effect
    // doesn't exist", with nothing changed, when it is not in the row.
    std::uint32_t removeEffect(const CEffect* effect);
    // Removes, then inserts at index counted in the shortened chain.
    void moveEffect(const CEffect* effect, std::uint32_t index);
    // Some effect has the component's type, subtype and manufacturer.
    bool containsEffect(const ComponentDescription& description) const noexcept;

protected:
    CRow(const rurize::CStringRef& name, MixerObjectType type);

private:
    static bool isRowTempo(const CEnvelope& envelope) noexcept;
    // Where a row-level Tempo envelope reaches the model's time mapper: called with the envelope
    // when one enters a row that has a model, with null when it leaves one. The time mapper's
    // tempo envelope is set and cleared here once the model has its time mapper.
    void handOffTempoEnvelope(CEnvelope* envelope);

    CLoopModel* m_model;
    rurize::CStringRef m_name;
    MixerObjectType m_mixerObjectType;
    bool m_selected;
    bool m_needsUIRefresh;
    bool m_hasExplicitName;
    bool m_hasExplicitImage;
    bool m_showEnvelopes;
    bool m_bypassEffects;
    bool m_isAudible;
    bool m_surroundPannerMode;
    std::vector<CEnvelopeRef> m_envelopes;
    // The same envelopes as their class: the references present them through a checked cast, too
    // costly for the searches that run over every envelope.
    std::vector<CEnvelope*> m_envelopeObjects;
    std::vector<CEffectRef> m_effects;
    CParameterListRef m_parameters;
    rurize::CUUIDRef m_uuid;
};

using CRowRef = rurize::CSharedObjectRef<CRow>;

} // namespace loop
