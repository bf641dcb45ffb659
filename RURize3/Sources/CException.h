#pragma once
// rurize::CException: the one exception type of the core classes. A packed type word (type in
// bits 24-31, subtypes 1-3 in bits 16-23, 8-15 and 0-7), an error code and a message of at most
// 1023 characters kept in the exception's own buffer.
//
// The subclasses only fix the type (and for system failures the error and message) at
// construction; raise() always throws a plain CException, so handlers catch CException& and
// look at the type. Exceptions are values confined to one thread.
//
// The one way to report a failure: make the named type (CParamException for a bad argument or
// a failed call, CNullPointerException or raiseNullPointer for a missing pointer, CFileException
// for a file operation, ...), add to its message, and call raise():
//     CParamException("Could not parse file URL %s", path).raise();
// A bare CException(type, ...) is only for types without a class of their own. Never `throw`
// an exception object directly: raise() is what keeps every thrown object a plain CException.

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>

namespace rurize
{

struct CExceptionData {
    std::uint32_t m_type;
    std::int32_t m_error;
    const char* m_message;
};

class CException
{
public:
    static constexpr int kMessageCapacity = 1024; // bytes, terminating NUL included

    static constexpr std::uint32_t makeTypeWord(std::uint8_t type, std::uint8_t subtype1 = 0,
        std::uint8_t subtype2 = 0, std::uint8_t subtype3 = 0) noexcept
    {
        return (std::uint32_t(type) << 24) | (std::uint32_t(subtype1) << 16) | (std::uint32_t(subtype2) << 8)
            | std::uint32_t(subtype3);
    }

    // Type 0, error 0, empty message.
    CException() noexcept;
    explicit CException(std::uint8_t type) noexcept;
    // The formatted text is appended as by appendMessage.
    CException(std::uint8_t type, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
    // A null message gives an empty one; a longer one is cut at 1023 characters.
    CException(std::uint8_t type, std::int32_t error, const char* message) noexcept;
    // Error systemError, message "System Error = %d {%s}" with the system's text for it.
    CException(std::uint8_t type, int systemError) noexcept;
    // Type and all three subtypes from a packed word; error 0, empty message.
    struct TypeWord {
        std::uint32_t value;
    };
    explicit CException(TypeWord typeWord) noexcept;
    explicit CException(const CExceptionData& data) noexcept;
    CException(const CException& other) noexcept;
    CException& operator=(const CException& other) noexcept;
    virtual ~CException();

    std::uint32_t getTypeWord() const noexcept { return m_data.m_type; }
    std::uint8_t getType() const noexcept { return std::uint8_t(m_data.m_type >> 24); }
    bool hasType() const noexcept { return getType() != 0; }
    std::int32_t getError() const noexcept { return m_data.m_error; }
    const char* getMessage() const noexcept { return m_buffer; }
    // The message as a warning on the terminal shows it: a system error's words and the sentence
    // appended after them (which the message runs together: "System Error = 13 {Permission
    // denied}Failed to create ...") on lines of their own. Other messages are as they are.
    std::string getMessageLines() const;
    const CExceptionData& getData() const noexcept { return m_data; }

    // printf-style append; the message grows to at most 1022 characters this way.
    void appendMessage(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void appendMessageV(const char* format, va_list arguments) noexcept __attribute__((format(printf, 2, 0)));

    // Throws a copy of this exception as a plain CException.
    [[noreturn]] void raise() const;
    // Throws an exception made from the record with " (remote exception)" appended.
    [[noreturn]] static void raiseAsRemote(const CExceptionData& data);

    // Installs handler as the process's terminate handler; null installs the default handler,
    // which aborts at once so an escaped exception is recorded as a crash. Main thread, at start.
    static void setTerminateHandler(std::terminate_handler handler) noexcept;
    [[noreturn]] static void defaultTerminateHandler() noexcept;

    // The bridge into front (Cocoa-style) code, registered by the higher layer at start-up. It
    // receives a heap exception of a non-zero type, owns it from then on, and must not return:
    // it throws the front exception that carries it.
    using NSExceptionBridge = void (*)(CException* exception);
    static void setNSExceptionBridge(NSExceptionBridge bridge) noexcept;

    // Takes ownership of exception (a heap copy of the caught exception). Type 0: frees it and
    // returns. Otherwise raises it through the bridge, or without a bridge throws it again as a
    // plain CException; does not return.
    static void raiseAsNSException(CException* exception);

protected:
    // Error systemError, message "System Error = %d {%s}" with the system's text for it.
    void setSystemError(int systemError) noexcept;

private:
    void copyFrom(const CExceptionData& data) noexcept;

    CExceptionData m_data;
    char m_buffer[kMessageCapacity];
};

// Type 1: a bad argument, or a call that failed with a status; error 0 unless set.
class CParamException : public CException
{
public:
    CParamException() noexcept;
    // The formatted text is the message, as by appendMessage.
    explicit CParamException(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    // Error error (a status or errno), message as given.
    CParamException(std::int32_t error, const char* message) noexcept;
};

// Type 2; the message names the missing pointer ("Error: this is null!").
class CNullPointerException : public CException
{
public:
    explicit CNullPointerException(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
};

// Throws CNullPointerException "Error: <name> is null!", the report of a missing pointer.
[[noreturn]] void raiseNullPointer(const char* name);

// Type 3 with two subtypes.
class CIOException : public CException
{
public:
    CIOException(std::uint8_t subtype1, std::uint8_t subtype2) noexcept;
};

// Type 3, subtype 1 = 2; subtype 2 names the failed file operation.
class CFileException : public CIOException
{
public:
    enum : std::uint8_t {
        kOpen = 1,
        kSeekOrSize = 2,
        kRead = 3,
        kWrite = 4,
        kWriteDiskFull = 6,
        kRenameOrDelete = 8
    };
    explicit CFileException(std::uint8_t operation) noexcept;
    // Error systemError (errno), message "System Error = %d {%s}".
    CFileException(std::uint8_t operation, int systemError) noexcept;
};

// Type 2, error errno, "System Error = %d {%s}".
class CSemaphoreException : public CException
{
public:
    CSemaphoreException() noexcept;
    explicit CSemaphoreException(int systemError) noexcept;
};

// Type 2, error errno, "System Error = %d {%s}".
class CSharedMemoryException : public CException
{
public:
    CSharedMemoryException() noexcept;
    explicit CSharedMemoryException(int systemError) noexcept;
};

// Type 5, error errno, "System Error = %d {%s}".
class CSocketException : public CException
{
public:
    CSocketException() noexcept;
    explicit CSocketException(int systemError) noexcept;
};

// Type 6; error is the number the failed POSIX thread call returned.
class CMutexException : public CException
{
public:
    explicit CMutexException(int callError) noexcept;
    // A kernel result, whose text the caller gives.
    CMutexException(std::int32_t kernelResult, const char* message) noexcept;
};

// Type 10, error errno, "System Error = %d {%s}".
class CSignalException : public CException
{
public:
    CSignalException() noexcept;
    explicit CSignalException(int systemError) noexcept;
};

// Type 10 with two subtypes.
class CUtilityException : public CException
{
public:
    CUtilityException(std::uint8_t subtype1, std::uint8_t subtype2) noexcept;
};

} // namespace rurize
