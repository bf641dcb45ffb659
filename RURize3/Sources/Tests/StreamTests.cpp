// Streams: file, socket (loopback only) and dummy streams, and the factory that picks them.

#include "CBuffer.h"
#include "CDummyStream.h"
#include "CException.h"
#include "CFileStream.h"
#include "CInputOutputStream.h"
#include "CSocketStream.h"
#include "CString.h"
#include "CURL.h"

#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "UnwrittenPipe.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace rurize;
using namespace lwtest;

namespace
{

using lwtest::readFile;

// Hands the stream to a reference at once, so it goes away with its last holder and a test can
// close it by leaving a scope. The POSIX call of the same name is written ::open where a test
// needs it.
CInputOutputStreamRef open(const CURLRef& u, UInt32 mode, UInt32 permissions = 0664, bool defer = false)
{
    return CInputOutputStreamRef(
        CInputOutputStream::createStream(u, CIOStreamMode(mode, permissions), defer));
}

// The length comes from the string's size, not from a terminator, so zero bytes inside the text
// count too.
CBufferRef bufferWith(const std::string& bytes)
{
    return CBufferRef(new CBuffer(bytes.data(), SInt32(bytes.size()), true));
}

// Does its work in the constructor, so that defining one global object is enough to switch the
// setting on.
struct LoopbackListening {
    LoopbackListening() { CSocketStream::setListenOnLoopback(true); }
};
const LoopbackListening g_loopbackOnly;

} // namespace

TEST(Stream, ModeBitsBecomeOpenFlags)
{
    struct Case {
        UInt32 mode;
        int flags;
    };
    // Each mode is a sum of bits: 19 is 16 + 2 + 1, read and write plus truncate, and 34 is 32 +
    // 2, write plus create. Bits 4 and 64 add no open flag, and with neither 1 nor 2 set the
    // result is plain O_RDONLY.
    const Case cases[] = {
        { 1, O_RDONLY },
        { 2, O_WRONLY },
        { 3, O_RDWR },
        { 19, O_RDWR | O_TRUNC },
        { 34, O_WRONLY | O_CREAT },
        { 8 | 2, O_WRONLY | O_APPEND },
        { 4 | 64, O_RDONLY },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(CIOStreamMode(c.mode).getOpenFlags(), c.flags);
    }
}

TEST(Stream, FactoryRefusesWhatItCannotOpen)
{
    const CIOStreamMode mode(1);
    // The address itself is acceptable; the last argument, which asks for a deferred open, is what
    // gets refused.
    EXPECT_STREQ(caught([&] { open(url("tcp://127.0.0.1:5000"), 1, 0664, true); }).getMessage(),
        "Defered open not implemented for socket streams");
    EXPECT_STREQ(caught([&] { open(url("http://h/x"), 1); }).getMessage(),
        "unsupported protocol (not tcp, dummy or file) [got 'http']");
    // This entry point takes a CFURL and has its own message, which does not list dummy among the
    // protocols. The same URL through createStream, just above, does list it.
    EXPECT_STREQ(caught([&] {
        CURL u(text("http://h/x"));
        CInputOutputStreamRef x(CInputOutputStream::createStreamFromCFURL(u.getCFURL(), mode));
    }).getMessage(),
        "unsupported protocol (not tcp or file) [got 'http']");
    EXPECT_STREQ(caught([&] { open(url("mailto:x"), 1); }).getMessage(),
        "provided string cannot be decomposed (bad url format) = 'mailto:x'");
    // Without a scheme the text is no URL for the factory, even though it would do as a relative
    // path.
    EXPECT_STREQ(caught([&] { open(url("tmp/x"), 1); }).getMessage(),
        "source and dest names must be urls: 'tcp://a.b.c.d:port' or 'file://(full path)'. Got 'tmp/x'");
    // Ports below 1024 are refused before a connection matters, so nothing has to listen on port
    // 80 here.
    EXPECT_STREQ(caught([&] { open(url("tcp://127.0.0.1:80"), 1); }).getMessage(),
        "port must be in public range (>= 1024) [got 80]");
    EXPECT_STREQ(caught([&] { CInputOutputStream::createStreamFromCFURL(nullptr, mode); }).getMessage(),
        "Error: urlRef is null!");
    // The empty reference is caught when it is dereferenced, hence the general message instead of
    // one about URLs.
    EXPECT_STREQ(caught([&] { open(CURLRef(), 1); }).getMessage(),
        "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");
    EXPECT_NE(caught([&] { open(url("dummy://-5"), 1); }).getType(), 0);
}

// The number in a dummy URL is the stream's size in bytes. A size of 0 means that the stream has
// no end.
TEST(Stream, DummyStreamCountsUpToItsSize)
{
    CInputOutputStreamRef d = open(url("dummy://100"), 1);
    CBufferRef buffer(new CBuffer(64, false));
    // 100 bytes through a 64-byte buffer come as 64, then 36, then 0. The end is already known
    // after the read that takes the last byte, unlike a file stream, which needs one more read.
    EXPECT_EQ(d->readData(buffer), 64);
    EXPECT_FALSE(d->isAtEnd());
    EXPECT_EQ(d->readData(buffer), 36);
    EXPECT_TRUE(d->isAtEnd());
    EXPECT_EQ(d->readData(buffer), 0);
    EXPECT_EQ(d->restart(), 0);
    EXPECT_FALSE(d->isAtEnd());

    CInputOutputStreamRef endless = open(url("dummy://0"), 2);
    // Ten writes of 64 bytes make 640, and still no end is reported.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(endless->writeData(buffer, 64), 64);
    EXPECT_FALSE(endless->isAtEnd());
}

TEST(Stream, FileReadsToItsEnd)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "in.bin").string();
    // The temporary stream is closed at the end of this statement, so all 100 bytes are in the
    // file before it is opened for reading.
    std::ofstream(path, std::ios::binary) << std::string(100, 'a');
    CInputOutputStreamRef f = open(fileURL(path), 1);
    CBufferRef buffer(new CBuffer(64, false));
    EXPECT_EQ(f->getStreamSize(), 100);
    EXPECT_EQ(f->readData(buffer), 64);
    EXPECT_EQ(f->readData(buffer), 36);
    // A short read is not yet the end: only the read that returns 0 sets it.
    EXPECT_FALSE(f->isAtEnd());
    EXPECT_EQ(f->readData(buffer), 0);
    EXPECT_TRUE(f->isAtEnd());
    // Rewinding must both clear the end mark and move back to the first byte, or the next read
    // would not fill the buffer again.
    f->rewind();
    EXPECT_FALSE(f->isAtEnd());
    EXPECT_EQ(f->readData(buffer), 64);
    EXPECT_GT(f->getThroughput(), 0.0);

    const CException missing = caught([&] { open(fileURL(path + ".gone"), 1); });
    // A missing file has its own type word, and the message is just the path, with no system text
    // around it.
    EXPECT_EQ(missing.getTypeWord(), CException::makeTypeWord(3, 2, 1));
    EXPECT_EQ(std::string(missing.getMessage()), path + ".gone");

    // A stream that reads refuses a named pipe where its file should be, without waiting on it.
    lwtest::UnwrittenPipe pipe(scratch / "pipe");
    // All three modes contain the read bit: 1 reads, 3 reads and writes, and 35 is 32 + 2 + 1,
    // which also creates. A pipe opened for writing alone is accepted, as
    // InterruptedWritesAreRetried shows.
    for (const UInt32 mode : { 1u, 3u, 35u }) {
        const CException refused = caught([&] { open(fileURL(pipe.path().string()), mode); });
        EXPECT_EQ(refused.getTypeWord(), CException::makeTypeWord(3, 2, 1)) << mode;
    }
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST(Stream, SeekingToTheEndFindsWhatOthersAppended)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "grown.bin").string();
    std::ofstream(path, std::ios::binary) << "abc";
    CInputOutputStreamRef f = open(fileURL(path), 3);
    EXPECT_EQ(f->seekToEnd(), 3);
    std::ofstream(path, std::ios::binary | std::ios::app) << "defg"; // another writer
    // The end is looked up anew: 3 bytes and 4 appended ones give 7, not the 3 found before.
    EXPECT_EQ(f->seekToEnd(), 7);
    // The mode has no append bit, so the position decides where the byte lands. From a stale
    // position 3 the h would replace the d instead of following the g.
    f->write(bufferWith("h"), 1);
    EXPECT_EQ(readFile(path), "abcdefgh");
    // Streams of other kinds answer their size.
    CInputOutputStreamRef d = open(url("dummy://100"), 1);
    EXPECT_EQ(d->seekToEnd(), d->getStreamSize());
}

TEST(Stream, CreatedFileGetsItsPermissionsWithoutTouchingTheUmask)
{
    lwtest::ScratchDir scratch;
    // With this mask a plain create would turn 0666 into 0644, so finding 0666 below shows that
    // the requested permissions were applied in spite of it.
    const mode_t previous = umask(022);
    const std::string path = (scratch / "new.bin").string();
    CInputOutputStreamRef f = open(fileURL(path), CIOStreamMode::kWrite | CIOStreamMode::kCreate, 0666);
    f->writeData(bufferWith("abc"), 3);
    struct stat info {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    // One call does two things: it returns the mask in force, which must still be 022, and puts
    // the process's own mask back.
    EXPECT_EQ(umask(previous), 022u);

    // An existing file keeps its permissions.
    chmod(path.c_str(), 0600);
    CInputOutputStreamRef again = open(fileURL(path), CIOStreamMode::kWrite | CIOStreamMode::kCreate, 0666);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Stream, DescriptorZeroIsAnOrdinaryFile)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "zero.bin").string();
    std::ofstream(path, std::ios::binary) << "data";
    // Keeps standard input reachable under another number, so that it can be put back after the
    // test.
    const int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    close(0); // the next descriptor handed out is 0
    std::string got;
    {
        // The system hands out the lowest free descriptor, so this file gets 0. Code that took 0
        // for "not open" would fail to read or close it.
        CInputOutputStreamRef f = open(fileURL(path), 1);
        CBufferRef buffer(new CBuffer(16, false));
        const int n = f->readData(buffer);
        // A failed read could give a negative count, which would become a huge size when
        // converted; it is taken as no bytes.
        got.assign(reinterpret_cast<const char*>(buffer->getBufferPtr()), std::size_t(n > 0 ? n : 0));
        // The file has to give up descriptor 0 before dup2 puts standard input back there.
        EXPECT_EQ(static_cast<CFileStream*>(f.get())->closeFile(), 0);
    }
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(got, "data");
}

namespace
{
// Does nothing, but has to exist: the default action of SIGUSR2 ends the process, and an ignored
// signal would not interrupt a write.
void ignoreSignal(int) { }
} // namespace

TEST(Stream, InterruptedWritesAreRetried)
{
    lwtest::ScratchDir scratch;
    const std::string fifo = (scratch / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction action {
    };
    struct sigaction previous {
    };
    action.sa_handler = ignoreSignal; // without SA_RESTART: blocked writes end with EINTR
    sigaction(SIGUSR2, &action, &previous);

    // The read end is opened first and without blocking, as no writer exists yet. The stream's own
    // open then finds a reader and does not wait.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    CInputOutputStreamRef f = open(fileURL(fifo), CIOStreamMode::kWrite);
    // One mebibyte is far more than a pipe usually holds, so the write has to block many times.
    const std::string payload(1 << 20, 'p');
    std::atomic<bool> writing { true };
    // Taken on the test's thread, which is the one that writes. A signal sent to the process as a
    // whole could land on another thread and interrupt nothing.
    const pthread_t writer = pthread_self();
    std::thread signaller([&] {
        while (writing.load()) {
            pthread_kill(writer, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::string received;
    // A slow reader keeps the pipe full, so that signals meet the writer before it wrote a byte.
    std::thread drain([&] {
        char chunk[65536];
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // An empty pipe makes the non-blocking read return -1; such rounds are skipped and the
        // loop tries again until the full size has arrived.
        while (received.size() < payload.size()) {
            const ssize_t n = ::read(readEnd, chunk, sizeof chunk);
            if (n > 0)
                received.append(chunk, std::size_t(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // If the write throws, this value stays and the comparison with the payload size fails as
    // well.
    int written = -1;
    EXPECT_NO_THROW(written = f->writeData(bufferWith(payload), int(payload.size())));
    // The flag must fall before the join, or the signaller would never leave its loop.
    writing.store(false);
    signaller.join();
    drain.join();
    // The old handler comes back only after the signaller has ended, since a late signal could
    // then meet the default action and end the process.
    sigaction(SIGUSR2, &previous, nullptr);
    close(readEnd);
    EXPECT_EQ(written, int(payload.size()));
    EXPECT_EQ(received.size(), payload.size());
}

TEST(Stream, ShortWritesNameTheirCause)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "ro.bin").string();
    std::ofstream(path) << "x";
    CInputOutputStreamRef readOnly = open(fileURL(path), CIOStreamMode::kRead);
    EXPECT_EQ(caught([&] { readOnly->writeData(bufferWith("x"), 1); }).getTypeWord(),
        CException::makeTypeWord(3, 2, 4));

    // Some containers have no full device; a regular file in its place would take the write.
    if (!std::filesystem::is_character_file("/dev/full"))
        LW_DESIGN_SKIP() << "no /dev/full here: the disk-full case is not run";
    CInputOutputStreamRef full = open(fileURL("/dev/full"), CIOStreamMode::kWrite);
    const CException diskFull = caught([&] { full->writeData(bufferWith("x"), 1); });
    // A full disk has a type word of its own, 3, 2, 6, apart from the 3, 2, 4 of the refused write
    // above.
    EXPECT_EQ(diskFull.getTypeWord(), CException::makeTypeWord(3, 2, 6));
    EXPECT_EQ(diskFull.getError(), ENOSPC);
    // 28 is ENOSPC on Linux. The system's own wording between the braces is left open; only the
    // start and the end of the message are fixed.
    EXPECT_TRUE(std::string(diskFull.getMessage()).starts_with("System Error = 28 {"));
    EXPECT_TRUE(std::string(diskFull.getMessage()).ends_with("}Failed to write file"));
}

TEST(Stream, RenameAndDeleteCarryTheCompanionFile)
{
    lwtest::ScratchDir scratch;
    // The space in the name has to survive the way from path to URL and back.
    const std::string a = (scratch / "a b.aif").string();
    const std::string b = (scratch / "c.aif").string();
    std::ofstream(a) << "audio";
    // The companion lies in the same directory and is named "._" plus the full file name, so
    // renaming to c.aif must turn it into ._c.aif.
    std::ofstream((scratch / "._a b.aif").string()) << "meta";
    CInputOutputStream::renameStreamAtURL(fileURL(a), fileURL(b));
    EXPECT_EQ(readFile(b), "audio");
    EXPECT_EQ(readFile((scratch / "._c.aif").string()), "meta");
    EXPECT_FALSE(std::ifstream(a).good());

    CInputOutputStream::deleteStreamAtURL(fileURL(b));
    EXPECT_FALSE(std::ifstream(b).good());
    EXPECT_FALSE(std::ifstream((scratch / "._c.aif").string()).good());
    CInputOutputStream::deleteStreamAtURL(fileURL(b)); // already gone: silent

    // Unlike deleting, renaming a file that is gone is an error.
    const CException failed = caught([&] { CInputOutputStream::renameStreamAtURL(fileURL(b), fileURL(a)); });
    EXPECT_EQ(failed.getTypeWord(), CException::makeTypeWord(3, 2, 8));
}

TEST(Stream, SocketStreamsConnectOverLoopback)
{
    // Mode 1 listens and mode 2 connects. Port 0 lets the system pick a free port, so parallel
    // runs do not collide.
    CInputOutputStreamRef listening = open(url("tcp://0.0.0.0:0"), 1);
    const CStringRef where = listening->getURL()->getString(false);
    ASSERT_TRUE(std::string(where->getUTF8String()).starts_with("tcp://127.0.0.1:"));
    EXPECT_GE(listening->getURL()->getPortNumber(), 1024);
    EXPECT_EQ(listening->getStreamSize(), -1);
    EXPECT_STREQ(
        caught([&] { listening->setPosition(0); }).getMessage(), "unsupported CSocketStream::setPosition");

    // The listening stream's URL carries the real address and port, not the zeros it was opened
    // with, so it can be used to connect.
    CInputOutputStreamRef connecting = open(listening->getURL(), 2);
    EXPECT_STREQ(caught([&] { connecting->readData(CBufferRef(new CBuffer(4, false))); }).getMessage(),
        "Error: m_socketListener is null!");
    EXPECT_EQ(connecting->writeData(bufferWith("hello"), 5), 5);
    CBufferRef buffer(new CBuffer(16, false));
    const int n = listening->readData(buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->getBufferPtr()), std::size_t(n)), "hello");

    // A read blocked on the connection ends when another thread closes the stream.
    std::thread closer([&] {
        // Gives the read below time to start waiting, so that the close meets a blocked read.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listening->closeStream();
    });
    // The close makes the waiting read return 0, like an ordinary end, and does not raise an
    // exception.
    EXPECT_EQ(listening->readData(buffer), 0);
    closer.join();
    EXPECT_TRUE(listening->isAtEnd());
    EXPECT_EQ(listening->readData(buffer), 0);
}

TEST(Stream, PeerThatClosesEndsTheSocketStream)
{
    CInputOutputStreamRef listening = open(url("tcp://0.0.0.0:0"), 1);
    {
        CInputOutputStreamRef connecting = open(listening->getURL(), 2);
        connecting->writeData(bufferWith("ab"), 2);
    } // the connection closes with its last reference
    CBufferRef buffer(new CBuffer(16, false));
    // The two bytes sent before the close still arrive. The end shows only with the next read,
    // which returns 0.
    EXPECT_EQ(listening->readData(buffer), 2);
    EXPECT_FALSE(listening->isAtEnd());
    EXPECT_EQ(listening->readData(buffer), 0);
    EXPECT_TRUE(listening->isAtEnd());
}
