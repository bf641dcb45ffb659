// The object model: counting, death, misuse reports, references and the front-object peer.

#include "CBuffer.h"
#include "CDataValue.h"
#include "CException.h"
#include "CObjectiveCWrappedObject.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"
#include "CUUID.h"

#include "AllocationCounter.h"
#include "RurizeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace rurize;
using namespace lwtest;

namespace
{

// Records its death, and optionally what another object's count was at that moment.
class Probe : public CSharedObject
{
public:
    // The three pointers are borrowed, so whatever they point at must outlive this object. Each
    // may be null, which switches that recording off.
    explicit Probe(
        int* deaths = nullptr, const Probe* watched = nullptr, std::int32_t* watchedCount = nullptr)
        : m_deaths(deaths)
        , m_watched(watched)
        , m_watchedCount(watchedCount)
    {
    }
    // With noexcept(false) the raise below can leave the destructor. From a noexcept one it would
    // end in std::terminate.
    ~Probe() noexcept(false) override
    {
        // Counted before the possible throw, so a destructor that fails still adds its one death.
        if (m_deaths)
            ++*m_deaths;
        // Sampled while the assignment that dropped the last reference is still running, which
        // shows how far that assignment had got.
        if (m_watched && m_watchedCount)
            *m_watchedCount = m_watched->getRefCount();
        if (m_throwOnDestruction)
            CException(1, "probe refuses to die").raise();
    }
    int value() const { return 7; }
    bool m_throwOnDestruction = false;

private:
    int* m_deaths;
    const Probe* m_watched;
    std::int32_t* m_watchedCount;
};
using ProbeRef = CSharedObjectRef<Probe>;

// A live CDataValue that is not a CString, for asking what a CStringRef does with an object of the
// wrong class.
class NotAString : public CDataValue
{
public:
    NotAString()
        : CDataValue(42)
    {
    }
    ~NotAString() noexcept(false) override = default;
};

std::string hexAddress(const void* p)
{
    // A 64-bit address needs at most 16 hex digits and a terminator. The format gives lower-case
    // digits with no prefix or padding, and the expected message must match that exactly.
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
    return text;
}

} // namespace

// The whole hierarchy lets a destructor's report reach the caller.
static_assert(!std::is_nothrow_destructible_v<CSharedObject>);
// Each class is checked by itself because an override may tighten the specification to noexcept
// and still compile. A report thrown by a base destructor would then terminate the process.
static_assert(!std::is_nothrow_destructible_v<CDataValue>);
static_assert(!std::is_nothrow_destructible_v<CString>);
static_assert(!std::is_nothrow_destructible_v<CBuffer>);
static_assert(!std::is_nothrow_destructible_v<CUUID>);
static_assert(!std::is_nothrow_destructible_v<CUUIDString>);
static_assert(!std::is_nothrow_destructible_v<loop::CObjectiveCWrappedObject>);

TEST(SharedObject, NewObjectIsUnreferencedAndLastReferenceDeletesIt)
{
    int deaths = 0;
    auto* probe = new Probe(&deaths);
    // The count starts at 0, not 1: creating an object gives its creator no reference, and the
    // first ProbeRef brings it to 1.
    EXPECT_EQ(probe->getRefCount(), 0);
    {
        ProbeRef first(probe);
        EXPECT_EQ(probe->getRefCount(), 1);
        {
            // One count each for first, the copy-constructed second and the assigned third makes
            // 3. The inner brace gives two of them back.
            ProbeRef second(first);
            ProbeRef third;
            third = second;
            EXPECT_EQ(probe->getRefCount(), 3);
        }
        EXPECT_EQ(probe->getRefCount(), 1);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);

    // The same counter is reused, so the second death shows as 2.
    ProbeRef reset(new Probe(&deaths));
    reset.reset();
    EXPECT_TRUE(reset.isNull());
    EXPECT_EQ(deaths, 2);
}

// The count is 1 here, so an assignment that simply released the old pointer first would delete
// the object it is about to keep. In the last case the temporary holds a second count until the
// statement ends.
TEST(SharedObject, AssigningTheHeldObjectNeverDeletesIt)
{
    int deaths = 0;
    ProbeRef ref(new Probe(&deaths));
    Probe* held = ref.get();
    struct Case {
        const char* name;
        void (*assign)(ProbeRef&, Probe*);
    } cases[] = {
        { "own pointer", [](ProbeRef& r, Probe* p) { r = p; } },
        { "itself", [](ProbeRef& r, Probe*) { r = *&r; } },
        { "a copy of itself", [](ProbeRef& r, Probe*) { r = ProbeRef(r); } },
    };
    // The cases share one reference, so each must leave the count at 1 for the next to start from
    // the same state.
    for (const Case& c : cases) {
        c.assign(ref, held);
        EXPECT_EQ(deaths, 0) << c.name;
        EXPECT_EQ(held->getRefCount(), 1) << c.name;
        EXPECT_EQ(ref.get(), held) << c.name;
    }
}

TEST(SharedObject, AssignmentReleasesTheOldObjectBeforeRetainingTheNewOne)
{
    int deaths = 0;
    auto* replacement = new Probe();
    // No count in this test can be -99, so reading 0 later proves that the dying object really
    // wrote its sample.
    std::int32_t replacementCountAtOldDeath = -99;
    // This reference is the old object's only one, so the assignment below destroys it on the
    // spot.
    ProbeRef ref(new Probe(&deaths, replacement, &replacementCountAtOldDeath));
    ref = replacement;
    EXPECT_EQ(deaths, 1);
    // Retaining first would have recorded 1. The order is visible to destructors, so swapping it
    // changes behaviour.
    EXPECT_EQ(replacementCountAtOldDeath, 0);
    EXPECT_EQ(replacement->getRefCount(), 1);
}

TEST(SharedObject, MisuseIsReportedAsTypeOneWithItsMessage)
{
    {
        // On the stack with a count of 0, so one release is already one too many. It takes the
        // count to -1 and must report without deleting the object.
        Probe unreferenced;
        const CException e = caught([&] { unreferenced.release(); });
        EXPECT_EQ(e.getTypeWord(), 0x01000000u);
        EXPECT_EQ(e.getError(), 0);
        EXPECT_STREQ(e.getMessage(), "REFERENCE WAS SOMEHOW RELEASED TOO MANY TIMES");
        // The destructor runs at the closing brace with this -1 and outside caught, so the test
        // also needs it to accept a negative count silently.
        EXPECT_EQ(unreferenced.getRefCount(), -1);
    }

    // Kept outside the lambda because the object is gone when the message is compared. Only the
    // address value is used, never the object.
    const void* address = nullptr;
    const CException deleted = caught([&] {
        Probe referenced;
        address = &referenced;
        // Nothing balances this retain, so the destructor finds a count of 1 and reports it.
        referenced.retain();
    }); // the destructor reports on the normal path out of the block
    EXPECT_EQ(deleted.getTypeWord(), 0x01000000u);
    // The whole 64-bit address, not its low 32 bits.
    EXPECT_EQ(std::string(deleted.getMessage()),
        "DELETING OBJECT THAT IS REFERENCED (this = " + hexAddress(address) + ")");

    ProbeRef empty;
    // The unary plus turns each lambda into a plain function pointer. Both then have one type,
    // which the braced list needs to be deduced. They cover the arrow and the star operator.
    for (auto access :
        { +[](const ProbeRef& r) { (void)r->value(); }, +[](const ProbeRef& r) { (void)(*r).value(); } }) {
        const CException e = caught([&] { access(empty); });
        EXPECT_EQ(e.getTypeWord(), 0x01000000u);
        EXPECT_STREQ(e.getMessage(), "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");
    }
}

TEST(SharedObject, DerivedDestructorThrowReachesTheReleasingCaller)
{
    int deaths = 0;
    auto* probe = new Probe(&deaths);
    probe->m_throwOnDestruction = true;
    ProbeRef ref(probe);
    const CException e = caught([&] { ref.reset(); });
    EXPECT_STREQ(e.getMessage(), "probe refuses to die");
    EXPECT_EQ(deaths, 1);
    // The reference must be empty even though the release threw. Otherwise its own destructor
    // would release the destroyed object a second time.
    EXPECT_TRUE(ref.isNull());
}

TEST(SharedObject, TagReadsOhSCWhileAliveAndIsClearedByTheDestructor)
{
    // Placement into a local array keeps the bytes readable after the destructor has run, and
    // alignas gives the array the alignment a Probe needs.
    alignas(Probe) unsigned char storage[sizeof(Probe)];
    auto* probe = new (storage) Probe();
    // Searching for the tag keeps the test independent of where the class layout puts it.
    const unsigned char* tag = static_cast<const unsigned char*>(memmem(storage, sizeof storage, "OhSC", 4));
    ASSERT_NE(tag, nullptr);
    const std::size_t offset = std::size_t(tag - storage);
    // Called directly because the storage is not from the heap. A delete here would free stack
    // memory.
    probe->~Probe();
    unsigned char after[4];
    std::memcpy(after, storage + offset, 4);
    EXPECT_EQ(std::memcmp(after, "\0\0\0\0", 4), 0);
}

TEST(SharedObject, ConvertingReferencePresentsOnlyItsOwnClass)
{
    CStringRef empty;
    EXPECT_STREQ(caught([&] { (void)empty->getLength(); }).getMessage(),
        "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");

    CDataValueRef notAString(new NotAString());
    // The conversion succeeds and takes a count, but get() answers null because the object is not
    // a CString. Access therefore fails with type 2 and its own message, unlike an empty
    // reference.
    CStringRef wrongClass(notAString);
    EXPECT_FALSE(wrongClass.isNull());
    EXPECT_EQ(wrongClass.get(), nullptr);
    const CException e = caught([&] { (void)wrongClass->getLength(); });
    EXPECT_EQ(e.getType(), 2);
    EXPECT_STREQ(e.getMessage(), "Error: this is null!");
    EXPECT_EQ(notAString->getRefCount(), 2);

    CStringRef text(new CString("abc", kCFStringEncodingUTF8));
    CDataValueRef asValue(text);
    CStringRef back(asValue);
    EXPECT_EQ(back->getLength(), 3);
    EXPECT_TRUE(back == text);
    // text, asValue and back all hold the same CString, hence 3.
    EXPECT_EQ(text->getRefCount(), 3);
}

TEST(SharedObject, WrappedObjectForgetsItsDeallocatedFront)
{
    struct Front {
        explicit Front(loop::CObjectiveCWrappedObject* core)
            : m_core(core)
        {
            m_core->setObjectiveCObject(self());
        }
        // The body runs before the member m_core is destroyed, so the core is certain to be alive
        // while its pointer is cleared.
        ~Front() { m_core->setObjectiveCObject(nullptr); }
        // Stands in for the front class, which this layer only knows by name.
        Foundation::Object* self() { return reinterpret_cast<Foundation::Object*>(this); }
        CSharedObjectRef<loop::CObjectiveCWrappedObject> m_core;
    };
    CSharedObjectRef<loop::CObjectiveCWrappedObject> core(new loop::CObjectiveCWrappedObject());
    EXPECT_EQ(core->getObjectiveCObject(), nullptr);
    {
        Front front(core.get());
        EXPECT_EQ(core->getObjectiveCObject(), front.self());
        // One count is the local reference and one is front.m_core.
        EXPECT_EQ(core->getRefCount(), 2);
    }
    EXPECT_EQ(core->getObjectiveCObject(), nullptr);
    EXPECT_EQ(core->getRefCount(), 1);
}

TEST(SharedObject, RetainReleaseAndReferenceCopiesAllocateNothing)
{
    ProbeRef probe(new Probe());
    CStringRef text(new CString("abc", kCFStringEncodingUTF8));
    // Opened after both objects exist, because creating them allocates and would be counted.
    lwtest::AllocationScope scope;
    for (int i = 0; i < 1000; ++i) {
        probe->retain();
        probe->release();
        ProbeRef copy(probe);
        ProbeRef assigned;
        assigned = copy;
        assigned = nullptr;
        CStringRef textCopy(text);
        CDataValueRef asValue(textCopy);
        CStringRef back(asValue);
        (void)back->getCFString();
    }
    EXPECT_EQ(scope.count(), 0u);
    // After 1000 rounds only the outer reference is left, so every retain in the loop had its
    // release.
    EXPECT_EQ(probe->getRefCount(), 1);
}

TEST(SharedObject, ReferencesTakenOnManyThreadsDeleteTheObjectOnce)
{
    int deaths = 0;
    ProbeRef shared(new Probe(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Capturing by value gives each thread its own reference, which keeps the object alive
        // however the threads interleave.
        threads.emplace_back([shared] {
            for (int i = 0; i < 20000; ++i) {
                // Two retains a round, over 20000 rounds and 4 threads, make 160000 retains with
                // as many releases. A count that lost a single update would end off 1 or delete
                // the object early.
                ProbeRef copy(shared);
                ProbeRef other;
                other = copy;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(shared->getRefCount(), 1);
    // The last release happens after the joins and on this thread, so the plain int behind deaths
    // is written without a race.
    shared.reset();
    EXPECT_EQ(deaths, 1);
}
