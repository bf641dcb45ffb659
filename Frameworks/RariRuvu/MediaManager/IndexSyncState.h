#pragma once
// One file found by the walk of an index's root folder, and the state of one synchronisation run
// of an index with its folder. The counters are read by the client's thread while the indexing
// thread advances them, so they are atomic; the rest belongs to the thread doing the run.

#include "CIndexFile.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

namespace loop
{

class CFileSyncInfo
{
public:
    static constexpr std::size_t kMaxPathBytes = 1024;

    // Type 2 for a null path; type 1 "fileName (%s) is too long (%d bytes)" beyond 1024 bytes.
    CFileSyncInfo(const char* path, std::uint32_t modificationSeconds, std::uint32_t modificationNanoseconds);
    virtual ~CFileSyncInfo() = default;

    const std::string& path() const { return m_path; }
    std::uint32_t modificationSeconds() const { return m_seconds; }
    std::uint32_t modificationNanoseconds() const { return m_nanoseconds; }
    // The node type the walk found, so that indexing need not classify the file again; -1 unknown.
    int nodeType() const { return m_nodeType; }
    void setNodeType(int type) { m_nodeType = type; }

private:
    std::string m_path;
    std::uint32_t m_seconds;
    std::uint32_t m_nanoseconds;
    int m_nodeType = -1;
};

// By path, byte order.
inline bool operator<(const CFileSyncInfo& a, const CFileSyncInfo& b)
{
    return a.path() < b.path();
}

struct IndexSyncState {
    CIndexFileRef index;
    std::set<CFileSyncInfo> files;
    std::set<CFileSyncInfo>::iterator position;
    int recordCountAtStart = 0;
    std::atomic<int> fileIDToCheck { 1 };
    std::atomic<int> filesToAdd { 0 };
    std::atomic<int> fileBeingAdded { 0 };
    std::atomic<bool> addingPhase { false };
    std::atomic<bool> finished { false };
    std::atomic<bool> walked { false }; // the walk of the first step is over
    std::atomic<int> filesFound { 0 };
};

} // namespace loop
