/*
 * Registers two callbacks, one wrapping file data in a new CEditedFileData, the other updating its
 * segment contexts.
 */
#include "EditedFileDataInstall.h"

#include "CEditedFileData.h"
#include "CFileAudioSource.h"

namespace loop
{

void InstallEditedFileData()
{
    InstallEditedDataOperations(
        { [](const IFileDataRef& data) { return IFileDataRef(new CEditedFileData(data)); },
            [](const IFileDataRef& edited, double* value) {
                // Data of another type or a null value is skipped silently.
                if (auto* data = dynamic_cast<CEditedFileData*>(edited.get()); data && value)
                    data->updateSegmentContexts(*value);
            } });
}

} // namespace loop
