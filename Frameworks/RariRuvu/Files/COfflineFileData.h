#pragma once
// loop::COfflineFileData: the data source of missing media: no frames, no length.

#include "IFileData.h"

namespace loop
{

class COfflineFileData : public IFileData
{
public:
    COfflineFileData();
    ~COfflineFileData() noexcept(false) override;

    // An offline context, whatever the kind.
    IFileContextRef createContext(std::uint32_t kind) override;
    std::int64_t readFrames(std::int64_t, std::int64_t, void*, bool) override { return 0; }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    std::int64_t readUncached(std::int64_t, std::int64_t, void*) override { return 0; }
};

} // namespace loop
