#include "COfflineIFile.h"

#include "COfflineFileData.h"
#include "COfflineFileParser.h"

#include <mutex>

namespace loop
{

COfflineIFile::~COfflineIFile() noexcept(false) = default;

IFileParserRef COfflineIFile::newParser()
{
    return IFileParserRef(new COfflineFileParser());
}

const IFileRef& COfflineIFile::sharedOfflineFile()
{
    // Media sources on several threads may go offline at once: one object must come of it.
    static std::once_flag once;
    static IFileRef shared;
    std::call_once(once, [] {
        rurize::CSharedObjectRef<COfflineIFile> file(new COfflineIFile());
        file->setFileData(IFileDataRef(new COfflineFileData()));
        file->setParser(IFileParserRef(new COfflineFileParser()));
        shared = IFileRef(file.get());
    });
    return shared;
}

} // namespace loop
