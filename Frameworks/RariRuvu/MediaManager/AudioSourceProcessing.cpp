/*
 * Resolves a media source to its file data and passes that, with the other arguments unchanged, to
 * the file-data functions; the path variant builds a URL and joins the URL variant.
 */
#include "AudioSourceProcessing.h"

#include "CException.h"
#include "IAudioSource.h"

namespace loop
{

namespace
{

IFileDataRef fileDataOf(const IMediaSourceRef& source)
{
    if (!source)
        rurize::CNullPointerException("Error: source is null!").raise();
    auto* audio = dynamic_cast<IAudioSource*>(source.get());
    return audio != nullptr ? audio->getFileData() : IFileDataRef();
}

} // namespace

CAudioMemoryBufferRef createAudioMemoryBuffer(
    const IMediaSourceRef& source, UInt32 channelMask, SInt64 start, SInt64 count)
{
    return createAudioMemoryBufferFromFileData(fileDataOf(source), channelMask, start, count);
}

rurize::CSharedObjectRef<CAudioFileBuffer> createAudioFileBuffer(
    const IMediaSourceRef& source, UInt32 channelMask, SInt64 start, SInt64 count, bool temporary)
{
    return createAudioFileBufferFromFileData(fileDataOf(source), channelMask, start, count, temporary);
}

void writeSourceToFile(const IMediaSourceRef& source, const CURLRef& destination, UInt32 fileType)
{
    // Checked here although fileDataOf checks it again, so that an empty source is reported before
    // an empty destination.
    if (!source)
        rurize::CNullPointerException("Error: source is null!").raise();
    if (!destination)
        rurize::CNullPointerException("Error: url is null!").raise();
    writeFileDataToFile(fileDataOf(source), destination, fileType);
}

void writeSourceToPath(const IMediaSourceRef& source, const rurize::CStringRef& path, UInt32 fileType)
{
    CURLRef url;
    // An empty path leaves url empty, so writeSourceToFile raises the url error, or the source
    // error when both are empty.
    if (path)
        url = CURLRef(new CURL(path, false));
    writeSourceToFile(source, url, fileType);
}

} // namespace loop
