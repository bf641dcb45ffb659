// The IO ring and the recording write thread: the blocks' checks, a full ring, how steps gather
// blocks into writes, deferred writing, resets, and a producer posting in the rhythm of an input
// callback while the thread writes and other threads flush.

#include "AllocationCounter.h"
#include "CCoreAudioFileWriter.h"
#include "CIOBufferThread.h"
#include "CIOWriteBuffer.h"
#include "CIOWriteBufferStereo.h"
#include "CIOWriteThread.h"
#include "LockCounter.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include "MixerAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using loop::CIOBuffer;
using loop::CIOWriteBuffer;
using loop::CIOWriteThread;
using Bytes = std::vector<std::uint8_t>;

namespace
{

// Two channels of 2 bytes each. The tests turn byte counts into frames with it, so 56 posted bytes
// are expected back as 14 frames.
constexpr UInt32 kFrameBytes = 4; // 16-bit stereo

AudioStreamBasicDescription stereo16(bool bigEndian)
{
    AudioStreamBasicDescription format {};
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns a format.
    EXPECT_EQ(
        QZStreamFormatBuildDescription(2, 44100, kQZSamplesAreSignedInteger, bigEndian, true, 16, &format),
        noErr);
    return format;
}

// A writer onto an AIFF file that also records every write it is asked for.
class RecordingWriter : public loop::CCoreAudioFileWriter
{
public:
    struct Write {
        std::int64_t startFrame;
        Bytes bytes;
    };

    explicit RecordingWriter(const std::string& path)
        : CCoreAudioFileWriter(lwtest::fileURL(path), kAudioFileAIFFType, stereo16(true), true)
    {
        // The file holds big-endian samples, while callers hand over little-endian ones. The
        // writer converts between the two, so the recorded bytes are those posted, not those in
        // the file.
        setVirtualFormat(stereo16(false));
    }

    std::uint32_t write(std::int64_t startFrame, std::int64_t frameCount, const void* data) override
    {
        {
            // The lock covers the recording but not the file write after it. The bytes are copied,
            // so later checks do not depend on the caller's buffer still holding them.
            std::lock_guard<std::mutex> guard(m_mutex);
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            m_writes.push_back({ startFrame, Bytes(bytes, bytes + frameCount * kFrameBytes) });
        }
        return CCoreAudioFileWriter::write(startFrame, frameCount, data);
    }

    std::vector<Write> writes()
    {
        // Returns a copy taken under the lock, so a test can walk the list while another thread
        // may still be adding writes.
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writes;
    }

    // The bytes of frames [0, frames) as the writes left them; every frame written at most once.
    Bytes image(std::size_t frames)
    {
        // A frame that no write reaches stays at zero, so a gap shows up when the result is
        // compared with the posted bytes.
        Bytes result(frames * kFrameBytes);
        std::vector<int> times(frames);
        for (const Write& w : writes()) {
            for (std::size_t f = 0; f < w.bytes.size() / kFrameBytes; ++f) {
                const std::size_t frame = std::size_t(w.startFrame) + f;
                EXPECT_LT(frame, frames);
                // The expectation above records the failure but lets the loop go on, so this check
                // keeps the index and the copy inside the image.
                if (frame >= frames)
                    continue;
                // Counts before comparing: the first write of a frame gives 1, a second gives 2
                // and fails. Overlapping writes are caught even when they carry the same bytes.
                EXPECT_EQ(++times[frame], 1) << "frame " << frame << " written again";
                std::memcpy(&result[frame * kFrameBytes], &w.bytes[f * kFrameBytes], kFrameBytes);
            }
        }
        return result;
    }

private:
    std::mutex m_mutex;
    std::vector<Write> m_writes;
};

using RecordingWriterRef = rurize::CSharedObjectRef<RecordingWriter>;

// A step on demand, as the thread's loop or flush would run it.
class SteppableWriteThread : public CIOWriteThread
{
public:
    using CIOWriteThread::CIOWriteThread;
    // Runs one pass over the ring on the calling thread. The tests that use this class do not
    // start the thread, so they decide exactly when the ring is emptied.
    void stepNow() { step(); }
};

using SteppableWriteThreadRef = rurize::CSharedObjectRef<SteppableWriteThread>;

// Byte i is seed + 7i modulo 256, so pattern(16, 1) begins 1, 8, 15. The seeds keep blocks apart,
// and a block taken twice or out of order changes the image.
Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(seed + i * 7);
    return bytes;
}

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

// Each case makes one bad call on an 8-byte buffer that already holds 3 bytes, then checks that
// the refusal changed nothing. In these cases bad sizes raise type 1 and null pointers type 2.
TEST(IOWriteBuffer, ChecksSizesAndPointersBeforeCopying)
{
    struct Case {
        const char* name;
        std::function<void(loop::CIOWriteBufferStereo&)> call;
        int type;
        const char* message;
    };
    const Bytes source = pattern(16, 1);
    const Case cases[] = {
        { "setData of nothing", [&](auto& b) { b.setData(source.data(), 0); }, 1,
            "size must be positive (got 0)" },
        { "setData of a negative size", [&](auto& b) { b.setData(source.data(), -2); }, 1,
            "size must be positive (got -2)" },
        { "setData one byte over", [&](auto& b) { b.setData(source.data(), 9); }, 1,
            "size must not be greater than buffer size (got 9, buffer is 8 bytes big)" },
        { "setData from null", [&](auto& b) { b.setData(nullptr, 4); }, 2, "Error: data is null!" },
        { "appendData of nothing", [&](auto& b) { b.appendData(source.data(), 0); }, 1,
            "size must be positive (got 0)" },
        { "appendData past the unused room", [&](auto& b) { b.appendData(source.data(), 6); }, 1,
            "size must not be greater than unused buffer size (got 6, buffer is 8 bytes big, 3 used)" },
        { "appendData from null", [&](auto& b) { b.appendData(nullptr, 1); }, 2, "Error: data is null!" },
        { "second size of 0", [&](auto& b) { b.setData(source.data(), 4, source.data(), 0); }, 1,
            "second size must be positive (got 0)" },
        { "second size one byte over", [&](auto& b) { b.setData(source.data(), 4, source.data(), 9); }, 1,
            "second size must not be greater than buffer size (got 9, buffer is 8 bytes big)" },
        { "second area from null", [&](auto& b) { b.setData(source.data(), 4, nullptr, 4); }, 2,
            "Error: data2 is null!" },
        { "the first area is checked first", [&](auto& b) { b.setData(source.data(), 9, nullptr, 0); }, 1,
            "size must not be greater than buffer size (got 9, buffer is 8 bytes big)" },
    };
    for (const Case& c : cases) {
        loop::CIOWriteBufferStereo buffer(8);
        // Three bytes used leave room for 5, which makes the appendData of 6 exactly one byte too
        // many.
        const Bytes before = pattern(3, 200);
        buffer.setData(before.data(), 3);
        const rurize::CException e = lwtest::caught([&] { c.call(buffer); });
        EXPECT_EQ(e.getType(), c.type) << c.name;
        EXPECT_STREQ(e.getMessage(), c.message) << c.name;
        // Also proves the order of work in the two-area call: a valid first area of 4 bytes with a
        // bad second one still leaves size 3, so both areas are checked before either is stored.
        EXPECT_EQ(buffer.getDataSize(), 3) << c.name;
        EXPECT_EQ(buffer.getDataSize2(), 0) << c.name;
        EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 3), before) << c.name;
        // Filling a block does not mark it as filled. That takes a separate publishing step, so a
        // block holding data still reads as empty here.
        EXPECT_EQ(buffer.getState(), CIOBuffer::kEmpty) << c.name;
    }

    for (int size : { 0, -1 }) {
        lwtest::expectFailure([&] { CIOWriteBuffer buffer(size); }, 1,
            "bufferSize must be positive (got " + std::to_string(size) + ")");
        lwtest::expectFailure([&] { loop::CIOWriteBufferStereo buffer(size); }, 1,
            "bufferSize must be positive (got " + std::to_string(size) + ")");
    }

    // Exactly the capacity fits; appending fills the rest.
    loop::CIOWriteBufferStereo buffer(8);
    buffer.setData(source.data(), 8, source.data() + 8, 8);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 8), Bytes(source.begin(), source.begin() + 8));
    EXPECT_EQ(Bytes(buffer.data2(), buffer.data2() + 8), Bytes(source.begin() + 8, source.end()));
    // setData starts again from the front, so the 8 bytes stored before do not count as used, and
    // 5 + 3 fill the buffer exactly.
    buffer.setData(source.data(), 5);
    buffer.appendData(source.data() + 5, 3);
    EXPECT_EQ(buffer.getDataSize(), 8);
    EXPECT_EQ(Bytes(buffer.data(), buffer.data() + 8), Bytes(source.begin(), source.begin() + 8));
}

class IOWriteThreadTest : public ::testing::Test
{
protected:
    RecordingWriterRef makeWriter(const std::string& name = "take.aiff")
    {
        // The path is kept in the fixture because some tests read the file with command line tools
        // after the writer is gone.
        m_path = (m_scratch / name).string();
        return RecordingWriterRef(new RecordingWriter(m_path));
    }

    lwtest::ScratchDir m_scratch;
    std::string m_path;
};

// Both counts must be positive and the writer must not be null. The null case has valid counts, so
// its failure can come from the writer alone.
TEST_F(IOWriteThreadTest, ConstructionChecksItsCounts)
{
    const RecordingWriterRef writer = makeWriter();
    lwtest::expectFailure(
        [&] { CIOWriteThread(writer, 0, 4096, false); }, 1, "buffersToAllocate must be positive (got 0)");
    lwtest::expectFailure(
        [&] { CIOWriteThread(writer, -4, 4096, false); }, 1, "buffersToAllocate must be positive (got -4)");
    lwtest::expectFailure(
        [&] { CIOWriteThread(writer, 4, 0, false); }, 1, "bufferSize must be positive (got 0)");
    lwtest::expectFailure([&] { CIOWriteThread(nullptr, 4, 16, false); }, 1,
        "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");
    // Tests that do not read the finished file end with abandon(). Those that do release the
    // writer instead, so that the file is closed first.
    writer->abandon();
}

// Two slots of 64 bytes: the third post finds no empty block and fails, and the two held blocks
// must come out unchanged.
TEST_F(IOWriteThreadTest, AFullRingRefusesThePostAndKeepsWhatItHolds)
{
    const RecordingWriterRef writer = makeWriter();
    const SteppableWriteThreadRef thread(new SteppableWriteThread(writer, 2, 64, false));
    const Bytes a = pattern(16, 1), b = pattern(32, 2), c = pattern(8, 3);
    thread->postBuffer(a.data(), 16);
    thread->postBuffer(b.data(), 32);
    const rurize::CException e = lwtest::caught([&] { thread->postBuffer(c.data(), 8); });
    // Type 254 sets a full ring apart from the type 1 and 2 failures of a block's own checks, so a
    // caller can tell "try later" from a bad argument.
    EXPECT_EQ(e.getType(), 254);
    EXPECT_EQ(e.getError(), 0);
    EXPECT_STREQ(e.getMessage(),
        "CIOWriteThread::postBuffer could not post to buffer-- currrent in-buffer is not empty");
    // A post that fails its block's checks changes nothing either.
    thread->stepNow();
    lwtest::expectFailure([&] { thread->postBuffer(c.data(), 65); }, 1,
        "size must not be greater than buffer size (got 65, buffer is 64 bytes big)");
    // The refused 65-byte post did not use up the slot, so this one goes in right behind b. The
    // image is then (16 + 32 + 8) / 4 = 14 frames with no gap.
    thread->postBuffer(c.data(), 8);
    thread->stepNow();
    EXPECT_EQ(writer->image(14), concat({ a, b, c }));
    writer->abandon();
}

// A step joins neighbouring blocks while the sum stays within 512 KB and starts a new write when
// the next block would pass it. 300 + 300 is too much, so 300 goes out alone and 300 + 100 follow
// as 400; 4 x 128 is exactly 512 and still fits.
TEST_F(IOWriteThreadTest, AStepGathersBlocksIntoWritesOfUpTo512KB)
{
    struct Case {
        const char* name;
        std::vector<int> posted; // block sizes in KB
        std::vector<int> written; // write sizes in KB
    };
    const Case cases[] = {
        { "300, 300 and 100 KB: the second does not fit behind the first", { 300, 300, 100 }, { 300, 400 } },
        { "512 KB in many blocks make one write", { 128, 128, 128, 128 }, { 512 } },
        { "one block", { 4 }, { 4 } },
        { "nothing posted, nothing written", {}, {} },
    };
    for (const Case& c : cases) {
        const RecordingWriterRef writer = makeWriter();
        // Eight slots hold the largest case, four blocks, so no post is refused and a single step
        // sees the whole case at once.
        const SteppableWriteThreadRef thread(new SteppableWriteThread(writer, 8, 300 * 1024, false));
        std::vector<Bytes> blocks;
        for (int kb : c.posted) {
            // The seed is the block's index, read before the block is added, so equal-sized blocks
            // still differ in content.
            blocks.push_back(pattern(std::size_t(kb) * 1024, std::uint8_t(blocks.size())));
            thread->postBuffer(blocks.back().data(), int(blocks.back().size()));
        }
        thread->stepNow();
        std::vector<int> written;
        std::int64_t next = 0;
        for (const RecordingWriter::Write& w : writer->writes()) {
            written.push_back(int(w.bytes.size() / 1024));
            // Each write must start where the one before ended: after 300 KB, which is 307200
            // bytes, the next start frame is 76800.
            EXPECT_EQ(w.startFrame, next) << c.name;
            next += std::int64_t(w.bytes.size() / kFrameBytes);
        }
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(writer->image(std::size_t(next)), concat(blocks)) << c.name;
        writer->abandon();
    }
}

// Nine blocks pass through a ring of four slots, so the steps must free the slots although nothing
// reaches the writer. The bytes are held until flush() hands them over in order.
TEST_F(IOWriteThreadTest, DeferredModeWritesNothingUntilFlushThenAllFromFrameZero)
{
    RecordingWriterRef writer = makeWriter();
    SteppableWriteThreadRef thread(new SteppableWriteThread(writer, 4, 4096, true));
    std::vector<Bytes> blocks;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3; ++i) {
            blocks.push_back(pattern(std::size_t(1024 + 256 * i), std::uint8_t(blocks.size() * 31)));
            thread->postBuffer(blocks.back().data(), int(blocks.back().size()));
        }
        thread->stepNow();
    }
    EXPECT_TRUE(writer->writes().empty());
    thread->flush();
    const Bytes all = concat(blocks);
    // ASSERT, because front() on an empty list below would be undefined.
    ASSERT_FALSE(writer->writes().empty());
    EXPECT_EQ(writer->writes().front().startFrame, 0);
    EXPECT_EQ(writer->image(all.size() / kFrameBytes), all);
    // The thread writes through the writer, so it is released first. The file is then complete
    // before soxi counts its frames: three rounds of 3840 bytes make 2880 frames.
    thread.reset();
    writer.reset(); // closes the file
    EXPECT_EQ(
        lwtest::commandOutput("soxi -s '" + m_path + "'"), std::to_string(all.size() / kFrameBytes) + "\n");
}

// A reset needs processing switched off first. It is on from construction here, without the thread
// ever being started.
TEST_F(IOWriteThreadTest, ResetIsRefusedWhileProcessingAndEmptiesTheRingOtherwise)
{
    const RecordingWriterRef writer = makeWriter();
    const SteppableWriteThreadRef thread(new SteppableWriteThread(writer, 3, 64, false));
    const Bytes dropped = pattern(8, 1), kept = pattern(12, 2);
    thread->postBuffer(dropped.data(), 8);
    thread->postBuffer(dropped.data(), 8);
    lwtest::expectFailure([&] { thread->resetBuffers(); }, 1,
        "cannot call this while buffer processing is on (m_processingBuffers = 1)");

    thread->setProcessingBuffers(false);
    thread->stepNow(); // leaves the ring alone
    EXPECT_TRUE(writer->writes().empty());
    thread->resetBuffers();
    // Switched back on after the reset; while it is off, a step takes nothing, as the empty write
    // list above shows.
    thread->setProcessingBuffers(true);
    // The ring is empty again: three posts fit, from where the producer stands.
    thread->postBuffer(kept.data(), 12);
    thread->postBuffer(kept.data(), 12);
    thread->postBuffer(kept.data(), 12);
    thread->stepNow();
    // Nine frames are 3 x 12 / 4, starting at frame 0: the dropped blocks leave no hole in the
    // file.
    EXPECT_EQ(writer->image(9), concat({ kept, kept, kept }));
    writer->abandon();
}

namespace
{

// A ring thread that records the blocks it empties and can act from inside its step.
class RecordingRingThread : public loop::CIOBufferThread
{
public:
    explicit RecordingRingThread(int count)
    {
        for (int i = 0; i < count; ++i)
            addBuffer(std::make_unique<CIOWriteBuffer>(16));
    }
    // Declared able to throw, so an exception from the base's destruction reaches the caller
    // instead of ending the program.
    ~RecordingRingThread() noexcept(false) override = default;

    void post(std::uint8_t value)
    {
        CIOBuffer* buffer = nextEmptyBuffer();
        // A failed ASSERT returns from post() before the null block is used, but the calling test
        // goes on.
        ASSERT_NE(buffer, nullptr);
        static_cast<CIOWriteBuffer*>(buffer)->setData(&value, 1);
        // Publishing comes last, because from then on a step may take the block and must find its
        // byte in place.
        publishFilledBuffer(*buffer);
    }
    void stepNow() { step(); }

    std::vector<std::uint8_t> taken;
    std::function<void(std::uint8_t)> onTake;

protected:
    void processBuffer(CIOBuffer& buffer) override
    {
        // The value is copied out before the callback runs, since the callback may reset the ring
        // and post new data into its blocks.
        const std::uint8_t value = static_cast<CIOWriteBuffer&>(buffer).data()[0];
        taken.push_back(value);
        if (onTake)
            onTake(value);
    }
};

} // namespace

// Resets the ring from inside processBuffer, while a step is still walking it. The step must
// notice this and stop instead of carrying on with positions from before the reset.
TEST(IOBufferThread, AResetDuringAStepEndsItAfterTheBlockInHand)
{
    struct Case {
        const char* name;
        bool resetDuringStep;
        std::vector<std::uint8_t> firstStep, secondStep;
    };
    const Case cases[] = {
        { "no reset: one step empties the ring in order", false, { 1, 2, 3 }, {} },
        // The blocks posted before the reset are dropped; the one posted after it waits for the
        // next step, and is neither skipped nor taken twice.
        { "a reset while taking the first block", true, { 1 }, { 9 } },
    };
    for (const Case& c : cases) {
        rurize::CSharedObjectRef<RecordingRingThread> thread(new RecordingRingThread(4));
        thread->post(1);
        thread->post(2);
        thread->post(3);
        if (c.resetDuringStep) {
            // The lambda holds the thread by reference. A copied reference stored in the thread's
            // own member would keep the thread alive for good.
            thread->onTake = [&](std::uint8_t value) {
                if (value != 1)
                    return;
                // Off, reset, on is the required order, since a reset is refused while processing
                // is on. The post of 9 then lands in the emptied ring while the first step is
                // still running.
                thread->setProcessingBuffers(false);
                thread->resetBuffers();
                thread->setProcessingBuffers(true);
                thread->post(9);
            };
        }
        thread->stepNow();
        EXPECT_EQ(thread->taken, c.firstStep) << c.name;
        // Cleared so that the second list shows just what the second step took.
        thread->taken.clear();
        thread->stepNow();
        EXPECT_EQ(thread->taken, c.secondStep) << c.name;
    }
}

// The post without an exception: a full ring or a bad size answers false, allocates nothing and
// keeps what the ring holds.
TEST_F(IOWriteThreadTest, TryPostAnswersFalseWithoutAllocatingWhenItCannotPost)
{
    const RecordingWriterRef writer = makeWriter();
    const SteppableWriteThreadRef thread(new SteppableWriteThread(writer, 2, 64, false));
    const Bytes a = pattern(16, 1), b = pattern(32, 2), c = pattern(8, 3);
    // Opened after the writer, the thread and the patterns are built, so their allocations are not
    // counted.
    lwtest::AllocationScope allocations;
    EXPECT_TRUE(thread->tryPostBuffer(a.data(), 16));
    EXPECT_TRUE(thread->tryPostBuffer(b.data(), 32));
    EXPECT_FALSE(thread->tryPostBuffer(c.data(), 8)); // full
    // Covers the two accepted posts as well as the refused one. It is read before the step,
    // because the recording writer allocates for its copies.
    EXPECT_EQ(allocations.count(), 0u);
    thread->stepNow();
    // The step has emptied the ring, so these three refusals come from the block's own checks: one
    // byte over 64, a size of 0 and a null pointer.
    EXPECT_FALSE(thread->tryPostBuffer(c.data(), 65));
    EXPECT_FALSE(thread->tryPostBuffer(c.data(), 0));
    EXPECT_FALSE(thread->tryPostBuffer(nullptr, 8));
    EXPECT_TRUE(thread->tryPostBuffer(c.data(), 8));
    thread->stepNow();
    EXPECT_EQ(writer->image(14), concat({ a, b, c }));
    writer->abandon();
}

// An input callback must not wait, so posting may neither allocate nor take a blocking lock. 64
// full-size posts fill the 64 slots exactly, which includes the last free one.
TEST_F(IOWriteThreadTest, PostBufferAllocatesNothingAndTakesNoLock)
{
    const RecordingWriterRef writer = makeWriter();
    const SteppableWriteThreadRef thread(new SteppableWriteThread(writer, 64, 4096, false));
    const Bytes block = pattern(4096, 5);
    lwtest::AllocationScope allocations;
    lwtest::BlockingLockScope locks;
    for (int i = 0; i < 64; ++i)
        thread->postBuffer(block.data(), 4096);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(locks.count(), 0u);
    writer->abandon();
}

TEST_F(IOWriteThreadTest, AProducerInTheRhythmOfAnInputCallbackIsWrittenByteForByte)
{
    RecordingWriterRef writer = makeWriter("recording.aiff");
    // The producer sleeps at least 1 ms after each post and stops after 1500 ms, so it makes about
    // 1500 posts at most. 1536 slots hold them even if nothing were taken out, so a full ring
    // cannot upset the test.
    loop::CIOWriteThreadRef thread(new CIOWriteThread(writer, 1536, 4096, false));
    thread->startWithPriorityOffset(0.05, 0);

    std::atomic<bool> producing { true };
    // A plain vector is enough: the producer alone touches it until join(), and the test reads it
    // afterwards.
    Bytes posted;
    std::thread producer([&] {
        std::mt19937 random(42);
        // 1 to 1024 frames, so a block is 4 to 4096 bytes: whole frames that fit a slot.
        std::uniform_int_distribution<int> frames(1, 4096 / int(kFrameBytes));
        // Runs on from block to block, giving bytes 1, 14, 27 and so on, so a lost or swapped
        // block breaks the sequence at its edges.
        std::uint8_t next = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end) {
            Bytes block(std::size_t(frames(random)) * kFrameBytes);
            for (auto& byte : block)
                byte = next++ * 13 + 1;
            thread->postBuffer(block.data(), int(block.size()));
            posted.insert(posted.end(), block.begin(), block.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        producing = false;
    });
    // Flushes from another thread meet the thread's own steps: each byte is still written once.
    std::thread flusher([&] {
        while (producing) {
            thread->flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    // The producer is joined first, since it clears the flag that ends the flusher's loop.
    producer.join();
    flusher.join();
    thread->stop(true, 1000);
    // Brings a failure from the write thread into the test, where it is reported. The flush after
    // it writes whatever the stopped thread left in the ring.
    thread->rethrowFailure();
    thread->flush();

    const std::size_t frames = posted.size() / kFrameBytes;
    EXPECT_EQ(writer->image(frames), posted);
    thread.reset();
    writer.reset(); // closes the file
    EXPECT_EQ(lwtest::commandOutput("soxi -s '" + m_path + "'"), std::to_string(frames) + "\n");
    // Asks sox for little-endian 16-bit samples, the byte order that was posted, so the conversion
    // into the big-endian file is checked by an independent reader.
    const std::string raw = lwtest::commandOutput("sox '" + m_path + "' -t s16 -L - 2>/dev/null");
    // The sizes are compared first, so memcmp stays inside both buffers. EXPECT_TRUE keeps a
    // failure from printing the whole recording.
    EXPECT_TRUE(raw.size() == posted.size() && std::memcmp(raw.data(), posted.data(), posted.size()) == 0);
}
