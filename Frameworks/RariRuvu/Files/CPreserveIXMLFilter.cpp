/*
 * Matches whole four-character codes, so case counts: 'iXML' chunks and 'WAVE' files pass, 'ixml'
 * and 'RF64' do not.
 */
#include "CPreserveIXMLFilter.h"

namespace loop
{

CPreserveIXMLFilter::~CPreserveIXMLFilter() noexcept(false) = default;

bool CPreserveIXMLFilter::shouldPreserveChunk(UInt32 chunkID) const
{
    return chunkID == 'iXML';
}

bool CPreserveIXMLFilter::acceptsFileType(UInt32 fileType) const
{
    return fileType == 'WAVE';
}

} // namespace loop
