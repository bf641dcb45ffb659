#pragma once
// loop::CCacheBlockPool: the blocks of a block cache (disk, sample, sample-rate-converting) and
// how they are recycled: the index, the recency list, the blocks retired while the render thread
// may still reach them, and the index published to the render thread. Everything but the render
// index's render-side calls runs under the cache's own lock.
//
// Block: a CRWLock and a CRenderListedBlock, made from a capacity in bytes, with m_prev and
// m_next for the recency list, key() (its key while it has one), resetKey() and releaseSource()
// (takes out whatever the block holds of its source, for the caller to let go of later).

#include "CRenderBlockIndex.h"

#include <cstdint>
#include <map>
#include <vector>

namespace loop
{

template <class Key, class Block> class CCacheBlockPool
{
public:
    CCacheBlockPool(std::uint32_t blockCount, std::uint32_t blockSizeInBytes)
        : renderIndex(blockCount)
        , m_blockCount(blockCount)
        , m_blockSize(blockSizeInBytes)
    {
    }
    CCacheBlockPool(const CCacheBlockPool&) = delete;
    CCacheBlockPool& operator=(const CCacheBlockPool&) = delete;

    std::uint32_t blockCount() const noexcept { return m_blockCount; }
    std::uint32_t blockSize() const noexcept { return m_blockSize; }
    // Blocks that exist: in the index, retired, or taken out to be filled.
    std::uint32_t allocatedBlocks() const noexcept { return m_allocatedBlocks; }

    // A write-locked block with no key: the least recently used one when the index is full and
    // the render side cannot reach it, else a retired one it can no longer reach, else a new one
    // while fewer than twice the block count exist, else the oldest retired one.
    Block* takeFreeBlock()
    {
        const auto rekey = [](Block* block) {
            block->lockWrite(); // waits for readers still copying
            block->resetKey();
            block->releaseSource(); // may destroy the source, which forgets its blocks
            return block;
        };
        if (index.size() >= m_blockCount && lru != nullptr) {
            Block* victim = lru;
            index.erase(victim->key());
            unlink(victim);
            if (!renderIndex.mayBeListed(*victim))
                return rekey(victim);
            // Still listed for the render thread: it keeps its key and contents until a
            // publication without it has been adopted.
            retired.push_back(victim);
        }
        for (auto it = retired.begin(); it != retired.end(); ++it) {
            Block* block = *it;
            if (!renderIndex.mayBeListed(*block)) {
                retired.erase(it);
                return rekey(block);
            }
        }
        if (m_allocatedBlocks < 2 * m_blockCount) {
            Block* block = new Block(m_blockSize);
            ++m_allocatedBlocks;
            block->lockWrite();
            return block;
        }
        // At the bound: re-key the oldest retired block. A render read of its old key then
        // misses, since it checks the key under the block's read lock.
        Block* block = retired.front();
        retired.erase(retired.begin());
        return rekey(block);
    }

    // Block write-locked and out of the index: clears its key and deletes it, or keeps it
    // retired while the render side may reach it.
    void discard(Block* block)
    {
        block->resetKey();
        [[maybe_unused]] const auto released = block->releaseSource();
        block->unlockWrite();
        if (renderIndex.mayBeListed(*block))
            retired.push_back(block);
        else
            destroyBlock(block);
    }

    // Publishes the index unless the render thread has not finished a cycle with the last
    // publication (force publishes anyway), then deletes the retired blocks beyond the block
    // count that it can no longer reach.
    void publish(bool force)
    {
        if (!renderIndex.publish(index, force))
            return;
        // Out of the list before any is destroyed: letting go of a source re-enters the cache.
        std::vector<Block*> unreachable;
        unreachable.reserve(retired.size());
        std::uint32_t allocated = m_allocatedBlocks;
        std::erase_if(retired, [&](Block* block) {
            if (allocated <= m_blockCount || renderIndex.mayBeListed(*block))
                return false;
            unreachable.push_back(block);
            --allocated;
            return true;
        });
        for (Block* block : unreachable)
            destroyBlock(block);
    }

    // The recency list through the blocks' m_prev and m_next: most recently used at mru.
    void unlink(Block* block) noexcept
    {
        if (block->m_prev != nullptr)
            block->m_prev->m_next = block->m_next;
        else
            mru = block->m_next;
        if (block->m_next != nullptr)
            block->m_next->m_prev = block->m_prev;
        else
            lru = block->m_prev;
        block->m_prev = block->m_next = nullptr;
    }
    void linkAtMRU(Block* block) noexcept
    {
        block->m_prev = nullptr;
        block->m_next = mru;
        if (mru != nullptr)
            mru->m_prev = block;
        mru = block;
        if (lru == nullptr)
            lru = block;
    }

    // Empties the pool; the caller deletes what it answers.
    std::vector<Block*> takeAllBlocks()
    {
        std::vector<Block*> blocks;
        blocks.reserve(index.size() + retired.size());
        for (auto& [key, block] : index)
            blocks.push_back(block);
        blocks.insert(blocks.end(), retired.begin(), retired.end());
        index.clear();
        retired.clear();
        mru = lru = nullptr;
        return blocks;
    }

    std::map<Key, Block*> index;
    Block* mru = nullptr;
    Block* lru = nullptr;
    // Blocks out of the index that the render side may still reach; reused or deleted once it
    // no longer can. They count in the allocated blocks, which stay within twice the block count.
    std::vector<Block*> retired;
    CRenderBlockIndex<Key, Block> renderIndex;

private:
    void destroyBlock(Block* block)
    {
        // A blocking reader that found the block before it was retired may still be copying.
        block->lockWrite();
        block->unlockWrite();
        [[maybe_unused]] const auto released = block->releaseSource();
        delete block;
        --m_allocatedBlocks;
    }

    const std::uint32_t m_blockCount;
    const std::uint32_t m_blockSize;
    std::uint32_t m_allocatedBlocks = 0;
};

} // namespace loop
