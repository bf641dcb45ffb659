#pragma once
// loop::COfflineFileContext: the reading context of missing media: nothing to read, an empty
// format. Holds its data source while it lives.

#include "IFileData.h"

namespace loop
{

class COfflineFileContext : public IFileContext
{
public:
    explicit COfflineFileContext(const IFileDataRef& data);
    ~COfflineFileContext() noexcept(false) override;

    void setClientFormat(const AudioStreamBasicDescription&) override { }
    void setChannelMap(const SInt32*) override { }
    std::int64_t lengthInFrames() override { return 0; }
    std::int64_t readFrames(std::int64_t, std::int64_t, void*, bool) override { return 0; }
    std::int64_t readBuffers(std::int64_t, std::int64_t, AudioBufferList&, bool) override { return 0; }

private:
    IFileDataRef m_data;
};

} // namespace loop
