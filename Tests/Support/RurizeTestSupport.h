#pragma once
// Helpers for the tests of every component built on the base library: the exception a call
// throws, strings and URLs made from test text, and waiting for another thread. Header-only, so
// that lw_test_support itself needs no base library.

#include "CException.h"
#include "CString.h"
#include "CURL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace lwtest
{

// Runs f and answers the CException it throws; a test failure when it throws none.
template <class F> rurize::CException caught(F&& f)
{
    try {
        f();
    } catch (const rurize::CException& e) {
        return e;
    }
    ADD_FAILURE() << "no CException thrown";
    return rurize::CException();
}

// Runs f and answers the message of the CException it throws; "" when it throws none.
template <class F> std::string thrownMessage(F&& f)
{
    try {
        f();
    } catch (const rurize::CException& e) {
        return e.getMessage();
    }
    return "";
}

// Runs f, which must throw a CException of the given type whose message contains text.
inline void expectFailure(const std::function<void()>& f, int type, const std::string& text)
{
    const rurize::CException e = caught(f);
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

// A new string of UTF-8 text.
inline rurize::CStringRef text(const std::string& utf8)
{
    return rurize::CStringRef::fromCString(utf8.c_str(), kCFStringEncodingUTF8);
}

// The UTF-8 of a string; "<empty>" for an empty reference, so that a failed comparison shows it.
inline std::string textOf(const rurize::CStringRef& string)
{
    return string ? string->getUTF8String() : "<empty>";
}

// The URL of a URL string, as written.
inline CURLRef url(const std::string& urlString)
{
    return CURLRef(new CURL(text(urlString)));
}

// The file URL of a POSIX path.
inline CURLRef fileURL(const std::string& path, bool isDirectory = false)
{
    return CURLRef(new CURL(text(path), CURL::kPOSIXPathStyle, isDirectory));
}

} // namespace lwtest
