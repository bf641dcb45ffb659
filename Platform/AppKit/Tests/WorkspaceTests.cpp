// The workspace's icons for files and folders.

#include <AppKit/Workspace.h>

#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <filesystem>
#include <fstream>

namespace
{

// QIcon has no comparison of its own, so icons are rendered at one fixed size and compared as
// images.
QImage drawn(const QIcon& icon)
{
    return icon.pixmap(32, 32).toImage();
}

} // namespace

TEST(Workspace, FilesAndFoldersGetTheirOwnIcons)
{
    lwtest::widgetsApp();
    lwtest::ScratchDir scratch;
    std::filesystem::create_directory(scratch / "Loops");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its icon is asked for.
    std::ofstream(scratch / "notes.txt") << "text";
    const QString folder = QString::fromStdString((scratch / "Loops").string());
    const QString file = QString::fromStdString((scratch / "notes.txt").string());
    // This path is never created. A missing item must still get an icon that can be drawn.
    const QString missing = QString::fromStdString((scratch / "gone.aif").string());

    const AppKit::Workspace& workspace = AppKit::Workspace::sharedWorkspace();
    const struct {
        const char* item;
        QString path;
    } cases[] = { { "folder", folder }, { "file", file }, { "missing item", missing } };
    for (const auto& c : cases) {
        const QIcon icon = workspace.iconForFile(c.path);
        EXPECT_FALSE(icon.isNull()) << c.item;
        EXPECT_FALSE(drawn(icon).isNull()) << c.item;
    }
    // A folder is drawn as a folder, not as the generic file a missing item gets.
    EXPECT_NE(drawn(workspace.iconForFile(folder)), drawn(workspace.iconForFile(missing)));
    // Also compared with an existing file, so the folder's picture must differ from both.
    EXPECT_NE(drawn(workspace.iconForFile(folder)), drawn(workspace.iconForFile(file)));
}
