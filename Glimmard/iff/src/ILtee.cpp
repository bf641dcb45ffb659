/*
 * Hands one node's lines to several consumers that run at their own pace. During set-up each
 * consumer's region goes through request, and the last one expected triggers the input's own init
 * with the union. The first read or skip calls start, which sets each consumer's line counter.
 * After that fetch reserves cache records, fillThrough has the input compute them, and dropUsed
 * recycles those that no consumer still wants. The input moves forward line by line, so records
 * are filled, skipped and dropped from the oldest on.
 */
#include "ILtee.h"

#include "ILgraph.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Glimmard
{

namespace
{

// Holds the semaphore for a scope, so that the early returns in read and skip release it too.
class Locked
{
public:
    explicit Locked(FLsema& lock)
        : m_lock(lock)
    {
        (void)m_lock.lock();
    }
    ~Locked() { (void)m_lock.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    FLsema& m_lock;
};

int disconnectedLink()
{
    std::fputs("internal error: disconnected N-link\n", stderr);
    return -1;
}

} // namespace

ILtee::ILtee()
{
    type = kILfxTee;
    transparent = 1;
}

ILtee* ILtee::make(ILfx* source)
{
    auto* tee = new ILtee;
    tee->inputNode = source;
    tee->output = source->output;
    if (tee->output)
        tee->output->inputNode = tee;
    source->output = tee;
    source->tee = tee;
    tee->desc = source->desc;
    if (source->graph) {
        tee->graph = source->graph;
        source->graph->adopt(tee);
    }
    // Gives m_requested its entry for consumer 0; it starts empty, and request would leave that
    // consumer unmarked.
    tee->resetCache();
    return tee;
}

ILtee::~ILtee()
{
    resetCache();
    // Each delete shortens the list through removeBranch, which is why the loop tests for empty
    // instead of counting.
    while (!m_branches.empty())
        delete m_branches.back(); // takes itself out
    for (Record* record : m_free)
        delete record;
    m_free.clear();
    if (inputNode && inputNode->tee == this)
        inputNode->tee = nullptr;
}

ILbranch* ILtee::newBranch()
{
    auto* branch = new ILbranch(this, int(m_branches.size()) + 1);
    m_branches.push_back(branch);
    // Request marks and the pending count cover each consumer, so a new one invalidates them along
    // with the cached lines.
    resetCache();
    branch->desc = desc;
    if (graph) {
        branch->graph = graph;
        graph->adopt(branch);
    }
    return branch;
}

int ILtee::removeBranch(ILbranch* branch)
{
    const auto found = std::find(m_branches.begin(), m_branches.end(), branch);
    if (found == m_branches.end()) {
        std::fprintf(stderr, "internal error: N-link %lx not found\n",
            static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(branch)));
        return -1;
    }
    const auto index = std::size_t(found - m_branches.begin());
    // With slots 1, 2 and 3 in use, removing slot 1 moves the branch of slot 3 there, and its
    // index must follow because it addresses the per-consumer arrays.
    m_branches[index] = m_branches.back();
    m_branches[index]->index = int(index) + 1;
    m_branches.pop_back();
    resetCache();
    return 0;
}

void ILtee::resetCache()
{
    // Uses m_head and m_count to find the live records, so it has to come before they are zeroed.
    for (std::size_t i = 0; i < m_count; ++i)
        delete cached(i);
    for (Record* record : m_free)
        delete record;
    m_free.clear();
    m_head = m_count = 0;
    m_filled = 0;
    m_counters.clear();
    m_requested.assign(m_branches.size() + 1, 0);
    m_firstCached = m_nextFetch = 0;
    m_pending = int(m_branches.size()) + 1;
    m_inactive = 0;
    m_fetched = 0;
    m_finished = false;
    m_started = false;
    m_unionSet = false;
    m_highWater = 0;
}

int ILtee::finish()
{
    if (m_finished)
        return 0;
    m_finished = true;
    return inputNode ? inputNode->finish() : 0;
}

ILfx* ILtee::instantiate()
{
    return newBranch();
}

ILfx* ILtee::input(int i)
{
    return inputNode ? inputNode->input(i) : nullptr;
}

int ILtee::setup(float)
{
    desc.timeDependent = inputNode ? inputNode->desc.timeDependent : 1;
    resetCache();
    return 0;
}

const ILrect& ILtee::consumerRoi(int consumer) const
{
    return consumer == 0 ? desc.roi : m_branches[std::size_t(consumer - 1)]->desc.roi;
}

int ILtee::request(int consumer, ILrect& rect)
{
    if (m_fetched > 0) {
        std::fputs("internal error: late initialization\n", stderr);
        return -1;
    }
    if (m_pending == 0) {
        std::fputs("T-ROI: too many initializations\n", stderr);
        return 1;
    }
    const int branches = int(m_branches.size());
    int active = 1;
    for (const ILbranch* branch : m_branches)
        if (branch->generation == generation)
            ++active;
    // Active consumers that have yet to ask after this one. With three branches of which two share
    // the tee's generation, active is 3 and m_pending starts at 4, so three requests give 2, 1 and
    // 0.
    const int toCome = m_pending - 1 - (branches + 1 - active);
    if (std::size_t(consumer) < m_requested.size())
        m_requested[std::size_t(consumer)] = 1;
    if (!m_unionSet) {
        m_union = rect;
        m_unionSet = true;
    } else {
        // Right and top are taken before x and y move, as they need the old origin. Merging x 0, w
        // 100 with x 50, w 100 gives right 150 and w 150.
        const int right = std::max(m_union.x + m_union.w, rect.x + rect.w);
        const int top = std::max(m_union.y + m_union.h, rect.y + rect.h);
        m_union.x = std::min(m_union.x, rect.x);
        m_union.y = std::min(m_union.y, rect.y);
        m_union.w = right - m_union.x;
        m_union.h = top - m_union.y;
    }
    // Only the last caller gets the union back; earlier ones keep the rectangle they passed.
    if (toCome <= 0)
        rect = m_union;
    --m_pending;
    if (toCome <= 0)
        return runPendingRequest() == 0 ? 1 : -1;
    return 1;
}

int ILtee::runPendingRequest()
{
    m_inactive = m_pending;
    m_pending = 0;
    if (!inputNode)
        return 0;
    const ILrect whole { 0, 0, inputNode->desc.width, inputNode->desc.height };
    const ILrect wanted = ILclipRect(m_unionSet ? m_union : whole, whole.w, whole.h);
    return inputNode->init(desc.time, &wanted, generation);
}

int ILtee::start(bool forRead)
{
    m_started = true;
    // Consumers that sent no region would otherwise hold back the input's init for good.
    if (m_pending > 0 && runPendingRequest() != 0)
        return -1;
    const std::size_t consumers = m_branches.size() + 1;
    // Nobody asked for a region: every consumer reads what its own ROI says.
    if (std::count(m_requested.begin(), m_requested.end(), 1) == 0)
        std::fill(m_requested.begin(), m_requested.end(), 1);
    m_counters.resize(consumers);
    int lowest = INT32_MAX;
    for (std::size_t k = 0; k < consumers; ++k) {
        m_counters[k] = consumerRoi(int(k)).y;
        if (m_requested[k])
            lowest = std::min(lowest, m_counters[k]);
    }
    const int inputFirst = inputNode ? inputNode->desc.roi.y : 0;
    // Lines before the lowest wanted one are skipped in one go when the pass opens with a skip:
    // input at 0 and lowest 20 skips 20. When it opens with a read, they enter as records already
    // used up and dropUsed skips them singly.
    if (forRead || lowest == INT32_MAX || lowest <= inputFirst) {
        m_firstCached = m_nextFetch = inputFirst;
        return 0;
    }
    m_firstCached = m_nextFetch = lowest;
    return inputNode->skipLines(lowest - inputFirst);
}

// Consumers that will not read the line: those that sent no region in this pass and those
// whose region leaves it out. Counting them up front lets a line leave the cache as soon as the
// last consumer that wants it has read it.
int ILtee::usesNotComing(int line) const
{
    int uses = 0;
    for (std::size_t k = 0; k < m_requested.size(); ++k) {
        const ILrect& roi = consumerRoi(int(k));
        if (!m_requested[k] || line < roi.y || line >= roi.y + roi.h)
            ++uses;
    }
    return uses;
}

// Only reserves a record for the next line; the input isn't asked for it until fillThrough, so an
// unwanted line can still be skipped.
int ILtee::fetch()
{
    Record* record = nullptr;
    if (!m_free.empty()) {
        record = m_free.back();
        m_free.pop_back();
    } else {
        record = new Record;
        if (inputNode) {
            const ILimageDesc& in = inputNode->desc;
            if (in.colourLineBytes > 0)
                record->colour = std::make_unique<unsigned char[]>(std::size_t(in.colourLineBytes));
            if (in.depthLineBytes > 0)
                record->depth = std::make_unique<float[]>(std::size_t(in.depthLineBytes) / sizeof(float));
            if (in.auxLineBytes > 0)
                record->aux = std::make_unique<unsigned char[]>(std::size_t(in.auxLineBytes));
        }
    }
    record->uses = usesNotComing(m_nextFetch);
    record->filled = false;
    if (m_count == m_ring.size()) {
        // The entries are laid out from 0 again since the wrap point changes with the size. The
        // first growth, from 0 to 8, also keeps the modulo below from dividing by zero.
        std::vector<Record*> grown(std::max<std::size_t>(8, m_ring.size() * 2));
        for (std::size_t i = 0; i < m_count; ++i)
            grown[i] = cached(i);
        m_ring.swap(grown);
        m_head = 0;
    }
    m_ring[(m_head + m_count) % m_ring.size()] = record;
    ++m_count;
    ++m_fetched;
    ++m_nextFetch;
    m_highWater = std::max(m_highWater, int(m_count));
    return 0;
}

int ILtee::fillThrough(std::size_t index)
{
    // Earlier gaps are filled too, as the input delivers lines in order; with m_filled 2 and index
    // 4 it reads 2, 3 and 4.
    for (; m_filled <= index; ++m_filled) {
        Record* record = cached(m_filled);
        const ILlines lines { record->colour.get(), record->depth.get(), record->aux.get() };
        if (!inputNode || inputNode->getLine(lines) != 0)
            return -1;
        record->filled = true;
    }
    return 0;
}

int ILtee::dropUsed()
{
    int status = 0;
    const int everyone = int(m_branches.size());
    // There is one consumer more than there are branches, so with two branches a record goes at
    // its third use.
    while (m_count > 0 && cached(0)->uses > everyone) {
        Record* record = cached(0);
        if (record->filled)
            --m_filled;
        else if (inputNode && inputNode->skipLines(1) != 0)
            status = -1; // keeps the input in step: this line was never computed
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
        ++m_firstCached;
        m_free.push_back(record);
    }
    return status;
}

int ILtee::read(int consumer, const ILlines& lines)
{
    Locked locked(m_lock);
    if (!m_started && start(true) != 0)
        return -1;
    if (std::size_t(consumer) >= m_counters.size())
        return -1;
    const int line = m_counters[std::size_t(consumer)];
    if (line < m_firstCached)
        return -1;
    while (m_nextFetch <= line)
        if (fetch() != 0)
            return -1;
    // Drops unwanted lines in front before fillThrough would compute them, and may move
    // m_firstCached, so index is taken afterwards.
    if (dropUsed() != 0)
        return -1;
    const auto index = std::size_t(line - m_firstCached);
    if (fillThrough(index) != 0)
        return -1;
    Record* record = cached(index);
    const ILimageDesc& in = inputNode->desc;
    const ILrect& roi = consumerRoi(consumer);
    // Input x 10, w 100 and consumer x 30, w 200 give offset 20 and width 80; the copies below
    // leave the rest of the caller's line as it was.
    const int offset = std::clamp(roi.x - in.roi.x, 0, in.roi.w);
    const int width = std::clamp(roi.w, 0, in.roi.w - offset);
    if (lines.colour && record->colour)
        std::memcpy(lines.colour,
            record->colour.get() + std::size_t(offset) * std::size_t(in.colourPixelBytes),
            std::size_t(width) * std::size_t(in.colourPixelBytes));
    if (lines.depth && record->depth)
        std::memcpy(lines.depth, record->depth.get() + offset, std::size_t(width) * sizeof(float));
    if (lines.aux && record->aux)
        std::memcpy(lines.aux, record->aux.get() + std::size_t(offset) * std::size_t(in.auxPixelBytes),
            std::size_t(width) * std::size_t(in.auxPixelBytes));
    // Counted after copying, because dropUsed may move the record to m_free at once.
    ++record->uses;
    ++m_counters[std::size_t(consumer)];
    return dropUsed();
}

int ILtee::skip(int consumer, int n)
{
    Locked locked(m_lock);
    if (!m_started && start(false) != 0)
        return -1;
    if (std::size_t(consumer) >= m_counters.size())
        return -1;
    int status = 0;
    for (int i = 0; i < n; ++i) {
        const int line = m_counters[std::size_t(consumer)];
        while (m_nextFetch <= line)
            if (fetch() != 0)
                return -1;
        if (line >= m_firstCached)
            ++cached(std::size_t(line - m_firstCached))->uses;
        ++m_counters[std::size_t(consumer)];
        // A failed drop is remembered but the loop goes on, so the counter still advances past
        // this line.
        if (dropUsed() != 0)
            status = -1;
    }
    return status;
}

ILbranch::ILbranch(ILtee* owner, int slot)
    : index(slot)
{
    type = kILfxBranch;
    tee = owner;
}

ILbranch::~ILbranch()
{
    if (!tee)
        (void)disconnectedLink();
    else
        (void)tee->removeBranch(this);
    tee = nullptr;
}

int ILbranch::getLine(const ILlines& lines)
{
    return tee ? tee->read(index, lines) : disconnectedLink();
}

int ILbranch::skipLines(int n)
{
    return tee ? tee->skip(index, n) : disconnectedLink();
}

int ILbranch::finish()
{
    if (!tee)
        return disconnectedLink();
    return tee->finish() != 0 ? -1 : 0;
}

ILfx* ILbranch::instantiate()
{
    // Siblings hang on the same tee, so a copy of a branch shares its cache.
    return tee ? tee->newBranch() : nullptr;
}

ILfx* ILbranch::input(int i)
{
    if (!tee) {
        (void)disconnectedLink();
        return nullptr;
    }
    return tee->input(i);
}

int ILbranch::setup(float t)
{
    if (!tee)
        return disconnectedLink();
    // The tee is brought up to date first, since its description is copied below; request later
    // compares the generations to count active branches.
    if (tee->init(t, kILsetupOnly, generation) != 0)
        return -1;
    desc = tee->desc;
    return 0;
}

int ILbranch::setROI(ILrect& rect)
{
    return tee ? tee->request(index, rect) : disconnectedLink();
}

void dropBranch(ILbranch* branch)
{
    ILtee* tee = branch->tee;
    delete branch;
    if (tee && tee->branchCount() == 0)
        delete tee;
}

} // namespace Glimmard
