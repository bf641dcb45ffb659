/*
 * Packs a failure into a type word, an error code and a text held inside the object, and throws
 * it. Constructors either start from an empty message and append to it, or copy a whole record
 * through copyFrom. The subclasses differ just in the numbers they pass down, so nothing is lost
 * when raise() throws the base part alone. For Cocoa-style callers, raiseAsNSException hands a
 * heap copy to a registered bridge.
 */
#include "CException.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rurize
{

namespace
{

std::atomic<CException::NSExceptionBridge> s_nsExceptionBridge { nullptr };

} // namespace

CException::CException() noexcept
    : CException(TypeWord { 0 })
{
}

CException::CException(std::uint8_t type) noexcept
    : CException(TypeWord { makeTypeWord(type) })
{
}

// The message pointer aims at the object's own buffer, so the record from getData is valid only as
// long as the exception lives.
CException::CException(TypeWord typeWord) noexcept
    : m_data { typeWord.value, 0, m_buffer }
{
    m_buffer[0] = '\0';
    m_buffer[kMessageCapacity - 1] = '\0';
}

CException::CException(std::uint8_t type, const char* format, ...) noexcept
    : CException(type)
{
    va_list arguments;
    va_start(arguments, format);
    appendMessageV(format, arguments);
    va_end(arguments);
}

// Nothing is set before the body runs; copyFrom fills the three fields and the buffer.
CException::CException(std::uint8_t type, std::int32_t error, const char* message) noexcept
{
    copyFrom(CExceptionData { makeTypeWord(type), error, message });
}

CException::CException(std::uint8_t type, int systemError) noexcept
    : CException(type)
{
    setSystemError(systemError);
}

// Replaces the whole message, so further words must be appended after this call.
void CException::setSystemError(int systemError) noexcept
{
    char text[256];
    // The GNU strerror_r answers a pointer that may or may not be text.
    const char* description = strerror_r(systemError, text, sizeof text);
    m_data.m_error = systemError;
    std::snprintf(m_buffer, kMessageCapacity, "System Error = %d {%s}", systemError, description);
}

std::string CException::getMessageLines() const
{
    std::string lines = m_buffer;
    static constexpr char kSystemText[] = "System Error = ";
    // A search limited to position 0 is a "starts with" test.
    if (lines.rfind(kSystemText, 0) != 0)
        return lines;
    // The system's description never holds a brace: the first closing one ends the system's words.
    const std::size_t end = lines.find('}');
    // Nothing follows the brace, or a line end is already there, so the text is returned
    // unchanged. Otherwise "{Permission denied}Failed" gets a line end inserted after the brace.
    if (end == std::string::npos || end + 1 >= lines.size() || lines[end + 1] == '\n')
        return lines;
    // A sentence appended after a blank takes the line end in the blank's place.
    if (lines[end + 1] == ' ')
        lines[end + 1] = '\n';
    else
        lines.insert(end + 1, 1, '\n');
    return lines;
}

CException::CException(const CExceptionData& data) noexcept
{
    copyFrom(data);
}

CException::CException(const CException& other) noexcept
{
    copyFrom(other.m_data);
}

CException& CException::operator=(const CException& other) noexcept
{
    copyFrom(other.m_data);
    return *this;
}

CException::~CException() = default;

void CException::copyFrom(const CExceptionData& data) noexcept
{
    // Read before m_message is redirected, since data may be this object's own record. In a
    // self-assignment the source is then m_buffer, and the early return keeps the text from being
    // cleared. A memberwise copy would instead leave the pointer aimed at the other object's
    // buffer.
    const char* source = data.m_message;
    m_data.m_type = data.m_type;
    m_data.m_error = data.m_error;
    m_data.m_message = m_buffer;
    if (source == m_buffer)
        return;
    m_buffer[0] = '\0';
    m_buffer[kMessageCapacity - 1] = '\0';
    if (source) {
        // strnlen never reads past the 1023 characters we keep, terminated or not.
        const std::size_t length = strnlen(source, kMessageCapacity - 1);
        std::memcpy(m_buffer, source, length);
        m_buffer[length] = '\0';
    }
}

void CException::appendMessage(const char* format, ...) noexcept
{
    va_list arguments;
    va_start(arguments, format);
    appendMessageV(format, arguments);
    va_end(arguments);
}

void CException::appendMessageV(const char* format, va_list arguments) noexcept
{
    // With 1000 characters present the room is 23 bytes, so 22 more characters fit and the rest is
    // cut. At 1023 characters the room is 0 and nothing is added.
    const std::size_t length = std::strlen(m_buffer);
    // Room for 1023 - length bytes including the NUL: appending stops at 1022 characters.
    const std::size_t room = length < kMessageCapacity - 1 ? kMessageCapacity - 1 - length : 0;
    if (room > 0 && format)
        std::vsnprintf(m_buffer + length, room, format, arguments);
}

void CException::raise() const
{
    // Copying into a CException drops the subclass part, so a handler must tell failures apart by
    // type word, not by class.
    throw CException(*this);
}

void CException::raiseAsRemote(const CExceptionData& data)
{
    CException exception(data);
    // A message already at the length limit gets no suffix.
    exception.appendMessage(" (remote exception)");
    exception.raise();
}

void CException::defaultTerminateHandler() noexcept
{
    std::abort();
}

void CException::setTerminateHandler(std::terminate_handler handler) noexcept
{
    std::set_terminate(handler ? handler : &CException::defaultTerminateHandler);
}

void CException::setNSExceptionBridge(NSExceptionBridge bridge) noexcept
{
    s_nsExceptionBridge.store(bridge);
}

void CException::raiseAsNSException(CException* exception)
{
    if (!exception)
        return;
    // An exception without a type is not reported: it is freed and control returns to the caller.
    if (!exception->hasType()) {
        delete exception;
        return;
    }
    if (NSExceptionBridge bridge = s_nsExceptionBridge.load()) {
        bridge(exception);
        // A bridge that returns broke its contract; the exception is its own now.
        std::terminate();
    }
    // The copy is made first because raise() never returns, so the heap object must be freed
    // before the throw.
    const CException copy(*exception);
    delete exception;
    copy.raise();
}

CParamException::CParamException() noexcept
    : CException(1)
{
}

CParamException::CParamException(const char* format, ...) noexcept
    : CException(1)
{
    va_list arguments;
    va_start(arguments, format);
    appendMessageV(format, arguments);
    va_end(arguments);
}

CParamException::CParamException(std::int32_t error, const char* message) noexcept
    : CException(1, error, message)
{
}

CNullPointerException::CNullPointerException(const char* format, ...) noexcept
    : CException(2)
{
    va_list arguments;
    va_start(arguments, format);
    appendMessageV(format, arguments);
    va_end(arguments);
}

void raiseNullPointer(const char* name)
{
    CNullPointerException("Error: %s is null!", name).raise();
}

// For example, subtypes 2 and 6 give the type word 0x03020600.
CIOException::CIOException(std::uint8_t subtype1, std::uint8_t subtype2) noexcept
    : CException(TypeWord { makeTypeWord(3, subtype1, subtype2) })
{
}

CFileException::CFileException(std::uint8_t operation) noexcept
    : CIOException(2, operation)
{
}

CFileException::CFileException(std::uint8_t operation, int systemError) noexcept
    : CIOException(2, operation)
{
    setSystemError(systemError);
}

// Reads errno at construction, so build it straight after the failed call, before another call can
// change errno. The same holds for the other default constructors below that pass errno.
CSemaphoreException::CSemaphoreException() noexcept
    : CSemaphoreException(errno)
{
}
CSemaphoreException::CSemaphoreException(int systemError) noexcept
    : CException(2, systemError)
{
}

CSharedMemoryException::CSharedMemoryException() noexcept
    : CSharedMemoryException(errno)
{
}
CSharedMemoryException::CSharedMemoryException(int systemError) noexcept
    : CException(2, systemError)
{
}

CSocketException::CSocketException() noexcept
    : CSocketException(errno)
{
}
CSocketException::CSocketException(int systemError) noexcept
    : CException(5, systemError)
{
}

// POSIX thread calls return their error number and do not set errno, so the caller passes it in.
CMutexException::CMutexException(int callError) noexcept
    : CException(6, callError)
{
}

CMutexException::CMutexException(std::int32_t kernelResult, const char* message) noexcept
    : CException(6, kernelResult, message)
{
}

CSignalException::CSignalException() noexcept
    : CSignalException(errno)
{
}
CSignalException::CSignalException(int systemError) noexcept
    : CException(10, systemError)
{
}

// Shares type 10 with CSignalException, whose subtypes are 0; nonzero subtypes tell the two apart.
CUtilityException::CUtilityException(std::uint8_t subtype1, std::uint8_t subtype2) noexcept
    : CException(TypeWord { makeTypeWord(10, subtype1, subtype2) })
{
}

} // namespace rurize
