// libFuzzer target: any bytes as a store file. Opening either refuses it or yields a context whose
// every object, attribute and relationship reads without fault; a store that opens also takes a
// change and saves it.

#include <CoreData/CoreData.h>

#include "FuzzScratchFile.h"

#include <cstdint>
#include <filesystem>

namespace
{

// The shape of the effect plug-in cache: many-to-many links, a one-to-many with a required to-one
// back, every attribute type.
const CoreData::ManagedObjectModel& model()
{
    // Built at the first input and kept for the whole process, so later inputs do not pay for it
    // again.
    static CoreData::ManagedObjectModel* built = [] {
        using namespace CoreData;
        auto* result = new ManagedObjectModel;
        auto unit = std::make_unique<EntityDescription>();
        unit->name = QStringLiteral("Unit");
        unit->addAttribute(QStringLiteral("code"), AttributeType::Integer32, false);
        unit->addAttribute(QStringLiteral("status"), AttributeType::Integer16, true, 0);
        unit->addAttribute(QStringLiteral("name"), AttributeType::String, false);
        unit->addAttribute(QStringLiteral("reported"), AttributeType::Boolean, true, false);
        unit->addAttribute(QStringLiteral("archive"), AttributeType::Binary);
        // The last argument makes this attribute transient: it is read back like the others but
        // has no column in the file.
        unit->addAttribute(QStringLiteral("scratch"), AttributeType::Undefined, true, {}, true);
        unit->addRelationship(QStringLiteral("notes"), true, QStringLiteral("Note"), QStringLiteral("unit"),
            DeleteRule::Cascade);
        unit->addRelationship(QStringLiteral("hosts"), true, QStringLiteral("Host"), QStringLiteral("units"),
            DeleteRule::Nullify);
        auto host = std::make_unique<EntityDescription>();
        host->name = QStringLiteral("Host");
        host->addAttribute(QStringLiteral("identifier"), AttributeType::String, false);
        host->addRelationship(QStringLiteral("units"), true, QStringLiteral("Unit"), QStringLiteral("hosts"),
            DeleteRule::Nullify);
        auto note = std::make_unique<EntityDescription>();
        note->name = QStringLiteral("Note");
        note->addAttribute(QStringLiteral("text"), AttributeType::String);
        note->addRelationship(QStringLiteral("unit"), false, QStringLiteral("Unit"), QStringLiteral("notes"),
            DeleteRule::Nullify, false);
        result->entities.push_back(std::move(unit));
        result->entities.push_back(std::move(host));
        result->entities.push_back(std::move(note));
        // Relationships name their targets and inverses as strings, and Unit refers to Note before
        // it exists, so resolving waits until all three entities are in the list.
        result->resolveRelationships();
        return result;
    }();
    return *built;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    std::error_code ec;
    const std::filesystem::path folder = lwtest::fuzzScratchFolder();
    // SQLite would replay a write-ahead log left by the previous input into the new file, and a
    // crash would then not repeat from its input alone.
    std::filesystem::remove(folder / "store-wal", ec);
    std::filesystem::remove(folder / "store-shm", ec);
    const std::filesystem::path path = lwtest::writeFuzzScratchFile("store", bytes, size);
    if (path.empty())
        return 0;
    auto context = CoreData::ManagedObjectContext::open(model(), QString::fromStdString(path.string()));
    // Refusing the bytes is a normal outcome; a finding shows up as a crash or a sanitizer report,
    // not as a return value.
    if (!context)
        return 0;
    for (const auto& entity : model().entities) {
        const auto objects = context->fetch(entity->name);
        // A fetch may fail on a damaged table, and the other entities are still worth reading.
        if (!objects)
            continue;
        for (const auto& object : *objects)
            for (const auto& property : entity->properties()) {
                // Each kind of property has its own accessor. The values are dropped, since only
                // reading them without a fault counts.
                if (!property->isRelationship())
                    object->valueForKey(property->name);
                else if (static_cast<CoreData::RelationshipDescription&>(*property).isToMany())
                    object->objectsForKey(property->name);
                else
                    object->objectForKey(property->name);
            }
    }
    // Code and name are the attributes declared as required, so the new object itself is complete
    // enough to be saved.
    auto unit = context->insertNewObject(QStringLiteral("Unit"));
    unit->setValueForKey(1u, QStringLiteral("code"));
    unit->setValueForKey(QStringLiteral("fuzz"), QStringLiteral("name"));
    // The result is ignored because a damaged store may rightly refuse the save.
    context->save();
    return 0;
}
