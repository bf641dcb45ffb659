/*
 * Gives one interface for reading, writing, seeking and printing to paths, commands, descriptors,
 * standard streams, mpipes and memory areas. open turns a name into a stdio stream, an mpipe end
 * or a memory area, and the flags tell the other methods which of these to use. m_position is the
 * caller's place in the data; while pushed-back bytes wait, it lies behind the place of the
 * stream. close lets go of the stream before it waits for the helpers that serve it. A stream that
 * cannot seek but is opened for update is exchanged for a temporary file.
 */
#include "FLfile.h"

#include "FLconverter.h"
#include "FLerror.h"
#include "FLidentify.h"

#include <CoreFoundation/FileReplacement.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Glimmard
{

namespace
{

constexpr std::int64_t kPiece = 512;

bool startsWith(const std::string& text, const char* prefix)
{
    // compare cuts the range at the end of the text, so a name shorter than the prefix simply
    // differs.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A whole decimal number, nothing before or after it.
template <class T> bool parseDecimal(const char* first, const char* last, T& value)
{
    if (first == last)
        return false;
    // from_chars stops at the first character that does not fit, so "12x" leaves end before last
    // and is refused, as is a number too large for T.
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

struct AliasTable {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> entries; // newest first
};

AliasTable& aliases()
{
    static AliasTable table;
    return table;
}

} // namespace

// The texts are literals, so the pointer stays valid for the life of the program.
const char* FLfile::messageOf(int code)
{
    switch (code) {
    case kNoError:
        return "no error";
    case kBadArgument:
        return "bad argument";
    case kBadOpenMode:
        return "bad open mode";
    case kNotOpen:
        return "file not open";
    case kBrokenPipe:
        return "broken pipe";
    case kWritePastLimit:
        return "write past file limit";
    case kSeekNotAllowed:
        return "seek not allowed on this file";
    case kSeekFromEndUnknownSize:
        return "seek from end failed because of unknown file size";
    case kNotImplemented:
        return "function not implemented";
    case kInternalError:
        return "internal error";
    case kNoConverter:
        return "builtin converter not found";
    case kNoPlugin:
        return "plugin not installed";
    case kSeekPastEnd:
        return "seek past end of file";
    case kBadKarma:
        return "bad karma";
    case kUnknownHost:
        return "unknown host";
    case kTooManyFilters:
        return "too many nested filters";
    default:
        return "unknown error";
    }
}

FLfile::FLfile()
    : m_filterName(FLdefaultFilter())
{
}

// The result of open is dropped here; a caller learns of a failure from isOpen and the stored
// error.
FLfile::FLfile(const char* name, const char* mode, NameKind kind)
    : m_filterName(FLdefaultFilter())
{
    (void)open(name, mode, false, kind);
}

FLfile::~FLfile()
{
    // This close can still commit a replaced file or copy a temporary one to its destination. Its
    // result is lost, so a caller that must know whether the data was saved calls close itself.
    if (isOpen())
        FLfile::close();
}

void FLfile::setError(int code)
{
    m_errorCode = code;
    // For these two codes the cause is read from errno, so setError has to come before any call
    // that could change it.
    if (code == kSystemError || code == kSystemCallError) {
        m_flags |= kError;
        FLsetSystemError();
    } else if (code != 0) {
        m_flags |= kError;
        FLsetError(code, "FL", messageOf(code));
    } else {
        m_flags &= ~std::uint32_t(kError);
    }
}

const char* FLfile::errorString()
{
    // The file keeps only its own code, not errno, so the text of a system failure comes from the
    // process-wide record.
    if (m_errorCode == kSystemError || m_errorCode == kSystemCallError)
        return FLerrorText();
    return FLerrorText(m_errorCode, "FL", messageOf(m_errorCode));
}

void FLfile::printError(const char* prefix)
{
    std::fprintf(stderr, "%s%s%s\n", prefix ? prefix : "", prefix ? ": " : "", errorString());
}

std::int64_t FLfile::size() const
{
    if (!isOpen() || (m_flags & kNotSeekable))
        return -1;
    return m_size;
}

int FLfile::openMpipe(FLmpipeEnd* end, const char* mode, bool raw)
{
    // The pointer goes through open as a number in the name, which openByName looks up again.
    const std::string name = "mpipe:" + std::to_string(FLmpipeNumber(end));
    return open(name.c_str(), mode, raw);
}

// Resets the state, lets openByName or openPath set up the stream, mpipe or memory, and then
// checks what was opened. Unless the file is raw, identifyFile looks at it before the caller does.
// Returns 0, or -1 with the error stored.
int FLfile::open(const char* name, const char* mode, bool raw, NameKind kind)
{
    if (isOpen())
        close();
    if (!name || !mode) {
        setError(kBadArgument);
        return -1;
    }
    std::string expanded = kind == NameKind::Prefixed ? FLexpandPath(name) : std::string(name);
    // A reader that has gone away must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // "r" becomes "rb" and "w+" becomes "w+b"; the fourth element stays the terminating null.
    char stdioMode[4] = { mode[0], 'b', 0, 0 };
    if (mode[0] && mode[1] == '+') {
        stdioMode[1] = '+';
        stdioMode[2] = 'b';
    }
    // The raw flag outlasts a close and a reopening, and the argument can only add it; flags of
    // the earlier open, the error flag among them, are dropped.
    m_flags &= kRaw;
    if (raw)
        m_flags |= kRaw;
    if (mode[0] && mode[1] == '+')
        m_flags |= kUpdate | kWritable | kReadable;
    m_position = 0;
    m_size = kUnknownSize;
    m_pushBackPending = 0;
    m_pushBackOffset = 0;
    m_pushBack.clear();

    if (kind == NameKind::Prefixed && expanded == "-")
        expanded = mode[0] == 'r' ? "stdin" : "stdout";
    m_name = expanded;

    switch (mode[0]) {
    case 'r':
        m_flags |= kReadable;
        break;
    case 'w':
        m_flags |= kWritable | kWriteCreate;
        break;
    case 'a':
        m_flags |= kWritable | kAppend | kWriteCreate;
        break;
    default:
        setError(kBadOpenMode);
        m_name.clear();
        return -1;
    }

    // With the other name kind nothing in the name is special, so a file really called "pipe:x"
    // can be opened.
    const int opened
        = kind == NameKind::Prefixed ? openByName(expanded, mode, stdioMode) : openPath(expanded, mode[0]);
    if (opened != 0) {
        m_name.clear();
        m_flags &= kRaw | kError;
        return -1;
    }

    // Set before the checks below, because close refuses a file that is not open and identifyFile
    // works on this one.
    m_flags |= kOpen;
    if (!(m_flags & kMemory)) {
        struct stat status;
        if (::fstat(::fileno(m_stream), &status) != 0) {
            setError(kSystemCallError);
            // close may store an error of its own, so the code of the first failure is kept and
            // put back.
            const int saved = m_errorCode;
            close();
            m_errorCode = saved;
            return -1;
        }
        if (!S_ISREG(status.st_mode))
            m_flags |= kNotSeekable;
    }
    if (!(m_flags & kRaw) && identifyFile(this, stdioMode) != 0) {
        const int saved = m_errorCode;
        close();
        m_errorCode = saved;
        return -1;
    }
    // Update mode needs to move backwards, which such a stream cannot do, so its data goes through
    // a temporary file.
    if ((m_flags & kNotSeekable) && (m_flags & kUpdate))
        return makeSeekable();
    return 0;
}

// Tries the special forms in turn and falls back to a plain path. Success leaves one of m_stream,
// m_mpipe and m_memory set, with the flags that tell close how to let go of it.
int FLfile::openByName(const std::string& name, const char* mode, const char* stdioMode)
{
    const char* text = name.c_str();
    if (name[0] == '|' || startsWith(name, "pipe:")) {
        const char* command = text + (name[0] == '|' ? 1 : 5);
        pid_t pid = -1;
        m_stream = FLpopen(command, mode[0] == 'r' ? "r" : "w", &pid);
        if (!m_stream) {
            setError(kSystemCallError);
            return -1;
        }
        // close waits for this process after closing the pipe.
        addWaitId(pid);
        m_flags |= kNotSeekable | kSubprocess;
        return 0;
    }
    if (startsWith(name, "mpipe:")) {
        std::uint64_t number = 0;
        FLmpipeEnd* end
            = parseDecimal(text + 6, text + name.size(), number) ? FLmpipeFromNumber(number) : nullptr;
        if (!end) {
            setError(kBadArgument);
            return -1;
        }
        m_mpipe = end;
        // kMemory stands for "no stdio stream" here as well, which keeps open and flush from using
        // the null m_stream.
        m_flags |= kMemory | kNotSeekable;
        return 0;
    }
    if (startsWith(name, "mem:")) {
        const char* comma = std::strchr(text + 4, ',');
        std::uintptr_t address = 0;
        std::int64_t bytes = 0;
        // "mem:4096,100" means 100 bytes at address 4096, both in decimal. A zero address and a
        // size below 1 are refused; the area stays the caller's, as close does not free it.
        if (!comma || !parseDecimal(text + 4, comma, address)
            || !parseDecimal(comma + 1, text + name.size(), bytes) || bytes <= 0 || address == 0) {
            setError(kBadArgument);
            return -1;
        }
        m_memory = reinterpret_cast<char*>(address);
        m_size = bytes;
        m_flags |= kMemory;
        return 0;
    }
    if (name == "stdin") {
        if (mode[0] != 'r') {
            setError(kBadOpenMode);
            return -1;
        }
        m_stream = stdin;
        // Keeps close from closing a stream that the whole process shares; it is only flushed.
        m_flags |= kStandard;
        return 0;
    }
    if (name == "stdout" || name == "stderr") {
        if (mode[0] == 'r') {
            setError(kBadOpenMode);
            return -1;
        }
        m_stream = name == "stdout" ? stdout : stderr;
        m_flags |= kStandard;
        return 0;
    }
    if (startsWith(name, "fd:")) {
        int descriptor = -1;
        if (!parseDecimal(text + 3, text + name.size(), descriptor) || descriptor < 0) {
            setError(kBadArgument);
            return -1;
        }
        // On success the stream owns the descriptor and close closes it; on failure it remains the
        // caller's. kRegular is not set, so filter uses a feeder for such a file.
        m_stream = ::fdopen(descriptor, stdioMode);
        if (!m_stream) {
            setError(kSystemCallError);
            return -1;
        }
        return 0;
    }
    return openPath(name, mode[0]);
}

int FLfile::openPath(const std::string& path, char mode)
{
    int options = O_CLOEXEC;
    const bool update = m_flags & kUpdate;
    switch (mode) {
    case 'r':
        options |= update ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        break;
    default:
        options |= O_RDWR | O_APPEND | O_CREAT;
        break;
    }
    int descriptor = -1;
    if (mode == 'w') {
        // Mode "w" writes through the Replacement, which close commits only when the writes
        // succeeded. The stream gets a duplicate descriptor, so fclose does not close the one the
        // Replacement holds.
        auto replacement = std::make_unique<filereplace::Replacement>(path);
        if (replacement->error() == 0)
            descriptor = ::fcntl(replacement->fd(), F_DUPFD_CLOEXEC, 0);
        if (descriptor >= 0)
            m_replacement = std::move(replacement);
    } else {
        descriptor = ::open(path.c_str(), options, 0666);
    }
    if (descriptor < 0) {
        setError(kSystemCallError);
        return -1;
    }
    struct stat status;
    // A FIFO or a device by path has no size: its end is where the reads stop.
    if (::fstat(descriptor, &status) != 0)
        m_size = -1;
    else
        m_size = S_ISREG(status.st_mode) ? std::int64_t(status.st_size) : kUnknownSize;
    // fdopen does not truncate, so "w+b" and "a+b" only make the stream readable as well as
    // writable.
    const char* stdioMode = mode == 'r' ? (update ? "r+b" : "rb") : mode == 'w' ? "w+b" : "a+b";
    m_stream = ::fdopen(descriptor, stdioMode);
    if (!m_stream) {
        setError(kSystemCallError);
        ::close(descriptor);
        // Dropped without a commit, since nothing was written.
        m_replacement.reset();
        return -1;
    }
    // Set for whatever was opened by path, a FIFO included; open adds kNotSeekable to those, and
    // filter tests both flags.
    m_flags |= kRegular;
    return 0;
}

// Forgets the stream, memory and mpipe without closing them, so the caller must have closed them
// or moved them elsewhere. Flags, position, size and wait ids are left alone.
void FLfile::clearState()
{
    m_stream = nullptr;
    m_memory = nullptr;
    m_mpipe = nullptr;
    m_name.clear();
    m_pushBack.clear();
    m_pushBack.shrink_to_fit();
    m_pushBackPending = 0;
    m_pushBackOffset = 0;
}

// The order matters: copy the temporary file back, close the stream, commit the replaced file,
// then wait for the helpers. A failure still runs through to the end, so the object is closed in
// either case.
int FLfile::close()
{
    if (!isOpen()) {
        setError(kNotOpen);
        return -1;
    }
    m_filterName.clear();
    // Set by makeSeekable: this file is then the temporary one and m_copyBack the real
    // destination. It is rewound and copied there, and deleting the target closes the destination.
    if (FLfile* target = m_copyBack) {
        m_copyBack = nullptr;
        if (FLfile::seek(0, 0) == 0)
            (void)copyTo(target);
        delete target;
    }
    m_flags &= ~std::uint32_t(kOpen);
    int result = 0;
    // The stream's error indicator stays set after any write of this open that failed.
    const bool writeFailed = m_replacement && m_stream && std::ferror(m_stream);
    // The exit of the command is not collected here but by the wait further down.
    if (m_flags & kSubprocess) {
        std::fclose(m_stream);
    } else if (isMpipe()) {
        FLmpipeClose(m_mpipe);
    } else if ((m_flags & kMemory) || (m_flags & kStandard)) {
        if (m_flags & kStandard)
            std::fflush(m_stream);
    } else if (m_stream && std::fclose(m_stream) != 0) {
        setError(kSystemCallError);
        result = -1;
    }
    // A write that failed on the way leaves the old file as it was.
    if (m_replacement) {
        if (writeFailed) {
            setError(kSystemCallError);
            result = -1;
        } else if (result == 0) {
            // Reached only after fclose has written out its buffer without an error, so a
            // half-written file does not replace the old one.
            const filereplace::Outcome outcome = m_replacement->commit();
            if (!outcome.saved()) {
                // setError takes the cause from errno, so the outcome's code is put there first.
                errno = outcome.error;
                setError(kSystemCallError);
                result = -1;
            }
        }
        m_replacement.reset();
    }
    clearState();
    // Only now, with this end closed, can a helper see its input end or its output go away;
    // waiting earlier could block for good.
    for (const FLid id : m_waitIds)
        FLwait(id, nullptr);
    m_waitIds.clear();
    // The error flag stays, so a failure can still be seen after the close.
    m_flags &= kRaw | kError;
    return result;
}

// Moves buffer and n past what it delivered: with 3 bytes pending and n at 10, it copies 3 and
// leaves n at 7 for the stream. m_position is left to read.
std::int64_t FLfile::readPushedBack(char*& buffer, std::int64_t& n)
{
    const std::int64_t taken = std::min(n, m_pushBackPending);
    if (taken > 0) {
        std::memcpy(buffer, m_pushBack.data() + m_pushBackOffset, std::size_t(taken));
        m_pushBackPending -= taken;
        m_pushBackOffset += taken;
        buffer += taken;
        n -= taken;
    }
    return taken;
}

// Pushed-back bytes come first, the rest from the mpipe or the stream. Returns the bytes
// delivered, 0 at the end, and -1 only when nothing was delivered before a failure.
std::int64_t FLfile::read(void* buffer, std::int64_t n)
{
    if (!isOpen()) {
        setError(kNotOpen);
        return -1;
    }
    if (n <= 0)
        return 0;
    if (isMemoryFile()) {
        // unread can move the position of a memory file below 0, where there is nothing to read.
        if (m_position < 0 || m_position >= m_size)
            return 0;
        const std::int64_t taken = std::min(n, m_size - m_position);
        std::memcpy(buffer, m_memory + m_position, std::size_t(taken));
        m_position += taken;
        return taken;
    }
    char* target = static_cast<char*>(buffer);
    std::int64_t delivered = readPushedBack(target, n);
    if (n > 0 && isMpipe()) {
        const std::int64_t got = FLmpipeRead(m_mpipe, target, std::size_t(n));
        if (got < 0) {
            if (delivered == 0)
                return -1;
        } else {
            delivered += got;
        }
    } else if (n > 0) {
        const std::int64_t at = m_position + delivered;
        // Limits the read to the known size: with m_size 100 and 30 bytes passed, a request for
        // 200 becomes 70. A position at or below 0 counts as the start, so it cannot raise the
        // limit above m_size.
        const std::int64_t left = at <= 0 ? m_size : m_size - at;
        const std::int64_t wanted = std::min(n, std::max<std::int64_t>(left, 0));
        if (wanted > 0) {
            // C allows a read after a write on the same stream only with a flush or a seek between
            // them; the two flags remember the last direction.
            if (m_flags & kLastWrite) {
                m_flags &= ~std::uint32_t(kLastWrite | kLastRead);
                std::fflush(m_stream);
            }
            m_flags |= kLastRead;
            std::int64_t got = 0;
            while (got < wanted) {
                const std::size_t piece = std::fread(target + got, 1, std::size_t(wanted - got), m_stream);
                got += std::int64_t(piece);
                if (got == wanted || std::feof(m_stream))
                    break;
                if (std::ferror(m_stream)) {
                    // A signal is no failure: the indicator is cleared and the read goes on with
                    // the bytes still wanted.
                    if (errno == EINTR) {
                        std::clearerr(m_stream);
                        continue;
                    }
                    setError(kSystemCallError);
                    if (delivered + got == 0)
                        return -1;
                    break;
                }
            }
            delivered += got;
        }
    }
    m_position += delivered;
    return delivered;
}

std::int64_t FLfile::write(const void* buffer, std::int64_t n)
{
    if (!isOpen()) {
        setError(kNotOpen);
        return -1;
    }
    if (n <= 0)
        return 0;
    std::int64_t written = 0;
    if (isMemoryFile()) {
        // With m_size 100 and position 90, a write of 20 stores 10 bytes, sets kWritePastLimit and
        // returns 10. A memory area never grows.
        const std::int64_t room = m_position < 0 ? 0 : std::max<std::int64_t>(m_size - m_position, 0);
        if (n > room)
            setError(kWritePastLimit);
        written = std::min(n, room);
        if (written > 0)
            std::memcpy(m_memory + m_position, buffer, std::size_t(written));
    } else if (isMpipe()) {
        written = FLmpipeWrite(m_mpipe, buffer, std::size_t(n));
        if (written < 0)
            return -1;
    } else {
        // The counterpart of the switch in read: the stream is flushed before its direction
        // changes.
        if (m_flags & kLastRead) {
            m_flags &= ~std::uint32_t(kLastWrite | kLastRead);
            std::fflush(m_stream);
        }
        m_flags |= kLastWrite;
        const char* source = static_cast<const char*>(buffer);
        while (written < n) {
            written += std::int64_t(std::fwrite(source + written, 1, std::size_t(n - written), m_stream));
            if (written == n)
                break;
            if (std::ferror(m_stream) && errno == EINTR) {
                std::clearerr(m_stream);
                continue;
            }
            setError(kSystemCallError);
            // If part of the data went out, the short count is returned and the error is only
            // stored, so callers compare the result with n.
            if (written == 0)
                return -1;
            break;
        }
    }
    m_position += written;
    return written;
}

// Puts bytes in front of the next read; the last ones given back are read first. On a memory file
// the buffer is not looked at: the position steps back and the area's own bytes are read again.
std::int64_t FLfile::unread(const void* buffer, std::int64_t n)
{
    if (!isOpen()) {
        setError(kNotOpen);
        return -1;
    }
    if (n <= 0)
        return 0;
    if (!isMemoryFile()) {
        // Room in front that earlier reads have freed is used again: with the offset at 8, giving
        // back 3 bytes puts them at 5 to 7. Otherwise a larger buffer is made, with the new bytes
        // before the pending ones.
        if (m_pushBackOffset >= n) {
            m_pushBackOffset -= n;
        } else {
            std::vector<char> grown(std::size_t(m_pushBackPending + n));
            if (m_pushBackPending > 0)
                std::memcpy(
                    grown.data() + n, m_pushBack.data() + m_pushBackOffset, std::size_t(m_pushBackPending));
            m_pushBack.swap(grown);
            m_pushBackOffset = 0;
        }
        std::memcpy(m_pushBack.data() + m_pushBackOffset, buffer, std::size_t(n));
        m_pushBackPending += n;
    }
    m_position -= n;
    return n;
}

// whence is 0 for the start, 1 for the current position and 2 for the end. From the end the offset
// counts backwards, unlike in fseek: offset 10 in a file of 100 bytes leads to 90.
int FLfile::seek(std::int64_t offset, int whence)
{
    if (!isOpen()) {
        setError(kNotOpen);
        return -1;
    }
    std::int64_t target = offset;
    if (whence == 1) {
        target = m_position + offset;
    } else if (whence == 2) {
        if (m_flags & kNotSeekable) {
            setError(kSeekFromEndUnknownSize);
            return -1;
        }
        if (m_flags & kMemory) {
            target = m_size - offset;
        } else {
            // Flushed first, so that fstat counts the bytes still in the buffer; m_size dates from
            // the opening.
            std::fflush(m_stream);
            struct stat status;
            if (::fstat(::fileno(m_stream), &status) != 0) {
                setError(kSystemCallError);
                return -1;
            }
            target = std::int64_t(status.st_size) - offset;
        }
    }
    if (target == m_position)
        return 0;
    const bool forward = target > m_position;
    if ((m_flags & kNotSeekable) && !forward) {
        setError(kSeekNotAllowed);
        return -1;
    }
    // Moves forward by reading and dropping bytes, which also uses up pushed-back ones in their
    // order. From 100 to 1200 it reads 512, 512 and 76 bytes. If the data ends early, the position
    // stays where reading stopped.
    if ((m_flags & kNotSeekable) || (m_pushBackPending > 0 && forward)) {
        char piece[kPiece];
        while (m_position < target) {
            const std::int64_t wanted = std::min(kPiece, target - m_position);
            if (FLfile::read(piece, wanted) != wanted) {
                setError(kSeekPastEnd);
                return -1;
            }
        }
        return 0;
    }
    if (target < 0) {
        setError(kBadArgument);
        return -1;
    }
    if (isStdio()) {
        // A seek also allows the stream to change direction, so neither flag is needed afterwards.
        m_flags &= ~std::uint32_t(kLastWrite | kLastRead);
        if (::fseeko(m_stream, off_t(target), SEEK_SET) != 0) {
            setError(kSystemCallError);
            return -1;
        }
    }
    // Bytes pushed back before a backward seek belong to the old place in the stream.
    m_pushBackPending = 0;
    // With nothing pending, the whole buffer counts as free room in front for the next unread.
    m_pushBackOffset = std::int64_t(m_pushBack.size());
    m_position = target;
    return 0;
}

int FLfile::flush()
{
    if (!isOpen()) {
        setError(kNotOpen);
        return -1;
    }
    if (m_flags & kMemory)
        return 0;
    m_flags &= ~std::uint32_t(kLastWrite | kLastRead);
    return std::fflush(m_stream);
}

int FLfile::printf(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = vprintf(format, arguments);
    va_end(arguments);
    return result;
}

// A stdio stream formats directly; for memory and mpipes the text is built first, since both need
// its length.
int FLfile::vprintf(const char* format, va_list arguments)
{
    if (!isOpen()) {
        setError(kNotOpen);
        return -1;
    }
    int count;
    if (isStdio()) {
        if (m_flags & kLastRead) {
            m_flags &= ~std::uint32_t(kLastWrite | kLastRead);
            std::fflush(m_stream);
        }
        m_flags |= kLastWrite;
        count = std::vfprintf(m_stream, format, arguments);
    } else {
        // The first pass only measures and uses up its argument list, so it gets a copy and the
        // second pass the original.
        va_list measure;
        va_copy(measure, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (length < 0) {
            setError(kSystemCallError);
            return -1;
        }
        // One more than the length, for the null that vsnprintf adds; it is not passed on to the
        // file.
        std::vector<char> text(std::size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, arguments);
        // write moves m_position itself, so this case returns before the addition at the end.
        if (isMpipe())
            return int(write(text.data(), length));
        const std::int64_t room = m_position < 0 ? 0 : std::max<std::int64_t>(m_size - m_position, 0);
        count = int(std::min<std::int64_t>(length, room));
        std::memcpy(m_memory + std::max<std::int64_t>(m_position, 0), text.data(), std::size_t(count));
    }
    if (count < 0) {
        setError(kSystemCallError);
        return -1;
    }
    m_position += count;
    return count;
}

// Copies from the current position to the end and leaves both files open. Returns 0 at the end of
// the data, -1 on a failed read or a short write.
int FLfile::copyTo(FLfile* target)
{
    if (!target)
        return -1;
    char piece[kPiece];
    for (;;) {
        const std::int64_t got = FLfile::read(piece, kPiece);
        if (got == 0)
            return 0;
        if (got < 0 || target->write(piece, got) < got)
            return -1;
    }
}

// Moves the open stream and its state here and leaves from closed, so deleting from no longer
// touches the stream. This object must hold nothing open, because its old pointers are overwritten
// without being closed. The filter name does not move.
void FLfile::takeOver(FLfile* from)
{
    if (!from)
        return;
    m_flags = from->m_flags;
    m_pushBack = std::move(from->m_pushBack);
    m_pushBackPending = from->m_pushBackPending;
    m_pushBackOffset = from->m_pushBackOffset;
    m_stream = from->m_stream;
    m_memory = from->m_memory;
    m_mpipe = from->m_mpipe;
    m_waitIds = std::move(from->m_waitIds);
    m_errorCode = from->m_errorCode;
    m_name = std::move(from->m_name);
    m_position = from->m_position;
    m_size = from->m_size;
    from->m_flags = 0;
    from->clearState();
    from->m_waitIds.clear();
    from->m_errorCode = 0;
}

// Exchanges a stream that cannot seek for a temporary file under the same name. When writing, the
// data is passed on at close; when reading, all that remains is copied at once, so the call lasts
// until the source ends.
int FLfile::makeSeekable()
{
    if (!(m_flags & kNotSeekable))
        return 0;
    // The file has no name any more, so it disappears when its descriptor is closed.
    const int descriptor = FLtempFile("fltmp");
    if (descriptor < 0) {
        setError(kSystemCallError);
        return -1;
    }
    const std::string spoolName = "fd:" + std::to_string(descriptor);
    auto* other = new FLfile;
    if (m_flags & kWriteCreate) {
        // Everything written lands in the temporary file and goes to the real destination at
        // close.
        other->takeOver(this);
        const std::string name = other->m_name;
        if (open(spoolName.c_str(), "w+", true) != 0 || !other->isOpen()) {
            if (isOpen())
                close();
            else
                ::close(descriptor);
            // The real destination moves back into this object, and other is empty when it is
            // deleted.
            takeOver(other);
            delete other;
            return -1;
        }
        m_name = name;
        m_copyBack = other;
        return 0;
    }
    if (other->open(spoolName.c_str(), "r+", true) != 0) {
        delete other;
        ::close(descriptor);
        return -1;
    }
    char piece[kPiece];
    for (;;) {
        const std::int64_t got = FLfile::read(piece, kPiece);
        if (got <= 0 || other->write(piece, got) < got)
            break;
    }
    // Rewound, so position 0 is the first byte that was still unread in the old stream.
    other->seek(0, 0);
    const std::string name = m_name;
    const std::uint32_t raw = m_flags & kRaw;
    // Closes the old source and waits for its helpers; its data is in the temporary file by now.
    // This object is then free for takeOver.
    close();
    takeOver(other);
    m_flags |= raw;
    m_name = name;
    delete other;
    return 0;
}

void FLaddPathAlias(const char* prefix, const char* replacement)
{
    AliasTable& table = aliases();
    std::lock_guard guard(table.mutex);
    // Inserted in front, so a newer alias wins over an older one that matches the same name.
    table.entries.insert(table.entries.begin(), { prefix ? prefix : "", replacement ? replacement : "" });
}

std::string FLexpandPath(const std::string& name)
{
    AliasTable& table = aliases();
    std::lock_guard guard(table.mutex);
    // The first matching prefix is replaced once and the result is not expanded again: with "lib:"
    // standing for "/data/", "lib:a" becomes "/data/a".
    for (const auto& [prefix, replacement] : table.entries)
        if (startsWith(name, prefix.c_str()))
            return replacement + name.substr(prefix.size());
    return name;
}

namespace
{

// An exclusively created file in the temporary folder; its name is left in pattern.
int createTemporary(const char* prefix, std::string& pattern)
{
    // FLTMPDIR comes before TMPDIR, and "/tmp" is the last choice; a variable set to the empty
    // text counts as not set.
    const char* folder = std::getenv("FLTMPDIR");
    if (!folder || !*folder)
        folder = std::getenv("TMPDIR");
    if (!folder || !*folder)
        folder = "/tmp";
    pattern = std::string(folder) + "/" + (prefix ? prefix : "fl") + "XXXXXX";
    // mkostemp writes the chosen characters over the six X in place, which is how pattern comes to
    // hold the real name.
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        FLsetSystemError();
    return descriptor;
}

} // namespace

int FLtempFile(const char* prefix)
{
    std::string name;
    const int descriptor = createTemporary(prefix, name);
    // Removed while still open: the data lives as long as the descriptor, and nothing is left
    // behind if the process ends early.
    if (descriptor >= 0)
        ::unlink(name.c_str());
    return descriptor;
}

// The empty file stays on disk and so keeps the name taken; removing it is up to the caller. An
// empty text means that it could not be created.
std::string FLtempName(const char* prefix)
{
    std::string name;
    const int descriptor = createTemporary(prefix, name);
    if (descriptor < 0)
        return {};
    ::close(descriptor);
    return name;
}

} // namespace Glimmard
