#pragma once
// loop::CQTRawWriter: writes over the sample data of an existing sound track in place, in its
// movie's own file through the movie's data handler, and appends what does not fit. On
// destruction the track plays the samples written from its start. Only sample runs that lie in
// the movie's file, one frame per sample, whose sizes and places the file holds, are written
// over. Construction stops silently at a toolbox error, and write then answers kFileWriteFailed.

#include "CQTWriter.h"

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

namespace loop
{

class CQTRawWriter : public CQTWriter
{
public:
    // media: the existing track's sound media. keep: held while the writer lives (the owner of
    // the movie).
    CQTRawWriter(Movie movie, const AudioStreamBasicDescription& trackFormat, Media media,
        const rurize::CSharedObjectRef<rurize::CSharedObject>& keep);
    ~CQTRawWriter() noexcept(false) override;

    std::uint32_t write(std::int64_t startFrame, std::int64_t frameCount, const void* data) override;

    // The frame position reached, from the start of the media.
    UInt32 samplesWritten() const { return m_samplesWritten; }

private:
    DataHandler m_dataHandler = nullptr;
    bool m_openForWrite = false;
    bool m_ready = false;
    rurize::CSharedObjectRef<rurize::CSharedObject> m_keptReference;
    UInt32 m_samplesWritten = 0;
};

} // namespace loop
