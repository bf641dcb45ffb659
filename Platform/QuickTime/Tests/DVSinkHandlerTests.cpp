// The DV handler writes frames to the configured sink.

#include <CoreServices/FileRefs.h>
#include <QuickTime/IsochronousDataHandler.h>

#include "TestScratch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace
{

// Sinks are set for the whole process with IDHSetDVSinks, and a handler opened afterwards writes
// to them or lists them as devices. Writing works only between IDHOpenDevice and IDHCloseDevice.
// Since the setting outlasts a test, each one sets what it needs before opening a handler. This
// helper reads back what reached the sink, and returns an empty string if the file can't be
// opened.
std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// bytes is taken by value because the parameter block wants a writable buffer. Each call also
// checks the reported count: all bytes on success and 0 on failure.
ComponentResult write(ComponentInstance idh, std::string bytes)
{
    IDHParameterBlock pb {};
    pb.buffer = bytes.data();
    pb.requestedCount = UInt32(bytes.size());
    const ComponentResult result = IDHWrite(idh, &pb);
    EXPECT_EQ(pb.actualCount, result == noErr ? bytes.size() : 0u);
    return result;
}

TEST(DVSinkHandler, WritesAppendToTheSinkAndKeepWhatWasThere)
{
    lwtest::ScratchDir dir;
    const std::string sink = (dir / "out.dv").string();
    // The temporary stream closes at the end of this statement, so "old" is in the file before the
    // handler opens it.
    std::ofstream(sink) << "old";
    const char* paths[] = { sink.c_str() };
    IDHSetDVSinks(paths, 1);

    ComponentInstance idh = OpenDefaultComponent(kIDHComponentType, kIDHSubtypeDV);
    ASSERT_NE(idh, nullptr);
    // The handler component is open but its device is not, and these are separate steps. The same
    // error returns after IDHCloseDevice.
    EXPECT_EQ(write(idh, "early"), kIDHErrDeviceNotOpened);
    ASSERT_EQ(IDHOpenDevice(idh, kIDHOpenWrite), noErr);
    EXPECT_EQ(write(idh, "abc"), noErr);
    EXPECT_EQ(write(idh, std::string(1000, 'x')), noErr);
    EXPECT_EQ(IDHCloseDevice(idh), noErr);
    EXPECT_EQ(write(idh, "late"), kIDHErrDeviceNotOpened);
    CloseComponent(idh);
    // The refused "early" and "late" must leave no trace, which makes 3 + 3 + 1000 = 1006 bytes.
    EXPECT_EQ(contents(sink), "oldabc" + std::string(1000, 'x'));
}

TEST(DVSinkHandler, WithoutASinkNoDeviceOpens)
{
    // Clears whatever an earlier test configured.
    IDHSetDVSinks(nullptr, 0);
    ComponentInstance idh = OpenDefaultComponent(kIDHComponentType, kIDHSubtypeDV);
    ASSERT_NE(idh, nullptr);
    // The component opens without a sink; only opening the device fails. This error differs from
    // the ioErr below, where a sink is named but its file can't be created because the folder
    // doesn't exist.
    EXPECT_EQ(IDHOpenDevice(idh, kIDHOpenWrite), kIDHErrDeviceNotConfigured);
    CloseComponent(idh);

    const char* missingFolder[] = { "/nonexistent-folder/out.dv" };
    IDHSetDVSinks(missingFolder, 1);
    idh = OpenDefaultComponent(kIDHComponentType, kIDHSubtypeDV);
    EXPECT_EQ(IDHOpenDevice(idh, kIDHOpenWrite), ioErr);
    CloseComponent(idh);
    // Leaves no sink behind for the tests that run later in this process.
    IDHSetDVSinks(nullptr, 0);
}

} // namespace

namespace
{

TEST(DVSinkHandler, DeviceListHasOneDevicePerSink)
{
    // The list is requested without opening a device, so these paths serve only as names.
    const char* paths[] = { "/tmp/first.dv", "/tmp/second-pipe" };
    IDHSetDVSinks(paths, 2);
    ComponentInstance idh = OpenDefaultComponent(kIDHComponentType, kIDHSubtypeDV);
    ASSERT_NE(idh, nullptr);
    QTAtomContainer list = nullptr;
    ASSERT_EQ(IDHGetDeviceList(idh, &list), noErr);
    ASSERT_EQ(QTCountChildrenOfType(list, kParentAtomIsContainer, kIDHDeviceAtomType), 2);
    for (short i = 1; i <= 2; ++i) {
        QTAtomID id = 0;
        const QTAtom device = QTFindChildByIndex(list, kParentAtomIsContainer, kIDHDeviceAtomType, i, &id);
        // Device IDs count from 1 in the order the sinks were given, which is why the path is
        // found at i - 1.
        EXPECT_EQ(id, i);
        long size = 0;
        Ptr name = nullptr;
        ASSERT_EQ(QTGetAtomDataPtr(
                      list, QTFindChildByIndex(list, device, kIDHNameAtomType, 1, nullptr), &size, &name),
            noErr);
        // The string is built from the atom's size, so the comparison doesn't rely on a
        // terminating zero in the atom.
        EXPECT_EQ(std::string(name, size_t(size)), paths[i - 1]);
    }
    QTDisposeAtomContainer(list);
    CloseComponent(idh);
    IDHSetDVSinks(nullptr, 0);
}

} // namespace
