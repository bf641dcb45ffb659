#pragma once
// The image library's one stream: a path, an inherited descriptor, a standard stream, a block
// of memory, a command line on a pipe or an in-process pipe, opened by a name with a prefix
// ("|cmd", "pipe:cmd", "mpipe:<n>", "mem:<address>,<size>", "fd:<n>", "stdin", "stdout",
// "stderr", "-"), with push-back, 64-bit positions and an error code. Names that come from
// outside the library are opened as plain paths (NameKind::PlainPath) so that no prefix runs a
// command or reaches into memory. A stream that cannot seek opened for update is spooled
// through a temporary file. A path opened for writing ("w") is written beside its file, which it
// replaces only when it closes without an error: a failed write leaves the old file whole. One
// thread at a time.

#include "FLmpipe.h"
#include "FLprocess.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace filereplace
{
class Replacement;
}

namespace Glimmard
{

class FLfile
{
public:
    enum Flags : std::uint32_t {
        kRegular = 0x00001,
        kStandard = 0x00002,
        kNotSeekable = 0x00004,
        kSubprocess = 0x00008,
        kMemory = 0x00040,
        kMapped = 0x00080,
        kOpen = 0x00100,
        kReadable = 0x00200,
        kWritable = 0x00400,
        kAppend = 0x00800,
        kWriteCreate = 0x01000,
        kUpdate = 0x02000,
        kLastWrite = 0x04000,
        kLastRead = 0x08000,
        kError = 0x10000,
        kRaw = 0x20000,
    };
    enum ErrorCode {
        kNoError = 0,
        kBadArgument = 1,
        kBadOpenMode = 2,
        kNotOpen = 3,
        kBrokenPipe = 4,
        kWritePastLimit = 5,
        kSeekNotAllowed = 6,
        kSeekFromEndUnknownSize = 7,
        kNotImplemented = 8,
        kInternalError = 9,
        kNoConverter = 10,
        kNoPlugin = 11,
        kSeekPastEnd = 12,
        kBadKarma = 13,
        kUnknownHost = 14,
        kTooManyFilters = 15,
        kSystemError = 20,
        kSystemCallError = 21,
    };
    enum class NameKind {
        Prefixed, // the library's own names: every prefix kind, aliases and "-"
        PlainPath, // outside names: always a path on disk
    };
    // The size of streams whose end is not known in advance.
    static constexpr std::int64_t kUnknownSize = INT64_MAX;

    FLfile();
    FLfile(const char* name, const char* mode, NameKind kind = NameKind::Prefixed);
    virtual ~FLfile();
    FLfile(const FLfile&) = delete;
    FLfile& operator=(const FLfile&) = delete;

    virtual int close();
    // Bytes read, 0 at the end, -1 on error.
    virtual std::int64_t read(void* buffer, std::int64_t n);
    virtual std::int64_t write(const void* buffer, std::int64_t n);
    // Puts n bytes in front of what is read next and moves the position back by n.
    virtual std::int64_t unread(const void* buffer, std::int64_t n);
    // whence 0 from the start, 1 from the position, 2 back from the end.
    virtual int seek(std::int64_t offset, int whence);
    virtual const char* errorString();
    virtual int errorCode() const { return m_errorCode; }

    // raw: no automatic filter is chosen for the file.
    int open(const char* name, const char* mode, bool raw = false, NameKind kind = NameKind::Prefixed);
    int openMpipe(FLmpipeEnd* end, const char* mode, bool raw = false);
    // Puts a converter between this open file and its user: "builtin <name>" or "plugin <name>"
    // runs a registered converter on a worker thread through an mpipe, anything else is a command
    // line run as a child process on a system pipe. The file keeps its name; closing a file
    // opened for writing waits for the converter. 0, or -1 with the file as it was.
    int filter(const char* command, const char* mode, const char* pluginPath = nullptr);
    // Opens [protocol:]//host[/filename]: through the URL driver registered for host, else the
    // local file when host is this machine, else through the remote shell (Glimmard/iff
    // FLurldriver.h).
    int openURL(const char* url, const char* mode, bool raw = false);

    std::int64_t tell() const { return m_position; }
    // -1 when not open or not seekable.
    std::int64_t size() const;
    int flush();
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int vprintf(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    // Copies everything left into target in 512-byte pieces: 0 at the end, -1 on failure.
    int copyTo(FLfile* target);
    int makeSeekable();
    // Moves the open state of from into this object; from is left closed.
    void takeOver(FLfile* from);
    void addWaitId(FLid id) { m_waitIds.push_back(id); }
    void setError(int code);
    void printError(const char* prefix);

    std::uint32_t flags() const { return m_flags; }
    bool isOpen() const { return m_flags & kOpen; }
    const std::string& name() const { return m_name; }
    // The file type asked for automatic filtering, empty for none.
    const std::string& filterName() const { return m_filterName; }
    void setFilterName(const std::string& filterName) { m_filterName = filterName; }
    // The message of one of the codes above.
    static const char* messageOf(int code);

protected:
    bool isMemoryFile() const { return (m_flags & (kMemory | kNotSeekable)) == kMemory; }
    bool isMpipe() const { return (m_flags & (kMemory | kNotSeekable)) == (kMemory | kNotSeekable); }
    bool isStdio() const { return !(m_flags & kMemory); }

private:
    int openByName(const std::string& name, const char* mode, const char* stdioMode);
    int openPath(const std::string& path, char mode);
    void clearState();
    std::int64_t readPushedBack(char*& buffer, std::int64_t& n);

    std::FILE* m_stream = nullptr;
    char* m_memory = nullptr;
    FLmpipeEnd* m_mpipe = nullptr;
    std::int64_t m_size = 0;
    std::int64_t m_position = 0;
    std::string m_name;
    std::uint32_t m_flags = 0;
    std::vector<FLid> m_waitIds;
    std::vector<char> m_pushBack;
    std::int64_t m_pushBackPending = 0;
    std::int64_t m_pushBackOffset = 0;
    FLfile* m_copyBack = nullptr;
    std::string m_filterName;
    int m_errorCode = 0;
    // A path opened for writing: the new file replaces the old one when it closes whole.
    std::unique_ptr<filereplace::Replacement> m_replacement;
};

// Adds an alias at the front of the table: names beginning with prefix continue with
// replacement instead. The newest alias wins.
void FLaddPathAlias(const char* prefix, const char* replacement);
std::string FLexpandPath(const std::string& name);

// A new, empty temporary file, created exclusively in the folder named by FLTMPDIR (else
// TMPDIR, else /tmp), its name starting with prefix, and its name removed at once: it lives as
// long as the descriptor. -1 with the error recorded when none could be made.
int FLtempFile(const char* prefix);
// The same, but the file keeps its name, which is answered (empty on failure).
std::string FLtempName(const char* prefix);

} // namespace Glimmard
