#pragma once
// A stream file read and written as nested blocks: groups ("FORM", "LIST", "CAT " and their
// 4- and 8-byte aligned forms "FOR4", "FOR8", ...) holding chunks and further groups, each block
// an identifier, a big-endian 32-bit size and its data, padded to its alignment. Reads and writes
// stay inside the current block; sizes not known in advance are patched at the end (seekable
// files) or replaced by end markers (streams: "GEND" closes a group, "EOVC" follows a chunk);
// leaving a block skips what was not read. One thread at a time.

#include "FLfile.h"

#include <cstdint>

namespace Glimmard
{

// Four characters as stored in a file, first character in the high byte: 'FORM'.
using FLid4 = std::uint32_t;

class FLsfile : public FLfile
{
public:
    enum BlockError {
        kBlockNoError = 0,
        kReadOutside = 1,
        kWriteOutside = 2,
        kSeekOutside = 3,
        kTooManyPop = 4,
        kEndNotFound = 5,
        kFileInUse = 6,
        kBadBlockSize = 7,
        kCorrupted = 8,
        kInvalidGroupId = 9,
        kMissingGroupType = 10,
        kTruncated = 11,
        kIllegalSize = 12,
    };
    // Size fields of blocks whose size was not known when they were written.
    static constexpr std::uint32_t kSizeUnfinished = 0x80000001; // patched at the end
    static constexpr std::uint32_t kSizeStream = 0x80000002; // ended by a marker
    static constexpr FLid4 kEndOfGroup = 'GEND';
    static constexpr FLid4 kEndOfChunk = 'EOVC';

    FLsfile() = default;
    FLsfile(const char* name, const char* mode, NameKind kind = NameKind::Prefixed);
    ~FLsfile() override;

    // Ends every open block of a file opened for writing ("w", "a"), then closes it.
    int close() override;
    std::int64_t read(void* buffer, std::int64_t n) override;
    std::int64_t write(const void* buffer, std::int64_t n) override;
    std::int64_t unread(const void* buffer, std::int64_t n) override;
    int seek(std::int64_t offset, int whence) override;
    const char* errorString() override;
    int errorCode() const override { return m_blockError; }
    // 2, 4 or 8 for group identifiers, -1 for chunks.
    virtual int groupAlignment(FLid4 identifier) const;

    int open(const char* name, const char* mode, NameKind kind = NameKind::Prefixed);

    // 0 when n bytes from the position stay inside the current block, else -1.
    int checkContext(std::int64_t n) const;
    // Enters the next block. At the end of the file identifier, size and type come back 0 and
    // the answer is 0; at the end of a group (its "GEND", or less than a header left) the
    // identifier is 'GEND' and nothing is entered.
    int readHeader(FLid4* identifier, std::uint32_t* size, FLid4* type);
    // size < 0: not known yet. type 0 for a chunk.
    int beginBlock(FLid4 identifier, std::int64_t size, FLid4 type);
    int endBlock();
    // Ends blocks until one with this identifier (and type, when not 0) has been ended.
    int endBlocksTo(FLid4 identifier, FLid4 type);
    // Reads on until a block with this identifier (and type, when not 0) has been entered.
    int findBlock(FLid4 identifier, FLid4 type);
    int writeBlock(FLid4 identifier, std::int64_t size, const void* data);
    // The innermost block's fields; all 0 outside every block.
    void blockInfo(FLid4* identifier, std::uint32_t* size, FLid4* type) const;
    int depth() const { return m_depth; }

    struct Context; // pooled: one per block the file is inside

private:
    void setBlockError(int code);
    void push(Context* context);
    void popAndRelease();
    void discardContexts();
    int endReadBlock(Context& top);
    int skipStreamChunk(Context& top);
    int skipStreamGroup();
    int writePadding(std::int64_t end);

    Context* m_top = nullptr;
    int m_depth = 0;
    int m_blockError = 0;
};

} // namespace Glimmard
