#pragma once
// loop::CIndexingThread: one background synchronisation run of an index with its root folder,
// one small step at a time (the walk; one record checked; one new file indexed), so that a stop
// takes effect quickly and a search of the same index waits for at most one step. While it
// lives, the index's locking flag is set.

#include "CIndexFile.h"
#include "CPThread.h"
#include "IndexSyncState.h"

#include <atomic>

namespace loop
{

class CSearchEngine;

class CIndexingThread : public rurize::CPThread
{
public:
    CIndexingThread(CSearchEngine* engine, const CIndexFileRef& index);
    ~CIndexingThread() noexcept(false) override;

    // Started and no longer running.
    bool hasFinished() const { return m_started.load() && !isRunning(); }
    bool hasStarted() const { return m_started.load(); }
    const IndexSyncState& syncState() const { return m_state; }
    const CIndexFileRef& index() const { return m_index; }

protected:
    // On the indexing thread.
    void step() override;

private:
    CSearchEngine* m_engine;
    CIndexFileRef m_index;
    IndexSyncState m_state;
    std::atomic<bool> m_started { false };
};

using CIndexingThreadRef = rurize::CSharedObjectRef<CIndexingThread>;

} // namespace loop
