/*
 * Keeps a single shared factory slot that one function fills and another reads.
 */
#include "AudioSourceTimeBase.h"

namespace
{

std::shared_ptr<AudioSourceTimeBaseFactory>& installedFactory()
{
    static std::shared_ptr<AudioSourceTimeBaseFactory> factory;
    return factory;
}

} // namespace

void InstallAudioSourceTimeBaseFactory(std::shared_ptr<AudioSourceTimeBaseFactory> factory)
{
    installedFactory() = std::move(factory);
}

std::shared_ptr<AudioSourceTimeBaseFactory> AudioSourceTimeBaseFactoryInstalled()
{
    // The returned copy keeps a factory alive after its replacement.
    return installedFactory();
}
