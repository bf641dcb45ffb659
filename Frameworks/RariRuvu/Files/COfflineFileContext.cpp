/*
 * Takes a reference to the data source, which its methods never read.
 */
#include "COfflineFileContext.h"

namespace loop
{

COfflineFileContext::COfflineFileContext(const IFileDataRef& data)
    : m_data(data)
{
}

COfflineFileContext::~COfflineFileContext() noexcept(false) = default;

} // namespace loop
