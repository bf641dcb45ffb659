/*
 * Writes object graphs and plain values as a keyed-archive property list, and reads them back. The
 * archiver puts objects into the flat "$objects" array and refers to them by index (UID), while a
 * stack of contexts decides which dictionary receives the keys being written. The unarchiver
 * starts at "$top" and follows the references with a stack of the same kind. One registry, shared
 * by the process and guarded by a mutex, holds factories, makers, class versions and name
 * substitutions. Encoding ends with finishEncoding, after which further values are refused.
 * Rectangle and colour helpers follow at the end.
 */
#include <Foundation/KeyedArchiver.h>

#include <CoreFoundation/PropertyListParsing.h>

#include <QDateTime>
#include <QTimeZone>
#include <QUrl>

#include <plist/plist.h>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace Foundation
{

const QString NSInvalidArchiveOperationException = QStringLiteral("NSInvalidArchiveOperationException");
const QString NSInvalidUnarchiveOperationException = QStringLiteral("NSInvalidUnarchiveOperationException");

namespace
{

// Seconds between the Unix epoch and the reference date of archived dates (2001-01-01 UTC).
constexpr double kReferenceDateOffset = 978307200.0;
constexpr const char* kClassVersionsKey = "$classversions";
using plistio::kMaxDepth;

[[noreturn]] void archiveError(const QString& reason)
{
    throw Exception(NSInvalidArchiveOperationException, reason);
}

[[noreturn]] void unarchiveError(const QString& reason)
{
    throw Exception(NSInvalidUnarchiveOperationException, reason);
}

QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

// A null node or one of another type gives an empty string, so the result of a lookup can be
// passed in unchecked.
QString plistString(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    uint64_t length = 0;
    const char* p = plist_get_string_ptr(node, &length);
    return p ? QString::fromUtf8(p, static_cast<qsizetype>(length)) : QString();
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct KeyedArchiver::Impl {
    // Owns the whole tree. objects, top and the dictionaries in contexts are borrowed pointers
    // into it and must not be freed on their own.
    plistio::NodePtr root;
    plist_t objects = nullptr;
    plist_t top = nullptr;
    // The dictionary being filled and the number of its next unkeyed value. An object being
    // encoded gets its own context, so its "$0" does not clash with the "$0" of the object around
    // it.
    struct Context {
        plist_t dict;
        int unkeyed = 0;
    };
    std::vector<Context> contexts; // contexts[0] is "$top"
    // UIDs already handed out: by address for objects, by text for strings, by coded name for
    // classes. They let a thing that is referred to twice be stored once.
    std::map<const Object*, uint64_t> objectUIDs;
    std::map<QString, uint64_t> stringUIDs;
    std::map<QString, uint64_t> classUIDs;
    std::map<QString, QString> classNames;
    std::vector<ObjectRef> keepAlive; // so no address is reused while encoding
    bool finished = false;
    // Counts objects, lists and maps open inside one another, against one common limit.
    int depth = 0;

    Impl()
    {
        root.reset(plist_new_dict());
        plist_dict_set_item(root.get(), "$version", plist_new_uint(100000));
        objects = plist_new_array();
        // Takes index 0, so UID 0 means null: encodeRef returns it for an invalid value, and
        // decodeRef turns it back into an empty one.
        plist_array_append_item(objects, plist_new_string("$null"));
        plist_dict_set_item(root.get(), "$objects", objects);
        plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
        top = plist_new_dict();
        plist_dict_set_item(root.get(), "$top", top);
        contexts.push_back({ top, 0 });
    }

    void checkOpen() const
    {
        if (finished)
            archiveError(QStringLiteral("encoding after finishEncoding"));
    }

    // Takes ownership of value, also when it throws.
    void set(const QString& key, plist_t value)
    {
        // Owned before checkOpen, which may throw; from release() on the dictionary owns the
        // value.
        plistio::NodePtr owned(value);
        checkOpen();
        plist_dict_set_item(contexts.back().dict, utf8(key).constData(), owned.release());
    }

    // Gives "$0", "$1" and so on within the current context. The unarchiver counts the same way,
    // so unkeyed values must be read in the order they were written.
    QString nextUnkeyed() { return QStringLiteral("$%1").arg(contexts.back().unkeyed++); }

    // The size before appending is the index the node gets. The array owns the node from here on,
    // yet callers go on filling it through their pointer, which lets them know the UID before the
    // contents are complete.
    uint64_t append(plist_t node)
    {
        const uint64_t uid = plist_array_get_size(objects);
        plist_array_append_item(objects, node);
        return uid;
    }

    // Writes the class description on the first use of a coded name and returns the same UID
    // afterwards; supers given on a later call are not looked at. Only the class itself is renamed
    // through classNames, while superclasses are written as passed in.
    uint64_t classUID(const QString& name, const QStringList& supers)
    {
        const QString coded = classNames.count(name) ? classNames.at(name) : name;
        auto it = classUIDs.find(coded);
        if (it != classUIDs.end())
            return it->second;
        plist_t dict = plist_new_dict();
        plist_t classes = plist_new_array();
        plist_array_append_item(classes, plist_new_string(utf8(coded).constData()));
        for (const auto& s : supers)
            plist_array_append_item(classes, plist_new_string(utf8(s).constData()));
        plist_dict_set_item(dict, "$classes", classes);
        plist_dict_set_item(dict, "$classname", plist_new_string(utf8(coded).constData()));
        // The running version of each class of the chain, which readers that do not know the
        // key ignore; only classes that set a version are listed.
        plist_t versions = plist_new_dict();
        // The version is looked up under the running name but stored under the coded one. Zero,
        // which also means unset, is not written. A version of -1 is stored as
        // 18446744073709551615, and versionForClassName casts it back.
        if (const int own = classVersion(name))
            plist_dict_set_item(versions, utf8(coded).constData(), plist_new_uint(uint64_t(own)));
        for (const auto& s : supers)
            if (const int v = classVersion(s))
                plist_dict_set_item(versions, utf8(s).constData(), plist_new_uint(uint64_t(v)));
        if (plist_dict_get_size(versions) > 0)
            plist_dict_set_item(dict, kClassVersionsKey, versions);
        else
            plist_free(versions);
        const uint64_t uid = append(dict);
        classUIDs.emplace(coded, uid);
        return uid;
    }

    // Returns the UID of the object, encoding it on first sight. Throws if the object does not
    // implement Coding or if the nesting is too deep.
    uint64_t encodeObjectRef(const ObjectRef& object)
    {
        if (!object)
            return 0;
        auto found = objectUIDs.find(object.get());
        if (found != objectUIDs.end())
            return found->second;
        const auto* coding = dynamic_cast<const Coding*>(object.get());
        if (!coding)
            archiveError(
                QStringLiteral("object does not support keyed archiving: %1").arg(object->description()));
        if (++depth > kMaxDepth)
            archiveError(QStringLiteral("objects nested too deeply"));
        keepAlive.push_back(object);
        plist_t dict = plist_new_dict();
        const uint64_t uid = append(dict);
        // Recorded before the object encodes itself: if something inside refers back to it, that
        // reference finds this UID instead of recursing without end.
        objectUIDs.emplace(object.get(), uid);
        // From here to the pop, the keys the object writes land in its own dictionary.
        contexts.push_back({ dict, 0 });
        try {
            coding->encodeWithCoder(*owner);
        } catch (...) {
            contexts.pop_back();
            --depth;
            throw;
        }
        contexts.pop_back();
        plist_dict_set_item(dict, "$class",
            plist_new_uid(classUID(coding->archiveClassName(), coding->archiveSuperclassNames())));
        --depth;
        return uid;
    }

    // Stores a value as an entry of "$objects" and returns its UID. Strings and objects are
    // shared, but numbers are not: the integer 5 encoded twice makes two entries.
    uint64_t encodeRef(const QVariant& value)
    {
        if (!value.isValid())
            return 0;
        const int type = value.typeId();
        // The ID of a custom type is given out at run time, so this test cannot be a case of the
        // switch.
        if (type == qMetaTypeId<ObjectRef>())
            return encodeObjectRef(value.value<ObjectRef>());
        switch (type) {
        case QMetaType::QString: {
            const QString s = value.toString();
            auto it = stringUIDs.find(s);
            if (it != stringUIDs.end())
                return it->second;
            const uint64_t uid = append(plist_new_string(utf8(s).constData()));
            stringUIDs.emplace(s, uid);
            return uid;
        }
        case QMetaType::Bool:
            return append(plist_new_bool(value.toBool()));
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            // Negative numbers keep their 64-bit pattern: -1 is stored as 18446744073709551615,
            // and plainValue casts it back to -1.
            return append(plist_new_uint(static_cast<uint64_t>(value.toLongLong())));
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            return append(plist_new_uint(value.toULongLong()));
        case QMetaType::Float:
        case QMetaType::Double:
            return append(plist_new_real(value.toDouble()));
        case QMetaType::QByteArray: {
            const QByteArray b = value.toByteArray();
            return append(plist_new_data(b.constData(), static_cast<uint64_t>(b.size())));
        }
        case QMetaType::QDateTime: {
            const QDateTime d = value.toDateTime();
            plist_t dict = plist_new_dict();
            const uint64_t uid = append(dict);
            // Seconds since 2001, with a fraction. One second past midnight on 2001-01-01 UTC is
            // 978307201000 ms, so 978307201.0 - 978307200.0 = 1.0 is stored.
            const double t = static_cast<double>(d.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
            plist_dict_set_item(dict, "NS.time", plist_new_real(t));
            plist_dict_set_item(dict, "$class",
                plist_new_uid(classUID(QStringLiteral("NSDate"), { QStringLiteral("NSObject") })));
            return uid;
        }
        case QMetaType::QUrl: {
            plist_t dict = plist_new_dict();
            const uint64_t uid = append(dict);
            // The string written next holds the URL as a whole, so the base is null.
            plist_dict_set_item(dict, "NS.base", plist_new_uid(0));
            plist_dict_set_item(
                dict, "NS.relative", plist_new_uid(encodeRef(value.toUrl().toString(QUrl::FullyEncoded))));
            plist_dict_set_item(dict, "$class",
                plist_new_uid(classUID(QStringLiteral("NSURL"), { QStringLiteral("NSObject") })));
            return uid;
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            if (++depth > kMaxDepth)
                archiveError(QStringLiteral("values nested too deeply"));
            const QVariantList list = value.toList();
            plist_t dict = plist_new_dict();
            // The list takes its UID before its items do. In a new archive the list ["a"] becomes
            // entry 1, "a" entry 2 and the NSArray description entry 3.
            const uint64_t uid = append(dict);
            plist_t refs = plist_new_array();
            for (const auto& item : list)
                plist_array_append_item(refs, plist_new_uid(encodeRef(item)));
            plist_dict_set_item(dict, "NS.objects", refs);
            plist_dict_set_item(dict, "$class",
                plist_new_uid(classUID(QStringLiteral("NSArray"), { QStringLiteral("NSObject") })));
            --depth;
            return uid;
        }
        case QMetaType::QVariantMap: {
            if (++depth > kMaxDepth)
                archiveError(QStringLiteral("values nested too deeply"));
            const QVariantMap map = value.toMap();
            plist_t dict = plist_new_dict();
            const uint64_t uid = append(dict);
            plist_t keys = plist_new_array();
            plist_t values = plist_new_array();
            // Keys and values go into two arrays at matching positions. Keys are strings and so
            // shared: many maps with the key "name" store that text once.
            for (auto it = map.begin(); it != map.end(); ++it) {
                plist_array_append_item(keys, plist_new_uid(encodeRef(it.key())));
                plist_array_append_item(values, plist_new_uid(encodeRef(it.value())));
            }
            plist_dict_set_item(dict, "NS.keys", keys);
            plist_dict_set_item(dict, "NS.objects", values);
            plist_dict_set_item(dict, "$class",
                plist_new_uid(classUID(QStringLiteral("NSDictionary"), { QStringLiteral("NSObject") })));
            --depth;
            return uid;
        }
        default:
            archiveError(QStringLiteral("value of type %1 cannot be archived")
                             .arg(QString::fromLatin1(value.typeName())));
        }
    }

    // Passed to encodeWithCoder, so it must be set before the first object is encoded; the
    // constructor does that.
    KeyedArchiver* owner = nullptr;
};

KeyedArchiver::KeyedArchiver()
    : m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
KeyedArchiver::~KeyedArchiver() = default;

QByteArray KeyedArchiver::archivedDataWithRootObject(const ObjectRef& root)
{
    KeyedArchiver archiver;
    archiver.encodeObject(root, QStringLiteral("root"));
    return archiver.finishEncoding();
}

QByteArray KeyedArchiver::archivedDataWithRootValue(const QVariant& root)
{
    KeyedArchiver archiver;
    archiver.encodeValue(root, QStringLiteral("root"));
    return archiver.finishEncoding();
}

void KeyedArchiver::encodeObject(const ObjectRef& object, const QString& key)
{
    // set checks this too, but only after encodeObjectRef has appended entries to "$objects".
    m_impl->checkOpen();
    m_impl->set(key, plist_new_uid(m_impl->encodeObjectRef(object)));
}

void KeyedArchiver::encodeValue(const QVariant& value, const QString& key)
{
    m_impl->checkOpen();
    m_impl->set(key, plist_new_uid(m_impl->encodeRef(value)));
}

void KeyedArchiver::encodeBool(bool value, const QString& key)
{
    m_impl->set(key, plist_new_bool(value));
}

void KeyedArchiver::encodeInt32(std::int32_t value, const QString& key)
{
    // Sign-extended to 64 bits: -5 is stored as 18446744073709551611, the same as encodeInt64
    // would store it, and decodeInt32ForKey gets -5 back.
    m_impl->set(key, plist_new_uint(static_cast<uint64_t>(static_cast<std::int64_t>(value))));
}

void KeyedArchiver::encodeInt64(std::int64_t value, const QString& key)
{
    m_impl->set(key, plist_new_uint(static_cast<uint64_t>(value)));
}

void KeyedArchiver::encodeFloat(float value, const QString& key)
{
    m_impl->set(key, plist_new_real(value));
}

void KeyedArchiver::encodeDouble(double value, const QString& key)
{
    m_impl->set(key, plist_new_real(value));
}

void KeyedArchiver::encodeBytes(const QByteArray& bytes, const QString& key)
{
    m_impl->set(key, plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())));
}

void KeyedArchiver::encodeObject(const ObjectRef& object)
{
    m_impl->checkOpen();
    // The key is taken before the object is encoded. Unkeyed values inside the object count in its
    // own context and do not disturb this number.
    encodeObject(object, m_impl->nextUnkeyed());
}

void KeyedArchiver::encodeValue(const QVariant& value)
{
    m_impl->checkOpen();
    encodeValue(value, m_impl->nextUnkeyed());
}

// Applies to objects encoded from now on; those already written keep their class description. The
// coded name comes first here, while the map is keyed by the running name.
void KeyedArchiver::setClassName(const QString& codedName, const QString& className)
{
    m_impl->classNames[className] = codedName;
}

// Closes the archiver and serialises the tree. The tree itself is not changed, so a second call
// can still produce the data, for instance in the other format.
QByteArray KeyedArchiver::finishEncoding(bool asXML)
{
    m_impl->finished = true;
    char* bytes = nullptr;
    uint32_t length = 0;
    if (asXML)
        plist_to_xml(m_impl->root.get(), &bytes, &length);
    else
        plist_to_bin(m_impl->root.get(), &bytes, &length);
    // Copies the bytes, since libplist's buffer has to go back through the free function that
    // matches the writer.
    QByteArray out(bytes, static_cast<qsizetype>(length));
    if (asXML)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace
{

// Shared by the archivers and unarchivers of the process. The code here takes the mutex for each
// access. It is not recursive, so classVersion and the other functions that lock it must not be
// called while it is held.
struct Registry {
    std::mutex mutex;
    std::map<QString, int> versions;
    // Factories build an object out of an unarchiver; makers, below, build one without any
    // archive.
    std::map<QString, KeyedUnarchiver::Factory> factories;
    std::map<QString, KeyedUnarchiver::Maker> makers;
    // Keyed by the name in the archive; the value is the running class name.
    std::map<QString, QString> substitutions;
};

Registry& registry()
{
    // Built on first use, so classes may be registered from static initialisers elsewhere,
    // whatever order those run in.
    static Registry r;
    return r;
}

} // namespace

struct KeyedUnarchiver::Impl {
    plistio::NodePtr root;
    // Borrowed pointers into root, which must therefore live as long as they do.
    std::vector<plist_t> objects; // "$objects", indexed by UID
    // The dictionary keys are read from. The uid is that of the object being decoded, or 0 for
    // "$top", which is no object.
    struct Context {
        plist_t dict;
        int unkeyed = 0;
        QString className;
        uint64_t uid = 0;
    };
    // Set through setClass for this unarchiver alone, and looked up before the registry's
    // substitutions.
    std::map<QString, QString> ownSubstitutions;
    std::vector<Context> contexts;
    // Each referenced object is decoded once per archive, values too: an archive whose entries
    // refer to one another many times must not cost more than its size.
    std::unordered_map<uint64_t, QVariant> decoded;
    // One flag per entry of "$objects", set while that object is being decoded.
    std::vector<bool> inProgress;
    int inProgressCount = 0;
    std::map<QString, Factory> factories;
    // With a list, a class outside it ends the read.
    std::optional<QStringList> allowedClassNames;
    KeyedUnarchiver* owner = nullptr;
    std::map<std::type_index, std::shared_ptr<void>> states;

    plist_t valueForKey(const QString& key) const
    {
        // Keys are short ASCII names: convert them on the stack, not with an allocation per read.
        char ascii[64];
        const qsizetype length = key.size();
        // Strictly less, to leave room for the terminator: up to 63 characters fit. Longer keys,
        // and keys with a NUL or a non-ASCII character, take the UTF-8 way below. A missing key
        // gives null either way.
        if (length < qsizetype(sizeof ascii)) {
            bool plain = true;
            for (qsizetype i = 0; i < length && plain; ++i) {
                const char16_t c = key[i].unicode();
                plain = c != 0 && c < 0x80;
                ascii[i] = static_cast<char>(c);
            }
            if (plain) {
                ascii[length] = '\0';
                return plist_dict_get_item(contexts.back().dict, ascii);
            }
        }
        return plist_dict_get_item(contexts.back().dict, utf8(key).constData());
    }

    // A reference: a UID in binary, a dictionary holding only "CF$UID" in XML (libplist's XML
    // reader does not turn those into UIDs).
    static bool isReference(plist_t node, uint64_t& uid)
    {
        switch (plist_get_node_type(node)) {
        case PLIST_UID:
            plist_get_uid_val(node, &uid);
            return true;
        case PLIST_DICT: {
            // Exactly one entry, so {"CF$UID": 7} is a reference to object 7, while a dictionary
            // that has other keys as well is not.
            if (plist_dict_get_size(node) != 1)
                return false;
            plist_t value = plist_dict_get_item(node, "CF$UID");
            if (!value || plist_get_node_type(value) != PLIST_UINT)
                return false;
            plist_get_uint_val(value, &uid);
            return true;
        }
        default:
            return false;
        }
    }

    // The UID comes from the data, so its range is checked here before it serves as an index, also
    // into inProgress.
    plist_t objectAt(uint64_t uid) const
    {
        if (uid >= objects.size())
            unarchiveError(
                QStringLiteral("reference %1 outside the archive's %2 objects").arg(uid).arg(objects.size()));
        return objects[static_cast<size_t>(uid)];
    }

    // Gives the running class name of an object. A substitution of this unarchiver wins over one
    // of the registry, and without either the coded name stands. A substituted name is not looked
    // up again. Without a "$class" reference the name is empty.
    QString classNameOf(plist_t dict) const
    {
        uint64_t classUID = 0;
        plist_t classRef = plist_dict_get_item(dict, "$class");
        if (!classRef || !isReference(classRef, classUID))
            return {};
        plist_t cls = objectAt(classUID);
        if (plist_get_node_type(cls) != PLIST_DICT)
            unarchiveError(QStringLiteral("class reference is not a class description"));
        QString name = plistString(plist_dict_get_item(cls, "$classname"));
        auto own = ownSubstitutions.find(name);
        if (own != ownSubstitutions.end())
            return own->second;
        std::lock_guard lock(registry().mutex);
        auto sub = registry().substitutions.find(name);
        return sub != registry().substitutions.end() ? sub->second : name;
    }

    // Returns a copy, so the factory runs after the lock is gone and may itself use the registry.
    // An empty Factory means that none is registered, and decodeRef then tries the standard
    // collections.
    Factory factoryFor(const QString& name) const
    {
        auto own = factories.find(name);
        if (own != factories.end())
            return own->second;
        std::lock_guard lock(registry().mutex);
        auto it = registry().factories.find(name);
        return it != registry().factories.end() ? it->second : Factory();
    }

    // Marks uid as being decoded for the life of the scope; a second entry is a cycle.
    class Entered
    {
    public:
        Entered(Impl& impl, uint64_t uid)
            : m_impl(impl)
            , m_uid(uid)
        {
            // Both checks come before anything is marked: a constructor that throws gets no
            // destructor call to undo it.
            if (impl.inProgress[static_cast<size_t>(uid)])
                unarchiveError(QStringLiteral("archive refers to object %1 from inside itself").arg(uid));
            if (impl.inProgressCount >= kMaxDepth)
                unarchiveError(QStringLiteral("objects nested too deeply"));
            impl.inProgress[static_cast<size_t>(uid)] = true;
            ++impl.inProgressCount;
        }
        ~Entered()
        {
            m_impl.inProgress[static_cast<size_t>(m_uid)] = false;
            --m_impl.inProgressCount;
        }
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        Impl& m_impl;
        const uint64_t m_uid;
    };

    // A referenced value: plist values directly, the standard collection classes as QVariant,
    // coded objects as ObjectRef.
    QVariant decodeRef(plist_t refNode)
    {
        if (!refNode)
            return {};
        uint64_t uid = 0;
        // Numbers, booleans and bytes are stored in place by encodeInt64 and its like, so they are
        // read without going through "$objects".
        if (!isReference(refNode, uid))
            return plainValue(refNode);
        if (uid == 0)
            return {};
        // Looked up before the cycle check below. An object that announced itself with
        // setObjectBeingDecoded is found here when a child refers back to its parent, instead of
        // ending the read as a cycle.
        auto cached = decoded.find(uid);
        if (cached != decoded.end())
            return cached->second;
        plist_t node = objectAt(uid);
        QVariant result;
        if (plist_get_node_type(node) != PLIST_DICT || !plist_dict_get_item(node, "$class")) {
            result = plainValue(node);
        } else {
            const QString name = classNameOf(node);
            // Compared with the name after substitution. The standard collections are held to the
            // list as well, so a list meant to admit arrays has to name NSArray.
            if (allowedClassNames && !allowedClassNames->contains(name))
                unarchiveError(
                    QStringLiteral("the archive holds an object of class %1, which is not allowed here")
                        .arg(name));
            Entered entered(*this, uid);
            if (Factory factory = factoryFor(name)) {
                // The factory reads its keys from this object's dictionary. Pop takes the context
                // off again even when the factory throws.
                contexts.push_back({ node, 0, name, uid });
                struct Pop {
                    std::vector<Context>& contexts;
                    ~Pop() { contexts.pop_back(); }
                } pop { contexts };
                result = QVariant::fromValue(factory(*owner));
            } else {
                // Needs no context, because it reads the node directly.
                result = collection(node, name);
            }
        }
        // Replaces an object that was announced early with the one the factory finally returned.
        // Empty results are kept too, so they are not worked out again.
        decoded.insert_or_assign(uid, result);
        return result;
    }

    // The items of an array in one pass: a parsed array finds an item by index by walking its
    // list from the start, so reading every item by index costs the square of the count.
    static std::vector<plist_t> itemsOf(plist_t array)
    {
        std::vector<plist_t> items;
        items.reserve(plist_array_get_size(array));
        plist_array_iter iter = nullptr;
        plist_array_new_iter(array, &iter);
        for (plist_t item = nullptr; iter;) {
            plist_array_next_item(array, iter, &item);
            // A null item marks the end of the array.
            if (!item)
                break;
            items.push_back(item);
        }
        // The iterator is allocated by libplist and belongs to the caller.
        std::free(iter);
        return items;
    }

    // Tells the kind of value by the keys present, not by the class name, so the order of the
    // tests matters: a dictionary has both "NS.keys" and "NS.objects", an array only the latter.
    QVariant collection(plist_t node, const QString& name)
    {
        if (plist_t time = plist_dict_get_item(node, "NS.time")) {
            double t = 0;
            if (plist_get_node_type(time) == PLIST_REAL)
                plist_get_real_val(time, &t);
            else if (plist_get_node_type(time) == PLIST_UINT) {
                uint64_t u = 0;
                plist_get_uint_val(time, &u);
                // Whole seconds may be stored as an integer; a date before 2001 then appears as a
                // huge unsigned number, which the cast makes negative again.
                t = static_cast<double>(static_cast<int64_t>(u));
            }
            const double ms = (t + kReferenceDateOffset) * 1000.0;
            // Checked before the cast, since converting a double that qint64 cannot hold is
            // undefined. A stored time of 1.0 gives 978307201000 ms and passes.
            if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
                unarchiveError(QStringLiteral("date outside the representable range"));
            return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), QTimeZone::utc());
        }
        if (plist_t relative = plist_dict_get_item(node, "NS.relative")) {
            // A URL is its string, resolved against its base when the base is a URL too.
            const QVariant text = decodeRef(relative);
            if (text.typeId() != QMetaType::QString)
                return {};
            const QUrl url(text.toString(), QUrl::StrictMode);
            // A missing or null base decodes to an empty value, and the URL then stands alone.
            const QVariant base = decodeRef(plist_dict_get_item(node, "NS.base"));
            if (url.isValid() && base.typeId() == QMetaType::QUrl)
                return base.toUrl().resolved(url);
            return url.isValid() ? QVariant(url) : QVariant();
        }
        if (plist_t s = plist_dict_get_item(node, "NS.string"))
            return plistString(s);
        if (plist_t b = plist_dict_get_item(node, "NS.bytes")) {
            if (plist_get_node_type(b) == PLIST_DATA) {
                uint64_t length = 0;
                const char* p = plist_get_data_ptr(b, &length);
                return QByteArray(p, static_cast<qsizetype>(length));
            }
            return {};
        }
        plist_t keys = plist_dict_get_item(node, "NS.keys");
        plist_t values = plist_dict_get_item(node, "NS.objects");
        if (keys) {
            // The loop below uses one index for both arrays, so their lengths must agree.
            if (!values || plist_get_node_type(keys) != PLIST_ARRAY
                || plist_get_node_type(values) != PLIST_ARRAY
                || plist_array_get_size(keys) != plist_array_get_size(values))
                unarchiveError(QStringLiteral("dictionary with unequal keys and values"));
            QVariantMap map;
            const std::vector<plist_t> keyItems = itemsOf(keys);
            const std::vector<plist_t> valueItems = itemsOf(values);
            // Keys become strings, so a numeric key 5 is "5"; of two equal keys the later one
            // wins.
            for (size_t i = 0; i < keyItems.size(); ++i)
                map.insert(decodeRef(keyItems[i]).toString(), decodeRef(valueItems[i]));
            return map;
        }
        if (values) {
            if (plist_get_node_type(values) != PLIST_ARRAY)
                unarchiveError(QStringLiteral("array entry is not an array"));
            QVariantList list;
            const std::vector<plist_t> items = itemsOf(values);
            list.reserve(static_cast<qsizetype>(items.size()));
            for (plist_t item : items)
                list.append(decodeRef(item));
            return list;
        }
        Q_UNUSED(name);
        return {}; // an object of a class nobody registered
    }

    // Covers values that need no reference. Arrays, dictionaries and bare UIDs give an empty
    // value.
    static QVariant plainValue(plist_t node)
    {
        switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            return plistString(node);
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return bool(b);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // Integers come back signed, which undoes the cast in encodeRef.
            return static_cast<qlonglong>(u);
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return d;
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            return QByteArray(p, static_cast<qsizetype>(length));
        }
        default:
            return {};
        }
    }

    QString nextUnkeyed() { return QStringLiteral("$%1").arg(contexts.back().unkeyed++); }
};

KeyedUnarchiver::KeyedUnarchiver(const QByteArray& data)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
    if (data.isEmpty() || data.size() > std::numeric_limits<uint32_t>::max())
        unarchiveError(QStringLiteral("no archive data"));
    // The same checks as every property-list read: depth, cycles, sizes and expansion.
    plistio::ParseResult parsed = plistio::parse(data.constData(), static_cast<size_t>(data.size()));
    if (!parsed.root)
        unarchiveError(QString::fromStdString(parsed.error));
    // Takes the tree over before pointers into it are collected below.
    m_impl->root = std::move(parsed.root);
    plist_t root = m_impl->root.get();
    if (plist_get_node_type(root) != PLIST_DICT)
        unarchiveError(QStringLiteral("data is not a property list dictionary"));
    plist_t objects = plist_dict_get_item(root, "$objects");
    plist_t top = plist_dict_get_item(root, "$top");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top
        || plist_get_node_type(top) != PLIST_DICT)
        unarchiveError(QStringLiteral("property list is not a keyed archive"));
    m_impl->objects = Impl::itemsOf(objects);
    // One flag for each entry, so a UID that objectAt has accepted is a valid index here.
    m_impl->inProgress.assign(m_impl->objects.size(), false);
    m_impl->decoded.reserve(m_impl->objects.size());
    // The bottom context, with uid 0. Keys asked for outside a factory are read from "$top".
    m_impl->contexts.push_back({ top, 0, {} });
}

KeyedUnarchiver::~KeyedUnarchiver() = default;

ObjectRef KeyedUnarchiver::unarchiveObjectWithData(const QByteArray& data)
{
    KeyedUnarchiver unarchiver(data);
    return unarchiver.decodeObjectForKey(QStringLiteral("root"));
}

QVariant KeyedUnarchiver::unarchiveValueWithData(const QByteArray& data)
{
    KeyedUnarchiver unarchiver(data);
    return unarchiver.decodeValueForKey(QStringLiteral("root"));
}

void KeyedUnarchiver::registerClassFactory(const QString& className, Factory factory)
{
    std::lock_guard lock(registry().mutex);
    registry().factories[className] = std::move(factory);
}

// Sets both entries at once: an empty factory or maker removes what was registered. The overload
// without a maker leaves the maker as it was.
void KeyedUnarchiver::registerClassFactory(const QString& className, Factory factory, Maker maker)
{
    std::lock_guard lock(registry().mutex);
    if (factory)
        registry().factories[className] = std::move(factory);
    else
        registry().factories.erase(className);
    if (maker)
        registry().makers[className] = std::move(maker);
    else
        registry().makers.erase(className);
}

// Null when the class has no maker.
ObjectRef KeyedUnarchiver::makeObjectOfClass(const QString& className)
{
    Maker maker;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().makers.find(className);
        if (it == registry().makers.end())
            return nullptr;
        maker = it->second;
    }
    // Outside the lock: the new object may register classes of its own.
    return maker();
}

void KeyedUnarchiver::setAllowedClassNames(const QStringList& classNames)
{
    // An empty list refuses each class, whereas never calling this admits them. Set it before
    // decoding, since values already in the cache are returned without the check.
    m_impl->allowedClassNames = classNames;
}

void KeyedUnarchiver::setClassFactory(const QString& className, Factory factory)
{
    m_impl->factories[className] = std::move(factory);
}

// Holds for the unarchivers of the whole process; setClass does the same for a single one and
// takes precedence.
void KeyedUnarchiver::setClassNameForCodedName(const QString& className, const QString& codedName)
{
    std::lock_guard lock(registry().mutex);
    registry().substitutions[codedName] = className;
}

bool KeyedUnarchiver::containsValueForKey(const QString& key) const
{
    return m_impl->valueForKey(key) != nullptr;
}

ObjectRef KeyedUnarchiver::decodeObjectForKey(const QString& key)
{
    const QVariant v = m_impl->decodeRef(m_impl->valueForKey(key));
    // A value of another kind, such as a string, gives null, just like a missing key.
    return v.typeId() == qMetaTypeId<ObjectRef>() ? v.value<ObjectRef>() : nullptr;
}

QVariant KeyedUnarchiver::decodeValueForKey(const QString& key)
{
    return m_impl->decodeRef(m_impl->valueForKey(key));
}

bool KeyedUnarchiver::decodeBoolForKey(const QString& key)
{
    plist_t node = m_impl->valueForKey(key);
    if (!node)
        return false;
    if (plist_get_node_type(node) == PLIST_BOOLEAN)
        return plist_bool_val_is_true(node);
    // Numbers serve as booleans too: 2 is true, and so is 1.5, which is cut to 1, but 0.5 is cut
    // to 0 and is false.
    return decodeInt64ForKey(key) != 0;
}

std::int64_t KeyedUnarchiver::decodeInt64ForKey(const QString& key)
{
    plist_t node = m_impl->valueForKey(key);
    if (!node)
        return 0;
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return static_cast<std::int64_t>(u);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        // Keeps the cast within the range of int64, beyond which it is undefined. The test is
        // written as a negation so that NaN, which fails both comparisons, gives 0 too.
        if (!(d > -9.2e18 && d < 9.2e18))
            return 0;
        return static_cast<std::int64_t>(d);
    }
    case PLIST_BOOLEAN:
        return plist_bool_val_is_true(node) ? 1 : 0;
    default:
        return 0;
    }
}

std::int32_t KeyedUnarchiver::decodeInt32ForKey(const QString& key)
{
    const std::int64_t v = decodeInt64ForKey(key);
    // A value out of range throws rather than being cut: 3000000000 is refused, while a missing
    // key gives 0.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        unarchiveError(QStringLiteral("value for \"%1\" does not fit 32 bits").arg(key));
    return static_cast<std::int32_t>(v);
}

double KeyedUnarchiver::decodeDoubleForKey(const QString& key)
{
    plist_t node = m_impl->valueForKey(key);
    if (!node)
        return 0;
    if (plist_get_node_type(node) == PLIST_REAL) {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    // A number stored as an integer or a boolean is accepted as well; a missing key gave 0 above.
    return static_cast<double>(decodeInt64ForKey(key));
}

float KeyedUnarchiver::decodeFloatForKey(const QString& key)
{
    return static_cast<float>(decodeDoubleForKey(key));
}

QByteArray KeyedUnarchiver::decodeBytesForKey(const QString& key)
{
    plist_t node = m_impl->valueForKey(key);
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return {};
    uint64_t length = 0;
    const char* p = plist_get_data_ptr(node, &length);
    return QByteArray(p, static_cast<qsizetype>(length));
}

ObjectRef KeyedUnarchiver::decodeObject()
{
    // The counter moves on even if there is no value under the key. containsNextUnkeyedValue looks
    // at the same key without moving it.
    return decodeObjectForKey(m_impl->nextUnkeyed());
}

QVariant KeyedUnarchiver::decodeValue()
{
    return decodeValueForKey(m_impl->nextUnkeyed());
}

std::shared_ptr<void>& KeyedUnarchiver::stateSlot(const std::type_info& type)
{
    // Makes an empty slot on the first request for a type. The reference stays valid while other
    // slots are added, since a std::map does not move its elements.
    return m_impl->states[std::type_index(type)];
}

void KeyedUnarchiver::setClass(const QString& className, const QString& codedName)
{
    m_impl->ownSubstitutions[codedName] = className;
}

// For a factory to call before it decodes its children, so that references back to the object
// resolve to it. At "$top" there is no object, and the call does nothing.
void KeyedUnarchiver::setObjectBeingDecoded(const ObjectRef& object)
{
    const Impl::Context& context = m_impl->contexts.back();
    if (context.uid != 0)
        m_impl->decoded.insert_or_assign(context.uid, QVariant::fromValue(object));
}

bool KeyedUnarchiver::containsNextUnkeyedValue() const
{
    return containsValueForKey(QStringLiteral("$%1").arg(m_impl->contexts.back().unkeyed));
}

// Walks "$objects" and takes the first class description that lists the name, which is the coded
// one. If none does, the answer is the version set in this process. Values beyond the range of int
// are brought to its nearest end.
int KeyedUnarchiver::versionForClassName(const QString& className) const
{
    const QByteArray name = utf8(className);
    for (plist_t node : m_impl->objects) {
        if (plist_get_node_type(node) != PLIST_DICT)
            continue;
        plist_t versions = plist_dict_get_item(node, kClassVersionsKey);
        if (!versions || plist_get_node_type(versions) != PLIST_DICT)
            continue;
        plist_t version = plist_dict_get_item(versions, name.constData());
        if (version && plist_get_node_type(version) == PLIST_UINT) {
            uint64_t v = 0;
            plist_get_uint_val(version, &v);
            // Stored as unsigned: a negative version comes back as a huge number.
            return static_cast<int>(static_cast<int64_t>(v) < std::numeric_limits<int>::min()
                    ? std::numeric_limits<int>::min()
                    : std::min<int64_t>(static_cast<int64_t>(v), std::numeric_limits<int>::max()));
        }
    }
    return classVersion(className);
}

void setClassVersion(const QString& className, int version)
{
    std::lock_guard lock(registry().mutex);
    registry().versions[className] = version;
}

int classVersion(const QString& className)
{
    std::lock_guard lock(registry().mutex);
    auto it = registry().versions.find(className);
    // A class without a version counts as 0, which the archiver leaves out of its description.
    return it != registry().versions.end() ? it->second : 0;
}

// Seventeen significant digits bring a double back exactly. A rectangle at 1, 2 of size 3 by 4
// gives "{{1, 2}, {3, 4}}", which rectFromString reads.
QString stringFromRect(const QRectF& rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(rect.x(), 0, 'g', 17)
        .arg(rect.y(), 0, 'g', 17)
        .arg(rect.width(), 0, 'g', 17)
        .arg(rect.height(), 0, 'g', 17);
}

QRectF rectFromString(const QString& text)
{
    // The numbers in order, whatever the braces around them; missing ones are 0.
    static const QRegularExpression number(QStringLiteral("[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?"));
    // "{{1, 2}, {3" gives 1, 2, 3 and 0. Numbers after the fourth are ignored, and one too large
    // for a double counts as 0.
    double values[4] = { 0.0, 0.0, 0.0, 0.0 };
    int count = 0;
    auto matches = number.globalMatch(text);
    while (count < 4 && matches.hasNext()) {
        const double v = matches.next().captured().toDouble();
        values[count++] = std::isfinite(v) ? v : 0.0;
    }
    return QRectF(values[0], values[1], values[2], values[3]);
}

// Stores the colour as an object of its own, with its components as text in a data node: opaque
// orange is "1 0.5 0 1" with a zero byte at the end. Equal colours are not shared.
void KeyedArchiver::encodeColor(const std::array<double, 4>& rgba, const QString& key)
{
    // Checked before the entry is appended; set would notice a finished archive only afterwards.
    m_impl->checkOpen();
    plist_t dict = plist_new_dict();
    const uint64_t uid = m_impl->append(dict);
    const QByteArray text = QStringLiteral("%1 %2 %3 %4")
                                .arg(rgba[0], 0, 'g', 9)
                                .arg(rgba[1], 0, 'g', 9)
                                .arg(rgba[2], 0, 'g', 9)
                                .arg(rgba[3], 0, 'g', 9)
                                .toLatin1()
        + '\0';
    plist_dict_set_item(dict, "NSColorSpace", plist_new_uint(1));
    plist_dict_set_item(dict, "NSRGB", plist_new_data(text.constData(), uint64_t(text.size())));
    plist_dict_set_item(dict, "$class",
        plist_new_uid(m_impl->classUID(QStringLiteral("NSColor"), { QStringLiteral("NSObject") })));
    m_impl->set(key, plist_new_uid(uid));
}

// Reads the entry directly instead of through decodeRef, so no factory is needed for NSColor. A
// missing, null or differently built entry gives no colour.
std::optional<std::array<double, 4>> KeyedUnarchiver::decodeColorForKey(const QString& key)
{
    plist_t ref = m_impl->valueForKey(key);
    uint64_t uid = 0;
    if (!ref || !Impl::isReference(ref, uid) || uid == 0)
        return std::nullopt;
    plist_t node = m_impl->objectAt(uid);
    if (plist_get_node_type(node) != PLIST_DICT)
        return std::nullopt;
    // The grey form holds a brightness and perhaps an alpha: "0.5 0.8" gives 0.5, 0.5, 0.5, 0.8,
    // and "0.5" alone is opaque.
    const bool grey = plist_dict_get_item(node, "NSWhite") != nullptr;
    plist_t data = plist_dict_get_item(node, grey ? "NSWhite" : "NSRGB");
    if (!data || plist_get_node_type(data) != PLIST_DATA)
        return std::nullopt;
    uint64_t length = 0;
    const char* p = plist_get_data_ptr(data, &length);
    // At most 256 bytes are read, which bounds the work on a long data node. The zero byte that
    // encodeColor appends is removed, as it would spoil the last number.
    const QStringList parts = QString::fromLatin1(p, qsizetype(std::min<uint64_t>(length, 256)))
                                  .remove(QChar(0))
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::array<double, 4> rgba { 0.0, 0.0, 0.0, 1.0 };
    // A missing alpha is 1 and another missing component 0, so "0.2 0.4" reads as 0.2, 0.4, 0, 1.
    // Values are held between 0 and 1: "1.5" becomes 1.
    auto component = [&](int i) {
        const double v = i < parts.size() ? parts[i].toDouble() : (i == 3 ? 1.0 : 0.0);
        return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    };
    if (grey) {
        rgba = { component(0), component(0), component(0), parts.size() > 1 ? component(1) : 1.0 };
    } else {
        for (int i = 0; i < 4; ++i)
            rgba[size_t(i)] = component(i);
    }
    return rgba;
}

} // namespace Foundation
