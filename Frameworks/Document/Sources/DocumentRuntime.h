#pragma once
// What every front class of the document model shares: the one way a front method calls into
// its core peer, and the model's precondition report.

#include <Foundation/AssertionHandler.h>

#include <CException.h>

#include <type_traits>
#include <utility>

// Runs call (a call into a core peer) for a front method. A core exception of a non-zero type
// reaches the caller as CNSExceptionWrapper through the installed bridge; one of type 0 is
// dropped and the method answers fallback.
template <class F, class R> R CallCore(F&& call, R fallback)
{
    try {
        return std::forward<F>(call)();
    } catch (const rurize::CException& exception) {
        rurize::CException::raiseAsNSException(new rurize::CException(exception));
    }
    return fallback;
}

// The same with the default answer 0, false or null (or nothing for a void call).
template <class F> auto CallCore(F&& call)
{
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        try {
            std::forward<F>(call)();
        } catch (const rurize::CException& exception) {
            rurize::CException::raiseAsNSException(new rurize::CException(exception));
        }
    } else {
        return CallCore(std::forward<F>(call), R());
    }
}

// Reports "Invalid parameter not satisfying: <condition>" from the source of className (a
// string literal) to the current assertion handler; when the handler returns, the caller goes
// on or, where its next step needs what is missing, answers its default.
#define LWDocumentAssert(condition, className)                                                               \
    LWParameterAssertInFile(condition, "Pyrolith/Frameworks/Document/Sources/" className)
