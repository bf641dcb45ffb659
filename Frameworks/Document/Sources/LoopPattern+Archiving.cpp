// The pattern's record: name, end of song, transpose and its row instances in order. Reading
// reports the fraction of row instances read to the document's progress task.

#include "LoopPattern.h"

#include "DocumentArchiving.h"
#include "LoopModel.h"
#include "RowInstance.h"

#include <LongRunningTask.h>

#include <algorithm>

namespace
{
const QString kNameKey = QStringLiteral("name");
const QString kSpecifiedDurationKey = QStringLiteral("specified duration");
const QString kTransposeKey = QStringLiteral("transpose");
const QString kNumberOfRowInstancesKey = QStringLiteral("number of row instances");
} // namespace

QString LoopPattern::archiveClassName() const
{
    return QStringLiteral("LoopPattern");
}

QStringList LoopPattern::archiveSuperclassNames() const
{
    return { QStringLiteral("NSObject") };
}

void LoopPattern::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    archiving::encodeString(coder, name(), kNameKey);
    // The key's absence is the record's way of saying that the pattern has no end of song, so no
    // zero is written for it.
    if (hasEndOfSong())
        coder.encodeDouble(duration(), kSpecifiedDurationKey);
    coder.encodeFloat(transpose(), kTransposeKey);
    const std::uint32_t count = numberOfRowInstances();
    coder.encodeInt32(std::int32_t(count), kNumberOfRowInstancesKey);
    for (std::uint32_t i = 0; i < count; ++i)
        coder.encodeObject(rowInstanceAtIndex(i));
}

std::shared_ptr<LoopPattern> LoopPattern::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto pattern = std::make_shared<LoopPattern>();
    coder.setObjectBeingDecoded(pattern);
    pattern->setName(archiving::decodeString(coder, kNameKey));
    // Without the key the new pattern gets no specified length and goes on following its contents.
    // A value that is not finite becomes 0.0, which also means no end of song.
    if (coder.containsValueForKey(kSpecifiedDurationKey))
        pattern->setDuration(archiving::finiteOr(coder.decodeDoubleForKey(kSpecifiedDurationKey), 0.0));
    pattern->setTranspose(float(archiving::finiteOr(coder.decodeFloatForKey(kTransposeKey), 0.0)));
    const std::int32_t count = coder.decodeInt32ForKey(kNumberOfRowInstancesKey);
    const std::shared_ptr<LongRunningTask> task = LoopModel::dearchiveLongRunningTask();
    archiving::decodeUnkeyedObjects(
        coder, count, [&](const Foundation::ObjectRef& decoded, std::int32_t index) {
            pattern->appendRowInstance(archiving::required<RowInstance>(decoded, "row instance"));
            if (task) {
                // Runs per decoded object, so count is not zero here; with a count of 4, index 1
                // reports 0.25. The task is optional, and decoding goes on without it.
                task->setFractionComplete(float(index) / float(count));
                task->runModalSession();
            }
        });
    // Has to follow the row instances, which the audible duration depends on. It replaces the
    // starting length from the preferences with the longer of the two: an end of song at 16 beats
    // and contents up to 20 give 20.
    pattern->setScrollableDuration(std::max(pattern->duration(), pattern->audibleDuration()));
    return pattern;
}
