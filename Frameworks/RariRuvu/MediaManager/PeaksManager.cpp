#include "PeaksManager.h"

PeaksManager::PeaksManager(AudioSource* source)
    : m_audioSource(source)
{
}

PeaksManager::~PeaksManager() = default;
