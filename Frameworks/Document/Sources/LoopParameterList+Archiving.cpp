// The parameter list's record: its row, its effect and its parameters in order. The mute of an
// audio track's own list becomes the engine's mute class, which the engine registers.

#include "LoopParameterList.h"

#include "AudioTrack.h"
#include "DocumentArchiving.h"
#include "LoopEffect.h"
#include "LoopParameter.h"

namespace
{
const QString kRowKey = QStringLiteral("row");
const QString kEffectKey = QStringLiteral("effect");
const QString kNumberOfParametersKey = QStringLiteral("number of parameters");
const QString kAudioTrackMuteParameterClass = QStringLiteral("AudioTrackMuteParameter");
// Tested by the reader below in a row's own list on an audio track; in an effect's list a
// parameter with identifier 2 passes unchanged.
constexpr std::uint32_t kMuteParameterID = 2;
} // namespace

QString LoopParameterList::archiveClassName() const
{
    return QStringLiteral("LoopParameterList");
}

QStringList LoopParameterList::archiveSuperclassNames() const
{
    return { QStringLiteral("NSObject") };
}

void LoopParameterList::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    coder.encodeObject(row(), kRowKey);
    coder.encodeObject(effect(), kEffectKey);
    const std::uint32_t count = numberOfParameters();
    // Written ahead of the parameters because they carry no keys: the reader needs the count to
    // know how many objects to take, and takes them in the order written here.
    coder.encodeInt32(std::int32_t(count), kNumberOfParametersKey);
    for (std::uint32_t i = 0; i < count; ++i)
        coder.encodeObject(parameterAtIndex(i));
}

std::shared_ptr<LoopParameterList> LoopParameterList::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto list = std::make_shared<LoopParameterList>();
    // Comes before the nested decodes, so the coder already knows the unfinished list while the
    // row, the effect and the parameters are read.
    coder.setObjectBeingDecoded(list);
    const auto row = std::dynamic_pointer_cast<LoopRow>(coder.decodeObjectForKey(kRowKey));
    list->setRow(row.get());
    const auto effect = std::dynamic_pointer_cast<LoopEffect>(coder.decodeObjectForKey(kEffectKey));
    list->setEffect(effect.get());
    const bool audioTrackList = row && row->isAudioTrack() && !effect;
    const std::int32_t count = coder.decodeInt32ForKey(kNumberOfParametersKey);
    archiving::decodeUnkeyedObjects(coder, count, [&](const Foundation::ObjectRef& decoded, std::int32_t) {
        auto parameter = archiving::required<LoopParameter>(decoded, "parameter");
        if (audioTrackList && parameter->parameterID() == kMuteParameterID
            && parameter->archiveClassName() != kAudioTrackMuteParameterClass) {
            // Runs for a mute archived under another class. If the mute class cannot be made, the
            // decoded parameter stays in place. The swap happens before the append, so the list
            // takes and retains the substitute and not the object that was read.
            if (auto mute = std::dynamic_pointer_cast<LoopParameter>(
                    Foundation::KeyedUnarchiver::makeObjectOfClass(kAudioTrackMuteParameterClass))) {
                parameter->copyParameterTo(mute.get());
                parameter = mute;
            }
        }
        list->appendParameter(parameter);
    });
    return list;
}
