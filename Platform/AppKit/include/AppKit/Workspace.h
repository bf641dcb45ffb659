#pragma once
// What the desktop knows about files: their icons and which folders are packages that the user
// handles as single files. Main thread only (icons come from the GUI).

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
    // A folder that is one document: a project folder ("qzap"), or a folder whose Finder flags
    // carry the bundle bit. Files, missing items and plain folders are not packages.
    bool isFilePackageAtPath(const QString& path) const;

private:
    Workspace() = default;
};

} // namespace AppKit
