/*
 * Keeps the state of one mixer row: its envelopes, its effect chain, its parameter list and the
 * links that tie them back to the row and its model. Envelopes sit in two parallel vectors,
 * counted references and plain pointers, which must change together because an index found in one
 * is used in the other. Effects and the parameter list carry a link back to the row, set on entry
 * and cleared on removal, replacement or destruction. A row-level tempo envelope that enters or
 * leaves while the row has a model is also passed to the model's time mapper.
 */
#include "CRow.h"

#include "CLoopModel.h"
#include "CTimeMapper.h"

#include "CEffect.h"

#include <CException.h>

#include <algorithm>

namespace loop
{

namespace
{

// Answers the list's size when nothing matches, so callers test the result against the count. A
// null object matches nothing, since insertAt keeps empty references out.
template <class Ref, class T> std::uint32_t indexByIdentity(const std::vector<Ref>& list, const T* object)
{
    const auto found
        = std::find_if(list.begin(), list.end(), [&](const Ref& held) { return held.get() == object; });
    return std::uint32_t(found - list.begin());
}

// An index past the end appends: with three entries, index 7 puts the object at position 3.
template <class Ref> void insertAt(std::vector<Ref>& list, const Ref& object, std::uint32_t index)
{
    // Checked first, so that no list ever holds an empty reference.
    if (!object)
        rurize::CSharedObjectRefBase::throwNullReference();
    list.insert(index >= list.size() ? list.end() : list.begin() + index, object);
}

} // namespace

CRow::CRow()
    : CRow(rurize::CStringRef(new rurize::CString(kCFStringEncodingUTF8)), kMixerObjectRow)
{
}

CRow::CRow(const rurize::CStringRef& name)
    : CRow(name, kMixerObjectRow)
{
}

// Each row starts with a fresh UUID, so a row that must keep a stored identity needs setUUID
// afterwards. Of the flags only m_isAudible starts true.
CRow::CRow(const rurize::CStringRef& name, MixerObjectType type)
    : m_model(nullptr)
    , m_name(name)
    , m_mixerObjectType(type)
    , m_selected(false)
    , m_needsUIRefresh(false)
    , m_hasExplicitName(false)
    , m_hasExplicitImage(false)
    , m_showEnvelopes(false)
    , m_bypassEffects(false)
    , m_isAudible(true)
    , m_surroundPannerMode(false)
    , m_uuid(new rurize::CUUID())
{
}

// Links are cleared only where they still name this row. Inserting an effect into another row
// re-points it without taking it out of this chain, and that newer link must survive.
CRow::~CRow() noexcept(false)
{
    // An effect or a list that outlives the row must not point at it.
    for (const CEffectRef& effect : m_effects)
        if (effect->row() == this)
            effect->setRow(nullptr);
    if (m_parameters && m_parameters->row() == this)
        m_parameters->setRow(nullptr);
}

void CRow::setModel(const CLoopModelRef& model)
{
    m_model = model.get();
    for (auto envelope = m_envelopeObjects.rbegin(); envelope != m_envelopeObjects.rend(); ++envelope)
        (*envelope)->setModel(model);
}

void CRow::setUUID(const rurize::CUUIDRef& uuid)
{
    // Tested before the assignment, so uuid() never hands out an empty reference.
    if (!uuid)
        rurize::CSharedObjectRefBase::throwNullReference();
    m_uuid = uuid;
}

void CRow::setParameters(const CParameterListRef& parameters)
{
    // The old list is unlinked before the assignment, which may drop its last reference. A list
    // that another row has since taken keeps its new link, and setting the same list again skips
    // this step.
    if (m_parameters && m_parameters != parameters && m_parameters->row() == this)
        m_parameters->setRow(nullptr);
    m_parameters = parameters;
    if (m_parameters)
        m_parameters->setRow(this);
}

CEnvelopeRef CRow::envelopeAtIndex(std::uint32_t index) const
{
    return index < m_envelopes.size() ? m_envelopes[index] : CEnvelopeRef();
}

std::uint32_t CRow::indexOfEnvelope(const CEnvelope* envelope) const noexcept
{
    // Searches the plain pointers; the index holds for m_envelopes too because both vectors keep
    // the same order.
    const auto found = std::find(m_envelopeObjects.begin(), m_envelopeObjects.end(), envelope);
    return std::uint32_t(found - m_envelopeObjects.begin());
}

bool CRow::isRowTempo(const CEnvelope& envelope) noexcept
{
    // The ID alone is not enough: an effect's parameter may also have ID 6, and its envelope must
    // not become the model's tempo map.
    return envelope.parameter() && !envelope.effect() && envelope.parameterID() == 6;
}

void CRow::insertEnvelope(const CEnvelopeRef& envelope, std::uint32_t index)
{
    // Room is made before either vector changes, so the pointer insert below cannot fail on
    // allocation and leave the two vectors out of step.
    m_envelopeObjects.reserve(m_envelopeObjects.size() + 1);
    insertAt(m_envelopes, envelope, index);
    CEnvelope* object = envelope.get();
    // This vector still has the size m_envelopes had before its insert, so the same index lands at
    // the same place in both.
    m_envelopeObjects.insert(
        index >= m_envelopeObjects.size() ? m_envelopeObjects.end() : m_envelopeObjects.begin() + index,
        object);
    if (m_model && isRowTempo(*object))
        handOffTempoEnvelope(object);
}

std::uint32_t CRow::removeEnvelope(const CEnvelope* envelope)
{
    const std::uint32_t index = indexOfEnvelope(envelope);
    if (index >= numberOfEnvelopes())
        rurize::CParamException("envelope doesn't exist").raise();
    // This hold keeps the envelope alive past the erase, for the tempo test that follows.
    const CEnvelopeRef removed = m_envelopes[index];
    m_envelopes.erase(m_envelopes.begin() + index);
    m_envelopeObjects.erase(m_envelopeObjects.begin() + index);
    if (m_model && isRowTempo(*removed))
        handOffTempoEnvelope(nullptr);
    return index;
}

// Needs a non-null m_model, which both callers check first. A null envelope clears the mapper's
// tempo map; without a mapper nothing happens.
void CRow::handOffTempoEnvelope(CEnvelope* envelope)
{
    // The model converts through this envelope from now on; a plain envelope is refused by the
    // mapper before the row takes it.
    if (const CTimeMapperRef& mapper = m_model->timeMapper())
        mapper->setTempoMap(CSequenceRef(envelope));
}

CEnvelopeRef CRow::envelopeForParameterID(std::uint32_t parameterID) const
{
    for (std::size_t index = 0; index < m_envelopeObjects.size(); ++index) {
        const CEnvelope* envelope = m_envelopeObjects[index];
        // Envelopes of effects are passed over, since their IDs may equal one of the row's own.
        if (envelope->parameter() && !envelope->effect() && envelope->parameterID() == parameterID)
            return m_envelopes[index];
    }
    return {};
}

// Looks first for an exact match of ID and effect pointer, where a null effect means a parameter
// of the row itself. Only a parameter of an effect from outside this row gets the second, looser
// search.
CEnvelopeRef CRow::envelopeForParameter(const CParameter& parameter) const
{
    const std::uint32_t parameterID = parameter.parameterID();
    CEffect* effect = parameter.effect();
    for (std::size_t index = 0; index < m_envelopeObjects.size(); ++index) {
        const CEnvelope* envelope = m_envelopeObjects[index];
        if (envelope->parameter() && envelope->parameterID() == parameterID && envelope->effect() == effect)
            return m_envelopes[index];
    }
    // Without this stop, a row with two effects of the same component could answer the envelope of
    // one for a parameter of the other.
    if (!effect || effect->row() == this)
        return {};
    // A parameter of another row's effect (a copy being edited, a preset) finds the envelope of
    // this row's effect of the same component.
    for (std::size_t index = 0; index < m_envelopeObjects.size(); ++index) {
        const CEnvelope* envelope = m_envelopeObjects[index];
        CEffect* own = envelope->effect();
        if (own && envelope->parameterID() == parameterID && own->isSameComponent(*effect))
            return m_envelopes[index];
    }
    return {};
}

std::int32_t CRow::timeBase() const noexcept
{
    // Speaks for the whole row only while its envelopes agree, as setTimeBase leaves them;
    // insertEnvelope does not align a newcomer.
    return m_envelopeObjects.empty() ? kTimeBaseBeats : m_envelopeObjects.front()->timeBase();
}

void CRow::setTimeBase(std::int32_t timeBase)
{
    for (auto envelope = m_envelopeObjects.rbegin(); envelope != m_envelopeObjects.rend(); ++envelope)
        (*envelope)->setTimeBase(timeBase);
}

CEffectRef CRow::effectAtIndex(std::uint32_t index) const
{
    return index < m_effects.size() ? m_effects[index] : CEffectRef();
}

std::uint32_t CRow::indexOfEffect(const CEffect* effect) const noexcept
{
    return indexByIdentity(m_effects, effect);
}

// Does not take the effect out of a previous row. Remove it there first: removeEffect clears the
// row link whatever it names, so removing it afterwards would wipe the link set here.
void CRow::insertEffect(const CEffectRef& effect, std::uint32_t index)
{
    insertAt(m_effects, effect, index);
    effect->setRow(this);
}

std::uint32_t CRow::removeEffect(const CEffect* effect)
{
    const std::uint32_t index = indexOfEffect(effect);
    if (index >= numberOfEffects())
        rurize::CParamException("effect doesn't exist").raise();
    // Keeps the effect alive while its link is cleared and its entry erased, even if the chain
    // held the last reference.
    const CEffectRef removed = m_effects[index];
    removed->setRow(nullptr);
    m_effects.erase(m_effects.begin() + index);
    return index;
}

// The row link stays untouched. In a chain A, B, C, moving A to index 1 gives B, A, C, and moving
// it to 2 or beyond gives B, C, A.
void CRow::moveEffect(const CEffect* effect, std::uint32_t index)
{
    const std::uint32_t from = indexOfEffect(effect);
    if (from >= numberOfEffects())
        rurize::CParamException("effect doesn't exist").raise();
    // The row's hold is carried across, so the effect never loses its last reference.
    const CEffectRef moved = m_effects[from];
    m_effects.erase(m_effects.begin() + from);
    insertAt(m_effects, moved, index);
}

bool CRow::containsEffect(const ComponentDescription& description) const noexcept
{
    // Flags and flag mask of the description play no part in the match.
    return std::any_of(m_effects.begin(), m_effects.end(), [&](const CEffectRef& effect) {
        const ComponentDescription& own = effect->componentDescription();
        return own.componentType == description.componentType
            && own.componentSubType == description.componentSubType
            && own.componentManufacturer == description.componentManufacturer;
    });
}

} // namespace loop
