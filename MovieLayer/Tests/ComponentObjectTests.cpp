// Components written as core classes: the entry routine, its storage, results in place of
// exceptions, and the dispatch of data handlers, derived media handlers and decompressors.

#include "CComponentObject.h"
#include "CDataHandler.h"
#include "CDerivedMediaHandler.h"
#include "CException.h"
#include "CSimpleDecompressor.h"
#include "RurizeTestSupport.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using rurize::CComponentObject;
using rurize::CDataHandler;

// What a test data handler does when asked to preextend or append.
enum class Fault { none, coreDiskFull, coreWithCode, coreWithoutCode, outOfMemory, standard };

// Each case leaves by throwing, which is why none has a break. Fault::none would end in the
// default branch and throw as well, so callers test for it first.
[[noreturn]] void raise(Fault fault)
{
    switch (fault) {
    case Fault::coreDiskFull:
        rurize::CFileException(rurize::CFileException::kWriteDiskFull, 28).raise();
    case Fault::coreWithCode:
        rurize::CParamException(-2014, "bad sample").raise();
    case Fault::coreWithoutCode:
        rurize::raiseNullPointer("stream");
    case Fault::outOfMemory:
        throw std::bad_alloc();
    default:
        throw std::runtime_error("not a core exception");
    }
}

// Global record through which tests talk to a handler they can't reach: the entry routine creates
// the object, and a test holds just a ComponentInstance. Assigning {} resets both the log and the
// fault to inject.
struct Calls {
    std::vector<std::string> names;
    Fault fault = Fault::none;
    wide added { 5, 1 }; // 0x1'00000005
    const void* appended = nullptr;
    unsigned long appendedSize = 0;
};
Calls g_calls;

// Handler behind the test component. It logs what arrives and can fail on request, so a test sees
// both sides of a dispatched call.
class TestDataHandler : public CDataHandler
{
public:
    explicit TestDataHandler(ComponentInstance self)
        : CDataHandler(self, 7)
    {
    }
    // Claims a single selector. append64 works when called but is not announced, which lets the
    // tests tell the can-do answer from the dispatch itself.
    bool canDo(SInt16 selector) override { return selector == kDataHPreextend64Select; }
    ComponentResult preextend64(const wide* maxToAdd, wide* spaceAdded) override
    {
        // Logged before the fault is raised, so a failing call still leaves its trace. The amount
        // is written in decimal to expose a wrong widening.
        g_calls.names.push_back("preextend64 " + std::to_string(rurize::wideToInt64(*maxToAdd)));
        if (g_calls.fault != Fault::none)
            raise(g_calls.fault);
        *spaceAdded = g_calls.added;
        return noErr;
    }
    ComponentResult append64(void* data, wide* fileOffset, unsigned long size) override
    {
        g_calls.appended = data;
        g_calls.appendedSize = size;
        *fileOffset = wide { 0x1234, 0 };
        return noErr;
    }
    // Reports equality for a non-null handle without looking at its contents; the test needs to
    // know that the pointers arrived, not what they hold.
    ComponentResult compareDataRef(Handle dataRef, Boolean* equal) override
    {
        g_calls.names.push_back("compare");
        *equal = dataRef != nullptr;
        return noErr;
    }
};

// Describes and creates the test component. The description must match the one testComponent
// searches for, or the lookup finds nothing.
struct TestFactory : CComponentObject::CComponentObjectFactory {
    TestFactory()
        : CComponentObjectFactory(ComponentDescription { 'dhlr', 'tdhl', 'test', 0, 0 })
    {
    }
    rurize::CStringRef getName() const override { return lwtest::text("Test Handler"); }
    CComponentObject* createInstance(ComponentInstance self) override
    {
        // Simulates a failure inside creation, which the entry routine has to turn into a failed
        // open instead of letting the exception out.
        if (failCreate)
            throw std::bad_alloc();
        return new TestDataHandler(self);
    }
    bool failCreate = false;
};

// Registers on first use and once per process, thanks to the two statics. The factory outlives the
// tests, so the pointer given to the registration stays valid. Its failCreate flag is shared by
// the tests too and must be put back after use.
TestFactory& factory()
{
    static TestFactory f;
    static Component registered = rurize::registerComponentFactory(&f);
    (void)registered;
    return f;
}

// Calls factory() first because the search finds the component just after registration. Starting
// from nullptr returns the first match.
Component testComponent()
{
    factory();
    ComponentDescription looking { 'dhlr', 'tdhl', 'test', 0, 0 };
    return FindNextComponent(nullptr, &looking);
}

// Opens a fresh instance that the caller must close. A failed open is recorded but does not stop
// the test, so the result may be null.
ComponentInstance openTest()
{
    ComponentInstance ci = nullptr;
    EXPECT_EQ(OpenAComponent(testComponent(), &ci), noErr);
    return ci;
}

TEST(ComponentObject, RegistersTheFactoryUnderItsName)
{
    Component c = testComponent();
    ASSERT_NE(c, nullptr);
    Handle name = NewHandle(0);
    ComponentDescription d {};
    ASSERT_EQ(GetComponentInfo(c, &d, name, nullptr, nullptr), noErr);
    // The name comes back as a Pascal string: a length byte, then the text. The UInt8 cast keeps a
    // length above 127 from turning negative.
    EXPECT_EQ(std::string(*name + 1, size_t(UInt8((*name)[0]))), "Test Handler");
    DisposeHandle(name);

    // 256 characters is one more than a length byte can hold. The factory is a local object, so
    // the registration must refuse it and not keep its address.
    struct LongName : TestFactory {
        rurize::CStringRef getName() const override { return lwtest::text(std::string(256, 'n')); }
    } longName;
    lwtest::expectFailure([&] { rurize::registerComponentFactory(&longName); }, 1, "Invalid name, > 255 len");
}

TEST(ComponentObject, EntryRoutineAnswersTheComponentManagerCalls)
{
    ComponentInstance ci = openTest();
    ASSERT_NE(ci, nullptr);
    // The object's pointer is kept whole, in storage of a pointer's size.
    Handle storage = GetComponentInstanceStorage(ci);
    ASSERT_NE(storage, nullptr);
    // A slot of 32 bits would cut the object's address on a 64-bit system, and later calls would
    // go through a broken pointer.
    EXPECT_EQ(GetHandleSize(storage), Size(sizeof(void*)));

    struct Case {
        SInt16 what;
        long argument;
        ComponentResult result;
    };
    const Case cases[] = {
        { kComponentCanDoSelect, kComponentOpenSelect, 1 },
        { kComponentCanDoSelect, kComponentCloseSelect, 1 },
        { kComponentCanDoSelect, kComponentCanDoSelect, 1 },
        { kComponentCanDoSelect, kComponentVersionSelect, 1 },
        { kComponentCanDoSelect, kComponentRegisterSelect, 0 },
        { kComponentCanDoSelect, kDataHPreextend64Select, 1 }, // the object's own answer
        { kComponentCanDoSelect, kDataHAppend64Select, 0 },
        { kComponentVersionSelect, 0, 0x00010001 },
        { kComponentRegisterSelect, 0, paramErr },
        { kComponentTargetSelect, 0, paramErr },
        { kDataHGetDataSelect, 0, badComponentSelector },
        { kDataHFlushDataSelect, 0, badComponentSelector },
        { kDataHSetMacOSFileTypeSelect, 'MooV', noErr },
        { kDataHTaskSelect, 0, noErr },
        { kDataHFinishDataSelect, 0, noErr },
        { 200, 0, badComponentSelector },
    };
    // Arguments lie in reverse order: the last one is in params[0] and the instance in the highest
    // slot.
    for (const Case& c : cases) {
        componentdispatch::Block<2> block;
        block.what = c.what;
        block.params[1] = reinterpret_cast<long>(ci);
        block.params[0] = c.argument;
        // Negative selectors belong to the Component Manager and take one argument without the
        // instance, so the counted size shrinks to a single long.
        if (c.what < 0) {
            block.paramSize = sizeof(long);
            block.params[0] = c.argument;
        }
        EXPECT_EQ(CallComponentDispatch(ci, block.get()), c.result) << c.what << " " << c.argument;
    }
    // A block too short for the call's arguments is refused, not read past.
    componentdispatch::Block<1> shortBlock;
    // This call takes the instance and two pointers, three slots in all, but the block has one.
    // The dispatcher must compare the sizes before it reads.
    shortBlock.what = kDataHPreextend64Select;
    shortBlock.params[0] = reinterpret_cast<long>(ci);
    EXPECT_EQ(CallComponentDispatch(ci, shortBlock.get()), paramErr);
    EXPECT_EQ(CloseComponent(ci), noErr);
}

TEST(ComponentObject, OpenWithoutAFactoryOrAnObjectFails)
{
    // Registered with our entry routine but with no factory of its description.
    ComponentDescription stray { 'dhlr', 'stry', 'test', 0, 0 };
    // Registered directly, so the entry routine runs but finds no factory for this description at
    // open time.
    Component c = RegisterComponent(&stray, rurize::componentEntry, 0, nullptr, nullptr, nullptr);
    ComponentInstance ci = nullptr;
    EXPECT_EQ(OpenAComponent(c, &ci), badComponentType);
    EXPECT_EQ(ci, nullptr);
    UnregisterComponent(c);

    factory().failCreate = true;
    EXPECT_EQ(OpenAComponent(testComponent(), &ci), badComponentType);
    EXPECT_EQ(ci, nullptr);
    // The factory is shared, so leaving the flag set would make later opens fail.
    factory().failCreate = false;
}

TEST(ComponentObject, ArgumentsKeepTheirWholePointers)
{
    ComponentInstance ci = openTest();
    // Pointers on the heap lie above 4 GiB here: reading 32-bit words would cut them.
    auto* data = new std::vector<char>(64, 'x');
    auto* equal = new Boolean(false);
    Handle dataRef = NewHandle(4);
    // Guards the premise: with an address below 4 GiB a cut pointer would look intact and the test
    // would prove nothing.
    ASSERT_GT(reinterpret_cast<uintptr_t>(equal), uintptr_t(0xFFFFFFFF));

    g_calls = {};
    long fileOffset = -1;
    Handle source = NewHandle(64);
    std::memset(*source, 'y', 64);
    // The adapter turns handle plus offset into a plain pointer for append64, here *source + 16,
    // and hands back the low word of the 64-bit file offset, 0x1234.
    EXPECT_EQ(DataHPutData(ci, source, 16, &fileOffset, 32), noErr);
    EXPECT_EQ(g_calls.appended, *source + 16);
    EXPECT_EQ(g_calls.appendedSize, 32u);
    EXPECT_EQ(fileOffset, 0x1234);
    // 40 + 32 = 72 bytes are asked of a 64-byte handle, so the call must be refused before the
    // data is touched.
    EXPECT_EQ(DataHPutData(ci, source, 40, &fileOffset, 32), paramErr); // runs past the handle
    EXPECT_EQ(DataHCompareDataRef(ci, dataRef, equal), noErr);
    EXPECT_TRUE(*equal);
    DisposeHandle(source);
    DisposeHandle(dataRef);
    delete equal;
    delete data;
    CloseComponent(ci);
}

// The 32-bit call is served by preextend64. The handler answers 0x1'00000005, of which the low
// word 5 fits the caller's result.
TEST(ComponentObject, PreextendAdapterHandsBackTheLowWord)
{
    ComponentInstance ci = openTest();
    g_calls = {};
    unsigned long added = 0;
    EXPECT_EQ(DataHPreextend(ci, 0xFFFFFFFFul, &added), noErr);
    EXPECT_EQ(added, 5u);
    // Stops the test here if the log is empty, since the next line indexes it.
    ASSERT_EQ(g_calls.names.size(), 1u);
    // A sign-extended amount would have been logged as -1.
    EXPECT_EQ(g_calls.names[0], "preextend64 4294967295"); // widened with a zero high word
    CloseComponent(ci);
}

// Exceptions must not cross the entry routine, whose callers expect a number. A file exception
// maps to the matching system error, a code carried by a core exception passes through, and the
// rest falls back to paramErr.
TEST(ComponentObject, EveryExceptionBecomesAResult)
{
    ComponentInstance ci = openTest();
    struct Case {
        Fault fault;
        ComponentResult result;
    };
    const Case cases[] = {
        { Fault::coreDiskFull, -34 },
        { Fault::coreWithCode, -2014 },
        { Fault::coreWithoutCode, paramErr },
        { Fault::outOfMemory, paramErr },
        { Fault::standard, paramErr },
    };
    for (const Case& c : cases) {
        // The reset clears the fault as well, so it has to come before the fault is set.
        g_calls = {};
        g_calls.fault = c.fault;
        const wide amount { 10, 0 };
        wide added {};
        EXPECT_EQ(DataHPreextend64(ci, &amount, &added), c.result) << int(c.fault);
    }
    // Without this the last fault would stay armed for later tests that preextend.
    g_calls = {};
    CloseComponent(ci);
}

// The generic media handler a derived one delegates to: records what reaches it.
struct GenericCalls {
    std::vector<SInt16> selectors;
    ComponentInstance target = nullptr;
} g_generic;

// Stands in for the system's generic media handler. Calls it does not treat specially are logged
// and answered with -2222, a result used by the test as proof that the answer came from here and
// not from the derived handler.
ComponentResult genericEntry(ComponentParameters* cp, Handle)
{
    switch (cp->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
        return noErr;
    case kComponentCanDoSelect:
        // Claims just 0x0510, a selector the derived handler does not take, so a yes for it must
        // have been passed on from here.
        return componentdispatch::argument<SInt16>(cp, 0) == 0x0510 ? 1 : 0;
    case kComponentTargetSelect:
        g_generic.target = componentdispatch::argument<ComponentInstance>(cp, 0);
        return noErr;
    default:
        g_generic.selectors.push_back(cp->what);
        return -2222;
    }
}

// Overrides that either log, throw or decline, one for each way a dispatched call can end.
class TestMediaHandler : public rurize::CDerivedMediaHandler
{
public:
    using CDerivedMediaHandler::CDerivedMediaHandler;
    void idle(TimeValue mediaTime, long, long* flagsOut, const TimeRecord*) override
    {
        calls.push_back("idle " + std::to_string(mediaTime));
        *flagsOut = 3;
    }
    // Fixed is a 16.16 number, so shifting right by 16 leaves the whole pixels: 640 << 16 logs as
    // 640.
    void setDimensions(Fixed width, Fixed height) override
    {
        calls.push_back("dimensions " + std::to_string(width >> 16) + "x" + std::to_string(height >> 16));
    }
    void initialize(GetMovieCompleteParams*) override { calls.push_back("initialize"); }
    void setMatrix(const MatrixRecord*) override { rurize::CParamException(-9, "no matrix").raise(); }
    void getNextStepTime(short, TimeValue, TimeValue*, Fixed) override { throw std::bad_alloc(); }
    // Returning false declines the call, and the dispatcher then delegates it to the generic
    // handler. A null clip takes that path.
    bool setClip(RgnHandle clip) override { return clip != nullptr; }
    std::vector<std::string> calls;
};

TEST(ComponentObject, DerivedMediaHandlerTakesItsCallsAndDelegatesTheRest)
{
    ComponentDescription generic { 'mhlr', 'gnrc', 'test', 0, 0 };
    // Has to be registered before the handler below is built, because construction looks for a
    // generic handler to delegate to.
    Component genericComponent = RegisterComponent(&generic, genericEntry, 0, nullptr, nullptr, nullptr);
    // An invented instance. The test drives dispatch directly and just compares this value, so no
    // real component stands behind it.
    ComponentInstance self = reinterpret_cast<ComponentInstance>(0x1);
    g_generic = {};
    {
        TestMediaHandler handler(self);
        // Construction already targets the generic handler at the derived one, so calls made by
        // the generic part reach the overrides.
        EXPECT_EQ(g_generic.target, self);
        EXPECT_EQ(handler.m_gWorldChanged, 1u);
        long flagsOut = 0;
        // Its address serves as a non-null clip; the override looks at nothing but whether the
        // pointer is set.
        int region = 0;
        struct Case {
            SInt16 what;
            std::vector<long> arguments;
            ComponentResult result;
            bool delegated;
        };
        // Arguments are written here in call order, without the instance. The last column says
        // whether the generic handler should see the call.
        const Case cases[] = {
            { kMediaIdleSelect, { 600, 0, reinterpret_cast<long>(&flagsOut), 0 }, noErr, false },
            { kMediaSetDimensionsSelect, { 640L << 16, 480L << 16 }, noErr, false },
            { kMediaInitializeSelect, { 0 }, noErr, false },
            { kMediaSetClipSelect, { reinterpret_cast<long>(&region) }, noErr, false },
            { kMediaSetClipSelect, { 0 }, -2222, true },
            { kMediaSetMatrixSelect, { 0 }, paramErr, false }, // a core exception
            { kMediaGetNextStepTimeSelect, { 0, 0, 0, 0 }, paramErr, false }, // out of memory
            { kMediaSetGWorldSelect, { 0x10, 0x20 }, noErr, false },
            { 0x0510, { 0 }, -2222, true },
        };
        for (const Case& c : cases) {
            // Cleared per case, so the count below speaks for this call alone.
            g_generic.selectors.clear();
            componentdispatch::Block<5> block;
            block.what = c.what;
            const int n = int(c.arguments.size()) + 1;
            block.paramSize = UInt8(n * sizeof(long));
            block.params[n - 1] = reinterpret_cast<long>(self);
            // Fills the slots backwards below the instance. For the idle call n is 5: the instance
            // goes to slot 4, 600 to slot 3, the flags pointer to slot 1 and the last argument to
            // slot 0.
            for (int i = 0; i < n - 1; ++i)
                block.params[n - 2 - i] = c.arguments[size_t(i)];
            EXPECT_EQ(handler.dispatch(block.get()), c.result) << c.what;
            // A call that throws must not be delegated: matrix and step-time end in paramErr with
            // nothing logged by the generic handler.
            EXPECT_EQ(g_generic.selectors.size(), c.delegated ? 1u : 0u) << c.what;
        }
        EXPECT_EQ(flagsOut, 3);
        EXPECT_EQ(
            handler.calls, (std::vector<std::string> { "idle 600", "dimensions 640x480", "initialize" }));
        // These come from the set-GWorld case in the table, which the base class handles by
        // remembering port and device.
        EXPECT_EQ(handler.m_port, reinterpret_cast<CGrafPtr>(0x10));
        EXPECT_EQ(handler.m_device, reinterpret_cast<GDHandle>(0x20));

        // Retargeting has to do two things: update the handler's own target and pass the new one
        // on to the generic handler.
        componentdispatch::Block<1> target;
        target.what = kComponentTargetSelect;
        target.params[0] = 0x99;
        EXPECT_EQ(handler.dispatch(target.get()), noErr);
        EXPECT_EQ(handler.m_target, reinterpret_cast<ComponentInstance>(0x99));
        EXPECT_EQ(g_generic.target, reinterpret_cast<ComponentInstance>(0x99));

        for (int s : { 0x0501, 0x0503, 0x050D, 0x050F, 0x0522, -6, 0x0510 })
            EXPECT_TRUE(handler.canDo(SInt16(s))) << s;
        // Not announced, although dispatch takes it when the override accepts the clip: whether it
        // is handled is known just at call time.
        EXPECT_FALSE(handler.canDo(kMediaSetClipSelect));
    }
    // The inner block has destroyed the handler by now, so nothing still uses the component.
    // Removing it is also what makes the next construction fail.
    UnregisterComponent(genericComponent);
    // Without a generic handler there is nothing to derive from.
    lwtest::expectFailure([&] { TestMediaHandler orphan(self); }, 2, "Error: m_ci is null!");
}

// Decompressor whose overrides cover an exception with a code, one without, a filled result and an
// extra selector.
class TestDecompressor : public rurize::CSimpleDecompressor
{
public:
    using CSimpleDecompressor::CSimpleDecompressor;
    void preDecompress(CodecDecompressParams*) override
    {
        rurize::CParamException(-8969, "bad data").raise();
    }
    void bandDecompress(CodecDecompressParams*) override { throw std::bad_alloc(); }
    void getCodecInfo(CodecInfo* info) override { info->version = 3; }
    // Adds a selector to those the base class claims. Dispatching 11 still gives paramErr, so
    // announcing a selector does not implement it.
    bool canDoMore(SInt16 selector) override { return selector == 11; }
};

TEST(ComponentObject, SimpleDecompressorAnswersEachSelector)
{
    // No instance is needed because dispatch is called on the object itself.
    TestDecompressor codec(nullptr);
    CodecInfo info {};
    struct Case {
        SInt16 what;
        ComponentResult result;
    };
    const Case cases[] = {
        { kImageCodecGetCodecInfoSelect, noErr },
        { kImageCodecPreDecompressSelect, -8969 },
        { kImageCodecBandDecompressSelect, paramErr },
        { kImageCodecBusySelect, noErr },
        { 1, -8962 },
        { 4, -8962 },
        { 8, -8962 },
        { 10, -8962 },
        { 11, paramErr },
        { -7, paramErr },
    };
    for (const Case& c : cases) {
        componentdispatch::Block<2> block;
        block.what = c.what;
        block.params[1] = 0;
        // The same pointer goes out with each selector. getCodecInfo writes through it, while the
        // two decompress overrides ignore their argument.
        block.params[0] = reinterpret_cast<long>(&info);
        EXPECT_EQ(codec.dispatch(block.get()), c.result) << c.what;
    }
    EXPECT_EQ(info.version, 3);
    for (SInt16 s : { 0, 5, 6, 7, 0x050F, 11 })
        EXPECT_TRUE(codec.canDo(s)) << s;
    for (SInt16 s : { 1, 2, 8, 12 })
        EXPECT_FALSE(codec.canDo(s)) << s;
}

TEST(ComponentObject, DataReferenceOfAURLIsItsTextAndANul)
{
    const rurize::CHandleRef ref = rurize::makeDataRefFromURL(lwtest::url("file:///tmp/a%20b.mov"));
    const std::string expected = "file:///tmp/a%20b.mov";
    // Asserted before the text is compared, because building a string from the pointer below
    // relies on the closing NUL that the extra byte holds.
    ASSERT_EQ(ref->getSize(), Size(expected.size() + 1));
    // The %20 must survive: the reference holds the URL's text as written, not a decoded path.
    EXPECT_EQ(std::string(*ref->getHandle()), expected);
    lwtest::expectFailure([] { rurize::makeDataRefFromURL(CURLRef()); }, 1, "NULL REFERENCE");
}

} // namespace
