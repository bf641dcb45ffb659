/*
 * Moves the slot's use count from a replaced picture to its successor, and lets go of pictures and
 * audio on destruction.
 */
#include "ZRKNOutputData.h"

ZRKNOutputData::~ZRKNOutputData()
{
    setVideoBuffer(nullptr);
    setLocalVideoBuffer(nullptr);
    setAudioBuffer(nullptr);
}

void ZRKNOutputData::replaceUse(
    std::shared_ptr<ZRKNVideoBuffer>& slot, std::shared_ptr<ZRKNVideoBuffer> buffer)
{
    if (buffer == slot)
        return;
    // The use is given back before the assignment, which may destroy the old buffer.
    if (slot)
        slot->useRemove();
    slot = std::move(buffer);
    if (slot)
        slot->useAdd();
}

void ZRKNOutputData::setVideoBuffer(std::shared_ptr<ZRKNVideoBuffer> buffer)
{
    replaceUse(m_videoBuffer, std::move(buffer));
}

void ZRKNOutputData::setLocalVideoBuffer(std::shared_ptr<ZRKNVideoBuffer> buffer)
{
    replaceUse(m_localVideoBuffer, std::move(buffer));
}
