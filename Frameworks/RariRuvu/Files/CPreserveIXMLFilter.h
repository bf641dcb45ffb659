#pragma once
// loop::CPreserveIXMLFilter: carries a WAV file's 'iXML' chunk into WAV files only.

#include "CAudioFileChunkFilter.h"

namespace loop
{

class CPreserveIXMLFilter : public CAudioFileChunkFilter
{
public:
    ~CPreserveIXMLFilter() noexcept(false) override;

    bool shouldPreserveChunk(UInt32 chunkID) const override;
    bool acceptsFileType(UInt32 fileType) const override;
};

} // namespace loop
