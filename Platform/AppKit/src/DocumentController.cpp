#include <AppKit/DocumentController.h>

namespace AppKit
{

DocumentController& DocumentController::sharedDocumentController()
{
    static DocumentController controller;
    return controller;
}

std::shared_ptr<Foundation::Object> DocumentController::documentForFileName(const QString&) const
{
    return nullptr;
}

} // namespace AppKit
