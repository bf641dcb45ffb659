#pragma once
// loop::CAIFPreserveAllUnknownChunksFilter: carries every AIFF chunk that the audio code does
// not write itself, into AIFF and AIFC files.

#include "CAudioFileChunkFilter.h"

#include <vector>

namespace loop
{

class CAIFPreserveAllUnknownChunksFilter : public CAudioFileChunkFilter
{
public:
    CAIFPreserveAllUnknownChunksFilter();
    ~CAIFPreserveAllUnknownChunksFilter() noexcept(false) override;

    bool shouldPreserveChunk(UInt32 chunkID) const override;
    bool acceptsFileType(UInt32 fileType) const override;

private:
    std::vector<UInt32> m_dropList;
};

} // namespace loop
