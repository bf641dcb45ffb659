#pragma once
// rurize::CAudioSampleSource: where a CAudioBufferConverter pulls its source frames from.

#include "CBuffer.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/MacTypes.h>

namespace rurize
{

class CAudioSampleSource : public CSharedObject
{
public:
    ~CAudioSampleSource() noexcept(false) override = default;

    // Places frameCount frames, starting at the frame position, in *buffer (sized by the caller
    // for that many frames of the source format). A source may replace the buffer; the
    // converter uses only the whole frames it finds there.
    virtual void read(CBufferRef* buffer, SInt64 position, UInt32 frameCount) = 0;
};

using CAudioSampleSourceRef = CSharedObjectRef<CAudioSampleSource>;

} // namespace rurize
