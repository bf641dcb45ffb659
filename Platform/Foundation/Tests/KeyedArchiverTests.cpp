// Keyed archives: the standard layout as other readers see it, hand-made archives read here,
// shared objects, typed keys, bad input.

#include <Foundation/KeyedArchiver.h>

#include <TestScratch.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QTimeZone>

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

    QString archiveClassName() const override { return QStringLiteral("LWNode"); }
    void encodeWithCoder(KeyedArchiver& c) const override
    {
        c.encodeValue(name, QStringLiteral("name"));
        c.encodeFloat(gain, QStringLiteral("gain"));
        c.encodeInt64(frames, QStringLiteral("frames"));
        c.encodeBytes(raw, QStringLiteral("raw"));
        c.encodeObject(next, QStringLiteral("next"));
        c.encodeObject(also, QStringLiteral("also"));
    }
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

int run(const std::string& command)
{
    return std::system(command.c_str());
}

std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::filesystem::path& p, const QByteArray& bytes)
{
    std::ofstream(p, std::ios::binary).write(bytes.constData(), bytes.size());
}

class KeyedArchive : public testing::Test
{
protected:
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
    root->frames = -(std::int64_t(1) << 40);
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
    EXPECT_EQ(back->next, back->also);
    EXPECT_EQ(back->next->name, QStringLiteral("shared"));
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
    archiver.encodeValue(
        QVariantMap { { "tempo", 120.5 }, { "keys", QVariantList { 1, QStringLiteral("A") } } },
        QStringLiteral("info"));
    write(scratch / "a.archive", archiver.finishEncoding());

    ASSERT_EQ(run("plistutil -i '" + (scratch / "a.archive").string() + "' -o '"
                  + (scratch / "a.xml").string() + "'"),
        0);
    const std::string xml = slurp(scratch / "a.xml");
    EXPECT_NE(xml.find("<string>NSKeyedArchiver</string>"), std::string::npos);
    EXPECT_NE(xml.find("<integer>100000</integer>"), std::string::npos);
    EXPECT_NE(xml.find("<string>$null</string>"), std::string::npos);
    EXPECT_NE(xml.find("<key>CF$UID</key>"), std::string::npos);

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
    ASSERT_EQ(
        run("python3 '" + (scratch / "make.py").string() + "' '" + (scratch / "h.archive").string() + "'"),
        0);
    QFile f(QString::fromStdString((scratch / "h.archive").string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();

    KeyedUnarchiver::setClassNameForCodedName(QStringLiteral("LWNode"), QStringLiteral("LegacyNode"));
    KeyedUnarchiver d(data);
    auto root = std::dynamic_pointer_cast<Node>(d.decodeObjectForKey(QStringLiteral("root")));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, QStringLiteral("first"));
    EXPECT_FLOAT_EQ(root->gain, 0.25f);
    EXPECT_EQ(root->frames, 48000);
    EXPECT_EQ(root->raw, QByteArray("\1\2"));
    ASSERT_TRUE(root->next);
    EXPECT_EQ(root->next, root->also);
    EXPECT_EQ(root->next->name, QStringLiteral("second"));

    const QVariantList list = d.decodeValueForKey(QStringLiteral("list")).toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toString(), QStringLiteral("first"));
    EXPECT_EQ(list[1].toInt(), 7);
    EXPECT_EQ(list[2].toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));

    EXPECT_EQ(d.decodeValue().toString(), QStringLiteral("first")); // unkeyed, in order
    EXPECT_EQ(d.decodeValue().toString(), QStringLiteral("second"));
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
    a.setClassName(QStringLiteral("LWNodeV2"), QStringLiteral("LWNode"));
    a.encodeValue(QStringLiteral("one"));
    a.encodeObject(node);
    a.encodeValue(
        QVariantList { QDateTime::fromMSecsSinceEpoch(1234567890123, QTimeZone::utc()), true, 2.5 });
    const QByteArray data = a.finishEncoding();
    EXPECT_THROW(a.encodeBool(true, QStringLiteral("late")), Exception);

    KeyedUnarchiver d(data);
    d.setClassFactory(QStringLiteral("LWNodeV2"), &Node::decode);
    EXPECT_EQ(d.decodeValue().toString(), QStringLiteral("one"));
    EXPECT_TRUE(std::dynamic_pointer_cast<Node>(d.decodeObject()));
    const QVariantList list = d.decodeValue().toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toDateTime().toMSecsSinceEpoch(), 1234567890123);
    EXPECT_EQ(list[1].toBool(), true);
    EXPECT_EQ(list[2].toDouble(), 2.5);
}

TEST_F(KeyedArchive, MalformedArchivesAreRefusedWithTheUnarchiveError)
{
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
        KeyedUnarchiver d(f.readAll());
        try {
            d.decodeValueForKey(QStringLiteral("root"));
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), NSInvalidUnarchiveOperationException);
        }
    }
    QFile plain(QString::fromStdString((scratch / "plain").string()));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_THROW(KeyedUnarchiver { plain.readAll() }, Exception);
    EXPECT_THROW(KeyedUnarchiver { QByteArray("garbage") }, Exception);
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(QByteArray("bplist00")));
}

TEST_F(KeyedArchive, ObjectsWithoutCodingAreRefused)
{
    KeyedArchiver a;
    EXPECT_THROW(a.encodeObject(std::make_shared<Object>(), QStringLiteral("x")), Exception);
    EXPECT_THROW(a.encodeValue(QVariant::fromValue(QPoint(1, 2)), QStringLiteral("p")), Exception);
}
