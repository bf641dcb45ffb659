#pragma once
// The application's shared document controller, as far as the window layer's callers need it.
// Until the program has documents, no file is open. Main thread only.

#include <Foundation/Object.h>

#include <QString>

#include <memory>

namespace AppKit
{

class DocumentController
{
public:
    static DocumentController& sharedDocumentController();
    // The open document of the file; null when none is open.
    std::shared_ptr<Foundation::Object> documentForFileName(const QString& path) const;
};

} // namespace AppKit
