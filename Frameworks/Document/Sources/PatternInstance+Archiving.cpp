// The pattern instance's record: shape A, then its pattern.

#include "PatternInstance.h"

#include "DocumentArchiving.h"
#include "LoopPattern.h"

namespace
{
const QString kPatternKey = QStringLiteral("pattern");
} // namespace

QString PatternInstance::archiveClassName() const
{
    return QStringLiteral("PatternInstance");
}

QStringList PatternInstance::archiveSuperclassNames() const
{
    return { QStringLiteral("SequencedObject"), QStringLiteral("NSObject") };
}

void PatternInstance::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    // The base record goes first, matching the order in initWithCoder.
    SequencedObject::encodeWithCoder(coder);
    coder.encodeObject(pattern(), kPatternKey);
}

std::shared_ptr<PatternInstance> PatternInstance::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto instance = std::make_shared<PatternInstance>();
    // Done before any content is decoded, so that a reference back to this instance can be
    // resolved.
    coder.setObjectBeingDecoded(instance);
    instance->decodeSequencedObject(coder);
    // A missing pattern or an object of another class becomes null here, and setPattern then
    // clears the peer's pattern.
    const auto pattern = std::dynamic_pointer_cast<LoopPattern>(coder.decodeObjectForKey(kPatternKey));
    instance->setPattern(pattern.get());
    return instance;
}
