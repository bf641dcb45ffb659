// Stored effect parameters brought up to the layout of the unit actually loaded. Documents keep an
// effect's parameters by position; the maker's own effects changed their layouts over three
// versions (and older documents kept their values in a MIDI range), and other units may have
// gained parameters since the document was saved. Also chooses the parameters an effect shows.

#include "MatchMaker.h"

#include <CEngineEffect.h>
#include <CException.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Bridge.h>

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/AudioUnitProperties.h>

#include <vector>

namespace
{

constexpr OSType kEffectType = 'aufx';
// The maker's own effects.
constexpr OSType kODRAManufacturer = loop::CEngineEffect::kPrivateManufacturer;
constexpr OSType kSpoolecho = 147;
constexpr OSType kGlimmerhall = 151;

// Reports a failed condition through the assertion handler and has no return value, so callers
// that cannot go on without the thing they asked for test it again themselves.
void require(bool condition, const char* text)
{
    if (!condition)
        Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,
            QStringLiteral("Invalid parameter not satisfying: %1").arg(QLatin1String(text)));
}

// Gives null both for an empty insert and for one that is not an engine effect, so one test of the
// result covers the two cases.
loop::IEngineEffect* engineEffectOf(const loop::IEngineInsertRef& insert)
{
    return dynamic_cast<loop::IEngineEffect*>(insert.get());
}

// A null QString means the parameter has no name, which differs from an empty name. The update
// loop relies on this to keep the stored name when the unit gives none.
QString nameOf(const loop::IEngineParameterRef& parameter)
{
    CFStringRef name = nullptr;
    parameter->copyName(&name);
    if (!name)
        return QString();
    const QString text = Foundation::toQString(name);
    // copyName hands over a reference under the Core Foundation copy rule, so it is released once
    // the text has been converted.
    CFRelease(name);
    return text;
}

// The engine parameter that must exist for a new model parameter.
loop::IEngineParameterRef requiredParameter(const loop::IEngineInsertRef& insert, std::uint32_t index)
{
    // An empty insert ends up in the same place as a missing parameter: both leave the pointer
    // null and are raised below.
    loop::IEngineParameterRef parameter
        = insert ? insert->getParameter(int(index)) : loop::IEngineParameterRef();
    if (!parameter)
        rurize::raiseNullPointer("engine parameter");
    return parameter;
}

// engineIndex says where the name, range, default and unit are read from, while parameterID is the
// number the new parameter will carry. They are separate arguments, though the callers here pass
// equal values.
std::shared_ptr<LoopParameter> newParameterFrom(
    const loop::IEngineInsertRef& insert, std::uint32_t engineIndex, std::uint32_t parameterID)
{
    const loop::IEngineParameterRef engineParameter = requiredParameter(insert, engineIndex);
    float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
    UInt32 unit = 0;
    engineParameter->getRangeInfo(&minimum, &maximum, &defaultValue, &unit);
    const QString name = nameOf(engineParameter);
    return LoopParameter::parameterWithID(
        parameterID, name.isNull() ? QStringLiteral("") : name, defaultValue, minimum, maximum, unit);
}

// Position serves as the place in the list and as the new ID. Parameters from that place on move
// up by one and keep their old IDs, so a series of insertions has to end with renumber().
void insertNewParamInto(LoopParameterList& list, std::uint32_t position, const loop::IEngineInsertRef& insert,
    std::uint32_t engineIndex)
{
    list.insertParameter(newParameterFrom(insert, engineIndex, position), position);
}

// Both bounds are inclusive, so first equal to last adds one parameter. The bounds are engine
// indices and IDs, not places: new entries go to the end of the list, wherever that is at the
// time.
void appendNewParamInto(
    LoopParameterList& list, std::uint32_t first, std::uint32_t last, const loop::IEngineInsertRef& insert)
{
    for (std::uint32_t k = first; k <= last && first <= last; ++k)
        list.appendParameter(newParameterFrom(insert, k, k));
}

// A position with no parameter is ignored. Later parameters move down by one, which matters when
// several are removed in a row.
void removeParameterAt(LoopParameterList& list, std::uint32_t position)
{
    if (const auto parameter = list.parameterAtIndex(position))
        list.removeParameter(parameter);
}

// Makes IDs equal to positions again after insertions and moves. It has to run before the MIDI
// conversion, which derives the unit's key from the ID.
void renumber(LoopParameterList& list)
{
    for (std::uint32_t i = 0; i < list.numberOfParameters(); ++i)
        list.parameterAtIndex(i)->setParameterID(i);
}

// Without a model the answer is false, so values are then taken to be in the unit's range already.
bool needsValueConversion(const MatchMaker& maker)
{
    return maker.model() && maker.model()->odraParametersNeedValueConversion();
}

// Range and value from the old MIDI range, through the unit; element is the unit's own key.
void convertFromMIDIRange(LoopParameter& parameter, loop::IEngineEffect& effect, std::uint32_t element)
{
    // Minimum, maximum and value go through the same conversion, so they stay consistent with each
    // other. Each result overwrites its input, so a second call would convert numbers that are
    // already converted.
    const int e = int(element);
    parameter.setMinimumValue(effect.convertODRA2ParameterValue(e, parameter.minimumValue()));
    parameter.setMaximumValue(effect.convertODRA2ParameterValue(e, parameter.maximumValue()));
    parameter.setValue(effect.convertODRA2ParameterValue(e, parameter.value()));
}

void convertODRA2MIDIParameter(
    const MatchMaker& maker, LoopParameter& parameter, const loop::IEngineInsertRef& insert)
{
    loop::IEngineEffect* effect = engineEffectOf(insert);
    if (!needsValueConversion(maker) || !effect)
        return;
    // The key is the ID plus one: ID 0 asks the unit for element 1. This holds while IDs are still
    // positions, before _updateParametersIfNecessary replaces them with the unit's identifiers.
    convertFromMIDIRange(parameter, *effect, parameter.parameterID() + 1);
}

// The range includes last, so passing i twice converts a single parameter.
void convertODRA2MIDIParameters(const MatchMaker& maker, LoopParameterList& list,
    const loop::IEngineInsertRef& insert, std::uint32_t first, std::uint32_t last)
{
    for (std::uint32_t i = first; i <= last; ++i) {
        const auto parameter = list.parameterAtIndex(i);
        require(parameter != nullptr, "parameter");
        if (parameter)
            convertODRA2MIDIParameter(maker, *parameter, insert);
    }
}

bool isODRAEffectInsert(const ComponentDescription& description, const loop::IEngineInsertRef& insert)
{
    return description.componentManufacturer == kODRAManufacturer && engineEffectOf(insert) != nullptr;
}

// Layouts that only gained parameters at the end: the stored count, the last new engine index.
struct AppendedLayout {
    OSType subtype;
    // As positions count from zero, the stored count is also the engine index of the first new
    // parameter.
    std::uint32_t storedCount;
    std::uint32_t lastIndex;
};

// For example, 152 with 9 stored parameters gains engine indices 9 to 15 and ends with 16, a count
// that the later table then recognises.
constexpr AppendedLayout kODRA3Appended[] = {
    { kGlimmerhall, 16, 19 },
    { 152, 9, 15 },
    { 154, 8, 9 },
    { 162, 22, 28 },
    { 181, 11, 16 },
    { 191, 8, 9 },
    { 196, 5, 6 },
};

// The stored count tells whether a list still has the old layout; another count leaves it
// untouched and returns false. Stored parameters are converted from the MIDI range, while new ones
// come from the unit and are already in its range.
bool updateParametersToODRA3(const MatchMaker& maker, LoopParameterList& list, LoopEffect& effect,
    const loop::IEngineInsertRef& insert)
{
    const ComponentDescription description = effect.componentDescription();
    if (!isODRAEffectInsert(description, insert) || description.componentType != kEffectType)
        return false;
    const std::uint32_t count = list.numberOfParameters();
    switch (description.componentSubType) {
    case kSpoolecho: {
        if (count != 7)
            return false;
        // The seven stored parameters end up at 0, 3, 4, 5, 7, 8 and 9. Each insertion counts on
        // the ones before it, so their order cannot change.
        insertNewParamInto(list, 1, insert, 1);
        insertNewParamInto(list, 2, insert, 2);
        insertNewParamInto(list, 6, insert, 6);
        // The list has 10 entries here, so engine indices 9 to 14 land at 10 to 15. Taking the
        // stored parameter out of 9 moves them down to their own numbers, and putting it back at
        // 15 returns 16 to 21 to theirs, giving 22 entries.
        appendNewParamInto(list, 9, 14, insert);
        appendNewParamInto(list, 16, 21, insert);
        // The stored parameter 6 (now at 9) becomes parameter 15, in its new range.
        const auto moved = list.parameterAtIndex(9);
        list.removeParameter(moved);
        list.insertParameter(moved, 15);
        renumber(list);
        // These are the places of the stored parameters, apart from the moved one, which gets its
        // range by hand below.
        for (const std::uint32_t i : { 0u, 3u, 4u, 5u, 7u, 8u })
            convertODRA2MIDIParameters(maker, list, insert, i, i);
        moved->setMinimumValue(60.0f);
        moved->setMaximumValue(200.0f);
        // The scale maps 0 to 60, 63 to 130 and 126 to 200, matching the minimum and maximum just
        // set.
        moved->setValue(float(double(moved->value()) * 1.1111111111111112 + 60.0));
        return true;
    }
    case 148:
        if (count != 13)
            return false;
        // After the three insertions the 13 stored parameters sit at 0 to 1, 4 to 9 and 11 to 15.
        // The seven appended ones follow from 16.
        insertNewParamInto(list, 2, insert, 2);
        insertNewParamInto(list, 3, insert, 3);
        insertNewParamInto(list, 10, insert, 10);
        appendNewParamInto(list, 15, 21, insert);
        // The stored parameter 12.
        removeParameterAt(list, 15);
        // Dropping position 15 moves the appended parameters down to 15 to 21, so places match
        // engine indices again before IDs are rewritten and values converted.
        renumber(list);
        convertODRA2MIDIParameters(maker, list, insert, 0, 1);
        convertODRA2MIDIParameters(maker, list, insert, 4, 9);
        convertODRA2MIDIParameters(maker, list, insert, 11, 14);
        return true;
    default:
        for (const AppendedLayout& layout : kODRA3Appended) {
            if (layout.subtype != description.componentSubType)
                continue;
            if (count != layout.storedCount)
                return false;
            appendNewParamInto(list, layout.storedCount, layout.lastIndex, insert);
            // Stops before the appended parameters. For 154 that means converting 0 to 7 and
            // leaving 8 and 9 as the unit gave them.
            convertODRA2MIDIParameters(maker, list, insert, 0, layout.storedCount - 1);
            return true;
        }
        return false;
    }
}

// Stored parameter 0 of the reverb and the delay became two parameters: `valueTarget` takes its
// value and `inverseTarget` 100 minus it, automation included. The delay feeds only a target
// that was not automated before.
bool splitParameterZero(
    LoopEffect& effect, std::uint32_t valueTarget, std::uint32_t inverseTarget, bool keepAutomatedTargets)
{
    const auto list = effect.parameters();
    const auto source = list ? list->parameterAtIndex(0) : nullptr;
    // The automatable flag of parameter 0 marks whether the split is still to be done. It is
    // cleared at the end, so a second run stops here and does not overwrite values the user has
    // changed since.
    if (!source || !source->automatable())
        return false; // already upgraded
    const auto toValue = list->parameterAtIndex(valueTarget);
    const auto toInverse = list->parameterAtIndex(inverseTarget);
    require(toValue && toInverse, "parameter");
    if (!toValue || !toInverse)
        return false;
    // Read before automateEffect is called below, so it reflects the state the document came with.
    // The flags hold back the envelope points, while the plain values are written in either case.
    const bool feedValue = !(keepAutomatedTargets && toValue->automated());
    const bool feedInverse = !(keepAutomatedTargets && toInverse->automated());

    toValue->setAutomatable(true);
    toInverse->setAutomatable(true);
    const float value = source->value();
    toValue->setValue(value);
    // A stored value of 30 gives 30 in one target and 70 in the other.
    toInverse->setValue(100.0f - value);

    if (source->automated()) {
        const auto row = effect.row();
        const auto model = row ? row->model() : nullptr;
        if (LoopModelDocument* document = model ? model->document() : nullptr) {
            if (feedValue)
                document->automateEffect(&effect, int(valueTarget));
            if (feedInverse)
                document->automateEffect(&effect, int(inverseTarget));
            // The targets are automated first and their envelopes looked up afterwards. A target
            // that is not fed keeps a null envelope, which the loop skips.
            const auto from = row->envelopeForParameter(source.get());
            const auto valueEnvelope = feedValue ? row->envelopeForParameter(toValue.get()) : nullptr;
            const auto inverseEnvelope = feedInverse ? row->envelopeForParameter(toInverse.get()) : nullptr;
            const std::uint32_t points = from ? from->numberOfEnvelopePoints() : 0;
            for (std::uint32_t i = 0; i < points; ++i) {
                const auto point = from->envelopePointAtIndex(i);
                if (!point)
                    continue;
                if (valueEnvelope)
                    document->addPoint(point->copy().get(), valueEnvelope.get());
                if (inverseEnvelope) {
                    // The inverse target gets its own copy of the point, so changing its value
                    // leaves the source envelope as it was. A point at 25 becomes 75.
                    const auto inverse = std::dynamic_pointer_cast<EnvelopePoint>(point->copy());
                    inverse->setValue(100.0f - point->value());
                    document->addPoint(inverse.get(), inverseEnvelope.get());
                }
            }
            // Comes after the loop because the points are read from the source parameter's
            // envelope.
            document->unautomateEffect(&effect, 0);
        }
    }
    source->setAutomatable(false);
    return true;
}

// Runs after updateParametersToODRA3, whose appended parameters supply the targets of the two
// splits: 19 and 20 for kSpoolecho, 18 and 19 for kGlimmerhall.
bool updateToODRA4(LoopEffect& effect, const loop::IEngineInsertRef& insert)
{
    const ComponentDescription description = effect.componentDescription();
    if (!isODRAEffectInsert(description, insert))
        return false;
    const auto list = effect.parameters();
    if (!list)
        return false;
    switch (description.componentSubType) {
    case kSpoolecho:
        return splitParameterZero(effect, 20, 19, true);
    case kGlimmerhall:
        return splitParameterZero(effect, 19, 18, false);
    case 239:
        // The count falls from 2 to 1 here, so a later run finds no match and leaves the list
        // alone.
        if (list->numberOfParameters() != 2)
            return false;
        removeParameterAt(*list, 1);
        return true;
    case 253:
        if (list->numberOfParameters() != 10)
            return false;
        appendNewParamInto(*list, 10, 10, insert);
        return true;
    default:
        return false;
    }
}

// Some counts are the results of the earlier step: 152 goes from 9 to 16 to 18 parameters, 162
// from 22 to 29 to 30, and 181 from 11 to 17 to 19. A change to one table has to be matched in the
// other.
constexpr AppendedLayout kODRA5Appended[] = {
    { 152, 16, 17 },
    { 162, 29, 29 },
    { 181, 17, 18 },
    { 185, 5, 7 },
    { 194, 47, 56 },
    { 231, 62, 83 },
    { 236, 41, 55 },
    { 240, 10, 21 },
    { 243, 41, 55 },
};

// Expects the earlier two steps to have run, since it recognises a layout by the count they leave.
// The counts it produces match no entry for the same subtype, so running it again changes nothing.
bool updateToODRA5(LoopEffect& effect, const loop::IEngineInsertRef& insert)
{
    const ComponentDescription description = effect.componentDescription();
    if (!isODRAEffectInsert(description, insert))
        return false;
    const auto list = effect.parameters();
    if (!list)
        return false;
    const std::uint32_t count = list->numberOfParameters();
    switch (description.componentSubType) {
    case 154:
        if (count != 9 && count != 10)
            return false;
        // Position 7 stays in the list with its stored value; its unit type alone changes.
        list->parameterAtIndex(7)->setUnitType(kAudioUnitParameterUnit_Indexed);
        // Lists of 9 and of 10 are brought to 9 first, so that engine indices 9 to 22 land at
        // their own positions and the result has 23 entries.
        if (count == 10)
            removeParameterAt(*list, 9);
        appendNewParamInto(*list, 9, 22, insert);
        return true;
    case 246:
        if (count != 27)
            return false;
        for (int i = 0; i < 16; ++i)
            removeParameterAt(*list, 11);
        appendNewParamInto(*list, 11, 31, insert);
        return true;
    default:
        for (const AppendedLayout& layout : kODRA5Appended) {
            if (layout.subtype == description.componentSubType && count == layout.storedCount) {
                appendNewParamInto(*list, layout.storedCount, layout.lastIndex, insert);
                return true;
            }
        }
        return false;
    }
}

// The unit's parameter identifiers, in its own order; empty when it answers none.
std::vector<AudioUnitParameterID> parameterIDsOf(AudioUnit unit)
{
    // The size is asked for first, in bytes, and then turned into a count: 12 bytes are three
    // 4-byte identifiers.
    UInt32 expectedPropertySize = 0;
    OSStatus status = AudioUnitGetPropertyInfo(
        unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &expectedPropertySize, nullptr);
    if (status != noErr) {
        require(false, "status == noErr && expectedPropertySize == propertySize");
        return {};
    }
    std::vector<AudioUnitParameterID> ids(expectedPropertySize / sizeof(AudioUnitParameterID));
    // Goes in as the room available and comes back as the bytes written. For an empty list the
    // second call is skipped, and both sizes stay zero.
    UInt32 propertySize = UInt32(ids.size() * sizeof(AudioUnitParameterID));
    if (!ids.empty())
        status = AudioUnitGetProperty(
            unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &propertySize);
    require(status == noErr && expectedPropertySize == propertySize,
        "status == noErr && expectedPropertySize == propertySize");
    if (status != noErr)
        return {};
    // Keeps the identifiers that were really written, should the unit answer with fewer than it
    // announced.
    ids.resize(propertySize / sizeof(AudioUnitParameterID));
    return ids;
}

} // namespace

// Works in two stages: the list is first brought to the unit's layout, then names and identifiers
// are refreshed by position. The result tells whether the layout changed; a refresh alone returns
// false.
bool MatchMaker::_updateParametersIfNecessary(LoopEffect* effect, const loop::IEngineInsertRef& insert)
{
    if (!effect)
        return false;
    const ComponentDescription description = effect->componentDescription();
    const std::shared_ptr<LoopParameterList> list = effect->parameters();
    require(list != nullptr, "parameters");
    if (!list)
        return false;

    const bool odra = description.componentManufacturer == kODRAManufacturer;
    // A value converted once is in the unit's own range: a rebuild must not convert it again.
    // Keyed by the list, which an effect's copies share.
    const std::weak_ptr<Foundation::Object> life = list->weak_from_this();
    std::erase_if(m_convertedEffects, [](const auto& converted) { return converted.expired(); });
    const bool convertedBefore = !life.expired() && m_convertedEffects.count(life) != 0;
    bool convertLater = needsValueConversion(*this) && odra && !convertedBefore;
    // An expired pointer identifies no list, so it is not used as a key.
    if (convertLater && !life.expired())
        m_convertedEffects.insert(life);
    // Applies to other makers' units too: a document with old values gets its names and
    // identifiers refreshed even where the layout already fits.
    const bool refresh = needsValueConversion(*this);
    bool changed = false;
    if (odra) {
        if (convertLater && updateParametersToODRA3(*this, *list, *effect, insert)) {
            changed = true;
            effect->setParameters(list);
            // The upgrade has converted the stored values itself, so the loop at the end must not
            // convert them a second time.
            convertLater = false;
        }
        // Unlike ||, the |= form runs both steps whatever the earlier result. Their order matters
        // because the second looks for counts the first may have produced.
        changed |= updateToODRA4(*effect, insert);
        changed |= updateToODRA5(*effect, insert);
    } else if (description.componentType == kEffectType && engineEffectOf(insert)) {
        // The unit gained parameters since the document was saved.
        const std::uint32_t stored = list->numberOfParameters();
        // insert is known to be set here, because engineEffectOf returned an effect for it.
        const std::uint32_t available = insert->countParameters();
        if (stored < available) {
            // Subtracting one cannot wrap, since available is greater than stored. With 5 stored
            // and 8 available, indices 5, 6 and 7 are added.
            appendNewParamInto(*list, stored, available - 1, insert);
            changed = true;
        }
    }

    if (!changed && !refresh)
        return false;
    const std::uint32_t count = list->numberOfParameters();
    if (count == 0)
        return changed;
    AudioUnit unit = insert ? insert->getAudioUnit() : nullptr;
    require(unit != nullptr, "unit != NULL");
    if (!unit)
        return changed;
    const std::vector<AudioUnitParameterID> ids = parameterIDsOf(unit);
    loop::IEngineEffect* engineEffect = engineEffectOf(insert);
    // Positions beyond the unit's own list keep what the document stored.
    for (std::uint32_t i = 0; i < count && i < ids.size(); ++i) {
        const auto parameter = list->parameterAtIndex(i);
        require(parameter != nullptr, "parameter");
        const loop::IEngineParameterRef engineParameter = insert->getParameter(int(i));
        if (!parameter || !engineParameter)
            continue;
        if (const QString name = nameOf(engineParameter); !name.isNull())
            parameter->setName(name);
        // Replaces the positional ID with the unit's identifier, so this has to follow the layout
        // steps, which work with positions as IDs.
        parameter->setParameterID(ids[i]);
        // Reached with convertLater still set when the first upgrade found no layout to change.
        // The unit's identifier is passed as it stands, without the plus one used for positional
        // IDs.
        if (convertLater && engineEffect)
            convertFromMIDIRange(*parameter, *engineEffect, ids[i]);
    }
    return changed;
}

// Fills the list of shown parameters once: an effect that already has some keeps them, in their
// order.
void MatchMaker::setDisplayableParameters(LoopEffect* effect, const loop::IEngineInsertRef& insert)
{
    if (!effect || effect->numberOfDisplayableParameters() != 0)
        return;
    const std::shared_ptr<LoopParameterList> list = effect->parameters();
    require(list != nullptr, "parameters");
    if (!list || !insert)
        return;
    const ComponentDescription description = effect->componentDescription();
    const bool odra = description.componentManufacturer == kODRAManufacturer;
    for (std::uint32_t i = 0; i < list->numberOfParameters(); ++i) {
        const auto parameter = list->parameterAtIndex(i);
        require(parameter != nullptr, "parameter");
        const loop::IEngineParameterRef engineParameter = insert->getParameter(int(i));
        if (!parameter || !engineParameter)
            continue;
        UInt32 flags = 0;
        engineParameter->getRangeInfoWithFlags(nullptr, nullptr, nullptr, nullptr, &flags);
        const UInt32 needed = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        // Both flags must be present, so a parameter that can be read but not written is left out,
        // as are those the unit marks for expert mode.
        if ((flags & needed) != needed || (flags & kAudioUnitParameterFlag_ExpertMode))
            continue;
        // After an update this is the unit's identifier and not the position, so the numbers
        // compared below must be read as IDs.
        const std::uint32_t id = parameter->parameterID();
        // Controls the maker's own editors keep to themselves.
        if (odra
            && ((description.componentSubType == kSpoolecho && (id == 2 || id == 3))
                || (description.componentSubType == 231 && id == 85)))
            continue;
        effect->appendDisplayableParameter(parameter);
    }
}
