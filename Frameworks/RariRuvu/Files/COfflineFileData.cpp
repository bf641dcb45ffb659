/*
 * Makes a new reading context on each call, whatever kind is asked for, and hands it a reference
 * to this data source.
 */
#include "COfflineFileData.h"

#include "COfflineFileContext.h"

namespace loop
{

COfflineFileData::COfflineFileData()
    : IFileData(CURLRef())
{
}

COfflineFileData::~COfflineFileData() noexcept(false) = default;

IFileContextRef COfflineFileData::createContext(std::uint32_t)
{
    return IFileContextRef(new COfflineFileContext(IFileDataRef(this)));
}

} // namespace loop
