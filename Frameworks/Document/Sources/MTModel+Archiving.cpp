// The multitrack model's record: the root record, then which track kinds are shown in the
// timeline and the mixer, and the nudge step.

#include "MTModel.h"

#include "CLoopModel.h"
#include "DocumentRuntime.h"
#include "MTTimelineSettings.h"

namespace
{
const QString kCoalescedRelativePathKey = QStringLiteral("save coalesced relative path");
const QString kVideoTrackVisibleKey = QStringLiteral("video track visible");
// The same text also names the preference that a new model reads for this flag; the archive and
// the preferences are separate stores.
const QString kPodcastTrackVisibleKey = QStringLiteral("podcast track visible");
const QString kTracksVisibleKey = QStringLiteral("tracks visible");
const QString kSendBussesVisibleKey = QStringLiteral("send busses visible");
const QString kOutputBussesVisibleKey = QStringLiteral("output busses visible");
const QString kMixerTracksVisibleKey = QStringLiteral("mixer tracks visible");
const QString kMixerSendBussesVisibleKey = QStringLiteral("mixer send busses visible");
const QString kMixerOutputBussesVisibleKey = QStringLiteral("mixer output busses visible");
const QString kNudgeAmountKey = QStringLiteral("nudge amount");

// Records that lack a key still load: the caller's absent value stands in, so a missing flag is
// distinct from one stored as false.
bool decodeFlag(Foundation::KeyedUnarchiver& coder, const QString& key, bool absent)
{
    return coder.containsValueForKey(key) ? coder.decodeBoolForKey(key) : absent;
}

} // namespace

QString MTModel::archiveClassName() const
{
    return QStringLiteral("MTModel");
}

QStringList MTModel::archiveSuperclassNames() const
{
    // Nearest superclass first, down to the root class.
    return { QStringLiteral("LoopModel"), QStringLiteral("NSObject") };
}

void MTModel::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    // The root record is written first, and initWithCoder reads it back before it reads the flags.
    LoopModel::encodeWithCoder(coder);
    coder.encodeValue(coalescePathRelativeToProjectPath(QString()), kCoalescedRelativePathKey);
    coder.encodeBool(m_videoTrackVisible, kVideoTrackVisibleKey);
    coder.encodeBool(m_podcastTrackVisible, kPodcastTrackVisibleKey);
    coder.encodeBool(m_tracksVisible, kTracksVisibleKey);
    coder.encodeBool(m_sendBussesVisible, kSendBussesVisibleKey);
    coder.encodeBool(m_outputBussesVisible, kOutputBussesVisibleKey);
    coder.encodeBool(m_mixerTracksVisible, kMixerTracksVisibleKey);
    coder.encodeBool(m_mixerSendBussesVisible, kMixerSendBussesVisibleKey);
    coder.encodeBool(m_mixerOutputBussesVisible, kMixerOutputBussesVisibleKey);
    // The nudge step lives in the timeline settings, not in the model, but is saved with the
    // model's record.
    coder.encodeInt32(timelineSettings()->nudgeAmount(), kNudgeAmountKey);
}

std::shared_ptr<MTModel> MTModel::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    // The wrapping constructor is used on a fresh peer because, unlike the constructor for new
    // documents, it does not take the podcast flag or the pull-down factors from the preferences.
    auto model
        = std::make_shared<MTModel>(CallCore([] { return loop::CLoopModelRef(new loop::CLoopModel()); }));
    // Has to come before decodeRootRecord: the coder must know the model while its contents are
    // decoded, so that an object referring back to it can get this instance.
    coder.setObjectBeingDecoded(model);
    model->decodeRootRecord(coder);
    // The fallbacks repeat the member initialisers of the class: every kind is shown except the
    // podcast track. Change both together, or a record without a key will load differently from a
    // freshly wrapped model.
    model->setTracksVisible(decodeFlag(coder, kTracksVisibleKey, true));
    model->setSendBussesVisible(decodeFlag(coder, kSendBussesVisibleKey, true));
    model->setOutputBussesVisible(decodeFlag(coder, kOutputBussesVisibleKey, true));
    model->setMixerTracksVisible(decodeFlag(coder, kMixerTracksVisibleKey, true));
    model->setMixerSendBussesVisible(decodeFlag(coder, kMixerSendBussesVisibleKey, true));
    model->setMixerOutputBussesVisible(decodeFlag(coder, kMixerOutputBussesVisibleKey, true));
    model->setVideoTrackVisible(decodeFlag(coder, kVideoTrackVisibleKey, true));
    model->setPodcastTrackVisible(decodeFlag(coder, kPodcastTrackVisibleKey, false));
    // Without the key nothing is set, so the step that the settings' constructor read from the
    // preferences stays.
    if (coder.containsValueForKey(kNudgeAmountKey))
        model->timelineSettings()->setNudgeAmount(coder.decodeInt32ForKey(kNudgeAmountKey));
    return model;
}
