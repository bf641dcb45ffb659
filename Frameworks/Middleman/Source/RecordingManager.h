#pragma once
// RecordingManager: the recording controller. Here it only answers whether a recording runs;
// devices, armed rows and the back end come with the recording issue.

#include <Foundation/Object.h>

#include <atomic>
#include <memory>

class LoopRow;

class RecordingManager : public Foundation::Object
{
public:
    // Made on first use; lives until the process ends.
    static std::shared_ptr<RecordingManager> sharedInstance();

    // Any thread.
    bool isRecording() const { return m_recording.load(std::memory_order_acquire); }
    // Main thread. Neutral until the recording controller arms rows; the request is recorded.
    void armRow(LoopRow* row);
    void disarmRow(LoopRow* row);
    void setRecordingForTesting(bool recording) { m_recording.store(recording, std::memory_order_release); }

private:
    std::atomic<bool> m_recording { false };
};
