#pragma once
// Small helpers shared by the base library's tests.

#include "CException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace rurize::test
{

// Runs f and answers the CException it throws; a test failure when it throws none.
template <class F> CException caught(F&& f)
{
    try {
        f();
    } catch (const CException& e) {
        return e;
    }
    ADD_FAILURE() << "no CException thrown";
    return CException();
}

// Runs f and answers the message of the CException it throws; "" when it throws none.
template <class F> std::string thrownMessage(F f)
{
    try {
        f();
    } catch (const CException& e) {
        return e.getMessage();
    }
    return "";
}

// Runs f, which must throw a CException of the given type whose message contains text.
inline void expectFailure(const std::function<void()>& f, int type, const std::string& text)
{
    const CException e = caught(f);
    EXPECT_EQ(e.getType(), type) << e.getMessage();
    EXPECT_NE(std::string(e.getMessage()).find(text), std::string::npos) << e.getMessage();
}

// Waits (bounded) until done() or the time runs out; answers done().
inline bool eventually(
    const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(2000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

} // namespace rurize::test
