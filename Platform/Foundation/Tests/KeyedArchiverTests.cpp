// Keyed archives: the standard layout as other readers see it, hand-made archives read here,
// shared objects, typed keys, bad input.

#include <Foundation/KeyedArchiver.h>

#include <AllocationCounter.h>
#include <TestScratch.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QTimeZone>
#include <QUrl>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace Foundation;

namespace
{

// A small coded class: a name, a gain and a link to another node.
class Node : public Object, public Coding
{
public:
    QString name;
    float gain = 0;
    std::int64_t frames = 0;
    QByteArray raw;
    std::shared_ptr<Node> next;
    std::shared_ptr<Node> also;

    // The name that goes into the archive's class entry. It has to match the name the fixture
    // registers decode under, or an archived node finds no factory.
    QString archiveClassName() const override { return QStringLiteral("LWNode"); }
    // The keys here must match those in decode. Both links go through encodeObject, which lets two
    // pointers to one node be stored as two references to one entry.
    void encodeWithCoder(KeyedArchiver& c) const override
    {
        c.encodeValue(name, QStringLiteral("name"));
        c.encodeFloat(gain, QStringLiteral("gain"));
        c.encodeInt64(frames, QStringLiteral("frames"));
        c.encodeBytes(raw, QStringLiteral("raw"));
        c.encodeObject(next, QStringLiteral("next"));
        c.encodeObject(also, QStringLiteral("also"));
    }
    // Static, so that it can be registered as a class factory. Keys missing from the archive leave
    // zero, an empty value or a null link, and the casts also give null for an object of another
    // class. The hand-made archive relies on this: its second node stores only a name and a null
    // next.
    static ObjectRef decode(KeyedUnarchiver& d)
    {
        auto n = std::make_shared<Node>();
        n->name = d.decodeValueForKey(QStringLiteral("name")).toString();
        n->gain = d.decodeFloatForKey(QStringLiteral("gain"));
        n->frames = d.decodeInt64ForKey(QStringLiteral("frames"));
        n->raw = d.decodeBytesForKey(QStringLiteral("raw"));
        n->next = std::dynamic_pointer_cast<Node>(d.decodeObjectForKey(QStringLiteral("next")));
        n->also = std::dynamic_pointer_cast<Node>(d.decodeObjectForKey(QStringLiteral("also")));
        return n;
    }
};

// The command goes through the shell, which is why callers put quotes around paths. Zero means
// that the tool ran and succeeded; the tests need python3 and plistutil to be found there.
int run(const std::string& command)
{
    return std::system(command.c_str());
}

// Reads in binary mode so no byte is changed. A file that can't be opened gives an empty string,
// which then fails the searches made in it.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are on file before a
// command started next reads them.
void write(const std::filesystem::path& p, const QByteArray& bytes)
{
    std::ofstream(p, std::ios::binary).write(bytes.constData(), bytes.size());
}

// A binary property list built object by object, with one-byte references: for archives no
// writer would make.
class BinaryList
{
public:
    // Returns the object's index, which is the number other objects refer to it by. Objects are
    // only appended, so an index stays valid, and equal objects are not merged: adding the same
    // text twice gives two entries.
    int add(std::string object)
    {
        m_objects.push_back(std::move(object));
        return int(m_objects.size()) - 1;
    }
    // Reserves a slot to fill later, for objects that refer to ones made after them.
    void set(int at, std::string object) { m_objects[size_t(at)] = std::move(object); }
    // A string of ASCII characters: "$null" has five, so it becomes the byte 0x55 followed by the
    // text.
    int ascii(const std::string& text) { return add(counted(0x50, text.size()) + text); }
    // A UID with a one-byte value, so at most 255. It counts places in "$objects" and not in
    // m_objects: the two numberings differ, and a UID is itself an object with an index of its
    // own.
    int uid(int value) { return add({ char(0x80), char(value) }); }
    // A four-byte integer, high byte first: 100000 becomes 12 00 01 86 A0.
    int integer(std::uint32_t v)
    {
        return add({ char(0x12), char(v >> 24), char(v >> 16), char(v >> 8), char(v) });
    }
    // Gives the encoded bytes without storing them, so a caller can pass them to add for a new
    // index or to set for a reserved one.
    static std::string array(const std::vector<int>& refs)
    {
        return counted(0xA0, refs.size()) + refBytes(refs);
    }
    // The format wants the key references together and then the value references, so the pairs are
    // split: {k1, v1}, {k2, v2} becomes D2 k1 k2 v1 v2.
    static std::string dict(const std::vector<std::pair<int, int>>& entries)
    {
        std::vector<int> keys, values;
        for (const auto& [k, v] : entries) {
            keys.push_back(k);
            values.push_back(v);
        }
        return counted(0xD0, entries.size()) + refBytes(keys) + refBytes(values);
    }

    // A keyed archive: "$top" holds "root" -> UID 1, "$objects" is "$null" then `objects`.
    QByteArray archive(const std::vector<int>& objects)
    {
        // "$null" takes UID 0, so objects[0] gets UID 1, the one "root" points at, and objects[i]
        // gets UID i + 1.
        std::vector<int> all { ascii("$null") };
        all.insert(all.end(), objects.begin(), objects.end());
        // Holds a place for the outer dictionary, filled once its parts have indexes. It need not
        // come first or last, because the trailer names the top object by index.
        const int root = add({});
        const int top = add(dict({ { ascii("root"), uid(1) } }));
        set(root,
            dict({ { ascii("$archiver"), ascii("NSKeyedArchiver") }, { ascii("$version"), integer(100000) },
                { ascii("$top"), top }, { ascii("$objects"), add(array(all)) } }));
        return bytes(root);
    }

    // Writes the header, the objects, the table of their offsets and the trailer, in that order.
    // Offsets take two bytes, so each object must start below 65536; the largest list made here,
    // with its 16 KB data object, stays well under that.
    QByteArray bytes(int root) const
    {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const std::string& o : m_objects) {
            offsets.push_back(out.size());
            out += o;
        }
        // Taken before the table is appended, since the trailer must give the place where the
        // table starts.
        const std::uint64_t table = out.size();
        for (std::uint64_t off : offsets) {
            out += char(off >> 8);
            out += char(off & 0xFF);
        }
        // The bytes not set below stay zero.
        std::string trailer(32, '\0');
        trailer[6] = 2; // offset size
        trailer[7] = 1; // reference size
        // Writes v as eight bytes, high byte first, by filling from the end: 300 puts 0x2C at at +
        // 7, 0x01 at at + 6 and zeros before them.
        auto put = [&](size_t at, std::uint64_t v) {
            for (int i = 7; i >= 0; --i, v >>= 8)
                trailer[at + size_t(i)] = char(v & 0xFF);
        };
        put(8, m_objects.size());
        put(16, std::uint64_t(root));
        put(24, table);
        out += trailer;
        return QByteArray(out.data(), qsizetype(out.size()));
    }

private:
    // A count below 15 fits in the low half of the marker byte. From 15 on, that half is F and a
    // two-byte integer follows: an array of 1000 starts AF 11 03 E8. Counts above 65535 would lose
    // their high bits.
    static std::string counted(int marker, size_t count)
    {
        if (count < 15)
            return { char(marker | int(count)) };
        return { char(marker | 0x0F), char(0x11), char(count >> 8), char(count & 0xFF) };
    }
    // One byte for each reference, as the trailer declares. An index above 255 would be cut and
    // point at the wrong object, so a list must stay within 256 objects.
    static std::string refBytes(const std::vector<int>& refs)
    {
        std::string out;
        for (int r : refs)
            out += char(r);
        return out;
    }
    // Encoded objects; the place in this vector is the reference number.
    std::vector<std::string> m_objects;
};

// A keyed archive as XML, with "$top" holding "root" -> UID 1 and `objects` after "$null".
QByteArray archiveInXML(const std::string& objects)
{
    // XML property lists have no UID type, so a reference is written as a dictionary with the
    // single key CF$UID. The first entry in `objects` gets UID 1 and is thereby the root.
    return QByteArray::fromStdString(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>$archiver</key><string>NSKeyedArchiver</string>"
        "<key>$version</key><integer>100000</integer>"
        "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer>"
        "</dict></dict><key>$objects</key><array><string>$null</string>"
        + objects + "</array></dict></plist>");
}

std::string referenceInXML(int uid)
{
    return "<dict><key>CF$UID</key><integer>" + std::to_string(uid) + "</integer></dict>";
}

// An NSArray entry holding refs, of the class at classUID.
std::string arrayEntryInXML(int classUID, const std::vector<int>& refs)
{
    // The UIDs are written as given and not checked, which lets the bad cases name entries that
    // don't exist.
    std::string out = "<dict><key>$class</key>" + referenceInXML(classUID) + "<key>NS.objects</key><array>";
    for (int r : refs)
        out += referenceInXML(r);
    return out + "</array></dict>";
}

// Goes after the array entries, and its place there must be the classUID they were given: 2 after
// one entry, 1001 after a thousand.
const std::string kXMLArrayClass = "<dict><key>$classname</key><string>NSArray</string><key>$classes</key>"
                                   "<array><string>NSArray</string><string>NSObject</string></array></dict>";

class KeyedArchive : public testing::Test
{
protected:
    // Registers with the class and not with one reader, so the readers made in a test, including
    // those inside the static calls, can find the factory.
    void SetUp() override { KeyedUnarchiver::registerClassFactory(QStringLiteral("LWNode"), &Node::decode); }
    lwtest::ScratchDir scratch;
};

} // namespace

TEST_F(KeyedArchive, SharedObjectComesBackAsOneObject)
{
    auto shared = std::make_shared<Node>();
    shared->name = QStringLiteral("shared");
    auto root = std::make_shared<Node>();
    root->name = QStringLiteral("root");
    root->gain = -6.5f;
    // Needs more than 32 bits, so a value cut to an int on the way would show.
    root->frames = -(std::int64_t(1) << 40);
    // The length is given because the first byte is zero: taken as a C string, the data would be
    // empty.
    root->raw = QByteArray("\0\1\2", 3);
    root->next = shared;
    root->also = shared;

    auto back = std::dynamic_pointer_cast<Node>(
        KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject(root)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, QStringLiteral("root"));
    EXPECT_FLOAT_EQ(back->gain, -6.5f);
    EXPECT_EQ(back->frames, -(std::int64_t(1) << 40));
    EXPECT_EQ(back->raw, QByteArray("\0\1\2", 3));
    ASSERT_TRUE(back->next);
    // Compares pointers, not contents: two equal copies of the shared node would fail.
    EXPECT_EQ(back->next, back->also);
    EXPECT_EQ(back->next->name, QStringLiteral("shared"));
    // The link left null when encoding must come back null, not as an empty node.
    EXPECT_FALSE(back->next->next);
}

TEST_F(KeyedArchive, OtherReadersSeeTheStandardLayout)
{
    auto shared = std::make_shared<Node>();
    shared->name = QStringLiteral("Zoda");
    auto root = std::make_shared<Node>();
    root->name = QStringLiteral("Zoda"); // equal strings are stored once
    root->next = shared;
    root->also = shared;
    KeyedArchiver archiver;
    archiver.encodeObject(root, QStringLiteral("root"));
    // A second top-level entry next to root, to show how plain maps, lists and numbers are laid
    // out.
    archiver.encodeValue(
        QVariantMap { { "tempo", 120.5 }, { "keys", QVariantList { 1, QStringLiteral("A") } } },
        QStringLiteral("info"));
    write(scratch / "a.archive", archiver.finishEncoding());

    // plistutil reads the binary archive and writes it out as XML, so the searches below test what
    // a separate reader understood and not what this archiver believes it wrote.
    ASSERT_EQ(run("plistutil -i '" + (scratch / "a.archive").string() + "' -o '"
                  + (scratch / "a.xml").string() + "'"),
        0);
    const std::string xml = slurp(scratch / "a.xml");
    EXPECT_NE(xml.find("<string>NSKeyedArchiver</string>"), std::string::npos);
    EXPECT_NE(xml.find("<integer>100000</integer>"), std::string::npos);
    EXPECT_NE(xml.find("<string>$null</string>"), std::string::npos);
    EXPECT_NE(xml.find("<key>CF$UID</key>"), std::string::npos);

    // Works on the binary archive itself, where plistlib gives references as UID objects.
    // Comparing next with also, and the two names, therefore compares UIDs and proves that the
    // shared node and the equal strings are stored once. A failed assert ends the script with a
    // nonzero status, which fails the check on run.
    const std::string script = R"PY(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000
objs = a['$objects']
assert objs[0] == '$null'
def get(u): return objs[u.data]
root = get(a['$top']['root'])
assert get(root['$class'])['$classname'] == 'LWNode'
assert get(root['$class'])['$classes'] == ['LWNode', 'NSObject']
assert get(root['name']) == 'Zoda'
assert root['next'] == root['also']
assert get(get(root['next'])['name']) == 'Zoda' and get(root['next'])['name'] == root['name']
info = get(a['$top']['info'])
assert get(info['$class'])['$classname'] == 'NSDictionary'
d = {get(k): get(v) for k, v in zip(info['NS.keys'], info['NS.objects'])}
assert d['tempo'] == 120.5
keys = d['keys']
assert [get(x) for x in keys['NS.objects']] == [1, 'A']
print('ok')
)PY";
    std::ofstream(scratch / "check.py") << script;
    EXPECT_EQ(
        run("python3 '" + (scratch / "check.py").string() + "' '" + (scratch / "a.archive").string() + "'"),
        0);
}

TEST_F(KeyedArchive, ArchiveMadeByHandIsRead)
{
    // The UIDs are places in objs. Numbers and raw bytes stand directly in the nodes, while names
    // and links are references, so the reader has to take both forms. The class entry bears a name
    // no factory is registered for, and the list uses the mutable array class.
    const std::string script = R"PY(
import plistlib, sys, datetime
from plistlib import UID
objs = ['$null',
        {'$class': UID(2), 'name': UID(3), 'gain': 0.25, 'frames': 48000, 'next': UID(4), 'also': UID(4), 'raw': b'\x01\x02'},
        {'$classname': 'LegacyNode', '$classes': ['LegacyNode', 'NSObject']},
        'first',
        {'$class': UID(2), 'name': UID(5), 'next': UID(0)},
        'second',
        {'$class': UID(7), 'NS.objects': [UID(3), UID(8), UID(9)]},
        {'$classname': 'NSMutableArray', '$classes': ['NSMutableArray', 'NSArray', 'NSObject']},
        7,
        {'$class': UID(10), 'NS.time': 0.0},
        {'$classname': 'NSDate', '$classes': ['NSDate', 'NSObject']},
       ]
a = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$objects': objs,
     '$top': {'root': UID(1), 'list': UID(6), '$0': UID(3), '$1': UID(5), 'flag': True, 'count': -3}}
plistlib.dump(a, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)
)PY";
    std::ofstream(scratch / "make.py") << script;
    // An assertion and not an expectation, because without the file nothing after it means
    // anything.
    ASSERT_EQ(
        run("python3 '" + (scratch / "make.py").string() + "' '" + (scratch / "h.archive").string() + "'"),
        0);
    QFile f(QString::fromStdString((scratch / "h.archive").string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();

    // Local name first, archived name second: entries of class LegacyNode are now made by the
    // factory registered for LWNode. It must come before the decoding, as the archive itself never
    // mentions LWNode.
    KeyedUnarchiver::setClassNameForCodedName(QStringLiteral("LWNode"), QStringLiteral("LegacyNode"));
    KeyedUnarchiver d(data);
    auto root = std::dynamic_pointer_cast<Node>(d.decodeObjectForKey(QStringLiteral("root")));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, QStringLiteral("first"));
    EXPECT_FLOAT_EQ(root->gain, 0.25f);
    EXPECT_EQ(root->frames, 48000);
    EXPECT_EQ(root->raw, QByteArray("\1\2"));
    ASSERT_TRUE(root->next);
    // Both links are UID 4, so they must give the same node and not two equal ones.
    EXPECT_EQ(root->next, root->also);
    EXPECT_EQ(root->next->name, QStringLiteral("second"));

    const QVariantList list = d.decodeValueForKey(QStringLiteral("list")).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toString(), QStringLiteral("first"));
    EXPECT_EQ(list[1].toInt(), 7);
    // The stored NS.time is 0.0, and these dates count seconds from the start of 2001 in UTC.
    EXPECT_EQ(list[2].toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));

    // Unkeyed reads follow the numbered top-level keys: $0 is UID 3, which is "first", and $1 is
    // UID 5, which is "second".
    EXPECT_EQ(d.decodeValue().toString(), QStringLiteral("first")); // unkeyed, in order
    EXPECT_EQ(d.decodeValue().toString(), QStringLiteral("second"));
    // The flag and the count are stored as plain values in $top, without a reference, and the
    // negative sign has to survive.
    EXPECT_TRUE(d.decodeBoolForKey(QStringLiteral("flag")));
    EXPECT_EQ(d.decodeInt32ForKey(QStringLiteral("count")), -3);
    // Absent keys answer zero.
    EXPECT_FALSE(d.containsValueForKey(QStringLiteral("absent")));
    EXPECT_EQ(d.decodeInt32ForKey(QStringLiteral("absent")), 0);
    EXPECT_EQ(d.decodeDoubleForKey(QStringLiteral("absent")), 0.0);
    EXPECT_FALSE(d.decodeObjectForKey(QStringLiteral("absent")));
    EXPECT_TRUE(d.decodeBytesForKey(QStringLiteral("absent")).isEmpty());
}

TEST_F(KeyedArchive, UnkeyedValuesAndClassNameSubstitutionRoundTrip)
{
    auto node = std::make_shared<Node>();
    KeyedArchiver a;
    // The written name comes first, the class's own name second: the node below is archived as
    // LWNodeV2.
    a.setClassName(QStringLiteral("LWNodeV2"), QStringLiteral("LWNode"));
    a.encodeValue(QStringLiteral("one"));
    a.encodeObject(node);
    // The date carries 123 milliseconds, so storing whole seconds would fail, and the three types
    // must keep apart within one list.
    a.encodeValue(
        QVariantList { QDateTime::fromMSecsSinceEpoch(1234567890123, QTimeZone::utc()), true, 2.5 });
    const QByteArray data = a.finishEncoding();
    // Once finished, the archiver accepts no further value, since the data has already been handed
    // out.
    EXPECT_THROW(a.encodeBool(true, QStringLiteral("late")), Exception);

    KeyedUnarchiver d(data);
    // The fixture registers only LWNode, so the substituted name needs a factory of its own, given
    // here to this one reader.
    d.setClassFactory(QStringLiteral("LWNodeV2"), &Node::decode);
    // Without keys the reads must follow the order of writing: text, object, list.
    EXPECT_EQ(d.decodeValue().toString(), QStringLiteral("one"));
    EXPECT_TRUE(std::dynamic_pointer_cast<Node>(d.decodeObject()));
    const QVariantList list = d.decodeValue().toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toDateTime().toMSecsSinceEpoch(), 1234567890123);
    EXPECT_EQ(list[1].toBool(), true);
    EXPECT_EQ(list[2].toDouble(), 2.5);
}

TEST_F(KeyedArchive, OneRegistrationMakesAClassWithAndWithoutAnArchive)
{
    const QString name = QStringLiteral("LWMadeNode");
    // Nothing is registered under this name yet, and asking gives null instead of raising.
    EXPECT_EQ(KeyedUnarchiver::makeObjectOfClass(name), nullptr);

    // The third argument makes an object without an archive. It sets a name that decode would not,
    // which tells the two ways apart.
    KeyedUnarchiver::registerClassFactory(name, &Node::decode, [] {
        auto n = std::make_shared<Node>();
        n->name = QStringLiteral("made");
        return n;
    });
    auto made = std::dynamic_pointer_cast<Node>(KeyedUnarchiver::makeObjectOfClass(name));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, QStringLiteral("made"));
    // The first object is still held by made, so a new one can't happen to get the same address.
    EXPECT_NE(KeyedUnarchiver::makeObjectOfClass(name), made); // a new object each time

    // The same registration reads the class from archives.
    auto stored = std::make_shared<Node>();
    stored->name = QStringLiteral("stored");
    KeyedArchiver a;
    // A Node always reports LWNode, so the substitution is what puts the new name in the archive
    // and brings the read to the registration under test.
    a.setClassName(name, QStringLiteral("LWNode"));
    a.encodeObject(stored, QStringLiteral("root"));
    auto back = std::dynamic_pointer_cast<Node>(KeyedUnarchiver::unarchiveObjectWithData(a.finishEncoding()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, QStringLiteral("stored"));

    // Registering the name again without a maker withdraws it; other names never had one.
    KeyedUnarchiver::registerClassFactory(name, {}, {});
    EXPECT_EQ(KeyedUnarchiver::makeObjectOfClass(name), nullptr);
    EXPECT_EQ(KeyedUnarchiver::makeObjectOfClass(QStringLiteral("LWNode")), nullptr);
}

TEST_F(KeyedArchive, MalformedArchivesAreRefusedWithTheUnarchiveError)
{
    // Four archives with a sound outer layout and one broken entry. In outside, UID 9 points past
    // a single object; in cycle, object 1 is its own next; in badclass, the class reference leads
    // to a string; in dict, there is one key and no value for it.
    const std::string script = R"PY(
import plistlib, sys
from plistlib import UID
def save(name, top, objs):
    plistlib.dump({'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': top, '$objects': objs},
                  open(sys.argv[1] + '/' + name, 'wb'), fmt=plistlib.FMT_BINARY)
cls = {'$classname': 'LWNode', '$classes': ['LWNode', 'NSObject']}
save('outside', {'root': UID(9)}, ['$null'])
save('cycle', {'root': UID(1)}, ['$null', {'$class': UID(2), 'next': UID(1)}, cls])
save('badclass', {'root': UID(1)}, ['$null', {'$class': UID(2)}, 'not a class'])
save('dict', {'root': UID(1)}, ['$null', {'$class': UID(2), 'NS.keys': [UID(0)], 'NS.objects': []},
                                {'$classname': 'NSDictionary', '$classes': ['NSDictionary']}])
plistlib.dump({'a': 1}, open(sys.argv[1] + '/plain', 'wb'))
)PY";
    std::ofstream(scratch / "bad.py") << script;
    ASSERT_EQ(run("python3 '" + (scratch / "bad.py").string() + "' '" + scratch.path().string() + "'"), 0);
    for (const char* name : { "outside", "cycle", "badclass", "dict" }) {
        SCOPED_TRACE(name);
        QFile f(QString::fromStdString((scratch / name).string()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Built outside the try block on purpose: these archives must open, and the error has to
        // come from decoding the root.
        KeyedUnarchiver d(f.readAll());
        try {
            d.decodeValueForKey(QStringLiteral("root"));
            // Reached only when the decoding above did not throw.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInvalidUnarchiveOperationException);
        }
    }
    QFile plain(QString::fromStdString((scratch / "plain").string()));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    // A readable property list without the archive's own keys is refused on construction, as is
    // data that is no property list.
    EXPECT_THROW(KeyedUnarchiver { plain.readAll() }, Exception);
    EXPECT_THROW(KeyedUnarchiver { QByteArray("garbage") }, Exception);
}

TEST_F(KeyedArchive, UnreadableDataRaisesInsteadOfAnsweringNothing)
{
    // From nothing at all to nearly right: empty data, plain text, a binary header with no
    // content, and a sound XML property list that is not an archive.
    for (const QByteArray& data : { QByteArray(), QByteArray("garbage"), QByteArray("bplist00"),
             QByteArray("<plist version=\"1.0\"><dict><key>a</key><true/></dict></plist>") }) {
        SCOPED_TRACE(data.toStdString());
        // Both static ways of reading must raise the same error; neither may turn bad data into an
        // empty answer.
        for (bool asValue : { false, true }) {
            try {
                if (asValue)
                    KeyedUnarchiver::unarchiveValueWithData(data);
                else
                    KeyedUnarchiver::unarchiveObjectWithData(data);
                ADD_FAILURE() << "no error";
            } catch (const Exception& e) {
                EXPECT_EQ(e.name(), NSInvalidUnarchiveOperationException);
            }
        }
    }
    // An archive that stores no root is readable, and answers nothing.
    KeyedArchiver empty;
    // Stored under another key, so the static read finds no root. The invalid answer must stay
    // distinct from the raised error above.
    empty.encodeInt32(1, QStringLiteral("other"));
    EXPECT_FALSE(KeyedUnarchiver::unarchiveValueWithData(empty.finishEncoding()).isValid());
}

TEST_F(KeyedArchive, ArchivesWrittenAsXMLReadBack)
{
    auto shared = std::make_shared<Node>();
    shared->name = QStringLiteral("shared");
    auto root = std::make_shared<Node>();
    root->name = QStringLiteral("root");
    root->gain = 0.5f;
    // The length is given because the data starts with a zero byte.
    root->raw = QByteArray("\0x", 2);
    root->next = shared;
    root->also = shared;
    const QVariantMap info { { "tempo", 120.5 }, { "keys", QVariantList { 1, QStringLiteral("A"), true } },
        { "when", QDateTime::fromMSecsSinceEpoch(1234567890000, QTimeZone::utc()) } };
    KeyedArchiver archiver;
    archiver.encodeObject(root, QStringLiteral("root"));
    archiver.encodeValue(info, QStringLiteral("info"));
    archiver.encodeInt64(-7, QStringLiteral("count"));
    // The argument true asks for XML in place of the binary form.
    const QByteArray xml = archiver.finishEncoding(true);
    ASSERT_TRUE(xml.startsWith("<?xml"));
    ASSERT_TRUE(xml.contains("CF$UID"));

    KeyedUnarchiver d(xml);
    auto back = std::dynamic_pointer_cast<Node>(d.decodeObjectForKey(QStringLiteral("root")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, QStringLiteral("root"));
    EXPECT_FLOAT_EQ(back->gain, 0.5f);
    EXPECT_EQ(back->raw, QByteArray("\0x", 2));
    ASSERT_TRUE(back->next);
    EXPECT_EQ(back->next, back->also);
    EXPECT_EQ(back->next->name, QStringLiteral("shared"));
    // Compares the whole map, so the number, the nested list and the date must come back equal.
    EXPECT_EQ(d.decodeValueForKey(QStringLiteral("info")).toMap(), info);
    EXPECT_EQ(d.decodeInt64ForKey(QStringLiteral("count")), -7);

    // The static reader takes the value under root, so the same map is stored again under that
    // key, and the XML form has to be recognised there too.
    KeyedArchiver values;
    values.encodeValue(info, QStringLiteral("root"));
    EXPECT_EQ(KeyedUnarchiver::unarchiveValueWithData(values.finishEncoding(true)).toMap(), info);
}

TEST_F(KeyedArchive, SharedValuesAreDecodedOncePerArchive)
{
    // Each array holds the next one twice: 2^16 paths to the last, 16 arrays to decode.
    constexpr int kLevels = 16;
    // A list built by hand can set how often each reference is repeated.
    BinaryList b;
    const int arrayClass = b.add(BinaryList::dict({ { b.ascii("$classname"), b.ascii("NSArray") },
        { b.ascii("$classes"), b.add(BinaryList::array({ b.ascii("NSArray"), b.ascii("NSObject") })) } }));
    // Added once and used in each array entry, which keeps the list small and its indexes within
    // one byte.
    const int classKey = b.ascii("$class");
    const int objectsKey = b.ascii("NS.objects");
    // $objects: "$null", then the arrays (UIDs 1 to kLevels), the class, a shared string.
    const int classUID = kLevels + 1;
    // With 16 levels the arrays have UIDs 1 to 16, the class 17 and the text 18. The order of the
    // push_back calls must agree with these numbers.
    const int textUID = kLevels + 2;
    std::vector<int> objects;
    for (int level = 1; level <= kLevels; ++level) {
        // Each level refers to the next by UID, and the last level to the text, which ends the
        // chain.
        const int child = level < kLevels ? b.uid(level + 1) : b.uid(textUID);
        objects.push_back(b.add(BinaryList::dict(
            { { classKey, b.uid(classUID) }, { objectsKey, b.add(BinaryList::array({ child, child })) } })));
    }
    objects.push_back(arrayClass);
    objects.push_back(b.ascii("a text shared by every path"));
    const QByteArray data = b.archive(objects);
    // Keeps the limit below meaningful: four times 1500 is 6000 allocations, far fewer than the
    // 65536 paths.
    ASSERT_LT(data.size(), 1500);

    // Started after the archive is built, so that building it is not counted against the read.
    lwtest::AllocationScope allocations;
    const QVariant root = KeyedUnarchiver::unarchiveValueWithData(data);
    EXPECT_LT(allocations.count(), std::uint64_t(4 * data.size())); // not 2^16 of anything
    QVariant level = root;
    // Goes down one level at a time for 15 steps, which leaves the sixteenth array, the one
    // holding the text, for the checks after the loop.
    for (int i = 1; i < kLevels; ++i) {
        const QVariantList list = level.toList();
        ASSERT_EQ(list.size(), 2) << "level " << i;
        // Both references give the one decoded array, not two equal copies.
        EXPECT_EQ(list[0].toList().constData(), list[1].toList().constData());
        level = list[0];
    }
    const QVariantList last = level.toList();
    ASSERT_EQ(last.size(), 2);
    EXPECT_EQ(last[0].toString(), QStringLiteral("a text shared by every path"));
    // Equal data pointers mean one string buffer shared by both values, as with the lists above.
    EXPECT_EQ(last[0].toString().constData(), last[1].toString().constData());
}

TEST_F(KeyedArchive, HostileArchivesAreRefusedWithBoundedWork)
{
    // Plain arrays inside "$objects", each holding the next twice: libplist alone would copy
    // 2^21 nodes out of a few hundred bytes.
    BinaryList laughs;
    // The slots are reserved before they are filled, because each array refers to the one after
    // it.
    std::vector<int> levels(20);
    for (int& l : levels)
        l = laughs.add({});
    // The innermost array is empty and ends the doubling.
    laughs.set(levels.back(), BinaryList::array({}));
    for (size_t i = 0; i + 1 < levels.size(); ++i)
        laughs.set(levels[i], BinaryList::array({ levels[i + 1], levels[i + 1] }));
    const QByteArray expanding = laughs.archive({ levels[0] });

    // One 16 KB data object referred to 1000 times: 16 MB once copied.
    BinaryList shared;
    // The marker bytes say data with a two-byte length of 0x4000, which is the 16384 bytes that
    // follow.
    const int blob
        = shared.add(std::string { char(0x4F), char(0x11), char(0x40), char(0) } + std::string(16384, 'd'));
    const QByteArray sharedData
        = shared.archive({ shared.add(BinaryList::array(std::vector<int>(1000, blob))) });

    // A thousand arrays, each holding a reference to the next, with the last holding UID 0,
    // "$null". Nothing repeats and nothing points outside, so only the depth can be the reason for
    // a refusal. The class follows as entry 1001.
    std::string chain;
    for (int uid = 1; uid <= 1000; ++uid)
        chain += arrayEntryInXML(1001, { uid < 1000 ? uid + 1 : 0 });
    chain += kXMLArrayClass;

    // The cases fail for different reasons: repeated references, cycles, references out of range,
    // depth by reference, depth in the XML itself, and a list where a dictionary belongs.
    struct Case {
        const char* what;
        QByteArray data;
    } cases[] = {
        { "binary list expanding 2^21 times", expanding },
        { "binary data shared 1000 times", sharedData },
        { "XML reference cycle", archiveInXML(arrayEntryInXML(2, { 1 }) + kXMLArrayClass) },
        { "XML reference past the objects", archiveInXML(arrayEntryInXML(2, { 99 }) + kXMLArrayClass) },
        { "XML class reference past the objects", archiveInXML(arrayEntryInXML(42, {})) },
        { "XML references nested 1000 deep", archiveInXML(chain) },
        { "XML list that is no archive", "<plist version=\"1.0\"><array><true/></array></plist>" },
        { "XML nested 600 elements deep",
            QByteArray("<plist version=\"1.0\">") + QByteArray("<array>").repeated(600)
                + QByteArray("</array>").repeated(600) + "</plist>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts the read and the raising of its error; the data of the case was made before.
        lwtest::AllocationScope allocations;
        try {
            KeyedUnarchiver::unarchiveValueWithData(c.data);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInvalidUnarchiveOperationException);
            EXPECT_FALSE(e.reason().isEmpty());
        }
        // Fewer allocations than input bytes, so work must follow the size of the data and not the
        // sizes or repeats it describes.
        EXPECT_LT(allocations.count(), std::uint64_t(c.data.size())); // nothing in proportion to a claim
    }
}

TEST_F(KeyedArchive, ObjectsWithoutCodingAreRefused)
{
    KeyedArchiver a;
    // A plain Object does not implement Coding, so there is no way to store it. It must raise and
    // not leave a gap in the archive.
    EXPECT_THROW(a.encodeObject(std::make_shared<Object>(), QStringLiteral("x")), Exception);
    // A QVariant can hold a QPoint, but it is not among the values an archive can store.
    EXPECT_THROW(a.encodeValue(QVariant::fromValue(QPoint(1, 2)), QStringLiteral("p")), Exception);
}

TEST_F(KeyedArchive, AReadLimitedToSomeClassesRefusesEveryOther)
{
    auto root = std::make_shared<Node>();
    root->name = QStringLiteral("root");
    root->next = std::make_shared<Node>();
    const QByteArray nodes = KeyedArchiver::archivedDataWithRootObject(root);
    const QByteArray values = KeyedArchiver::archivedDataWithRootValue(
        QVariantMap { { QStringLiteral("list"), QVariantList { QStringLiteral("a"), 2 } } });
    // The first case is refused although the fixture has registered LWNode: a factory alone does
    // not allow a class. In the last case the outer map is allowed and only the list within it is
    // not, so the check must reach nested entries as well.
    const struct {
        const char* what;
        QByteArray data;
        QStringList allowed;
        bool reads;
    } cases[] = {
        { "a registered class not on the list", nodes,
            { QStringLiteral("NSArray"), QStringLiteral("NSDictionary") }, false },
        { "the class on the list", nodes, { QStringLiteral("LWNode") }, true },
        { "the collections on the list", values,
            { QStringLiteral("NSDictionary"), QStringLiteral("NSArray") }, true },
        { "an array not on the list", values, { QStringLiteral("NSDictionary") }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyedUnarchiver reader(c.data);
        // Set before the first decoding, so that the root entry is checked too.
        reader.setAllowedClassNames(c.allowed);
        if (c.reads)
            EXPECT_TRUE(reader.decodeValueForKey(QStringLiteral("root")).isValid());
        else
            EXPECT_THROW(reader.decodeValueForKey(QStringLiteral("root")), Exception);
    }
}

TEST_F(KeyedArchive, URLsRoundTripAndResolveAgainstTheirBase)
{
    // The escaped space and the fragment must come back as they were, without being decoded or
    // dropped.
    const QUrl link(QStringLiteral("https://example.org/show/episode%201.html#t=3"));
    KeyedArchiver archiver;
    archiver.encodeValue(link, QStringLiteral("link"));
    const QByteArray data = archiver.finishEncoding(true);
    EXPECT_TRUE(data.contains("NSURL"));
    KeyedUnarchiver back(data);
    EXPECT_EQ(back.decodeValueForKey(QStringLiteral("link")).toUrl(), link);

    // Made by hand: a relative URL with a base, and one whose string is a number.
    const std::string urlClass = "<dict><key>$classname</key><string>NSURL</string><key>$classes</key>"
                                 "<array><string>NSURL</string><string>NSObject</string></array></dict>";
    // The entries after "$null" are: 1 the relative URL, 2 the class, 3 its base URL, 4 the base's
    // text, 5 "drums.aif", 6 the odd URL, 7 the integer. Reading rel goes from 1 to base 3, whose
    // own base is UID 0 and so null, and joins texts 4 and 5.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                            "<key>$archiver</key><string>NSKeyedArchiver</string>"
                            "<key>$version</key><integer>100000</integer>"
                            "<key>$top</key><dict><key>rel</key>"
        + referenceInXML(1) + "<key>odd</key>" + referenceInXML(6)
        + "</dict><key>$objects</key><array><string>$null</string>"
          "<dict><key>$class</key>"
        + referenceInXML(2) + "<key>NS.base</key>" + referenceInXML(3) + "<key>NS.relative</key>"
        + referenceInXML(5) + "</dict>" + urlClass + "<dict><key>$class</key>" + referenceInXML(2)
        + "<key>NS.base</key>" + referenceInXML(0) + "<key>NS.relative</key>" + referenceInXML(4) + "</dict>"
        + "<string>file:///music/loops/</string><string>drums.aif</string>"
          "<dict><key>$class</key>"
        + referenceInXML(2) + "<key>NS.relative</key>" + referenceInXML(7)
        + "</dict><integer>7</integer></array></dict></plist>";
    KeyedUnarchiver handMade(QByteArray::fromStdString(xml));
    EXPECT_EQ(handMade.decodeValueForKey(QStringLiteral("rel")).toUrl(),
        QUrl(QStringLiteral("file:///music/loops/drums.aif")));
    // Entry 6 has the integer 7 where its text belongs. It gives an invalid value and neither
    // raises nor makes a URL from the number.
    EXPECT_FALSE(handMade.decodeValueForKey(QStringLiteral("odd")).isValid());
}
