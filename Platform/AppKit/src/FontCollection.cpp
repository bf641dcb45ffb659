/*
 * Stores named collections of font descriptors as property list files, one file per collection,
 * and converts descriptors and names to and from archive and property list data. Each change reads
 * the whole collection, edits the list in memory and replaces the file, so the files are the only
 * state. The All Fonts collection is built from the installed families and cannot be changed.
 * Input is checked for size, count and type on reading, and one bad entry rejects the whole list.
 */
#include <AppKit/FontCollection.h>

#include "UserPropertyListFolder.h"

#include <CoreFoundation/ProgramName.h>
#include <CoreFoundation/XDGFolders.h>

#include <Foundation/KeyedArchiver.h>

#include <QFile>
#include <QFontDatabase>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace AppKit
{

namespace
{

using userlists::fail;

// These keys serve both the keyed archive and the collection files, so changing one breaks reading
// of data already stored in either form.
const QString kDescriptorsKey = QStringLiteral("NSFontCollectionFontDescriptors");
const QString kFamilyKey = QStringLiteral("NSFontFamilyAttribute");
const QString kFaceKey = QStringLiteral("NSFontFaceAttribute");
const QString kSizeKey = QStringLiteral("NSFontSizeAttribute");

bool readText(const QVariantMap& entry, const QString& key, bool required, QString& out)
{
    const QVariant value = entry.value(key);
    // A missing optional value succeeds and leaves out as it was; a missing required one fails. An
    // optional text may be empty, a required one may not.
    if (!value.isValid())
        return !required;
    if (value.typeId() != QMetaType::QString || value.toString().size() > FontCollections::kMaxNameLength)
        return false;
    out = value.toString();
    return !required || !out.isEmpty();
}

// A size in points, 0 to the largest a font may have.
bool readSize(const QVariant& value, double& out)
{
    const int type = value.typeId();
    out = value.toDouble();
    return (type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int)
        && std::isfinite(out) && out >= 0 && out <= FontCollections::kMaxSize;
}

// The descriptor an attributes dictionary describes; false when a value is missing, of another
// type or out of range.
bool descriptorFromAttributes(const QVariantMap& entry, FontDescriptor& d)
{
    if (!readText(entry, kFamilyKey, true, d.family) || !readText(entry, kFaceKey, false, d.face))
        return false;
    const QVariant size = entry.value(kSizeKey);
    // Without a size the descriptor keeps its default. A size that is present but unusable fails
    // the whole descriptor.
    return !size.isValid() || readSize(size, d.size);
}

QVariantMap attributesOf(const FontDescriptor& d)
{
    // Empty faces and zero sizes are left out, which descriptorFromAttributes accepts as missing.
    // A descriptor with only a family thus becomes a dictionary with one entry.
    QVariantMap entry { { kFamilyKey, d.family } };
    if (!d.face.isEmpty())
        entry.insert(kFaceKey, d.face);
    if (d.size > 0)
        entry.insert(kSizeKey, d.size);
    return entry;
}

// A font descriptor in a keyed archive: its attributes dictionary.
class ArchivedFontDescriptor : public Foundation::Object, public Foundation::Coding
{
public:
    static inline const QString kClassName = QStringLiteral("NSFontDescriptor");
    static inline const QString kAttributesKey = QStringLiteral("NSFontDescriptorAttributes");
    FontDescriptor descriptor;
    // Set only by decode. The decoder returns an object even for bad attributes, and
    // unarchivedFontDescriptors checks this flag to refuse them.
    bool valid = false;

    QString archiveClassName() const override { return kClassName; }
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override
    {
        coder.encodeValue(attributesOf(descriptor), kAttributesKey);
    }
    static Foundation::ObjectRef decode(Foundation::KeyedUnarchiver& coder)
    {
        auto object = std::make_shared<ArchivedFontDescriptor>();
        const QVariant attributes = coder.decodeValueForKey(kAttributesKey);
        object->valid = attributes.typeId() == QMetaType::QVariantMap
            && descriptorFromAttributes(attributes.toMap(), object->descriptor);
        return object;
    }
};

} // namespace

QByteArray archivedFontDescriptors(const std::vector<FontDescriptor>& descriptors, double size)
{
    QVariantList objects;
    objects.reserve(qsizetype(descriptors.size()));
    for (const FontDescriptor& d : descriptors) {
        auto object = std::make_shared<ArchivedFontDescriptor>();
        object->descriptor = d;
        // Wrapped as an object reference, so that the archiver writes each one through
        // encodeWithCoder and not as a plain value.
        objects << QVariant::fromValue(Foundation::ObjectRef(object));
    }
    QVariantMap root { { kDescriptorsKey, objects } };
    // The size of the whole selection sits beside the list under the same key a descriptor uses
    // for its own. Zero or less means none and is not written.
    if (size > 0)
        root.insert(kSizeKey, size);
    return Foundation::KeyedArchiver::archivedDataWithRootValue(root);
}

std::optional<std::vector<FontDescriptor>> unarchivedFontDescriptors(const QByteArray& data, double* size)
{
    // Checked before decoding, so oversized data costs no parsing.
    if (data.size() > FontCollections::kMaxFileBytes)
        return std::nullopt;
    try {
        Foundation::KeyedUnarchiver reader(data);
        // The classes the archive may name: plain containers, text, numbers and the descriptor. A
        // new kind of object written by archivedFontDescriptors has to be listed here to be read
        // back.
        reader.setAllowedClassNames({ QStringLiteral("NSDictionary"), QStringLiteral("NSMutableDictionary"),
            QStringLiteral("NSArray"), QStringLiteral("NSMutableArray"), QStringLiteral("NSString"),
            QStringLiteral("NSMutableString"), QStringLiteral("NSNumber"),
            ArchivedFontDescriptor::kClassName });
        reader.setClassFactory(ArchivedFontDescriptor::kClassName, &ArchivedFontDescriptor::decode);
        const QVariant root = reader.decodeValueForKey(QStringLiteral("root"));
        if (root.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariant list = root.toMap().value(kDescriptorsKey);
        if (list.typeId() != QMetaType::QVariantList
            || list.toList().size() > FontCollections::kMaxDescriptors)
            return std::nullopt;
        std::vector<FontDescriptor> descriptors;
        for (const QVariant& item : list.toList()) {
            const auto object
                = std::dynamic_pointer_cast<ArchivedFontDescriptor>(item.value<Foundation::ObjectRef>());
            // Null when the item is no object or one of another class. A single such item refuses
            // the whole archive, so callers do not get a shortened list.
            if (!object || !object->valid)
                return std::nullopt;
            descriptors.push_back(object->descriptor);
        }
        // The size is optional and does not fail the call. Since readSize stores even a refused
        // value, it is reset to 0 here.
        if (size && !readSize(root.toMap().value(kSizeKey), *size))
            *size = 0;
        return descriptors;
    } catch (const Foundation::Exception&) {
        // Errors thrown while decoding end as an empty result, the same as a wrong structure.
        return std::nullopt;
    }
}

QByteArray propertyListDataForNames(const QStringList& names)
{
    return userlists::xmlPropertyListData(QVariant(names));
}

std::optional<QStringList> namesFromPropertyListData(const QByteArray& data)
{
    if (data.size() > FontCollections::kMaxFileBytes)
        return std::nullopt;
    const QVariant root = userlists::propertyListFromData(data);
    // The limit for descriptors in a collection also bounds the number of names here.
    if (root.typeId() != QMetaType::QVariantList || root.toList().size() > FontCollections::kMaxDescriptors)
        return std::nullopt;
    QStringList names;
    for (const QVariant& item : root.toList()) {
        // One empty, overlong or non-text item refuses the whole list.
        if (item.typeId() != QMetaType::QString || item.toString().isEmpty()
            || item.toString().size() > FontCollections::kMaxNameLength)
            return std::nullopt;
        names << item.toString();
    }
    return names;
}

QString FontCollections::collectionDirectory()
{
    // Has the form data home/program folder/FontCollections, so each program folder name has its
    // own set of collections.
    return QString::fromStdString(xdg::dataHome()) + QLatin1Char('/')
        + QString::fromStdString(program::folderName()) + QStringLiteral("/FontCollections");
}

bool FontCollections::isValidName(const QString& name)
{
    return userlists::isValidName(name, kMaxNameLength);
}

QStringList FontCollections::installedFamilies()
{
    // The toolkit's own aliases name no installed family.
    static const QSet<QString> generic { QStringLiteral("Sans Serif"), QStringLiteral("Serif"),
        QStringLiteral("Monospace") };
    QStringList families;
    for (const QString& family : QFontDatabase::families())
        if (!generic.contains(family) && !QFontDatabase::isPrivateFamily(family))
            families << family;
    // Sorted first, so the result has a stable order whatever order the font database gives.
    families.sort();
    families.removeDuplicates();
    return families;
}

QStringList FontCollections::collectionNames()
{
    // All Fonts comes first and is always present. A stored file of that name is skipped, so the
    // name cannot appear twice.
    QStringList names { AllFontsCollectionName };
    for (const QString& name : userlists::namesIn(collectionDirectory(), kMaxNameLength))
        if (name != AllFontsCollectionName)
            names << name;
    return names;
}

bool FontCollections::isReadOnly(const QString& collection)
{
    return collection == AllFontsCollectionName;
}

QVariantMap FontCollections::attributesForCollection(const QString& collection)
{
    return isReadOnly(collection) ? QVariantMap { { FontPanelReadOnlyKey, true } } : QVariantMap {};
}

std::optional<std::vector<FontDescriptor>> FontCollections::read(const QString& collection, QString* error)
{
    const QString path = userlists::pathForName(collectionDirectory(), collection, kMaxNameLength);
    // An empty path is how pathForName reports a name that cannot be used as a file name here. It
    // is tested before the path is touched.
    if (path.isEmpty()) {
        fail(error, QStringLiteral("not a collection name: ") + collection);
        return std::nullopt;
    }
    if (!QFile::exists(path)) {
        fail(error, QStringLiteral("no such collection: ") + collection);
        return std::nullopt;
    }
    QString why;
    const QByteArray data = userlists::readBounded(path, kMaxFileBytes, &why);
    // The error text and not the data tells failure, since an empty file also gives empty data.
    // Such a file goes on to the parser.
    if (!why.isEmpty()) {
        fail(error, why);
        return std::nullopt;
    }
    return descriptorsFromPropertyListData(data, error);
}

bool FontCollections::write(
    const QString& collection, const std::vector<FontDescriptor>& descriptors, QString* error)
{
    const QString path = userlists::pathForName(collectionDirectory(), collection, kMaxNameLength);
    // The one place where collection files get their content, so adding and editing are both
    // refused for All Fonts here even when the caller has not checked.
    if (path.isEmpty() || isReadOnly(collection)) {
        fail(error, QStringLiteral("cannot change the collection ") + collection);
        return false;
    }
    return userlists::replaceFile(collectionDirectory(), path, propertyListData(descriptors), error);
}

QStringList FontCollections::_familyNamesForCollection(const QString& collection)
{
    if (collection == AllFontsCollectionName)
        return installedFamilies();
    QStringList families;
    QSet<QString> seen;
    // A collection that cannot be read gives an empty list, with no error reported. Families keep
    // the order of their first descriptor: B, A, B gives B, A.
    if (const auto descriptors = read(collection, nullptr))
        for (const FontDescriptor& d : *descriptors)
            if (!seen.contains(d.family)) {
                seen.insert(d.family);
                families << d.family;
            }
    return families;
}

std::vector<FontDescriptor> FontCollections::_fontDescriptorsForFamily(
    const QString& family, const QString& collection)
{
    std::vector<FontDescriptor> out;
    if (collection == AllFontsCollectionName) {
        // An empty family stands for all of them. In All Fonts each family gives one descriptor
        // with no face and size 0, and a family passed by name is returned without checking that
        // it is installed.
        for (const QString& name : family.isEmpty() ? installedFamilies() : QStringList { family })
            out.push_back({ name, {}, 0 });
        return out;
    }
    if (const auto descriptors = read(collection, nullptr))
        for (const FontDescriptor& d : *descriptors)
            if (family.isEmpty() || d.family == family)
                out.push_back(d);
    return out;
}

bool FontCollections::addCollection(const QString& collection, QString* error)
{
    // The list includes All Fonts, so that name counts as taken. An unusable name passes this test
    // and is refused by write.
    if (collectionNames().contains(collection)) {
        fail(error, QStringLiteral("a collection is already named ") + collection);
        return false;
    }
    // An empty collection is still a file, which is what makes its name show up in
    // collectionNames.
    return write(collection, {}, error);
}

bool FontCollections::removeCollection(const QString& collection, QString* error)
{
    const QString path = userlists::pathForName(collectionDirectory(), collection, kMaxNameLength);
    if (path.isEmpty() || isReadOnly(collection) || !QFile::exists(path)) {
        fail(error, QStringLiteral("cannot remove the collection ") + collection);
        return false;
    }
    QFile file(path);
    if (!file.remove()) {
        fail(error, file.errorString());
        return false;
    }
    return true;
}

bool FontCollections::renameCollection(const QString& collection, const QString& newName, QString* error)
{
    // Both paths are worked out first, but the old name is judged before the new one, so a bad
    // source is reported when both are wrong.
    const QString from = userlists::pathForName(collectionDirectory(), collection, kMaxNameLength);
    const QString to = userlists::pathForName(collectionDirectory(), newName, kMaxNameLength);
    if (from.isEmpty() || isReadOnly(collection) || !QFile::exists(from)) {
        fail(error, QStringLiteral("cannot rename the collection ") + collection);
        return false;
    }
    if (to.isEmpty() || isReadOnly(newName)) {
        fail(error, QStringLiteral("not a collection name: ") + newName);
        return false;
    }
    // Has to come before the test for taken names, which would find the collection itself and
    // refuse.
    if (newName == collection)
        return true;
    if (collectionNames().contains(newName)) {
        fail(error, QStringLiteral("a collection is already named ") + newName);
        return false;
    }
    return userlists::renameFile(from, to, error);
}

bool FontCollections::addFontDescriptors(
    const std::vector<FontDescriptor>& descriptors, const QString& collection, QString* error)
{
    auto current = read(collection, error);
    if (!current)
        return false;
    // Each descriptor is looked for in the growing list, so repeats within the argument are
    // dropped as well as those already held. Adding X, X to a collection holding Y gives Y, X.
    for (const FontDescriptor& d : descriptors)
        if (std::find(current->begin(), current->end(), d) == current->end())
            current->push_back(d);
    // Counted after merging, so duplicates do not use up the limit. Beyond it nothing is written
    // and the file keeps its old content.
    if (qsizetype(current->size()) > kMaxDescriptors) {
        fail(error, QStringLiteral("the collection would hold too many fonts"));
        return false;
    }
    return write(collection, *current, error);
}

bool FontCollections::removeFontDescriptors(
    const std::vector<FontDescriptor>& descriptors, const QString& collection, QString* error)
{
    // Tested before reading so that the message says the collection cannot be changed, where read
    // might report that it does not exist.
    if (isReadOnly(collection)) {
        fail(error, QStringLiteral("cannot change the collection ") + collection);
        return false;
    }
    auto current = read(collection, error);
    if (!current)
        return false;
    // A descriptor with only a family takes every face of it.
    const auto removes = [&](const FontDescriptor& held) {
        return std::any_of(descriptors.begin(), descriptors.end(), [&](const FontDescriptor& d) {
            // A size of 0 likewise matches every size: family F, face Bold, size 0 removes Bold at
            // 10 and at 12 points but leaves F Italic.
            return d.family == held.family && (d.face.isEmpty() || d.face == held.face)
                && (d.size == 0 || d.size == held.size);
        });
    };
    current->erase(std::remove_if(current->begin(), current->end(), removes), current->end());
    // The file is rewritten even when nothing matched, and that counts as success.
    return write(collection, *current, error);
}

std::optional<std::vector<FontDescriptor>> FontCollections::descriptorsFromPropertyListData(
    const QByteArray& data, QString* error)
{
    // Tests run from the outside in: byte size, root type, array, count, then each entry. Each
    // failure has its own message, and no partial list is returned.
    if (data.size() > kMaxFileBytes) {
        fail(error, QStringLiteral("font collection too large"));
        return std::nullopt;
    }
    const QVariant root = userlists::propertyListFromData(data);
    if (root.typeId() != QMetaType::QVariantMap) {
        fail(error, QStringLiteral("a font collection is a dictionary"));
        return std::nullopt;
    }
    const QVariant list = root.toMap().value(kDescriptorsKey);
    if (list.typeId() != QMetaType::QVariantList) {
        fail(error, QStringLiteral("the font collection has no array of fonts"));
        return std::nullopt;
    }
    const QVariantList entries = list.toList();
    if (entries.size() > kMaxDescriptors) {
        fail(error, QStringLiteral("the font collection holds too many fonts"));
        return std::nullopt;
    }
    std::vector<FontDescriptor> descriptors;
    descriptors.reserve(std::size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Counted from 0, so a message starting with "font 2: " is about the third entry.
        const QString where = QStringLiteral("font %1: ").arg(i);
        if (entries[i].typeId() != QMetaType::QVariantMap) {
            fail(error, where + QStringLiteral("not a dictionary"));
            return std::nullopt;
        }
        FontDescriptor d;
        if (!descriptorFromAttributes(entries[i].toMap(), d)) {
            fail(error,
                where + QStringLiteral("no usable family or face, or a size that is not 0 to 10000 points"));
            return std::nullopt;
        }
        descriptors.push_back(std::move(d));
    }
    return descriptors;
}

QByteArray FontCollections::propertyListData(const std::vector<FontDescriptor>& descriptors)
{
    QVariantList list;
    list.reserve(qsizetype(descriptors.size()));
    // The inverse of descriptorsFromPropertyListData: a dictionary whose one key holds the array,
    // in the order of the descriptors. The limits are not checked here, so a list built elsewhere
    // must respect them or it cannot be read back.
    for (const FontDescriptor& d : descriptors)
        list << attributesOf(d);
    return userlists::xmlPropertyListData(QVariantMap { { kDescriptorsKey, list } });
}

} // namespace AppKit
