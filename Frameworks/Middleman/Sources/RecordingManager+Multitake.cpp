// Armed-row sets, multitakes over a timeline section, and the audio-editor binding whose channel
// count follows the edited file.
#include "MulticlipTimelineCoordinator.h"
#include "RecordingManager.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopRow.h>

#include <Foundation/NotificationCenter.h>

#include <algorithm>

void RecordingManager::setArmedRows(std::vector<std::shared_ptr<LoopRow>> rows)
{
    disarmRows();
    for (const auto& row : rows)
        armRow(row);
}

std::shared_ptr<AudioSection> RecordingManager::multitakeSection() const
{
    return m_multitake ? m_multitake->multitrackAudioSection() : nullptr;
}

int RecordingManager::channelCountForRow(int given) const
{
    const std::shared_ptr<LoopModel> model = m_model.lock();
    // The conditional operator binds more loosely than ||, so m_numChannels is the answer when
    // either test holds, and given is used only when both fail.
    return (model && model->isAudioEditorModel()) || isMultitakeArmed() ? m_numChannels : given;
}

void RecordingManager::armMultitake(const std::shared_ptr<MulticlipTimelineCoordinator>& coordinator)
{
    if (!coordinator)
        return;
    // Copied before disarmRows empties m_armedRows, and stored only after it, because disarmRows
    // also clears m_multitakeArmed and m_multitake.
    std::vector<std::shared_ptr<LoopRow>> previous = m_armedRows;
    disarmRows();
    m_multitakeArmed = std::move(previous);
    m_multitake = coordinator;
    const std::shared_ptr<AudioSection> section = coordinator->multitrackAudioSection();
    if (!section)
        return;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    if (const std::shared_ptr<LoopModel> model = m_model.lock()) {
        // Position 8 with offset 3 starts the range at 5; position 2 with offset 5 would start it
        // at -3, so it starts at 0.
        model->setLoopRange(
            { std::max(0.0, section->position() - section->offset()), section->endPosition() });
        center.postNotificationName("Zoda Region Did Change", model.get(), {});
    }
    const std::shared_ptr<LoopRow> row = section->loopRow();
    if (!row)
        return;
    m_multitakePreviousChannelTag = row->inputFileType();
    if (const AudioSource* source = section->audioSource())
        m_numChannels = int(source->numberOfChannels());
    // m_multitake and m_numChannels have to be set by now: armRow takes the sample rate and the
    // channel count from them.
    armRow(row);
    center.postNotificationName("LoopDidArmRowNotification", row.get(), {});
}

void RecordingManager::disarmMultitake()
{
    if (!isMultitakeArmed())
        return;
    m_numChannels = m_multitakePreviousChannelTag;
    // The list goes by value, so this copy survives disarmRows, which setArmedRows calls first and
    // which clears m_multitakeArmed. The same call clears m_multitake and so ends the multitake.
    setArmedRows(m_multitakeArmed);
}

void RecordingManager::waveEditorChangedChannels()
{
    const std::shared_ptr<LoopModel> model = m_model.lock();
    if (!model || !model->isAudioEditorModel())
        return;
    LoopModelDocument* document = model->document();
    if (const std::shared_ptr<AudioSource> source = document ? document->audioSource() : nullptr)
        m_numChannels = int(source->numberOfChannels());
    // Without an armed row the stored input device stays; the call below then passes the current
    // settings back in, so that the new channel count takes effect.
    if (!m_armedRows.empty())
        m_deviceIDForInput = deviceForUID(m_armedRows.front()->inputDevice());
    setDeviceIDForInput(m_deviceIDForInput, m_channelForInput, m_deviceIDForMonitor);
}
