// libFuzzer target: what a later launch's connection sends, as the running program takes it. The
// first byte sets the size of the pieces the rest arrives in; the pieces go through the
// listener's reader, and each whole message's paths to the open requests the program's delegate
// receives. Every path that reaches the delegate is absolute, holds no NUL byte and came from the
// bytes sent; a message past the limit opens nothing.

#include <Tessakit/DEZedApplication.h>

#include <AppKit/Application.h>

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{

struct Recorder : AppKit::ApplicationDelegate {
    QStringList opened;
    bool applicationOpenFile(const QString& path) override
    {
        opened << path;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static int argc = 1;
    static char name[] = "launch-hand-over-fuzzer";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    static const auto recorder = std::make_shared<Recorder>();
    AppKit::setApplicationDelegate(recorder);
    recorder->opened.clear();
    if (size == 0)
        return 0;
    const qsizetype piece = qsizetype(bytes[0]) + 1;
    const QByteArray sent(reinterpret_cast<const char*>(bytes + 1), qsizetype(size - 1));
    DEZedLaunchMessageReader reader;
    qsizetype handed = 0;
    for (qsizetype at = 0; at < sent.size(); at += piece) {
        QStringList paths;
        const auto state = reader.take(sent.mid(at, piece), &paths);
        if (state == DEZedLaunchMessageReader::State::TooLarge)
            break; // the connection is dropped
        if (state != DEZedLaunchMessageReader::State::Complete)
            continue;
        for (const QString& path : paths) {
            if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
                std::abort();
            if (!AppKit::openFile(path))
                std::abort();
        }
        handed += paths.size();
    }
    // Each path came from a line of its own.
    if (recorder->opened.size() != handed || handed > sent.count('\n'))
        std::abort();
    return 0;
}
