#pragma once
// Whole-file processing of media sources: buffers of a source's frames and plain copies of a
// source into a file, over the file-data functions of AudioFileProcessing.h. A source that is not
// an audio source has no file data ("Error: fileData is null!").

#include "AudioFileProcessing.h"
#include "IMediaSource.h"

namespace loop
{

// See createAudioMemoryBufferFromFileData; "Error: source is null!" for an empty source.
CAudioMemoryBufferRef createAudioMemoryBuffer(
    const IMediaSourceRef& source, UInt32 channelMask, SInt64 start, SInt64 count);
// See createAudioFileBufferFromFileData.
rurize::CSharedObjectRef<CAudioFileBuffer> createAudioFileBuffer(
    const IMediaSourceRef& source, UInt32 channelMask, SInt64 start, SInt64 count, bool temporary);
// The source's frames unchanged into a new file of fileType; the file is closed on return.
void writeSourceToFile(const IMediaSourceRef& source, const CURLRef& destination, UInt32 fileType);
// The same for a file-system path.
void writeSourceToPath(const IMediaSourceRef& source, const rurize::CStringRef& path, UInt32 fileType);

} // namespace loop
