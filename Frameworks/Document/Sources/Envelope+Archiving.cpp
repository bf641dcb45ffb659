// The envelope's record: its parameter, its points (shape B), then how it is shown. An envelope
// of the tempo parameter reads into a tempo map. Old documents gave the unit of an untyped
// parameter as "value type".

#include "Envelope.h"

#include "CTempoMap.h"
#include "DocumentArchiving.h"
#include "EnvelopePoint.h"
#include "LoopParameter.h"

namespace
{
const QString kParameterKey = QStringLiteral("parameter");
const QString kBackgroundColorKey = QStringLiteral("background color");
const QString kVisibleKey = QStringLiteral("visible");
const QString kPrimaryLabelKey = QStringLiteral("primary label");
const QString kSecondaryLabelKey = QStringLiteral("secondary label");
const QString kMinimumValueKey = QStringLiteral("minimum value");
const QString kMaximumValueKey = QStringLiteral("maximum value");
const QString kAlwaysHiddenKey = QStringLiteral("always hidden from user");
const QString kValueTypeKey = QStringLiteral("value type");

constexpr std::uint32_t kTempoParameterID = 6;

// The unit type an old "value type" stands for; 0 for none.
std::uint32_t unitTypeForValueType(std::uint8_t valueType)
{
    switch (valueType) {
    case 1:
        return 18; // pan
    case 2:
        return 13; // decibels
    case 3:
        return 22; // beats per minute
    case 4:
        return 10; // relative semitones
    default:
        return 0;
    }
}

} // namespace

QString Envelope::archiveClassName() const
{
    return QStringLiteral("Envelope");
}

QStringList Envelope::archiveSuperclassNames() const
{
    return { QStringLiteral("LoopSequence"), QStringLiteral("NSObject") };
}

// The parameter's ID decides which core class reading creates, so initWithCoder() takes this entry
// before all others. The labels and limits come from the getters, which ask the core, so the
// record holds the core's values and not a copy kept in front.
void Envelope::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    coder.encodeObject(m_parameter, kParameterKey);
    LoopSequence::encodeWithCoder(coder);
    // An invalid color gets no entry; when the key is missing, reading leaves the color that the
    // constructor set.
    if (m_backgroundColor.isValid()) {
        // redF() and its siblings must yield RGB components whatever color model the color was set
        // in, because reading passes the four numbers to fromRgbF().
        const QColor rgb = m_backgroundColor.toRgb();
        coder.encodeColor({ rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF() }, kBackgroundColorKey);
    }
    coder.encodeBool(m_visible, kVisibleKey);
    archiving::encodeString(coder, primaryLabel(), kPrimaryLabelKey);
    archiving::encodeString(coder, secondaryLabel(), kSecondaryLabelKey);
    coder.encodeFloat(minimumValue(), kMinimumValueKey);
    coder.encodeFloat(maximumValue(), kMaximumValueKey);
    coder.encodeBool(m_alwaysHiddenFromUser, kAlwaysHiddenKey);
}

std::shared_ptr<Envelope> Envelope::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    // A missing entry, or an object of another class, gives a null parameter. The envelope then
    // gets a plain CEnvelope, and setParameter() returns without doing anything.
    const auto parameter = std::dynamic_pointer_cast<LoopParameter>(coder.decodeObjectForKey(kParameterKey));
    const bool tempo = parameter && parameter->parameterID() == kTempoParameterID;
    auto envelope = std::make_shared<Envelope>(
        tempo ? loop::CEnvelopeRef(new loop::CTempoMap()) : loop::CEnvelopeRef(new loop::CEnvelope()));
    coder.setObjectBeingDecoded(envelope);
    envelope->setParameter(parameter);
    // An envelope holds its points and nothing else.
    envelope->decodeWithCoder(coder,
        [](const SequencedObject& object) { return dynamic_cast<const EnvelopePoint*>(&object) != nullptr; });
    // The test asks the core for its parameter ID and the parameter for its effect, so it has to
    // follow setParameter() above.
    if (envelope->isTempoEnvelope())
        envelope->setTimeBase(0);
    if (const auto color = coder.decodeColorForKey(kBackgroundColorKey))
        envelope->setBackgroundColor(
            QColor::fromRgbF(float((*color)[0]), float((*color)[1]), float((*color)[2]), float((*color)[3])));
    envelope->setVisible(coder.decodeBoolForKey(kVisibleKey));
    envelope->setPrimaryLabel(archiving::decodeString(coder, kPrimaryLabelKey));
    envelope->setSecondaryLabel(archiving::decodeString(coder, kSecondaryLabelKey));
    envelope->setMinimumValue(coder.decodeFloatForKey(kMinimumValueKey));
    envelope->setMaximumValue(coder.decodeFloatForKey(kMaximumValueKey));
    envelope->setAlwaysHiddenFromUser(coder.decodeBoolForKey(kAlwaysHiddenKey));
    // A unit the parameter already has wins over the old entry. Only the low byte of the stored
    // integer counts: 258 becomes 2, which maps to unit type 13.
    if (parameter && parameter->unitType() == 0 && coder.containsValueForKey(kValueTypeKey)) {
        const std::uint32_t unitType
            = unitTypeForValueType(std::uint8_t(coder.decodeInt64ForKey(kValueTypeKey) & 0xff));
        // Value types outside 1 to 4 map to 0, and the parameter then stays without a unit.
        if (unitType != 0)
            parameter->setUnitType(unitType);
    }
    return envelope;
}
