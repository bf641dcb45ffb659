#pragma once
// One count of the changes made to strip units and their hooks and queues: a track that found
// its strip settled at one count may skip the strip's walk for as long as the count stays. Every
// change bumps it before it takes effect, so a slice that reads the old count saw the old state,
// and a change made on a control thread bumps it again once it has taken effect (ChangeScope), so
// that a strip that settled while the change was under way (the new count, but the old state)
// does not go on with what it saw. Bumped on the render thread too, where a queue applies its
// events: that only ends skipping.

#include <atomic>
#include <cstdint>

namespace stripepoch
{

inline std::atomic<std::uint64_t> gCount { 0 };

inline void Bump()
{
    gCount.fetch_add(1, std::memory_order_seq_cst);
}

inline std::uint64_t Current()
{
    return gCount.load(std::memory_order_seq_cst);
}

// Bumps when made and again when it ends: around a change on a control thread (or nothing, for a
// call that changes nothing).
class ChangeScope
{
public:
    explicit ChangeScope(bool changes = true)
        : mChanges(changes)
    {
        if (mChanges)
            Bump();
    }
    ~ChangeScope()
    {
        if (mChanges)
            Bump();
    }
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

private:
    bool mChanges;
};

} // namespace stripepoch
