#include "IFileData.h"

namespace loop
{

IFileContext::~IFileContext() noexcept(false) = default;

IFileData::IFileData(const CURLRef& url)
    : m_fileURL(url)
{
}

IFileData::~IFileData() noexcept(false) = default;

void IFileData::claimOwnerThread()
{
    m_ownerThread.thread = pthread_self();
    m_ownerThread.valid = true;
}

} // namespace loop
