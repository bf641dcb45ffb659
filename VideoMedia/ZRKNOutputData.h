#pragma once
// One slot of the output device's ring: the picture of one frame, a picture the device made
// itself, the frame's audio, and the status of its last decompression. The slot counts as a use
// of each picture it holds (ZRKNVideoBuffer::useAdd), and releasing the slot lets them go.
// Used by one thread at a time by the device's slot protocol.

#include "ZRKNAudioBuffer.h"
#include "ZRKNVideoBuffer.h"

#include <Foundation/Object.h>
#include <QuickTime/ImageCompression.h>

#include <memory>

class ZRKNOutputData : public Foundation::Object
{
public:
    ZRKNOutputData() = default;
    ~ZRKNOutputData() override;
    ZRKNOutputData(const ZRKNOutputData&) = delete;
    ZRKNOutputData& operator=(const ZRKNOutputData&) = delete;

    SInt32 srcFrameNumber() const { return m_srcFrameNumber; }
    void setSrcFrameNumber(SInt32 frame) { m_srcFrameNumber = frame; }
    SInt32 framePullCount() const { return m_framePullCount; }
    void setFramePullCount(SInt32 count) { m_framePullCount = count; }
    SInt32 pullsDropped() const { return m_pullsDropped; }
    void setPullsDropped(SInt32 count) { m_pullsDropped = count; }

    // The picture the application gave, and one the device made (black start frame, pulldown
    // mix). Setting another buffer takes the slot's use from the old one and gives it to the new.
    std::shared_ptr<ZRKNVideoBuffer> videoBuffer() const { return m_videoBuffer; }
    void setVideoBuffer(std::shared_ptr<ZRKNVideoBuffer> buffer);
    std::shared_ptr<ZRKNVideoBuffer> localVideoBuffer() const { return m_localVideoBuffer; }
    void setLocalVideoBuffer(std::shared_ptr<ZRKNVideoBuffer> buffer);
    // By reference: the render thread walks the slots and takes no count of its own.
    const std::shared_ptr<ZRKNAudioBuffer>& audioBuffer() const { return m_audioBuffer; }
    void setAudioBuffer(std::shared_ptr<ZRKNAudioBuffer> buffer) { m_audioBuffer = std::move(buffer); }

    // The device's decompression of this slot fills these in place.
    ICMCompletionProcRecord* completionRecordPtr() { return &m_completionRecord; }
    ICMFrameTimeRecord* frameTimeRecordPtr() { return &m_frameTimeRecord; }

    OSErr result() const { return m_result; }
    void setResult(OSErr result)
    {
        if (result != m_result)
            m_result = result;
    }

private:
    static void replaceUse(std::shared_ptr<ZRKNVideoBuffer>& slot, std::shared_ptr<ZRKNVideoBuffer> buffer);

    SInt32 m_srcFrameNumber = 0;
    SInt32 m_framePullCount = 0;
    SInt32 m_pullsDropped = 0;
    std::shared_ptr<ZRKNVideoBuffer> m_videoBuffer;
    std::shared_ptr<ZRKNVideoBuffer> m_localVideoBuffer;
    std::shared_ptr<ZRKNAudioBuffer> m_audioBuffer;
    ICMCompletionProcRecord m_completionRecord {};
    ICMFrameTimeRecord m_frameTimeRecord {};
    OSErr m_result = noErr;
};
