/*
 * Keeps an ordered list of colours under unique keys and stores it as a property list in the
 * user's data folder. Reading goes from a name to a path, to a size-limited read, to
 * fromPropertyListData, which checks the whole structure before it hands out a list. Writing goes
 * the other way, through propertyListData and a replacement of the file. Failures come back as
 * null or false, with a message in the optional error string.
 */
#include <AppKit/ColorList.h>

#include "UserPropertyListFolder.h"

#include <CoreFoundation/ProgramName.h>
#include <CoreFoundation/XDGFolders.h>

#include <QSet>

#include <cmath>

#include <algorithm>

namespace AppKit
{

namespace
{

const QString kNameKey = QStringLiteral("Name");
const QString kColorsKey = QStringLiteral("Colors");
const QString kKeyKey = QStringLiteral("Key");
// The order matches the arguments of QColor::fromRgbF, because fromPropertyListData fills its
// array by position in this table.
const char* const kComponentKeys[] = { "Red", "Green", "Blue", "Alpha" };

using userlists::fail;

// A component of 0 to 1; integers count too (a hand-written 0 or 1).
bool readComponent(const QVariant& value, double& out)
{
    // Tests the stored type because QVariant would also turn a string or a boolean into a number.
    // NaN and infinity are refused as well.
    const int type = value.typeId();
    if (type != QMetaType::Double && type != QMetaType::LongLong)
        return false;
    out = value.toDouble();
    return std::isfinite(out) && out >= 0.0 && out <= 1.0;
}

} // namespace

ColorList::ColorList(QString name)
    : m_name(std::move(name))
{
}

QStringList ColorList::allKeys() const
{
    QStringList keys;
    keys.reserve(qsizetype(m_entries.size()));
    for (const auto& entry : m_entries)
        keys << entry.first;
    return keys;
}

// Returns -1 for an unknown key. The search is linear and the entries keep the order in which they
// were placed.
qsizetype ColorList::indexOfKey(const QString& key) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].first == key)
            return qsizetype(i);
    return -1;
}

// An unknown key gives an invalid QColor, which callers can tell from black with isValid().
QColor ColorList::colorWithKey(const QString& key) const
{
    const qsizetype i = indexOfKey(key);
    return i < 0 ? QColor() : m_entries[std::size_t(i)].second;
}

// A known key keeps its place and just changes colour; a new one goes to the end. To move a key,
// use insertColor.
void ColorList::setColorForKey(const QColor& color, const QString& key)
{
    const qsizetype i = indexOfKey(key);
    if (i < 0)
        m_entries.emplace_back(key, color);
    else
        m_entries[std::size_t(i)].second = color;
}

void ColorList::insertColor(const QColor& color, const QString& key, qsizetype index)
{
    // The old entry goes first, so the index counts positions in the list without it. With A, B,
    // C, inserting A at 2 leaves B, C and then gives B, C, A. The clamp follows the removal, so an
    // index of 3 also lands at the end.
    removeColorWithKey(key);
    const qsizetype at = std::clamp<qsizetype>(index, 0, qsizetype(m_entries.size()));
    m_entries.insert(m_entries.begin() + at, { key, color });
}

void ColorList::removeColorWithKey(const QString& key)
{
    const qsizetype i = indexOfKey(key);
    if (i >= 0)
        m_entries.erase(m_entries.begin() + i);
}

QString ColorList::colorListDirectory()
{
    return QString::fromStdString(xdg::dataHome()) + QLatin1Char('/')
        + QString::fromStdString(program::folderName()) + QStringLiteral("/Colors");
}

bool ColorList::isValidName(const QString& name)
{
    return userlists::isValidName(name, kMaxNameLength);
}

QString ColorList::pathForName(const QString& name)
{
    return userlists::pathForName(colorListDirectory(), name, kMaxNameLength);
}

QStringList ColorList::availableColorListNames()
{
    return userlists::namesIn(colorListDirectory(), kMaxNameLength);
}

// Returns null with a message if the name is unusable, the file cannot be read or its content
// fails a check.
std::shared_ptr<ColorList> ColorList::colorListNamed(const QString& name, QString* error)
{
    const QString path = pathForName(name);
    if (path.isEmpty()) {
        fail(error, QStringLiteral("not a colour list name: ") + name);
        return nullptr;
    }
    QString why;
    const QByteArray data = userlists::readBounded(path, kMaxFileBytes, &why);
    // Failure is told by the message and not by empty data, so an empty file goes on to the
    // parser.
    if (!why.isEmpty()) {
        fail(error, why);
        return nullptr;
    }
    auto list = fromPropertyListData(data, error);
    if (list && list->m_name != name) // the file's name holds over a copied list's inner one
        list->m_name = name;
    return list;
}

// All or nothing: the first bad entry makes the whole list fail, and its message gives the entry's
// position counted from 0. The size and count limits are tested before the work they bound.
std::shared_ptr<ColorList> ColorList::fromPropertyListData(const QByteArray& data, QString* error)
{
    if (data.size() > kMaxFileBytes) {
        fail(error, QStringLiteral("colour list too large"));
        return nullptr;
    }
    const QVariant root = userlists::propertyListFromData(data);
    if (!root.isValid()) {
        fail(error, QStringLiteral("not a property list"));
        return nullptr;
    }
    if (root.typeId() != QMetaType::QVariantMap) {
        fail(error, QStringLiteral("a colour list is a dictionary"));
        return nullptr;
    }
    const QVariantMap map = root.toMap();
    const QVariant name = map.value(kNameKey);
    const QVariant colors = map.value(kColorsKey);
    if (name.typeId() != QMetaType::QString || !isValidName(name.toString())) {
        fail(error, QStringLiteral("the colour list has no usable name"));
        return nullptr;
    }
    if (colors.typeId() != QMetaType::QVariantList) {
        fail(error, QStringLiteral("the colour list has no array of colours"));
        return nullptr;
    }
    const QVariantList entries = colors.toList();
    if (entries.size() > kMaxColors) {
        fail(error, QStringLiteral("the colour list holds too many colours"));
        return nullptr;
    }
    auto list = std::make_shared<ColorList>(name.toString());
    list->m_entries.reserve(std::size_t(entries.size()));
    // The set finds repeated keys without searching the list again for each entry, and the checks
    // here keep keys unique although the entries are appended directly.
    QSet<QString> seen;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString where = QStringLiteral("colour %1: ").arg(i);
        if (entries[i].typeId() != QMetaType::QVariantMap) {
            fail(error, where + QStringLiteral("not a dictionary"));
            return nullptr;
        }
        const QVariantMap entry = entries[i].toMap();
        const QVariant key = entry.value(kKeyKey);
        if (key.typeId() != QMetaType::QString || key.toString().isEmpty()
            || key.toString().size() > kMaxNameLength) {
            fail(error, where + QStringLiteral("no usable key"));
            return nullptr;
        }
        if (seen.contains(key.toString())) {
            fail(error, where + QStringLiteral("a second colour under ") + key.toString());
            return nullptr;
        }
        seen.insert(key.toString());
        double rgba[4];
        for (int c = 0; c < 4; ++c) {
            if (!readComponent(entry.value(QLatin1String(kComponentKeys[c])), rgba[c])) {
                fail(error, where + QLatin1String(kComponentKeys[c]) + QStringLiteral(" is not 0 to 1"));
                return nullptr;
            }
        }
        list->m_entries.emplace_back(
            key.toString(), QColor::fromRgbF(float(rgba[0]), float(rgba[1]), float(rgba[2]), float(rgba[3])));
    }
    return list;
}

// Writes the same keys that fromPropertyListData reads, so a change to one needs the same change
// in the other.
QByteArray ColorList::propertyListData() const
{
    QVariantList colors;
    colors.reserve(qsizetype(m_entries.size()));
    for (const auto& [key, color] : m_entries) {
        // A colour may be held as HSV or another model; converting it first gives plain red, green
        // and blue parts to store.
        const QColor rgb = color.toRgb();
        colors << QVariantMap { { kKeyKey, key }, { QStringLiteral("Red"), double(rgb.redF()) },
            { QStringLiteral("Green"), double(rgb.greenF()) },
            { QStringLiteral("Blue"), double(rgb.blueF()) },
            { QStringLiteral("Alpha"), double(rgb.alphaF()) } };
    }
    return userlists::xmlPropertyListData(QVariantMap { { kNameKey, m_name }, { kColorsKey, colors } });
}

bool ColorList::writeToFile(QString* error) const
{
    // The constructor takes any name, so the name is checked here, before it becomes part of a
    // path.
    const QString path = pathForName(m_name);
    if (path.isEmpty()) {
        fail(error, QStringLiteral("not a colour list name: ") + m_name);
        return false;
    }
    return userlists::replaceFile(colorListDirectory(), path, propertyListData(), error);
}

} // namespace AppKit
