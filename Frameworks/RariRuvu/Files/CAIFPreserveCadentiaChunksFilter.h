#pragma once
// loop::CAIFPreserveCadentiaChunksFilter: carries a fixed set of another program's AIFF chunks,
// into AIFF and AIFC files.

#include "CAudioFileChunkFilter.h"

#include <vector>

namespace loop
{

class CAIFPreserveCadentiaChunksFilter : public CAudioFileChunkFilter
{
public:
    CAIFPreserveCadentiaChunksFilter();
    ~CAIFPreserveCadentiaChunksFilter() noexcept(false) override;

    bool shouldPreserveChunk(UInt32 chunkID) const override;
    bool acceptsFileType(UInt32 fileType) const override;

private:
    std::vector<UInt32> m_keepList;
};

} // namespace loop
