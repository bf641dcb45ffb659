#pragma once
// The open panel: a file dialog run as a sheet on a window, in which the user chooses existing
// files, folders or both, one or several, limited to the allowed file types. Main thread only.

#include <AppKit/SavePanel.h>

#include <QStringList>

namespace AppKit
{

class OpenPanel : public SavePanel
{
public:
    OpenPanel() { m_saveMode = false; }

    void setCanChooseFiles(bool flag) { m_canChooseFiles = flag; }
    bool canChooseFiles() const { return m_canChooseFiles; }
    void setCanChooseDirectories(bool flag) { m_canChooseDirectories = flag; }
    bool canChooseDirectories() const { return m_canChooseDirectories; }
    void setAllowsMultipleSelection(bool flag) { m_allowsMultipleSelection = flag; }
    bool allowsMultipleSelection() const { return m_allowsMultipleSelection; }

    // Whether the panel lists and accepts path as a file (folders are never filtered by type):
    // one of the allowed types (a type code matched against the file's Finder information) that
    // the delegate's filter does not refuse.
    bool allowsFile(const QString& path) const;

    // Whether the panel takes path as it is (a file or a folder it may choose).
    bool acceptsPath(const QString& path) const;

protected:
    void configure(QFileDialog& dialog) override;
    QStringList acceptedPaths(const QStringList& chosen) const override;

private:
    bool m_canChooseFiles = true;
    bool m_canChooseDirectories = false;
    bool m_allowsMultipleSelection = false;
};

} // namespace AppKit
