#pragma once
// loop::IFileWriter: what every audio file writer offers: interleaved frames written at a frame
// position, the packet count so far, and trimming packets off the end. Not locked: one thread
// at a time.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <cstdint>

namespace loop
{

class IFileWriter : public rurize::CSharedObject
{
public:
    ~IFileWriter() noexcept(false) override;

    // frameCount: only its low 32 bits count. Answers the packets written.
    virtual std::uint32_t write(std::int64_t startFrame, std::int64_t frameCount, const void* data) = 0;
    virtual std::uint64_t packetCount() = 0;
    // Removes packetsToRemove packets from the end.
    virtual void trim(std::uint64_t packetsToRemove) = 0;
};

// What write answers for a write that failed: the all-ones count, never a real one.
inline constexpr std::uint32_t kFileWriteFailed = 0xFFFFFFFFu;

using IFileWriterRef = rurize::CSharedObjectRef<IFileWriter>;

} // namespace loop
