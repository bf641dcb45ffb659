// libFuzzer target: the effect plug-in cache's own records from outside bytes. The first byte
// chooses what the rest is: odd, the cache's store file, opened as the cache opens it, every unit,
// host and user dictionary record read through its class, then a change saved; even, the stored
// archive of a unit's properties, which either reads as nothing or reads whole, describes itself
// and archives again to an equal object.

#include "XAUCache.h"
#include "XAUHostInfo.h"
#include "XAUPlugInInfo.h"
#include "XAUPropertiesInfo.h"
#include "XAUUserDict.h"

#include <FuzzScratchFile.h>

#include <Foundation/KeyedArchiver.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{

void checkProperties(const std::shared_ptr<XAUPropertiesInfo>& info)
{
    (void)info->description();
    QByteArray again;
    try {
        again = Foundation::KeyedArchiver::archivedDataWithRootObject(info);
    } catch (...) {
        std::abort(); // what was read must archive again
    }
    const auto reread = std::dynamic_pointer_cast<XAUPropertiesInfo>(
        Foundation::KeyedUnarchiver::unarchiveObjectWithData(again));
    if (!reread || !(*reread == *info))
        std::abort();
}

void readArchive(const std::uint8_t* bytes, std::size_t size)
{
    std::shared_ptr<XAUPropertiesInfo> info;
    try {
        info = std::dynamic_pointer_cast<XAUPropertiesInfo>(
            Foundation::KeyedUnarchiver::unarchiveObjectWithData(
                QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size))));
    } catch (...) {
        return; // refused as an archive
    }
    if (info)
        checkProperties(info);
}

// The store goes into one of two cache folders in turn: opening the next input's store closes the
// previous one, so a folder is never written while its store is open.
void readStore(const std::uint8_t* bytes, std::size_t size)
{
    static unsigned turn = 0;
    const std::filesystem::path& scratch = lwtest::fuzzScratchFolder();
    if (scratch.empty())
        return;
    const std::filesystem::path cacheHome = scratch / (turn++ % 2 ? "a" : "b");
    const std::filesystem::path folder = cacheHome / "loopwright";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
    const std::filesystem::path store = XAUCache::storePath().toStdString();
    if (store.parent_path() != folder)
        std::abort(); // the cache would open the user's own store
    {
        std::ofstream out(store, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
        if (!out)
            return;
    }
    const ComponentDescription none {};
    const auto cache = XAUCache::newSharedAUCache(
        QStringLiteral("fuzz.host"), QStringLiteral("Fuzz Host"), false, &none, 0, nullptr);
    if (!cache)
        return;
    auto& context = cache->managedObjectContext();
    if (const auto units = context.fetch(QStringLiteral("XAUPlugInInfoEntity")))
        for (const auto& object : *units) {
            auto unit = std::dynamic_pointer_cast<XAUPlugInInfo>(object);
            if (!unit)
                std::abort();
            (void)unit->description();
            (void)unit->typeText();
            (void)unit->compatibilityText();
            (void)unit->enabledForUse();
            if (const auto info = unit->propertiesInfo())
                checkProperties(info);
            if (const auto dictionary = unit->userDictionary())
                (void)dictionary->dictionary();
            unit->setDisabled(!unit->isDisabled());
        }
    if (const auto hosts = context.fetch(QStringLiteral("XAUHostInfoEntity")))
        for (const auto& host : *hosts)
            (void)host->description();
    cache->save();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static const bool registered = [] {
        XAUPropertiesInfo::registerArchiveClass();
        XAUUserDictProxy::registerArchiveClass();
        return true;
    }();
    (void)registered;
    if (size == 0)
        return 0;
    if (bytes[0] & 1)
        readStore(bytes + 1, size - 1);
    else
        readArchive(bytes + 1, size - 1);
    return 0;
}
