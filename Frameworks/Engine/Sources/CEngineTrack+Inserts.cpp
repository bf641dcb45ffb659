/*
 * Adds, moves and removes the effects and sends of a track while keeping its own lists and the mix
 * engine's module chain in the same order. m_inserts holds the whole chain, while m_effects and
 * m_sends hold the same objects split by kind, each in chain order. Changes to the chain run
 * through editChain, which saves the insert states, makes the change, restores the states and
 * compares list and chain. detachInserts and attachInserts carry the inserts over from one
 * mix-engine track to the next. Lock order is parameter locks first, then m_insertLock.
 */
#include "CEngineTrack.h"

#include "AudioFileUtilities.h"
#include "CAutoMutex.h"
#include "CEngine.h"
#include "CEngineEffect.h"
#include "CEngineSend.h"
#include "CException.h"
#include "CTransportSuspension.h"
#include "MixerAPI.h"

#include <algorithm>

namespace loop
{

namespace
{

CEngineSend* sendOf(const IEngineInsertRef& insert)
{
    return dynamic_cast<CEngineSend*>(insert.get());
}

// The order number travels with the mutex, so the sort below no longer needs the insert itself.
struct InsertLock {
    std::uint64_t order;
    rurize::CMutexRef mutex;
};

// Sorting by lockOrder makes the locking order independent of chain position: inserts with orders
// 7, 3 and 5 are locked 3, 5, 7, before and after a move alike. An entry that is neither a
// CEngineEffect nor a CEngineSend, or is null, adds no lock.
std::vector<InsertLock> parameterLocksOf(const std::vector<IEngineInsertRef>& inserts)
{
    std::vector<InsertLock> locks;
    for (const IEngineInsertRef& insert : inserts) {
        if (auto* effect = dynamic_cast<CEngineEffect*>(insert.get()))
            locks.push_back({ effect->lockOrder(), effect->parameterLock() });
        else if (CEngineSend* send = sendOf(insert))
            locks.push_back({ send->lockOrder(), send->parameterLock() });
    }
    std::sort(locks.begin(), locks.end(),
        [](const InsertLock& a, const InsertLock& b) { return a.order < b.order; });
    return locks;
}

// Editing a chain refreshes every module in it, while each insert's parameters are fetched, on
// any thread, from its own module under its own lock: an edit holds all of those locks, oldest
// insert first, taken before the insert list's own.
class HeldInserts
{
public:
    explicit HeldInserts(const std::vector<IEngineInsertRef>& inserts)
    {
        // The destructor does not run for an object whose constructor threw, so the locks recorded
        // so far are given back here.
        try {
            for (InsertLock& lock : parameterLocksOf(inserts)) {
                lock.mutex->lock();
                m_held.push_back(std::move(lock.mutex));
            }
        } catch (...) {
            release();
            throw;
        }
    }
    ~HeldInserts() { release(); }
    HeldInserts(const HeldInserts&) = delete;
    HeldInserts& operator=(const HeldInserts&) = delete;

private:
    void release() noexcept
    {
        for (auto lock = m_held.rbegin(); lock != m_held.rend(); ++lock)
            (*lock)->unlock();
        m_held.clear();
    }

    std::vector<rurize::CMutexRef> m_held;
};

// How many entries of the first count of inserts are of the kind.
template <class Kind>
std::uint32_t countBefore(const std::vector<IEngineInsertRef>& inserts, std::size_t count)
{
    // Turns a chain position into a position among one kind. In the chain effect, send, effect,
    // index 2 has one effect before it, so an effect inserted there goes to place 1 of m_effects.
    // The min stops a count past the end from running off the list.
    return std::uint32_t(std::count_if(inserts.begin(), inserts.begin() + std::min(count, inserts.size()),
        [](const IEngineInsertRef& insert) { return dynamic_cast<Kind*>(insert.get()) != nullptr; }));
}

} // namespace

void CEngineTrack::saveInsertStates()
{
    rurize::CAutoMutex hold(m_insertLock);
    for (auto& insert : m_inserts)
        if (insert)
            insert->saveState();
}

// Walks the list as the edit left it: an insert the edit added is restored without a save before
// it, and a deleted one is no longer reached.
void CEngineTrack::restoreInsertStates()
{
    rurize::CAutoMutex hold(m_insertLock);
    for (auto& insert : m_inserts)
        if (insert)
            insert->restoreState();
}

// The parameter locks held are those of the inserts listed before the edit, so an insert made by
// the edit is not among them. An exception from the edit skips the restore and the integrity
// check.
template <class Edit> void CEngineTrack::editChain(Edit edit)
{
    if (!m_owner)
        rurize::raiseNullPointer("m_engine");
    {
        // insertList() returns a copy and lets go of m_insertLock before the first parameter lock
        // is taken, which keeps the lock order. Being declared ahead of the suspension, this
        // object is destroyed after it.
        const HeldInserts held(insertList());
        CTransportSuspension suspension(*m_owner);
        saveInsertStates();
        edit();
        restoreInsertStates();
        checkEffectChainIntegrity();
        updateTailTime(false);
        suspension.resume();
    }
    // Repeats the update made inside the block, this time with the suspension object and the
    // parameter locks gone.
    updateTailTime(false);
}

// Used as a pair around the making or attaching of a send: true takes the mark off the chain,
// false puts back what stereoPannerMark(false) reports. Without the second call the chain would
// stay unmarked.
void CEngineTrack::setStereoPannerMarkForSend(bool clear)
{
    QZModuleChain* chain = nullptr;
    if (OSStatus status = QZTrackGetPreLevelInserts(m_track, &chain))
        raiseStatus(status, "QZTrackGetPreLevelInserts failed with %ld", long(status));
    if (OSStatus status
        = QZModuleChainSetIsOnStereoPannerTrack(chain, clear ? false : stereoPannerMark(false)))
        raiseStatus(status,
            "IEngineTrackBase::setPannerUIMode: QZModuleChainSetIsOnStereoPannerTrack failed with %ld",
            long(status));
}

// ---- Effects

IEngineInsertRef CEngineTrack::insertEffectAt(const ComponentDescription* description, std::uint32_t index)
{
    // An index equal to the count is valid and appends: with three inserts, 0 to 3 pass, while 4
    // returns an empty reference with nothing changed.
    if (index > getNumInserts())
        return {};
    IEngineInsertRef inserted;
    editChain([&] {
        // Made before the list is locked: its own lock is taken after the list's by no one.
        inserted = IEngineInsertRef(makeEffect(description, index).get());
        rurize::CAutoMutex hold(m_insertLock);
        // Counted while m_inserts still lacks the new effect, so index means the same place in
        // both insertions below.
        const std::uint32_t effectIndex = countBefore<IEngineEffect>(m_inserts, index);
        m_effects.insert(m_effects.begin() + effectIndex, inserted);
        m_inserts.insert(m_inserts.begin() + index, inserted);
    });
    return inserted;
}

IEngineInsertRef CEngineTrack::newEffectAtChainStart(const ComponentDescription* description)
{
    return insertEffectAt(description, 0);
}

IEngineInsertRef CEngineTrack::newEffectAtChainEnd(const ComponentDescription* description)
{
    return insertEffectAt(description, getNumInserts());
}

IEngineInsertRef CEngineTrack::newEffectAtInsertIndex(
    const ComponentDescription* description, std::uint32_t index)
{
    return insertEffectAt(description, index);
}

IEngineInsertRef CEngineTrack::newEffectAtIndex(
    const ComponentDescription* /*description*/, std::uint32_t /*index*/)
{
    rurize::CParamException(
        "CEngineTrack::newEffectAtIndex not recommended. Use newEffectAtInsertIndex instead.")
        .raise();
}

void CEngineTrack::moveEffectToIndex(IEngineInsertRef /*insert*/, std::uint32_t /*index*/)
{
    rurize::CParamException("CEngineTrack::moveEffectToIndex not recommended. Use moveInsertToIndex instead.")
        .raise();
}

void CEngineTrack::moveSendToIndex(IEngineSendRef /*send*/, std::uint32_t /*index*/)
{
    rurize::CParamException("CEngineTrack::moveSendToIndex not recommended. Use moveInsertToIndex instead.")
        .raise();
}

// An effect without a module stays in the lists, and trackIsInvalid watches for exactly that. The
// insert is taken by value on purpose: callers may pass an element of m_effects, and this
// reference keeps the effect alive while both lists drop theirs.
void CEngineTrack::deleteEffect(IEngineInsertRef insert)
{
    IEngineEffect* effect = effectOf(insert);
    if (!effect || !effect->getModule())
        return;
    QZModule* module = effect->getModule(); // the effect forgets it once its owner is gone
    QZModuleChain* chain = effect->getChain();
    editChain([&] {
        // Tells the effect before its module is destroyed, so it does not go on holding a dead
        // module.
        effect->ownerIsInvalid();
        if (chain) {
            QZModuleChainRemoveModule(chain, module);
            QZModuleDestroy(module);
        }
        rurize::CAutoMutex hold(m_insertLock);
        m_effects.erase(std::remove(m_effects.begin(), m_effects.end(), insert), m_effects.end());
        // Both lists must lose the effect within the edit, or the check that ends editChain would
        // find one entry more than the chain has modules.
        m_inserts.erase(std::remove(m_inserts.begin(), m_inserts.end(), insert), m_inserts.end());
    });
}

// ---- The insert list

std::uint32_t CEngineTrack::getNumInserts()
{
    rurize::CAutoMutex hold(m_insertLock);
    return std::uint32_t(m_inserts.size());
}

IEngineInsertRef CEngineTrack::getInsert(std::uint32_t index)
{
    rurize::CAutoMutex hold(m_insertLock);
    return index < m_inserts.size() ? m_inserts[index] : IEngineInsertRef();
}

// index is the place where the insert ends up. Moving A to 2 in A B C D first erases it, leaving B
// C D, then inserts at 2, giving B C A D.
void CEngineTrack::moveInsertToInsertIndex(IEngineInsertRef insert, std::uint32_t index)
{
    if (!insert)
        rurize::CSharedObjectRefBase::throwNullReference();
    {
        rurize::CAutoMutex hold(m_insertLock);
        // Unlike an insertion, a move does not lengthen the list, so an index equal to the count
        // is refused too.
        if (index >= m_inserts.size())
            rurize::CParamException(
                "IEngineTrack::moveInsertToInsertIndex index %u is past the end of the chain (%u "
                "inserts)",
                unsigned(index), unsigned(m_inserts.size()))
                .raise();
        auto found = std::find(m_inserts.begin(), m_inserts.end(), insert);
        if (found == m_inserts.end())
            rurize::CParamException("IEngineTrack::moveInsertToInsertIndex given module is not part of the "
                                    "engine's insert chain.")
                .raise();
        // Already in place: returns before the transport is suspended for nothing.
        if (std::size_t(found - m_inserts.begin()) == index)
            return;
        m_inserts.erase(found);
        m_inserts.insert(m_inserts.begin() + index, insert);
        if (CEngineSend* send = sendOf(insert)) {
            auto at = std::find(m_sends.begin(), m_sends.end(), IEngineSendRef(send));
            // Copied out first, since the erase destroys the list's own reference.
            IEngineSendRef moving = *at;
            m_sends.erase(at);
            // Counted over m_inserts in its new order, where the moved send sits at index and so
            // is not counted itself. Moving S2 to 1 in E1 S1 E2 S2 gives E1 S2 S1 E2; no send
            // comes before index 1, so m_sends becomes S2 S1.
            m_sends.insert(m_sends.begin() + countBefore<CEngineSend>(m_inserts, index), moving);
        } else {
            m_effects.erase(std::find(m_effects.begin(), m_effects.end(), insert));
            m_effects.insert(m_effects.begin() + countBefore<IEngineEffect>(m_inserts, index), insert);
        }
    }
    // Starts only after m_insertLock is released, because editChain takes the parameter locks
    // first and holding the list's lock here would reverse the order.
    editChain([&] {
        if (OSStatus status = QZModuleChainMoveModule(insert->getChain(), insert->getModule(), index))
            raiseStatus(status, "QZModuleChainMoveModule failed with %ld", long(status));
    });
}

void CEngineTrack::checkEffectChainIntegrity()
{
    // Without a mix-engine track there is no chain to compare with.
    if (!m_track)
        return;
    QZModuleChain* chain = nullptr;
    if (OSStatus status = QZTrackGetPreLevelInserts(m_track, &chain))
        raiseStatus(status, "QZTrackGetPreLevelInserts failed with %ld", long(status));
    UInt32 count = 0;
    if (OSStatus status = QZModuleChainCountModules(chain, &count))
        raiseStatus(status, "QZModuleChainCountModules failed with %ld", long(status));
    rurize::CAutoMutex hold(m_insertLock);
    // Equal sizes are established first, so that i is a valid index on both sides of the loop
    // below.
    if (m_inserts.size() != count)
        rurize::CParamException(
            "IEngineTrack::checkEffectChainIntegrity insert vector size: %d != QZ chain size: %d",
            int(m_inserts.size()), int(count))
            .raise();
    for (UInt32 i = 0; i < count; ++i) {
        QZModule* module = nullptr;
        if (OSStatus status = QZModuleChainGetIndexedModule(chain, i, &module))
            raiseStatus(status, "QZModuleChainGetIndexedModule failed with %ld", long(status));
        if (!m_inserts[i] || m_inserts[i]->getModule() != module)
            rurize::CParamException(
                "IEngineTrack::checkEffectChainIntegrity modules don't match at index %d", int(i))
                .raise();
    }
}

std::vector<IEngineInsertRef> CEngineTrack::insertList()
{
    rurize::CAutoMutex hold(m_insertLock);
    return m_inserts;
}

void CEngineTrack::detachInserts()
{
    {
        const HeldInserts held(insertList());
        rurize::CAutoMutex hold(m_insertLock);
        // A separate pass, so that every state is saved before the first insert is detached.
        for (auto& insert : m_inserts)
            if (insert)
                insert->saveState();
        for (auto& insert : m_inserts)
            if (insert)
                insert->detachFromTrack();
    }
    rurize::CAutoMutex hold(m_parameterLock);
    for (auto& [kind, parameter] : m_parameters)
        if (parameter)
            parameter->detach();
    // getParameter answers from this map first. Emptying it makes later calls build new objects
    // over the next track's parameters instead of returning detached ones.
    m_parameters.clear();
}

void CEngineTrack::attachInserts()
{
    if (!m_track)
        return;
    markInsertChain();
    const HeldInserts held(insertList());
    rurize::CAutoMutex hold(m_insertLock);
    // Goes front to back, so that insert i is attached at position i when those before it already
    // are.
    for (std::size_t i = 0; i < m_inserts.size(); ++i) {
        const bool send = sendOf(m_inserts[i]) != nullptr;
        if (send)
            setStereoPannerMarkForSend(true);
        m_inserts[i]->attachToTrack(m_track, std::uint32_t(i));
        if (send)
            setStereoPannerMarkForSend(false);
    }
}

// ---- Sends

std::uint32_t CEngineTrack::getNumSends()
{
    rurize::CAutoMutex hold(m_insertLock);
    return std::uint32_t(m_sends.size());
}

IEngineSendRef CEngineTrack::getSend(std::uint32_t index)
{
    rurize::CAutoMutex hold(m_insertLock);
    return index < m_sends.size() ? m_sends[index] : IEngineSendRef();
}

IEngineSendRef CEngineTrack::insertSend(const IEngineTrackBaseRef& destination, std::uint32_t index)
{
    if (index > getNumInserts())
        return {};
    // A destination that is not a send bus leaves this reference empty, and CEngineSend is given
    // it like that.
    const IEngineSendBusRef sendBus(dynamic_cast<IEngineSendBus*>(destination.get()));
    IEngineSendRef made;
    editChain([&] {
        {
            setStereoPannerMarkForSend(true);
            made = IEngineSendRef(new CEngineSend(this, m_track, sendBus, index));
            setStereoPannerMarkForSend(false);
            rurize::CAutoMutex hold(m_insertLock);
            const std::uint32_t sendIndex = countBefore<CEngineSend>(m_inserts, index);
            // The send must be listed before enable runs below: over an unconnected bus,
            // CEngineTrack::enable does nothing while m_sends is empty.
            m_sends.insert(m_sends.begin() + sendIndex, made);
            m_inserts.insert(m_inserts.begin() + index, IEngineInsertRef(made.get()));
        }
        // A send plays also when the track's bus has no hardware output.
        enable(true, 0.0);
    });
    return made;
}

IEngineSendRef CEngineTrack::newSendAtChainStart(const IEngineTrackBaseRef& destination)
{
    return insertSend(destination, 0);
}

IEngineSendRef CEngineTrack::newSendAtChainEnd(const IEngineTrackBaseRef& destination)
{
    return insertSend(destination, getNumInserts());
}

IEngineSendRef CEngineTrack::newSendAtInsertIndex(const IEngineTrackBaseRef& destination, std::uint32_t index)
{
    return insertSend(destination, index);
}

// Follows deleteEffect: a send without a module is left where it is, and the by-value reference
// keeps the send alive until both lists have let go of it.
void CEngineTrack::deleteSend(IEngineSendRef send)
{
    CEngineSend* engineSend = dynamic_cast<CEngineSend*>(send.get());
    if (!engineSend || !engineSend->getModule())
        return;
    QZModule* module = engineSend->getModule();
    QZModuleChain* chain = engineSend->getChain();
    editChain([&] {
        engineSend->ownerIsInvalid();
        if (chain) {
            QZModuleChainRemoveModule(chain, module);
            QZModuleDestroy(module);
        }
        rurize::CAutoMutex hold(m_insertLock);
        m_sends.erase(std::remove(m_sends.begin(), m_sends.end(), send), m_sends.end());
        // The same object seen as an insert, so that it can be compared with the entries of
        // m_inserts.
        const IEngineInsertRef asInsert(send.get());
        m_inserts.erase(std::remove(m_inserts.begin(), m_inserts.end(), asInsert), m_inserts.end());
    });
}

} // namespace loop
