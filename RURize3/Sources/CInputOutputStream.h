#pragma once
// rurize::CInputOutputStream: a byte source and sink named by a URL: a local file
// ("file://(full path)"), a TCP connection ("tcp://a.b.c.d:port", connecting to the peer, or
// listening when the host is 0.0.0.0) or a dummy stream that moves no data and counts bytes up to
// the size in its host part ("dummy://100"; 0 is unlimited). Reads and writes through readData
// and writeData are timed, so that the throughput of a transfer can be reported.
//
// A stream is used by one thread at a time; only a socket stream's closeStream may come from
// another thread (it ends a transfer blocked on the connection).

#include "CBuffer.h"
#include "CIOStreamMode.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CTimer.h"
#include "CURL.h"

#include <CoreFoundation/CFURL.h>

namespace rurize
{

class CInputOutputStream;
using CInputOutputStreamRef = CSharedObjectRef<CInputOutputStream>;

class CInputOutputStream : public CSharedObject
{
public:
    // A new stream (count 0) of the kind the URL's scheme names. deferOpen: a file stream opens
    // its file at first use (refused for "tcp").
    static CInputOutputStream* createStream(const CURLRef& url, const CIOStreamMode& mode, bool deferOpen);
    static CInputOutputStream* createStreamFromCFURL(CFURLRef url, const CIOStreamMode& mode);
    // Deletes the file a URL names (and its "._" companion); a missing file is no error.
    static void deleteStreamAtURL(const CURLRef& url);
    static void renameStreamAtURL(const CURLRef& url, const CURLRef& newURL);

    ~CInputOutputStream() noexcept(false) override;

    // Resets the timing and the byte count and rewinds; answers what rewind answered.
    virtual int restart();
    // Timed read: fills the buffer from its start up to its size; the count read, 0 at the end.
    virtual int readData(const CBufferRef& buffer);
    // Timed write of byteCount bytes from the buffer's start; the count written.
    virtual int writeData(const CBufferRef& buffer, int byteCount);
    virtual void setPosition(SInt64 position) = 0;
    virtual void setStreamSize(SInt64 size) = 0;
    virtual void renameStream(const CURLRef& newURL);
    virtual void deleteStream();
    virtual void closeStream();
    virtual SInt64 getStreamSize() = 0;
    virtual bool isAtEnd() = 0;
    // Bytes per second over the timed reads and writes so far.
    virtual double getThroughput() const;
    virtual CFURLRef getURLRef() const; // borrowed
    virtual CURLRef getURL() const;
    virtual int rewind() = 0;
    virtual int read(const CBufferRef& buffer) = 0;
    virtual int write(const CBufferRef& buffer, int byteCount) = 0;
    // Moves to the end of the stream and answers that position (its size).
    virtual SInt64 seekToEnd();

protected:
    CInputOutputStream() = default;

    CURLRef m_url;
    CTimer m_timer;
    SInt64 m_bytesTransferred = 0;
};

} // namespace rurize
