// The buffered copy between streams, with one and with two threads: files, loopback sockets,
// failures, cancelling and waiting.

#include "CBufferedDataCopy.h"
#include "CException.h"
#include "CInputOutputStream.h"
#include "CSocketStream.h"
#include "CString.h"
#include "CURL.h"

#include "RurizeTestSupport.h"
#include "TestScratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

using namespace rurize;
using namespace lwtest;

namespace
{

using lwtest::readFile;

// Runs real copies between files, loopback sockets and dummy streams and checks the bytes, the
// progress figures and the way a copy ends. A test opens two streams, hands them to start with a
// total, then uses waitUntilDone, isDone or cancel; a failure inside the copy comes out of these
// calls as a CException. Waits that might hang run on another thread and are given a time limit.
// The DataCopy tests run once for each buffer count, 1 and 3, so both kinds of copy must behave
// alike.
CInputOutputStreamRef open(const CURLRef& u, UInt32 mode)
{
    return CInputOutputStreamRef(CInputOutputStream::createStream(u, CIOStreamMode(mode, 0644), false));
}

const UInt32 kReadMode = CIOStreamMode::kRead;
const UInt32 kCreateMode = CIOStreamMode::kWrite | CIOStreamMode::kCreate | CIOStreamMode::kTruncate;

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    // The i / 251 term breaks the period of 256 that i * 7 alone would have. Byte 0 is 0 and byte
    // 4096 is 28672 + 16, masked to 16, so a 4096-byte buffer written twice or out of order shows
    // up.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// waitUntilDone on another thread; answers the message it fails with, or "no failure".
std::future<std::string> failureOfWait(const CBufferedDataCopyRef& copy)
{
    // launch::async forces a thread of its own; a deferred call would run only when the result is
    // fetched and defeat wait_for. The lambda holds its own reference to the copy.
    return std::async(std::launch::async, [copy] {
        try {
            copy->waitUntilDone();
        } catch (const CException& e) {
            return std::string(e.getMessage());
        }
        return std::string("no failure");
    });
}

struct LoopbackListening {
    LoopbackListening() { CSocketStream::setListenOnLoopback(true); }
};
// The constructor runs during static initialisation, so the setting is in place before a test
// opens a listening socket.
const LoopbackListening g_loopbackOnly;

// The buffer counts of the two kinds of copy.
class DataCopy : public testing::TestWithParam<int>
{
protected:
    CBufferedDataCopyRef makeCopy(int bufferSize = 4096)
    {
        return CBufferedDataCopyRef(CBufferedDataCopy::create(bufferSize, GetParam()));
    }
    lwtest::ScratchDir m_scratch;
};

} // namespace

TEST_P(DataCopy, FileToFileCopiesExactlyTheTotal)
{
    const std::string data = pattern(100000);
    const std::string source = (m_scratch / "source.bin").string();
    std::ofstream(source, std::ios::binary) << data;
    // With 4096-byte buffers, 100000 is 24 full ones and 1696 bytes, 54321 is 13 and 1073, and the
    // last total leaves no remainder. The two smaller totals must stop although the source has
    // more.
    struct Case {
        SInt64 total;
        const char* name;
    };
    for (const Case c :
        { Case { 100000, "whole" }, Case { 54321, "prefix" }, Case { 4096 * 3, "whole buffers" } }) {
        SCOPED_TRACE(c.name);
        const std::string target = (m_scratch / c.name).string();
        CBufferedDataCopyRef copy = makeCopy();
        copy->start(open(fileURL(source), kReadMode), open(fileURL(target), kCreateMode), c.total, 0);
        EXPECT_TRUE(copy->waitUntilDone());
        EXPECT_EQ(copy->getBytesCopied(), c.total);
        EXPECT_TRUE(copy->isDone());
        EXPECT_GT(copy->getSourceThroughput(), 0.0);
        EXPECT_GT(copy->getDestinationThroughput(), 0.0);
        copy->cancel(); // done: returns at once
        // Read while the copy object still exists, so the bytes must have reached the file without
        // waiting for its destructor.
        EXPECT_EQ(readFile(target), data.substr(0, std::size_t(c.total)));
    }
}

TEST_P(DataCopy, NothingToCopyIsDoneAtOnce)
{
    CBufferedDataCopyRef copy = makeCopy();
    copy->start(open(url("dummy://0"), kReadMode), open(url("dummy://0"), CIOStreamMode::kWrite), 0, 0);
    // Asked before any wait: with a total of 0, start itself must leave the copy finished.
    EXPECT_TRUE(copy->isDone());
    EXPECT_TRUE(copy->waitUntilDone());
}

TEST_P(DataCopy, ShortSourceFailsAndEndsTheWait)
{
    const std::string source = (m_scratch / "short.bin").string();
    std::ofstream(source, std::ios::binary) << pattern(10000);
    CBufferedDataCopyRef copy = makeCopy();
    copy->start(open(fileURL(source), kReadMode),
        open(fileURL((m_scratch / "out.bin").string()), kCreateMode), 20000, 0);
    auto waited = failureOfWait(copy);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "waitUntilDone hangs";
    // The reading error comes first and the note about the ended thread is appended to it
    // directly, without a separator.
    EXPECT_EQ(waited.get(),
        "Read stream ran out of data before all bytes processed, amount done: 10000, total: "
        "20000thread terminated due to exception");
    EXPECT_THROW(copy->isDone(), CException);
}

TEST_P(DataCopy, CancelAfterAFailureStopsTheThreadsAndReportsTheFailure)
{
    const std::string source = (m_scratch / "short.bin").string();
    std::ofstream(source, std::ios::binary) << pattern(100);
    CBufferedDataCopyRef copy = makeCopy();
    copy->start(open(fileURL(source), kReadMode), open(url("dummy://0"), CIOStreamMode::kWrite), 1000, 0);
    // Waiting first makes sure the failure has happened before cancel is called; otherwise cancel
    // could get in ahead of it.
    EXPECT_THROW(copy->waitUntilDone(), CException);
    EXPECT_THROW(copy->cancel(), CException);
    // The threads are gone: nothing is kept and a second cancel has nothing to report.
    EXPECT_EQ(copy->getBytesCopied(), 0);
    EXPECT_NO_THROW(copy->cancel());
}

TEST_P(DataCopy, SocketToFileOverLoopback)
{
    const std::string data = pattern(300000);
    CInputOutputStreamRef listening = open(url("tcp://0.0.0.0:0"), kReadMode);
    // Port 0 lets the system choose, so the peer takes the real address from getURL. It is fetched
    // here, before the thread starts, and the thread never touches the listening stream.
    std::thread peer([&, where = listening->getURL()] {
        CInputOutputStreamRef sender = open(where, CIOStreamMode::kWrite);
        CBufferRef bytes(new CBuffer(data.data(), SInt32(data.size()), true));
        sender->writeData(bytes, int(data.size()));
    });
    const std::string target = (m_scratch / "received.bin").string();
    CBufferedDataCopyRef copy = makeCopy(65536);
    copy->start(listening, open(fileURL(target), kCreateMode), SInt64(data.size()), 0);
    EXPECT_TRUE(copy->waitUntilDone());
    // Joined only after the copy: 300000 bytes may not fit in the socket's buffers, so the sender
    // can depend on the copy reading them.
    peer.join();
    EXPECT_EQ(readFile(target), data);
}

TEST_P(DataCopy, FileToSocketOverLoopback)
{
    const std::string data = pattern(300000);
    const std::string source = (m_scratch / "send.bin").string();
    std::ofstream(source, std::ios::binary) << data;
    CInputOutputStreamRef listening = open(url("tcp://0.0.0.0:0"), kReadMode);
    CInputOutputStreamRef sender = open(listening->getURL(), CIOStreamMode::kWrite);
    std::string received;
    std::thread reader([&] {
        CBufferRef buffer(new CBuffer(65536, false));
        // One read may deliver only part of the data, so the loop goes on until everything has
        // arrived; zero or a negative count ends it early.
        while (received.size() < data.size()) {
            const int n = listening->readData(buffer);
            if (n <= 0)
                break;
            received.append(reinterpret_cast<const char*>(buffer->getBufferPtr()), std::size_t(n));
        }
    });
    CBufferedDataCopyRef copy = makeCopy(8192);
    copy->start(open(fileURL(source), kReadMode), sender, SInt64(data.size()), 0);
    EXPECT_TRUE(copy->waitUntilDone());
    // The join must come before received is compared, as the reader thread appends to it without a
    // lock.
    reader.join();
    EXPECT_EQ(received, data);
}

TEST_P(DataCopy, SocketPeerThatStopsEarlyFailsTheCopy)
{
    CInputOutputStreamRef listening = open(url("tcp://0.0.0.0:0"), kReadMode);
    // The sender is destroyed when the lambda ends, which closes the connection 4000 bytes short
    // of the total.
    std::thread peer([where = listening->getURL()] {
        CInputOutputStreamRef sender = open(where, CIOStreamMode::kWrite);
        CBufferRef bytes(new CBuffer(1000, true));
        sender->writeData(bytes, 1000);
    });
    CBufferedDataCopyRef copy = makeCopy();
    copy->start(listening, open(url("dummy://0"), CIOStreamMode::kWrite), 5000, 0);
    auto waited = failureOfWait(copy);
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the copy spins";
    EXPECT_TRUE(waited.get().starts_with(
        "Read stream ran out of data before all bytes processed, amount done: 1000"));
    peer.join();
}

TEST_P(DataCopy, CancelEndsTheWaitOfAStalledCopy)
{
    CInputOutputStreamRef listening = open(url("tcp://0.0.0.0:0"), kReadMode);
    CInputOutputStreamRef sender = open(listening->getURL(), CIOStreamMode::kWrite);
    CBufferRef bytes(new CBuffer(100, true));
    sender->writeData(bytes, 100); // then the peer stays silent
    CBufferedDataCopyRef copy = makeCopy();
    copy->start(listening, open(url("dummy://0"), CIOStreamMode::kWrite), 1 << 20, 0);
    // Captures copy by reference. waited is declared later and so destroyed first, and its
    // destructor waits for the thread, so the reference stays valid.
    auto waited = std::async(std::launch::async, [&] { return copy->waitUntilDone(); });
    // Polls for at least a second if need be, so that cancel meets a copy that has moved its 100
    // bytes and is stalled.
    for (int i = 0; i < 500 && copy->getBytesCopied() < 100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(copy->getBytesCopied(), 100);
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    copy->cancel();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "cancel left the waiter";
    // A cancelled wait returns false; it does not throw as a failed one does.
    EXPECT_FALSE(waited.get());
    EXPECT_EQ(copy->getBytesCopied(), 0); // no thread any more
}

// Test names must be unique within the suite: a further count of 2 or more would also be called
// TwoThreads and clash.
INSTANTIATE_TEST_SUITE_P(
    OneAndTwoThreads, DataCopy, testing::Values(1, 3), [](const testing::TestParamInfo<int>& info) {
        return info.param < 2 ? std::string("OneThread") : std::string("TwoThreads");
    });

TEST(DataCopyKinds, BufferCountPicksTheKind)
{
    for (int count : { 0, 1, 2, 8 }) {
        CBufferedDataCopyRef copy(CBufferedDataCopy::create(1024, count));
        // Dereferencing gives typeid the object's dynamic type. The check relies on the class name
        // containing 2Thread, so renaming that class breaks it.
        const bool twoThreads = std::string(typeid(*copy.get()).name()).find("2Thread") != std::string::npos;
        EXPECT_EQ(twoThreads, count >= 2) << count;
    }
}
