#pragma once
// rurize::CFileStream: a stream over a local file, opened (once) with the stream's mode. A file
// that the open creates gets the mode's permission bits exactly (the process umask is left
// alone). Renaming and deleting carry the "._" companion file beside it along.

#include "CInputOutputStream.h"

namespace rurize
{

class CFileStream : public CInputOutputStream
{
public:
    // Keeps a copy of the URL; opens at once unless deferOpen.
    CFileStream(const CURLRef& url, const CIOStreamMode& mode, bool deferOpen);
    ~CFileStream() noexcept(false) override;

    void setPosition(SInt64 position) override;
    void setStreamSize(SInt64 size) override;
    void renameStream(const CURLRef& newURL) override;
    void deleteStream() override;
    void closeStream() override;
    SInt64 getStreamSize() override;
    bool isAtEnd() override { return m_atEnd; }
    int rewind() override;
    int read(const CBufferRef& buffer) override;
    int write(const CBufferRef& buffer, int byteCount) override;
    // One call: appends cost a write and this.
    SInt64 seekToEnd() override;

    // Opens the file when that has not been tried yet. A failed open throws and is not retried.
    void openFile();
    // close's result, or -1 when nothing was open.
    int closeFile();

private:
    int m_fd = -1; // -1: no open file
    bool m_atEnd = false;
    bool m_isOpen = false;
    CIOStreamMode m_mode;
};

} // namespace rurize
