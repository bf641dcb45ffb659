// libFuzzer target: any bytes as a keyed archive whose root is a media source, as a document
// keeps one. The file URL it holds goes to the shared media manager's loader, with no dialogue
// to ask: inputs reach the fixture files of ArchiveFuzzFixtures.h (a pipe among them). A bad
// archive may only raise through the front's exceptions; a decoded source answers its
// accessors. Sources nobody holds are pruned after each input.

#include "ArchiveFuzzFixtures.h"
#include "CNSExceptionBridge.h"
#include "MediaManager.h"
#include "MediaSource.h"

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace
{

// Nobody to ask: a missing file is not searched for, and the load fails.
class NoDialogs : public MediaManagerDialogs
{
public:
    int runAlert(const Alert&) override { return 0; }
    std::optional<QString> runOpenPanel(OpenPanel&) override { return std::nullopt; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    InstallCNSExceptionBridge();
    MediaSource::registerArchivedClasses();
    static const bool quiet = [] {
        MediaManager::setDialogs(std::make_shared<NoDialogs>());
        MediaManager::sharedMediaManager()->setAllowOfflineSources(false);
        return true;
    }();
    (void)quiet;
    const QByteArray data = fuzzfixtures::Fixtures::shared().resolve(bytes, size);
    try {
        const auto source = std::dynamic_pointer_cast<MediaSource>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
        if (source) {
            (void)source->fileURL();
            (void)source->filePath();
            (void)source->isOffline();
            (void)source->mediaSourceType();
            (void)source->lengthInBeats();
            (void)source->fileHasBeenModified();
        }
    } catch (const Foundation::Exception&) {
        // The unarchive error, or the loader's failure through the bridge.
    }
    MediaManager::sharedMediaManager()->updateMediaSources();
    return 0;
}
