#pragma once
// What the desktop knows about files: their icons. Main thread only (icons come from the GUI).

#include <QIcon>
#include <QString>

namespace AppKit
{

class Workspace
{
public:
    static Workspace& sharedWorkspace();

    // The icon the desktop shows for the item at path; a generic file icon when it is unknown.
    QIcon iconForFile(const QString& path) const;

private:
    Workspace() = default;
};

} // namespace AppKit
