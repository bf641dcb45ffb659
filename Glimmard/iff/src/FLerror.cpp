/*
 * Stores the latest failure of the process under a mutex and formats it as text. The setters cut
 * and copy their arguments into fixed arrays, so the record keeps no pointer of the caller's; the
 * text is built in a thread-local buffer, which stays valid after the lock is gone.
 */
#include "FLerror.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Glimmard
{

namespace
{

struct ErrorRecord {
    std::mutex mutex;
    char domain[kFLerrorDomainChars + 1] = "";
    int code = 0;
    char message[kFLerrorMessageChars + 1] = "no error";
};

ErrorRecord& record()
{
    static ErrorRecord shared;
    return shared;
}

void copyCut(char* target, std::size_t capacity, const char* text)
{
    // snprintf ends the text with a null within capacity, so a longer text loses its tail.
    std::snprintf(target, capacity, "%s", text ? text : "");
}

thread_local char tText[kFLerrorDomainChars + kFLerrorMessageChars + 32];

} // namespace

void FLsetError(int code, const char* domain, const char* message)
{
    ErrorRecord& shared = record();
    std::lock_guard guard(shared.mutex);
    copyCut(shared.domain, sizeof shared.domain, domain);
    shared.code = code;
    copyCut(shared.message, sizeof shared.message, message);
}

void FLsetSystemError()
{
    FLsetSystemError(errno);
}

void FLsetSystemError(int code)
{
    char text[kFLerrorMessageChars + 1];
    // The GNU strerror_r answers its own text pointer.
    const char* message = strerror_r(code, text, sizeof text);
    FLsetError(code, "R", message);
    // Set last, because the calls above may change errno and callers can still want to read it.
    errno = code;
}

int FLerrorCode()
{
    ErrorRecord& shared = record();
    std::lock_guard guard(shared.mutex);
    return shared.code;
}

const char* FLerrorText()
{
    ErrorRecord& shared = record();
    // Held while formatting, so that domain, code and message come from the same failure. The
    // overload called here takes no lock itself.
    std::lock_guard guard(shared.mutex);
    return FLerrorText(shared.code, shared.domain, shared.message);
}

const char* FLerrorText(int code, const char* domain, const char* message)
{
    // Code 2, domain "R" and message "No such file" give "(R2) No such file".
    std::snprintf(tText, sizeof tText, "(%.*s%d) %.*s", kFLerrorDomainChars, domain ? domain : "", code,
        kFLerrorMessageChars, message ? message : "");
    return tText;
}

void FLprintError(const char* prefix)
{
    std::fprintf(stderr, "%s%s%s\n", prefix ? prefix : "", prefix ? ": " : "", FLerrorText());
}

} // namespace Glimmard
