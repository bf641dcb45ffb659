#pragma once
// loop::CSectionWriter: writes the audio an audio section plays (the part of its source from the
// section's offset, for its duration) into a new AIFF-C file, with a sine fade-in, a cosine
// fade-out and the loop's basic description, chunk by chunk, reporting to the calling thread's
// progress task.
//
// The file takes its name only once every frame is written: until then it lives unnamed beside
// the target, and a failure leaves whatever the path named before as it was. Runs on the calling
// thread (a control thread, never the render thread).

#include "CAudioSection.h"
#include "CLoopModel.h"
#include "CSequencedObject.h"
#include "CSharedObject.h"
#include "CURL.h"
#include "IFileParser.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>

namespace loop
{

class CSectionWriter : public rurize::CSharedObject
{
public:
    // section: a loop::CAudioSection; model: converts its beats to seconds and gives the key and
    // time signature; beats: the loop's length in beats; fadeSeconds: the length of each fade.
    CSectionWriter(const CSequencedObjectRef& section, const CURLRef& fileURL, const CLoopModelRef& model,
        bool isOneShot, double beats, bool flag, float fadeSeconds);
    ~CSectionWriter() noexcept(false) override;

    // Writes the file. Answers whether every frame was written; a short write answers false and
    // leaves no file. A read that delivers fewer frames than asked throws CParamException "Could
    // not read audio data", and no file is left either. A missing section, source, model or
    // writer raises the null-reference exception.
    bool writeSection();

    // The basic loop record of the file: beats (doubled in x/8), root note from the model's key
    // (48 to 59, or none for a one-shot and for "no key"), time signature and loop type.
    void fillBasicInfo(BasicInfo& info) const;

    // Source frames, known once writeSection has begun.
    std::int64_t sourceStartFrame() const noexcept { return m_sourceStartFrame; }
    std::int64_t frameCount() const noexcept { return m_frameCount; }

private:
    CSequencedObjectRef m_section;
    CURLRef m_fileURL;
    CLoopModelRef m_model;
    bool m_isOneShot;
    double m_beats;
    bool m_flag; // kept as given; writing does not use it
    float m_fadeSeconds;
    std::int64_t m_sourceStartFrame = 0;
    std::int64_t m_frameCount = 0;
    AudioStreamBasicDescription m_sourceFormat {};
};

using CSectionWriterRef = rurize::CSharedObjectRef<CSectionWriter>;

} // namespace loop
