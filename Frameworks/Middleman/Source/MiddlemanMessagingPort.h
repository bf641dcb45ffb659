#pragma once
// MiddlemanMessagingPort: hands MiddlemanMessage records to the middleman thread, where they are
// handled one at a time in the order each poster sent them. A synchronous post waits for its own
// record (types 4, 5, 13 and 14 report completion), and gives up after its poll limit (70,000
// polls of 100 µs, about 7 s), after which its caller goes on as if it had been handled.

#include "MiddlemanMessage.h"

#include <Foundation/Object.h>

#include <atomic>
#include <memory>

namespace Foundation
{
class Thread;
}
class MiddleMan;

class MiddlemanMessagingPort : public Foundation::Object
{
public:
    // Neither is retained; the thread serves the port until destroy().
    bool create(MiddleMan* middleMan, Foundation::Thread* thread);
    // Records still queued are dropped unhandled. Any thread.
    void destroy();

    // Any thread.
    void postAsyncronousMessage(std::int32_t type, double timestamp, std::int32_t from, LoopModel* model,
        std::int32_t rowIndex, std::int32_t parameter, float value);
    void postSyncronousMessage(std::int32_t type, double timestamp, std::int32_t from, LoopModel* model,
        std::int32_t rowIndex, std::int32_t parameter, float value);

    // Middleman thread: dispatches one record.
    void handlePortMessage(const MiddlemanMessage& record);

    // For tests, so that none waits 7 s; 0 restores the default.
    static void setSynchronousPollLimitForTesting(int polls);
    // For tests that check the order of calls across threads: every post waits for its record.
    static void setAsynchronousPostsWaitForTesting(bool wait);

private:
    void send(const MiddlemanMessage& record, std::shared_ptr<std::atomic<bool>> done);
    void waitFor(const std::atomic<bool>& done) const;

    MiddleMan* m_middleMan = nullptr;
    Foundation::Thread* m_thread = nullptr;
    std::atomic<bool> m_open { false };
};
