/*
 * Keeps one process-wide table of named, shared, immutable transformers, with a single mutex
 * around every access. Lookups hand out a shared_ptr, so a transformer fetched earlier stays alive
 * after its name is replaced or removed. Names come back in the map's key order.
 */
#include <Foundation/ValueTransformer.h>

#include <map>
#include <mutex>

namespace Foundation
{

namespace
{

struct Registry {
    std::mutex mutex;
    std::map<QString, std::shared_ptr<const ValueTransformer>> transformers;
};

// Never destroyed: a transformer may be looked up while statics are torn down.
Registry& registry()
{
    static Registry* const instance = new Registry;
    return *instance;
}

} // namespace

ValueTransformer::~ValueTransformer() = default;

void ValueTransformer::setValueTransformer(
    std::shared_ptr<const ValueTransformer> transformer, const QString& name)
{
    Registry& r = registry();
    std::shared_ptr<const ValueTransformer> replaced; // released outside the lock
    // Locals die in reverse order, so the lock goes before `replaced`. A transformer's destructor
    // that used the registry under this non-recursive mutex would deadlock.
    const std::lock_guard lock(r.mutex);
    const auto found = r.transformers.find(name);
    if (found != r.transformers.end()) {
        replaced = std::move(found->second);
        // Null removes the name; for an unknown name it does nothing.
        if (!transformer)
            r.transformers.erase(found);
        else
            found->second = std::move(transformer);
    } else if (transformer) {
        r.transformers.emplace(name, std::move(transformer));
    }
}

std::shared_ptr<const ValueTransformer> ValueTransformer::valueTransformerForName(const QString& name)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const auto found = r.transformers.find(name);
    return found == r.transformers.end() ? nullptr : found->second;
}

QStringList ValueTransformer::valueTransformerNames()
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    QStringList names;
    for (const auto& entry : r.transformers)
        names << entry.first;
    return names;
}

} // namespace Foundation
