// The check a save makes of the file it wrote, before that file takes the target's place.

#include "AudioFileUtilities.h"
#include "CCoreAudioFileWriter.h"

#include <AudioToolbox/AudioFileSaveStatus.h>

namespace loop
{

void CCoreAudioFileWriter::setSaveCheck(SaveCheck check)
{
    m_saveCheck = std::move(check);
    // The service calls back through C: the check's exception waits in the writer, and the close
    // raises it as the cause of the refusal.
    const auto run = [](void* writer, const char* path) -> OSStatus {
        auto& self = *static_cast<CCoreAudioFileWriter*>(writer);
        try {
            self.m_saveCheck(fileURLOfFileSystemPath(path, false));
            return noErr;
        } catch (const rurize::CException& e) {
            self.m_saveCheckFailure = e;
        } catch (...) {
            self.m_saveCheckFailure = rurize::CParamException("The saved file could not be checked.");
        }
        return kAudioFileUnspecifiedError;
    };
    const OSStatus status = AudioFileSetSaveCheck(m_audioFile, m_saveCheck ? +run : nullptr, this);
    if (status != noErr)
        raiseStatus(status, "Failed to set the check of the saved file.");
}

} // namespace loop
