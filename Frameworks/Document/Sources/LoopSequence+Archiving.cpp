// Shape B of the document archive: a sequence's time base and its objects in order.

#include "LoopSequence.h"

#include "DocumentArchiving.h"
#include "SequencedObject.h"

namespace
{
const QString kNumberOfObjectsKey = QStringLiteral("number of objects");
const QString kIsTimeBasedKey = QStringLiteral("is time based");
} // namespace

QString LoopSequence::archiveClassName() const
{
    return QStringLiteral("LoopSequence");
}

QStringList LoopSequence::archiveSuperclassNames() const
{
    return { QStringLiteral("NSObject") };
}

void LoopSequence::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    // The count goes in before the objects because the reader needs it to know how many keyless
    // entries to take.
    const std::uint32_t count = numberOfObjects();
    coder.encodeInt32(std::int32_t(count), kNumberOfObjectsKey);
    // Only whether the time base is nonzero is kept: 0 comes back as 0, and every other value
    // comes back as 1.
    coder.encodeBool(timeBase() != 0, kIsTimeBasedKey);
    // The objects carry no key, so their order in the archive is the only thing that tells them
    // apart.
    for (std::uint32_t i = 0; i < count; ++i)
        coder.encodeObject(objectAtIndex(i));
}

std::shared_ptr<LoopSequence> LoopSequence::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto sequence = std::make_shared<LoopSequence>();
    coder.setObjectBeingDecoded(sequence);
    sequence->decodeWithCoder(coder);
    return sequence;
}

void LoopSequence::decodeWithCoder(Foundation::KeyedUnarchiver& coder)
{
    decodeWithCoder(coder, [](const SequencedObject&) { return true; });
}

void LoopSequence::decodeWithCoder(
    Foundation::KeyedUnarchiver& coder, const std::function<bool(const SequencedObject&)>& accepts)
{
    // The time base is set while the sequence is still empty, so every addObject below runs under
    // the archived one.
    setTimeBase(coder.decodeBoolForKey(kIsTimeBasedKey) ? 1 : 0);
    const std::int32_t count = coder.decodeInt32ForKey(kNumberOfObjectsKey);
    archiving::decodeUnkeyedObjects(coder, count, [&](const Foundation::ObjectRef& decoded, std::int32_t) {
        // A record that reads as nil (a section whose medium is gone) is left out.
        if (!decoded)
            return;
        const auto object = std::dynamic_pointer_cast<SequencedObject>(decoded);
        // The order of the tests matters: accepts takes a reference, so it may only be asked once
        // the cast has succeeded. An object refused here is never added.
        if (!object || !accepts(*object))
            archiving::refuse(QStringLiteral("a sequence of the archive holds an object of another kind"));
        addObject(object);
    });
}
