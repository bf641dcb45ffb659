#pragma once
// loop::COfflineIFile: the file that stands in for missing media. Its parser and data source
// answer every question with nothing. One shared instance serves the whole process.

#include "IFile.h"

namespace loop
{

class COfflineIFile : public IFile
{
public:
    COfflineIFile() = default;
    ~COfflineIFile() noexcept(false) override;

    // A new offline parser on each call.
    virtual IFileParserRef newParser();

    // Made on the first call, once even when several threads ask at once; lives until the
    // process ends. Media sources compare against it.
    static const IFileRef& sharedOfflineFile();
};

} // namespace loop
