#pragma once
// Fan-out: a node read by several consumers gets a tee behind it. The tee reads each of the
// node's lines once into a cache and serves its own consumer and every further consumer's
// branch from it, and merges the consumers' regions into one request to its input. The cache
// keeps only the lines between the slowest and the fastest consumer; lines that every consumer
// skips are skipped on the input, never computed. Reads and skips hold the tee's own lock.

#include "FLlock.h"
#include "ILfx.h"

#include <cstddef>
#include <vector>

namespace Glimmard
{

class ILbranch;

class ILtee : public ILfx
{
public:
    // Puts a tee between source and its consumer; source's tee becomes it. No branch yet.
    static ILtee* make(ILfx* source);
    ILtee();
    // Deletes the branches, last first, and clears the source's tee.
    ~ILtee() override;

    int getLine(const ILlines& lines) override { return read(0, lines); }
    int skipLines(int n) override { return skip(0, n); }
    // Passed to the input once per pass.
    int finish() override;
    ILfx* instantiate() override;
    ILfx* input(int i) override;
    int setup(float t) override;
    int setROI(ILrect& rect) override { return request(0, rect); }

    // Consumer k: 0 the tee's own, i branch i.
    int read(int consumer, const ILlines& lines);
    int skip(int consumer, int n);
    int request(int consumer, ILrect& rect);
    ILbranch* newBranch();
    // Takes the branch out (the last one moves into its place); -1 when it is not ours.
    int removeBranch(ILbranch* branch);

    int branchCount() const { return int(m_branches.size()); }
    ILbranch* branch(int i) const { return m_branches[std::size_t(i)]; }
    // Lines held now, and the most held since the last set-up.
    int cachedLines() const { return int(m_count); }
    int cacheHighWater() const { return m_highWater; }
    // Input lines fetched into the cache in this pass.
    int linesFetched() const { return m_fetched; }

private:
    struct Record {
        std::unique_ptr<unsigned char[]> colour;
        std::unique_ptr<float[]> depth;
        std::unique_ptr<unsigned char[]> aux;
        int uses = 0;
        bool filled = false;
    };

    void resetCache();
    int start(bool forRead);
    int runPendingRequest();
    int fetch();
    int fillThrough(std::size_t index);
    Record*& cached(std::size_t i) { return m_ring[(m_head + i) % m_ring.size()]; }
    int dropUsed();
    int usesNotComing(int line) const;
    const ILrect& consumerRoi(int consumer) const;

    std::vector<ILbranch*> m_branches;
    FLsema m_lock { 1 };
    ILrect m_union;
    bool m_unionSet = false;
    int m_pending = 1;
    int m_inactive = 0;
    int m_fetched = 0;
    bool m_finished = false;
    bool m_started = false;
    std::vector<int> m_counters; // next line of each consumer
    std::vector<char> m_requested; // consumers that sent a region in this pass
    int m_firstCached = 0;
    int m_nextFetch = 0;
    // Cached records, oldest first, in a ring that keeps its capacity between passes.
    std::vector<Record*> m_ring;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    std::size_t m_filled = 0; // records filled, from the oldest
    std::vector<Record*> m_free;
    int m_highWater = 0;
};

// A further consumer's link to a tee; reads the tee's cache in its own slot.
class ILbranch : public ILfx
{
public:
    ILbranch(ILtee* tee, int index);
    // Takes itself out of its tee.
    ~ILbranch() override;

    int getLine(const ILlines& lines) override;
    int skipLines(int n) override;
    int finish() override;
    ILfx* instantiate() override;
    ILfx* input(int i) override;
    int setup(float t) override;
    int setROI(ILrect& rect) override;

    int index = 0; // slot in the tee, from 1
};

// Deletes a branch that lost its consumer, and its tee when no branch is left.
void dropBranch(ILbranch* branch);

} // namespace Glimmard
