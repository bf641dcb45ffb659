// Atom containers: building a tree, finding children by index and ID, replacing data, and a
// damaged container read without stepping outside it.

#include <CoreServices/MacMemory.h>
#include <QuickTime/AtomContainers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

std::string dataOf(QTAtomContainer c, QTAtom atom)
{
    long size = 0;
    Ptr data = nullptr;
    if (QTGetAtomDataPtr(c, atom, &size, &data) != noErr)
        return "<none>";
    return std::string(data, size_t(size));
}

// The handle is dereferenced anew on each call, because growing a container may move its memory.
// Bytes are joined by hand so the result doesn't depend on the machine's byte order.
std::uint32_t big32(QTAtomContainer c, long offset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*c) + offset;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

class AtomContainer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(QTNewAtomContainer(&m_c), noErr); }
    void TearDown() override { QTDisposeAtomContainer(m_c); }
    // Index 0 puts the atom after its siblings of the same type. ID 0 asks the container to choose
    // one. A failed insertion is recorded, but the test goes on.
    QTAtom insert(QTAtom parent, QTAtomType type, QTAtomID id, short index = 0, std::string data = {})
    {
        QTAtom atom = 0;
        EXPECT_EQ(QTInsertChild(m_c, parent, type, id, index, long(data.size()), data.data(), &atom), noErr);
        return atom;
    }
    QTAtomContainer m_c = nullptr;
};

TEST_F(AtomContainer, ChildrenAreFoundByTypeIndexAndID)
{
    insert(kParentAtomIsContainer, 'devc', 1);
    insert(kParentAtomIsContainer, 'othr', 5, 0, "other");
    insert(kParentAtomIsContainer, 'devc', 2);
    // Indexes count within one type and start at 1, so the 'othr' atom has no influence on this
    // position.
    insert(kParentAtomIsContainer, 'devc', 9, 1); // before the first 'devc'
    // The IDs in use are 1, 2 and 9, and the new atom gets 10, as the last case below confirms.
    // The 'devc' order is now 9, 1, 2, 10.
    EXPECT_EQ(insert(kParentAtomIsContainer, 'devc', 0) != 0, true) << "takes the next unused ID";

    EXPECT_EQ(QTCountChildrenOfType(m_c, kParentAtomIsContainer, 'devc'), 4);
    // Type 0 counts children of every type: four 'devc' and one 'othr'.
    EXPECT_EQ(QTCountChildrenOfType(m_c, kParentAtomIsContainer, 0), 5);
    struct Case {
        short index;
        QTAtomID id;
    };
    for (const Case c : { Case { 1, 9 }, Case { 2, 1 }, Case { 3, 2 }, Case { 4, 10 } }) {
        QTAtomID id = 0;
        const QTAtom byIndex = QTFindChildByIndex(m_c, kParentAtomIsContainer, 'devc', c.index, &id);
        EXPECT_NE(byIndex, 0) << c.index;
        EXPECT_EQ(id, c.id) << c.index;
        short index = 0;
        // Looking up by ID must lead back to the same atom and index that the search by index
        // gave.
        EXPECT_EQ(QTFindChildByID(m_c, kParentAtomIsContainer, 'devc', c.id, &index), byIndex);
        EXPECT_EQ(index, c.index);
    }
    // One past the last index, like an unknown ID, yields atom 0 instead of an error code.
    EXPECT_EQ(QTFindChildByIndex(m_c, kParentAtomIsContainer, 'devc', 5, nullptr), 0);
    EXPECT_EQ(QTFindChildByID(m_c, kParentAtomIsContainer, 'devc', 77, nullptr), 0);
    QTAtom ignored = 0;
    // IDs must be unique among siblings of one type, so a second 'devc' with ID 2 is refused.
    EXPECT_EQ(QTInsertChild(m_c, kParentAtomIsContainer, 'devc', 2, 0, 0, nullptr, &ignored), paramErr)
        << "ID in use";
    EXPECT_EQ(dataOf(m_c, QTFindChildByID(m_c, kParentAtomIsContainer, 'othr', 5, nullptr)), "other");

    // The stored layout: big-endian sizes, the root atom covering the rest of the handle.
    EXPECT_EQ(big32(m_c, 10), std::uint32_t(GetHandleSize(m_c) - 10));
    // The root atom starts at byte 10 with its four-byte size, and its type follows at 14.
    EXPECT_EQ(big32(m_c, 14), std::uint32_t('sean'));
}

TEST_F(AtomContainer, DataIsReplacedAndNestedSizesFollow)
{
    const QTAtom device = insert(kParentAtomIsContainer, 'devc', 1);
    insert(device, 'name', 1, 0, "abc");
    insert(kParentAtomIsContainer, 'devc', 2, 0, "second");
    // The values make the data grow from three bytes to thirteen, then shrink to one, then to
    // none, so what follows has to move both ways.
    for (const std::string value : { "a longer name", "x", "" }) {
        const QTAtom dev = QTFindChildByID(m_c, kParentAtomIsContainer, 'devc', 1, nullptr);
        const QTAtom name = QTFindChildByIndex(m_c, dev, 'name', 1, nullptr);
        ASSERT_EQ(QTSetAtomData(m_c, name, long(value.size()), const_cast<char*>(value.data())), noErr);
        EXPECT_EQ(dataOf(m_c, QTFindChildByIndex(m_c, dev, 'name', 1, nullptr)), value);
        // This atom is stored after the one being resized. Finding its data intact shows that the
        // parent's size was adjusted along with the child's.
        EXPECT_EQ(dataOf(m_c, QTFindChildByID(m_c, kParentAtomIsContainer, 'devc', 2, nullptr)), "second");
        // The root's size must follow every change as well; it covers all but the first ten bytes
        // of the handle.
        EXPECT_EQ(big32(m_c, 10), std::uint32_t(GetHandleSize(m_c) - 10));
    }
    const QTAtom dev = QTFindChildByID(m_c, kParentAtomIsContainer, 'devc', 1, nullptr);
    char bytes[4] = {};
    // Data and children exclude each other, which is checked in both directions: here on the
    // parent, then on the atom holding "second".
    EXPECT_EQ(QTSetAtomData(m_c, dev, 4, bytes), paramErr) << "an atom with children holds no data";
    const QTAtom leaf = QTFindChildByID(m_c, kParentAtomIsContainer, 'devc', 2, nullptr);
    EXPECT_EQ(QTInsertChild(m_c, leaf, 'name', 1, 0, 0, nullptr, nullptr), paramErr)
        << "an atom with data holds no children";

    long copied = 0;
    // The third argument says whether a partial copy is acceptable. "second" has six bytes and the
    // buffer four, so false fails and true copies "seco".
    EXPECT_EQ(QTCopyAtomDataToPtr(m_c, leaf, false, 4, bytes, &copied), paramErr);
    EXPECT_EQ(QTCopyAtomDataToPtr(m_c, leaf, true, 4, bytes, &copied), noErr);
    EXPECT_EQ(copied, 4);
    EXPECT_EQ(std::string(bytes, 4), "seco");
    EXPECT_EQ(QTLockContainer(m_c), noErr);
    EXPECT_EQ(QTUnlockContainer(m_c), noErr);
}

TEST_F(AtomContainer, DamagedSizesAreNotFollowedOutOfTheHandle)
{
    insert(kParentAtomIsContainer, 'devc', 1, 0, "abcd");
    insert(kParentAtomIsContainer, 'devc', 2, 0, "efgh");
    // The first child claims far more than the container holds.
    auto* first = reinterpret_cast<unsigned char*>(*m_c) + 30;
    // Offset 30 is where the first child begins, with its big-endian size. Changing the top byte
    // makes it at least 0x7F000000, far beyond the handle.
    first[0] = 0x7F;
    // The second child is undamaged, but reaching it means stepping over the first by its size.
    // The search must stop there, so neither child is found or counted.
    EXPECT_EQ(QTFindChildByIndex(m_c, kParentAtomIsContainer, 'devc', 2, nullptr), 0);
    EXPECT_EQ(QTCountChildrenOfType(m_c, kParentAtomIsContainer, 'devc'), 0);
    long size = 0;
    Ptr data = nullptr;
    // 30 is passed directly as the atom, to check that calls given a damaged atom validate it
    // themselves and don't rely on a search.
    EXPECT_EQ(QTGetAtomDataPtr(m_c, 30, &size, &data), paramErr);
    EXPECT_EQ(QTInsertChild(m_c, 30, 'name', 1, 0, 0, nullptr, nullptr), paramErr);
    // An offset of 1048576 lies past the end of this small container and is refused as well.
    EXPECT_EQ(QTGetAtomDataPtr(m_c, 1 << 20, &size, &data), paramErr);
}

} // namespace
