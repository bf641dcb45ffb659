// libFuzzer target: any bytes as a document archive read through the model reader. A bad archive
// may only raise an exception of the front classes; a model read from it answers its queries.

#include "CNSExceptionBridge.h"
#include "LoopModel.h"
#include "LoopPattern.h"
#include "ZodiZerivazeriz.h"

#include <MediaManager.h>

#include <Foundation/Exception.h>
#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <cstdlib>

namespace
{
// Missing media becomes offline without asking: no window is shown.
class OfflineDialogs : public MediaManagerDialogs
{
public:
    int runAlert(const Alert&) override { return -1; }
    std::optional<QString> runOpenPanel(OpenPanel&) override { return std::nullopt; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const bool ready = [] {
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        LoopModel::registerArchivedClasses();
        MediaManager::setDialogs(std::make_shared<OfflineDialogs>());
        return true;
    }();
    (void)ready;
    const QByteArray data(reinterpret_cast<const char*>(bytes), qsizetype(size));
    try {
        const auto model = std::dynamic_pointer_cast<LoopModel>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(data));
        if (model) {
            (void)model->description();
            (void)model->beatsToSeconds(16.0);
            (void)model->duration();
            for (std::uint32_t i = 0; i < model->numberOfPatterns(); ++i)
                (void)model->patternAtIndex(i)->audibleDuration();
        }
    } catch (const Foundation::Exception&) {
        // Refused: the only allowed outcome besides a model.
    }
    if (LoopModel::modelBeingRead() != nullptr)
        std::abort();
    return 0;
}
