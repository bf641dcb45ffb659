/*
 * Sets up a file dialog for opening and decides which paths it may show and return. Allowed types
 * are file name suffixes or quoted four-character codes, and an optional callback can refuse files
 * further. The same file test serves twice: configure() builds it into a proxy model that hides
 * files in the dialog, and acceptedPaths() applies it again to what was chosen.
 */
#include "PanelDialog.h"

#include <AppKit/OpenPanel.h>

#include <CoreServices/FileRefs.h>

#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

#include <functional>

namespace AppKit
{

namespace
{

// "'AIFF'" as a code; 0 when the text is no quoted four-character code.
OSType typeCode(const QString& type)
{
    const QByteArray bytes = type.toLatin1();
    if (bytes.size() != 6 || bytes.front() != '\'' || bytes.back() != '\'')
        return 0;
    // The first character ends up in the highest byte, so 'AIFF' gives 0x41494646.
    OSType code = 0;
    for (int i = 1; i <= 4; ++i)
        code = (code << 8) | static_cast<unsigned char>(bytes[i]);
    return code;
}

// Lists the folders and the files the panel allows.
class TypeFilter : public QSortFilterProxyModel
{
public:
    explicit TypeFilter(std::function<bool(const QString&)> allows)
        : m_allows(std::move(allows))
    {
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Without a file system model there are no paths to test, so every row is shown.
        if (!files)
            return true;
        const QModelIndex index = files->index(row, 0, parent);
        // Folders always stay visible, or the user couldn't move through them to the files.
        return files->isDir(index) || m_allows(files->filePath(index));
    }

private:
    std::function<bool(const QString&)> m_allows;
};

bool allowsFileOfTypes(const QStringList& types, const QString& path)
{
    if (types.isEmpty())
        return true;
    // This is the part after the last dot, so "a.tar.gz" matches "gz" but not "tar.gz".
    const QString suffix = QFileInfo(path).suffix();
    OSType fileCode = 0;
    bool codeRead = false;
    for (const QString& type : types) {
        if (const OSType code = typeCode(type)) {
            // The file's type code is looked up at most once per call, and only if the list has a
            // quoted code to compare it with.
            if (!codeRead) {
                fileCode = FSHFSTypeOfFile(QFile::encodeName(path).constData());
                codeRead = true;
            }
            if (fileCode == code)
                return true;
        } else if (!suffix.isEmpty() && suffix.compare(type, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

bool OpenPanel::allowsFile(const QString& path) const
{
    // Both tests must pass; an empty type list or an unset callback allows everything.
    return allowsFileOfTypes(allowedFileTypes(), path)
        && (!shouldShowFilename() || shouldShowFilename()(path));
}

bool OpenPanel::acceptsPath(const QString& path) const
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    // Folders depend on m_canChooseDirectories alone; types and the callback apply to files.
    return info.isDir() ? m_canChooseDirectories : (m_canChooseFiles && allowsFile(path));
}

void OpenPanel::configure(QFileDialog& dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Choosing only folders needs no type filter, since files aren't listed. A panel that allows
    // both goes on in file mode.
    if (!m_canChooseFiles && m_canChooseDirectories) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        return;
    }
    dialog.setFileMode(m_allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!allowedFileTypes().isEmpty() || shouldShowFilename()) {
        // The dialog may outlive the panel by a turn of the event loop: the filter keeps its own.
        auto* filter = new TypeFilter(
            [types = allowedFileTypes(), delegate = shouldShowFilename()](const QString& path) {
                return allowsFileOfTypes(types, path) && (!delegate || delegate(path));
            });
        // setProxyModel() doesn't take ownership, so the dialog is made the parent and deletes the
        // filter with itself.
        filter->setParent(&dialog);
        dialog.setProxyModel(filter);
    }
}

QStringList OpenPanel::acceptedPaths(const QStringList& chosen) const
{
    QStringList paths;
    for (const QString& path : chosen)
        if (acceptsPath(path))
            paths << path;
    // The cut to one path comes after the checks, so a refused first path doesn't push out an
    // acceptable second one.
    if (!m_allowsMultipleSelection && paths.size() > 1)
        paths = paths.mid(0, 1);
    return paths;
}

} // namespace AppKit
