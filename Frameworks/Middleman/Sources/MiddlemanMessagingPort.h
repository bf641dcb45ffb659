#pragma once
// MiddlemanMessagingPort: hands MiddlemanMessage records to the middleman thread, where they are
// handled one at a time in the order each poster sent them. A synchronous post waits for its own
// record (types 4, 5, 13 and 14 report completion), woken as soon as it is handled, and gives up
// after the time of its poll limit (70,000 polls of 100 µs, about 7 s), after which its caller
// goes on as if it had been handled.

#include "MiddlemanMessage.h"

#include <Foundation/Object.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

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
    // What a waiting poster waits on: its own record's completion.
    struct Completion {
        std::mutex mutex;
        std::condition_variable handled;
        bool done = false;
        void signal();
    };

    void send(const MiddlemanMessage& record, std::shared_ptr<Completion> completion);
    // Waits at most the poll limit's time (polls of 100 µs).
    static void waitFor(Completion& completion);

    MiddleMan* m_middleMan = nullptr;
    Foundation::Thread* m_thread = nullptr;
    std::atomic<bool> m_open { false };
};
