#pragma once
// The bridge that carries core exceptions (rurize::CException) into front code as a
// CNSExceptionWrapper that owns them. Installed once at start-up, before any front method calls
// core code.

#include <Foundation/Exception.h>

#include <CException.h>

// Foundation::CNSExceptionWrapper with the members that need the core exception type, which the
// Foundation layer cannot see. Named "CNSExceptionWrapper"; its reason reads "type = %u, error =
// %d, message = %s" (the whole packed type word, the error, the message) and its user info holds
// "error", "type" (bits 24-31 of the type word), "subtype1", "subtype2", "subtype3" and "message".
// Catch it as Foundation::CNSExceptionWrapper or Foundation::Exception where the core type does
// not matter.
class CNSExceptionWrapper : public Foundation::CNSExceptionWrapper
{
public:
    // Takes ownership of exception (a heap copy of the caught exception; not null).
    explicit CNSExceptionWrapper(rurize::CException* exception);

    // A wrapper that owns exception.
    static CNSExceptionWrapper exceptionWithCException(rurize::CException* exception);
    // Makes the wrapper and throws it.
    [[noreturn]] static void raiseWithCException(rurize::CException* exception);

    // The owned exception; it lives as long as any copy of the wrapper.
    const rurize::CException* pException() const noexcept;
};

void InstallCNSExceptionBridge();

// The core exception a wrapper carries; null for other exceptions.
const rurize::CException* CoreExceptionOf(const Foundation::Exception& exception);
