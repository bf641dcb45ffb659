#pragma once
// Keyed archives in the standard layout: a binary property list with "$archiver"
// ("NSKeyedArchiver"), "$version" (100000), "$top" and "$objects", where "$objects" starts with
// "$null" and objects refer to each other by UID. An object is stored once however often it is
// encoded, so shared objects come back shared. Archives are read from binary or XML (where a
// UID is a dictionary holding only "CF$UID"); reading checks the bytes as every property-list
// read does (nesting, cycles, sizes, expansion) and decodes each stored object or value once.
//
// Property-list values travel as QVariant: QString, numbers, bool, QByteArray, QDateTime,
// QVariantList, QVariantMap and QUrl (stored as NSString, NSNumber, NSData, NSDate, NSArray,
// NSDictionary and NSURL); a QVariant holding an ObjectRef is an object. Other objects implement Coding
// and are rebuilt by a factory registered under their class name.

#include <Foundation/Exception.h>
#include <Foundation/Object.h>

#include <QByteArray>
#include <QMetaType>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeinfo>

Q_DECLARE_METATYPE(std::shared_ptr<Foundation::Object>)

namespace Foundation
{

class KeyedArchiver;
class KeyedUnarchiver;

extern const QString NSInvalidArchiveOperationException;
extern const QString NSInvalidUnarchiveOperationException;

// The rectangle as text, "{{x, y}, {w, h}}", and back; malformed text reads what it can and
// the rest as 0.
QString stringFromRect(const QRectF& rect);
QRectF rectFromString(const QString& text);

// The running version of a class, recorded in every archive that writes an object of it (or of
// a subclass); 0 for a class that never set one. Process-wide.
void setClassVersion(const QString& className, int version);
int classVersion(const QString& className);

class Coding
{
public:
    virtual ~Coding() = default;
    virtual QString archiveClassName() const = 0;
    // The class's ancestors after its own name, for "$classes".
    virtual QStringList archiveSuperclassNames() const { return { QStringLiteral("NSObject") }; }
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

class KeyedArchiver
{
public:
    KeyedArchiver();
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // An archive whose "$top" holds the object under "root".
    static QByteArray archivedDataWithRootObject(const ObjectRef& root);
    static QByteArray archivedDataWithRootValue(const QVariant& root);

    // Keys apply to the object being encoded, or to "$top" outside any object. Throws
    // NSInvalidArchiveOperationException for an object that is not Coding, a QVariant of another
    // type, or a call after finishEncoding.
    void encodeObject(const ObjectRef& object, const QString& key);
    void encodeValue(const QVariant& value, const QString& key);
    void encodeBool(bool value, const QString& key);
    void encodeInt32(std::int32_t value, const QString& key);
    void encodeInt64(std::int64_t value, const QString& key);
    void encodeFloat(float value, const QString& key);
    void encodeDouble(double value, const QString& key);
    // Raw bytes kept inline in the object's own entry.
    void encodeBytes(const QByteArray& bytes, const QString& key);

    // Values without keys, read back in the same order ("$0", "$1", ... of the current object).
    void encodeObject(const ObjectRef& object);
    void encodeValue(const QVariant& value);

    // Objects of class `className` are written under `codedName`.
    void setClassName(const QString& codedName, const QString& className);

    bool allowsKeyedCoding() const { return true; }
    // A colour as the standard calibrated-RGB colour record; components 0 to 1.
    void encodeColor(const std::array<double, 4>& rgba, const QString& key);

    // The binary property list (or XML with asXML); encoding ends with the first call.
    QByteArray finishEncoding(bool asXML = false);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class KeyedUnarchiver
{
public:
    using Factory = std::function<ObjectRef(KeyedUnarchiver&)>;
    // Makes an empty object of a class, without an archive.
    using Maker = std::function<ObjectRef()>;

    // Throws NSInvalidUnarchiveOperationException when the data is not a keyed archive, or
    // the property list holding it fails the checks.
    explicit KeyedUnarchiver(const QByteArray& data);
    virtual ~KeyedUnarchiver();
    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    // The "root" object or value of an archive (null when the archive stores none). Data that
    // cannot be read throws NSInvalidUnarchiveOperationException.
    static ObjectRef unarchiveObjectWithData(const QByteArray& data);
    static QVariant unarchiveValueWithData(const QByteArray& data);

    // Factories are looked up first on the unarchiver, then in the process-wide registry.
    static void registerClassFactory(const QString& className, Factory factory);
    // One registration serving both ways of making the class: from an archive (factory, may be
    // empty) and empty, without one (maker). Replaces what the name had.
    static void registerClassFactory(const QString& className, Factory factory, Maker maker);
    // A new empty object of the class registered under className; null when no maker is
    // registered for it. Lets a lower layer make an object of a class a higher layer defines.
    static ObjectRef makeObjectOfClass(const QString& className);
    void setClassFactory(const QString& className, Factory factory);
    // For this read only: an object of a class outside classNames (after substitution) makes the
    // read throw NSInvalidUnarchiveOperationException, whatever the process-wide registry holds.
    // The standard classes count too ("NSArray", "NSDictionary", "NSString", ...): name those the
    // archive may hold. Plain property-list values (strings, numbers) are not objects.
    void setAllowedClassNames(const QStringList& classNames);
    // Archives that say `codedName` are read with the factory of `className` (process-wide).
    static void setClassNameForCodedName(const QString& className, const QString& codedName);

    virtual bool allowsKeyedCoding() const { return true; }
    // For this read only: every later object archived as `codedName` is made as `className`.
    void setClass(const QString& className, const QString& codedName);
    // The version the archive records for the class (as the class of an object or one of its
    // ancestors); the running version when it records none.
    int versionForClassName(const QString& className) const;
    // Lets an object that refers back to the one being made get it: a factory hands over its
    // new object before it decodes the objects that may point back at it.
    void setObjectBeingDecoded(const ObjectRef& object);
    // The components of a colour record under key (red, green, blue, alpha; a grey record gives
    // its white to all three); empty when the key holds no colour.
    std::optional<std::array<double, 4>> decodeColorForKey(const QString& key);
    // Whether the next unkeyed object or value is present.
    bool containsNextUnkeyedValue() const;

    // Absent keys answer null, zero or false; a value of another type as well. Malformed
    // archives (bad references, reference cycles) throw NSInvalidUnarchiveOperationException.
    bool containsValueForKey(const QString& key) const;
    ObjectRef decodeObjectForKey(const QString& key);
    QVariant decodeValueForKey(const QString& key);
    bool decodeBoolForKey(const QString& key);
    std::int32_t decodeInt32ForKey(const QString& key);
    std::int64_t decodeInt64ForKey(const QString& key);
    float decodeFloatForKey(const QString& key);
    double decodeDoubleForKey(const QString& key);
    QByteArray decodeBytesForKey(const QString& key);

    ObjectRef decodeObject();
    QVariant decodeValue();

    // What a class's decoder keeps for the length of this one archive (a picture decoded once
    // however many objects hold it, what all of them take together): made empty on first use,
    // dropped with the unarchiver.
    template <class T> T& archiveState()
    {
        std::shared_ptr<void>& slot = stateSlot(typeid(T));
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    std::shared_ptr<void>& stateSlot(const std::type_info& type);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Foundation
