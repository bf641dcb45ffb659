#pragma once
// loop::COfflineFileParser: the loop description of missing media: the defaults, no format
// (sample rate -1) and no length. Reading does nothing.

#include "IFileParser.h"

namespace loop
{

class COfflineFileParser : public IFileParser
{
public:
    COfflineFileParser() = default;
    ~COfflineFileParser() noexcept(false) override;

    void open() override { }
    void readFormatInfo() override { }
    void readLength() override { }
    void readTransients() override { }
    void readHasTransients() override { }
    void readTextInfo() override { }
    void readCategories() override { }
    void readBasicInfo() override { }
    void parse(std::uint16_t) override { }
    bool supportsMetadata() override { return true; }
};

} // namespace loop
