// The file list when the process is out of descriptors (a low limit, in a child process): the
// files that could not be opened are named in one alert that gives that cause, the first ones by
// name and the rest counted, and the list takes files again once descriptors are free. The
// sanitizers check an object's type through a pipe the first time they meet it, which a process
// without descriptors cannot open: this runs in the optimised build.

#include "KQFileList.h"
#include "KQFileListTable.h"
#include "KQWindow.h"

#include "KQMainBundle.h"
#include "TaggerTestSupport.h"

#include <OpenDescriptors.h>
#include <TestSkips.h>

#include <AppKit/Alert.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace taggertest;
namespace fs = std::filesystem;

namespace
{

class FileListOutOfDescriptors : public TaggerTest
{
};

TEST_F(FileListOutOfDescriptors, FilesThatFindNoDescriptorAreNamedInOneAlertAndTheListGoesOn)
{
#if defined(__SANITIZE_ADDRESS__)
    LW_DESIGN_SKIP() << "the sanitizers need descriptors of their own; the optimised build runs it";
#endif
    constexpr int kFiles = 30;
    const std::string audio = tone("tone.aif", 0.1, 1);
    fs::create_directories(dir / "starved");
    for (int i = 0; i < kFiles; ++i)
        fs::copy_file(audio, dir / "starved" / ("loop" + std::to_string(10 + i) + ".aif"));
    const auto path
        = [this](const std::string& relative) { return QString::fromStdString((dir / relative).string()); };
    const QString later = path("tone.aif");
    const auto addWithOneDescriptorLeft = [&] {
        KQWindow window;
        KQFileListTable table(&window);
        KQFileList list(&table, controller.get());
        std::vector<QString> alerts;
        QStringList informative;
        AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
            alerts.push_back(alert.messageText());
            informative << alert.informativeText();
            return AppKit::AlertFirstButtonReturn;
        });
        // One descriptor left: a file's reading opens a second one.
        const std::vector<int> taken = lwtest::takeEveryDescriptorBut(1);
        NotificationLog log({ KQMultipleFilesSelectedNotification, KQOneFileSelectedNotification });
        list.addFiles({ path("starved") });
        for (const int fd : taken)
            ::close(fd);
        int failures = 0;
        failures |= list.files().empty() ? 0 : 1;
        failures |= alerts == std::vector<QString> { KQLocalizedString("ERROR_OPEN_FILES") } ? 0 : 2;
        const QString text = informative.value(0);
        const QString cause = KQLocalizedString("ERROR_OPEN_FILES_NO_ROOM_MESSAGE");
        failures |= text.startsWith(cause.left(cause.indexOf(QLatin1Char(':')))) ? 0 : 4;
        failures
            |= text.contains(path("starved/loop10.aif")) && text.contains(path("starved/loop29.aif")) ? 0 : 8;
        failures |= !text.contains(path("starved/loop30.aif")) ? 0 : 16;
        failures |= text.contains(KQLocalizedString("ERROR_OPEN_MORE_FILES").replace("%@", "10")) ? 0 : 32;
        failures |= log.notes.empty() ? 0 : 64;
        failures |= list.addFiles({ later }) && list.files().size() == 1 ? 0 : 128;
        failures |= log.last(KQOneFileSelectedNotification) && alerts.size() == 1 ? 0 : 256;
        std::_Exit(failures);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(addWithOneDescriptorLeft(), ::testing::ExitedWithCode(0), "");
}

} // namespace
