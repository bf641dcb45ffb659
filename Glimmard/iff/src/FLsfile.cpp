/*
 * Reads and writes files made of nested blocks, each an identifier, a size and data, where a group
 * also holds a type and further blocks. readHeader and beginBlock push a Context for the block
 * they enter; endBlock pops it and leaves the file at the block's aligned end. The top context
 * bounds read, write and unread, while headers, padding and markers go straight to FLfile. Sizes
 * unknown at the start are patched in afterwards or, on files that cannot seek, replaced by end
 * markers that readers look for.
 */
#include "FLsfile.h"

#include "FLbytes.h"
#include "FLerror.h"
#include "FLpool.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace Glimmard
{

// One block the file is inside.
struct FLsfile::Context {
    Context* next;
    FLid4 identifier;
    std::uint32_t size; // may be one of the two marker values
    FLid4 type; // 0 for a chunk
    std::int64_t start; // data position; a group's starts at its type, which its size counts
    std::int64_t alignment;
    std::int64_t limit; // bytes from start reads and writes may reach; negative: no limit
    bool writing;
};

namespace
{

// Shared by all files; FLmem does its own locking, so files on different threads can use it at
// once.
FLmem& contextPool()
{
    static FLmem pool(sizeof(FLsfile::Context), 32);
    return pool;
}

const char* blockMessage(int code)
{
    static const char* const messages[] = { "no error", "read outside of context", "write outside of context",
        "seek outside of context", "too many pop", "end of block not found", "file in use", "bad block size",
        "corrupted file structure", "invalid group identifier", "missing group type", "truncated file",
        "illegal size" };
    return code >= 0 && code <= 12 ? messages[code] : "unknown error";
}

// With alignment 4, position 13 becomes 16 and 16 stays as it is.
std::int64_t alignUp(std::int64_t position, std::int64_t alignment)
{
    return (position + alignment - 1) / alignment * alignment;
}

// Tests the top bit. beginBlock refuses sizes above INT32_MAX, so a real size it writes cannot be
// taken for a marker.
bool isMarker(std::uint32_t size)
{
    return static_cast<std::int32_t>(size) < 0;
}

} // namespace

FLsfile::FLsfile(const char* name, const char* mode, NameKind kind)
{
    (void)open(name, mode, kind);
}

FLsfile::~FLsfile()
{
    discardContexts();
}

int FLsfile::open(const char* name, const char* mode, NameKind kind)
{
    // Goes through close() so that blocks still being written to the old file get their sizes and
    // padding.
    if (isOpen())
        close();
    m_blockError = 0;
    return FLfile::open(name, mode, false, kind);
}

// System codes take their text from the system error, codes 1 to 12 from the table above; other
// codes are stored without being recorded.
void FLsfile::setBlockError(int code)
{
    m_blockError = code;
    if (code == kSystemError || code == kSystemCallError)
        FLsetSystemError();
    else if (code >= 1 && code <= 12)
        FLsetError(code, "SF", blockMessage(code));
}

const char* FLsfile::errorString()
{
    if (m_blockError == 0)
        return FLfile::errorString();
    if (m_blockError == kSystemError || m_blockError == kSystemCallError)
        return FLerrorText();
    return FLerrorText(m_blockError, "SF", blockMessage(m_blockError));
}

// Doubles as the test for a group: a positive answer means the identifier is one, -1 means a plain
// chunk. The constants must equal what FLbigEndian32 makes of the same four characters.
int FLsfile::groupAlignment(FLid4 identifier) const
{
    switch (identifier) {
    case 'FORM':
    case 'CAT ':
    case 'LIST':
        return 2;
    case 'FOR4':
    case 'CAT4':
    case 'LIS4':
        return 4;
    case 'FOR8':
    case 'CAT8':
    case 'LIS8':
        return 8;
    default:
        return -1;
    }
}

void FLsfile::push(Context* context)
{
    context->next = m_top;
    m_top = context;
    ++m_depth;
}

// Needs an open block. References to the top context are dead afterwards.
void FLsfile::popAndRelease()
{
    Context* top = m_top;
    m_top = top->next;
    --m_depth;
    contextPool().free(top, sizeof(Context));
}

void FLsfile::discardContexts()
{
    while (m_top)
        popAndRelease();
}

int FLsfile::close()
{
    if (flags() & kWriteCreate) {
        // Ends blocks from the innermost outwards, since an outer size covers the inner ones. It
        // stops at the first failure, and the contexts left over are dropped below.
        while (m_top)
            if (endBlock() != 0)
                break;
    }
    discardContexts();
    return FLfile::close();
}

// Checks where the position would be after moving n bytes; n is negative for unread. With start
// 20, limit 10 and position 26, 4 bytes reach 10 and pass, 5 reach 11 and fail. Outside any block
// everything fails.
int FLsfile::checkContext(std::int64_t n) const
{
    if (!m_top)
        return -1;
    const std::int64_t reach = tell() + n - m_top->start;
    if (m_top->limit < 0)
        return reach >= 0 ? 0 : -1;
    return reach >= 0 && reach <= m_top->limit ? 0 : -1;
}

std::int64_t FLsfile::read(void* buffer, std::int64_t n)
{
    if (checkContext(n) != 0) {
        setBlockError(kReadOutside);
        return -1;
    }
    return FLfile::read(buffer, n);
}

std::int64_t FLsfile::write(const void* buffer, std::int64_t n)
{
    if (checkContext(n) != 0) {
        setBlockError(kWriteOutside);
        return -1;
    }
    return FLfile::write(buffer, n);
}

std::int64_t FLsfile::unread(const void* buffer, std::int64_t n)
{
    if (checkContext(-n) != 0) {
        setBlockError(kSeekOutside);
        return -1;
    }
    return FLfile::unread(buffer, n);
}

// Not checked against the block: the position may leave it, and the next read or write there then
// fails.
int FLsfile::seek(std::int64_t offset, int whence)
{
    return FLfile::seek(offset, whence);
}

// Answers 0 in three cases: a block was entered, the enclosing group ended (kEndOfGroup), or the
// file ended (identifier 0). Only the first pushes a context, so callers compare the identifier or
// m_depth.
int FLsfile::readHeader(FLid4* identifier, std::uint32_t* size, FLid4* type)
{
    auto answer = [&](FLid4 id, std::uint32_t bytes, FLid4 kind) {
        if (identifier)
            *identifier = id;
        if (size)
            *size = bytes;
        if (type)
            *type = kind;
    };
    // Fewer than 8 bytes cannot hold another header, so the group is over and nothing is read.
    if (m_top && m_top->limit >= 0 && m_top->limit - (tell() - m_top->start) < 8) {
        answer(kEndOfGroup, 0, 0);
        return 0;
    }
    unsigned char header[8];
    if (FLfile::read(header, 8) < 8) {
        answer(0, 0, 0);
        return 0;
    }
    const FLid4 id = FLbigEndian32(header);
    const std::uint32_t bytes = FLbigEndian32(header + 4);
    if (id == kEndOfGroup && m_top) {
        // The real size replaces the marker, so that endBlock can simply seek. With the group's
        // start at 12 and its end marker read up to 48, the size becomes 36 and the end 48.
        m_top->size = static_cast<std::uint32_t>(tell() - m_top->start);
        answer(kEndOfGroup, 0, 0);
        return 0;
    }

    const int own = groupAlignment(id);
    const bool group = own > 0;
    std::int64_t limit = isMarker(bytes) ? -1 : std::int64_t(bytes);
    if (m_top && m_top->limit < 0) {
        limit = m_top->limit;
    } else if (m_top) {
        // A block never reaches past the one around it.
        const std::int64_t room = m_top->start + m_top->limit - tell();
        if (!isMarker(bytes) && std::int64_t(bytes) > room) {
            setBlockError(kCorrupted);
            return -1;
        }
        if (isMarker(bytes))
            limit = room;
    }
    // A group's size counts its 4-byte type, so a smaller one cannot be right.
    if (group && !isMarker(bytes) && bytes < 4) {
        setBlockError(kCorrupted);
        return -1;
    }

    auto* context = static_cast<Context*>(contextPool().alloc(sizeof(Context)));
    if (!context) {
        FLsetSystemError(ENOMEM);
        m_blockError = kSystemError;
        return -1;
    }
    *context = Context { nullptr, id, bytes, 0, tell(), 2, limit, false };
    if (group) {
        unsigned char kind[4];
        // The context took its start before this read, which keeps the type inside the counted
        // data. It is not on the stack yet, so a failure has to give it back to the pool directly.
        if (FLfile::read(kind, 4) < 4) {
            contextPool().free(context, sizeof(Context));
            setBlockError(kTruncated);
            return -1;
        }
        context->type = FLbigEndian32(kind);
    }
    // Alignment carries down: a chunk inside a 'FOR4' is padded to 4, and a 'FORM' inside a 'FOR8'
    // to 8.
    context->alignment = std::max<std::int64_t>(m_top ? m_top->alignment : 2, group ? own : 2);
    push(context);
    answer(id, bytes, context->type);
    return 0;
}

// A negative size means not known yet. For groups the size includes the 4 bytes of the type, which
// is written together with the header.
int FLsfile::beginBlock(FLid4 identifier, std::int64_t size, FLid4 type)
{
    const int own = groupAlignment(identifier);
    const bool group = own > 0;
    if (!group && type != 0) {
        setBlockError(kInvalidGroupId);
        return -1;
    }
    if (group && type == 0) {
        setBlockError(kMissingGroupType);
        return -1;
    }
    if (size > std::int64_t(INT32_MAX)) {
        setBlockError(kIllegalSize);
        return -1;
    }
    const std::int64_t headerBytes = group ? 12 : 8;
    if (m_top && checkContext(headerBytes) != 0) {
        setBlockError(kWriteOutside);
        return -1;
    }
    std::int64_t limit = size;
    if (m_top && m_top->limit >= 0) {
        // Measured from behind identifier and size, as a group's type is part of its size. A
        // parent with start 20 and limit 50 at position 30 leaves 70 - 38 = 32 bytes.
        const std::int64_t room = m_top->start + m_top->limit - (tell() + 8);
        if (size > room) {
            setBlockError(kWriteOutside);
            return -1;
        }
        if (size < 0)
            limit = room;
    } else if (size < 0) {
        limit = -1;
    }
    // A file that can seek gets its size field patched in endBlock; one that cannot keeps the
    // stream marker and needs an end marker after the data.
    const std::uint32_t sizeField = size >= 0 ? std::uint32_t(size)
        : (flags() & kNotSeekable)            ? kSizeStream
                                              : kSizeUnfinished;
    unsigned char header[12];
    FLputBigEndian32(header, identifier);
    FLputBigEndian32(header + 4, sizeField);
    FLputBigEndian32(header + 8, type);
    if (FLfile::write(header, headerBytes) < headerBytes)
        return -1;

    auto* context = static_cast<Context*>(contextPool().alloc(sizeof(Context)));
    if (!context) {
        FLsetSystemError(ENOMEM);
        m_blockError = kSystemError;
        return -1;
    }
    *context = Context { nullptr, identifier, sizeField, type, tell() - (group ? 4 : 0),
        std::max<std::int64_t>(m_top ? m_top->alignment : 2, group ? own : 2), limit, true };
    push(context);
    return 0;
}

// Does nothing when the position is already at or past end.
int FLsfile::writePadding(std::int64_t end)
{
    static const unsigned char zeros[16] = {};
    while (tell() < end) {
        const std::int64_t piece = std::min<std::int64_t>(16, end - tell());
        if (FLfile::write(zeros, piece) < piece)
            return -1;
    }
    return 0;
}

int FLsfile::endBlock()
{
    if (!m_top) {
        setBlockError(kTooManyPop);
        return -1;
    }
    Context& top = *m_top;
    int result = 0;
    if (top.writing) {
        // Cleared when a marker or size could not be written, as the position is then uncertain
        // and padding could land in the wrong place.
        bool pad = true;
        if (top.size == kSizeStream) {
            if (top.type != 0) {
                unsigned char end[8];
                FLputBigEndian32(end, kEndOfGroup);
                FLputBigEndian32(end + 4, 0);
                if (FLfile::write(end, 8) < 8) {
                    result = -1;
                    pad = false;
                }
            }
        } else if (top.size == kSizeUnfinished) {
            const std::int64_t position = tell();
            unsigned char patched[4];
            FLputBigEndian32(patched, static_cast<std::uint32_t>(position - top.start));
            // The size field sits right before start, for chunks and groups alike. A chunk with
            // start 108 ended at 121 gets 13 written at 104, then the position returns to 121.
            if (FLfile::seek(top.start - 4, 0) != 0 || FLfile::write(patched, 4) < 4
                || FLfile::seek(position, 0) != 0) {
                result = -1;
                pad = false;
            }
        }
        // Has to be worked out before the marker in top.size is replaced by the real size.
        const bool streamChunk = top.size == kSizeStream && top.type == 0;
        if (isMarker(top.size))
            top.size = static_cast<std::uint32_t>(tell() - top.start);
        // Fills more than the alignment gap when less than the announced size was written: start
        // 20, size 10 and 6 bytes written gives 4 zeros up to 30.
        if (pad && writePadding(alignUp(top.start + top.size, top.alignment)) != 0)
            result = -1;
        // A stream chunk's marker comes after the padding, where skipStreamChunk finds it on its
        // aligned steps.
        if (pad && result == 0 && streamChunk) {
            unsigned char end[8];
            FLputBigEndian32(end, kEndOfChunk);
            FLputBigEndian32(end + 4, 0x80000000);
            if (FLfile::write(end, 8) < 8)
                result = -1;
        }
        // Also popped after a failure, so repeated calls work their way down the stack.
        popAndRelease();
        return result;
    }
    result = endReadBlock(top);
    if (m_top)
        popAndRelease();
    return result;
}

// Moves to the end of the block however much of it was read, and leaves the popping to endBlock.
int FLsfile::endReadBlock(Context& top)
{
    if (top.size == kSizeStream) {
        if (FLfile::seek(alignUp(tell(), top.alignment), 0) != 0)
            return -1;
        return top.type != 0 ? skipStreamGroup() : skipStreamChunk(top);
    }
    // The writer has not filled in the size yet, so the end of the block is unknown.
    if (top.size == kSizeUnfinished) {
        setBlockError(kFileInUse);
        return -1;
    }
    if (isMarker(top.size)) {
        setBlockError(kBadBlockSize);
        return -1;
    }
    return FLfile::seek(alignUp(top.start + std::int64_t(top.size), top.alignment), 0);
}

// Reads on to the "EOVC" marker that follows a chunk written to a stream. Blocks aligned to 2
// are scanned in 2-byte steps, as their marker need not lie on a 4-byte grid.
int FLsfile::skipStreamChunk(Context& top)
{
    // Gives steps of 2 or 4 bytes; blocks aligned to 8 are scanned in steps of 4.
    const std::int64_t step = std::min<std::int64_t>(top.alignment, 4);
    unsigned char window[8] = {};
    std::int64_t seen = 0;
    for (;;) {
        unsigned char piece[4];
        if (FLfile::read(piece, step) < step) {
            setBlockError(kEndNotFound);
            return 0;
        }
        // Slides the last 8 bytes along by one step, so a marker that begins in one piece and ends
        // in a later one is still seen. Until 8 bytes have come in, the window holds its initial
        // zeros and is not compared.
        std::copy(window + step, window + 8, window);
        std::copy(piece, piece + step, window + 8 - step);
        seen += step;
        if (seen >= 8 && FLbigEndian32(window) == kEndOfChunk && FLbigEndian32(window + 4) == 0x80000000)
            return 0;
    }
}

// Reads on to the "GEND" of a group written to a stream, skipping every block inside it. Groups
// of the same kind nested inside are walked in the same loop, not by recursion, so a file
// nested as deep as it is long cannot exhaust the stack.
int FLsfile::skipStreamGroup()
{
    const int base = m_depth;
    int result = 0;
    for (;;) {
        FLid4 identifier = 0;
        if (readHeader(&identifier, nullptr, nullptr) != 0) {
            result = -1;
            break;
        }
        if (identifier == 0)
            break;
        if (identifier == kEndOfGroup && m_depth == base)
            break;
        // The nested group stays open and its blocks are read by this same loop. With base 1 it
        // raises the depth to 2; its own end marker is then met at depth 2 and goes to endBlock,
        // which brings the depth back to 1.
        if (identifier != kEndOfGroup && m_top->type != 0 && m_top->size == kSizeStream)
            continue;
        if (endBlock() != 0) {
            result = -1;
            break;
        }
    }
    // Drops nested groups left open by an early exit, so that endBlock pops the group it was
    // called for.
    while (m_depth > base)
        popAndRelease();
    return result;
}

// Also answers 0 when no open block matches; all of them have been ended by then.
int FLsfile::endBlocksTo(FLid4 identifier, FLid4 type)
{
    while (m_top) {
        // Compared before endBlock, which releases the context.
        const bool match = m_top->identifier == identifier && (type == 0 || m_top->type == type);
        if (endBlock() != 0)
            return -1;
        if (match)
            return 0;
    }
    return 0;
}

// Searches forward and into groups: one that does not match is left open and its contents come
// next. The block found stays open, and the caller ends it.
int FLsfile::findBlock(FLid4 identifier, FLid4 type)
{
    // Leaves the current chunk first, as its data must not be read as headers.
    if (m_top && m_top->type == 0 && endBlock() != 0)
        return -1;
    for (;;) {
        FLid4 id = 0;
        FLid4 kind = 0;
        const int before = m_depth;
        if (readHeader(&id, nullptr, &kind) != 0 || id == 0)
            return -1;
        if (m_depth == before) { // the end of the enclosing group
            if (endBlock() != 0)
                return -1;
            continue;
        }
        if (id == identifier && (type == 0 || kind == type))
            return 0;
        // Only chunks are skipped as a whole; a type other than 0 means a group to look into.
        if (kind == 0 && endBlock() != 0)
            return -1;
    }
}

int FLsfile::writeBlock(FLid4 identifier, std::int64_t size, const void* data)
{
    if (size < 0) {
        setBlockError(kIllegalSize);
        return -1;
    }
    if (beginBlock(identifier, size, 0) != 0)
        return -1;
    // Without data nothing is written here, and the padding in endBlock fills the whole block with
    // zeros.
    if (data && write(data, size) < size)
        return -1;
    return endBlock();
}

void FLsfile::blockInfo(FLid4* identifier, std::uint32_t* size, FLid4* type) const
{
    if (identifier)
        *identifier = m_top ? m_top->identifier : 0;
    // This is the stored size field, so it can still be a marker while the block is open.
    if (size)
        *size = m_top ? m_top->size : 0;
    if (type)
        *type = m_top ? m_top->type : 0;
}

} // namespace Glimmard
