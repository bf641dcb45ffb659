#pragma once
// Font collections: named lists of font descriptors. "All Fonts" holds every installed family
// (from the system's font database) and cannot be changed; the user's collections are kept as
// XML property lists in $XDG_DATA_HOME/loopwright/FontCollections/<name>.plist and saved through
// the one save helper at every change, so the old file stays whole until the new one has taken
// its name. Reading checks every size and count against the file. Main thread only.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace AppKit
{

// A family, a face of it (empty: every face) and a size in points (0: any size).
struct FontDescriptor {
    QString family;
    QString face;
    double size = 0;
    bool operator==(const FontDescriptor&) const = default;
};

// Font descriptors dragged between lists: a keyed archive of a dictionary with the descriptors
// under "NSFontCollectionFontDescriptors" and, when above 0, the size under
// "NSFontSizeAttribute". Reading allows only dictionaries, arrays, strings, numbers and font
// descriptors, and answers nullopt for anything else or a descriptor it cannot use; size (when
// given) gets the archived size, else 0.
QByteArray archivedFontDescriptors(const std::vector<FontDescriptor>& descriptors, double size);
std::optional<std::vector<FontDescriptor>> unarchivedFontDescriptors(
    const QByteArray& data, double* size = nullptr);

// Collection and family names dragged between lists: an XML property list, an array of strings;
// reading answers nullopt for anything else, or for a name that is empty or too long.
QByteArray propertyListDataForNames(const QStringList& names);
std::optional<QStringList> namesFromPropertyListData(const QByteArray& data);

inline const QString FontCollectionAttributesKey = QStringLiteral("NSFontCollectionAttributes");
inline const QString FontPanelReadOnlyKey = QStringLiteral("NSFontPanelReadOnly");
inline const QString AllFontsCollectionName = QStringLiteral("All Fonts");

class FontCollections
{
public:
    // What a collection file may hold; a file beyond these is refused, not cut.
    static constexpr qsizetype kMaxFileBytes = 4 * 1024 * 1024;
    static constexpr qsizetype kMaxDescriptors = 20000;
    static constexpr qsizetype kMaxNameLength = 255;
    static constexpr double kMaxSize = 10000;

    static QString collectionDirectory();
    static bool isValidName(const QString& name);

    // "All Fonts" first, then the user's collections in the folder, sorted.
    static QStringList collectionNames();
    static bool isReadOnly(const QString& collection);
    // The collection's attributes: "NSFontPanelReadOnly" for the read-only ones.
    static QVariantMap attributesForCollection(const QString& collection);

    // The families of a collection, each once, in the collection's order ("All Fonts": sorted).
    static QStringList _familyNamesForCollection(const QString& collection);
    // The descriptors of a family (empty: of every family) in a collection.
    static std::vector<FontDescriptor> _fontDescriptorsForFamily(
        const QString& family, const QString& collection);

    // Each changes the user's folder; false with the reason when the collection is read-only,
    // missing (or already there, for add) or cannot be saved, and then nothing changed.
    static bool addCollection(const QString& collection, QString* error = nullptr);
    static bool removeCollection(const QString& collection, QString* error = nullptr);
    // The collection's file takes the new name whole; refused for a read-only collection, a name
    // that is not valid or already names one.
    static bool renameCollection(const QString& collection, const QString& newName, QString* error = nullptr);
    static bool addFontDescriptors(
        const std::vector<FontDescriptor>& descriptors, const QString& collection, QString* error = nullptr);
    static bool removeFontDescriptors(
        const std::vector<FontDescriptor>& descriptors, const QString& collection, QString* error = nullptr);

    // A collection file's content; nullopt with the reason when it is not a collection.
    static std::optional<std::vector<FontDescriptor>> descriptorsFromPropertyListData(
        const QByteArray& data, QString* error = nullptr);
    static QByteArray propertyListData(const std::vector<FontDescriptor>& descriptors);
    // Every installed family, sorted, without the toolkit's generic aliases.
    static QStringList installedFamilies();

private:
    static std::optional<std::vector<FontDescriptor>> read(const QString& collection, QString* error);
    static bool write(
        const QString& collection, const std::vector<FontDescriptor>& descriptors, QString* error);
};

} // namespace AppKit
