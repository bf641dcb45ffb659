/*
 * Chooses by a short keep list which AIFF chunks go into a rewritten AIFF or AIFC file; any other
 * ID is left behind.
 */
#include "CAIFPreserveCadentiaChunksFilter.h"

#include <algorithm>

namespace loop
{

CAIFPreserveCadentiaChunksFilter::CAIFPreserveCadentiaChunksFilter()
    : m_keepList { 'CHST', 'CHSV', 'CHSU', '.mid', 'RUDA' }
{
}

CAIFPreserveCadentiaChunksFilter::~CAIFPreserveCadentiaChunksFilter() noexcept(false) = default;

bool CAIFPreserveCadentiaChunksFilter::shouldPreserveChunk(UInt32 chunkID) const
{
    // An exact match on all four bytes, case included.
    return std::find(m_keepList.begin(), m_keepList.end(), chunkID) != m_keepList.end();
}

bool CAIFPreserveCadentiaChunksFilter::acceptsFileType(UInt32 fileType) const
{
    return fileType == 'AIFF' || fileType == 'AIFC';
}

} // namespace loop
