/*
 * Chooses by exclusion which AIFF chunks go into a rewritten file: an ID is carried unless it is
 * on a fixed drop list.
 */
#include "CAIFPreserveAllUnknownChunksFilter.h"

#include <algorithm>

namespace loop
{

CAIFPreserveAllUnknownChunksFilter::CAIFPreserveAllUnknownChunksFilter()
    : m_dropList { 'FVER', 'COMM', 'FORM', 'SSND', 'MARK', 'INST', 'MIDI', 'AESD', 'APPL', 'COMT', 'NAME',
        'AUTH', '(c) ', 'ANNO', 'CHAN', 'basc', 'trns', 'sync', 'cate', 'coll', 'qmrt', 'take', 'path' }
{
}

CAIFPreserveAllUnknownChunksFilter::~CAIFPreserveAllUnknownChunksFilter() noexcept(false) = default;

bool CAIFPreserveAllUnknownChunksFilter::shouldPreserveChunk(UInt32 chunkID) const
{
    // All four bytes must match, case included: 'COMT' is dropped but 'comt' would be carried.
    return std::find(m_dropList.begin(), m_dropList.end(), chunkID) == m_dropList.end();
}

bool CAIFPreserveAllUnknownChunksFilter::acceptsFileType(UInt32 fileType) const
{
    return fileType == 'AIFF' || fileType == 'AIFC';
}

} // namespace loop
