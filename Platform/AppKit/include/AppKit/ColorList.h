#pragma once
// A named list of named colours, the user's own, kept as an XML property list in the colour-list
// folder ($XDG_DATA_HOME/loopwright/Colors/<name>.plist). Reading checks every size and count
// against the file; saving goes through the one save helper, so the old file stays whole until
// the new one has taken its name. Main thread only.

#include <QColor>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace AppKit
{

class ColorList
{
public:
    // What a list file may hold; a file beyond these is refused, not cut.
    static constexpr qsizetype kMaxFileBytes = 4 * 1024 * 1024;
    static constexpr qsizetype kMaxColors = 20000;
    static constexpr qsizetype kMaxNameLength = 255;

    explicit ColorList(QString name);

    const QString& name() const { return m_name; }
    QStringList allKeys() const;
    qsizetype count() const { return qsizetype(m_entries.size()); }
    // Invalid when the list has no colour under key.
    QColor colorWithKey(const QString& key) const;
    // Replaces the colour under key in place, else adds it at the end.
    void setColorForKey(const QColor& color, const QString& key);
    // Puts the colour under key at index (clamped), taking it out of its old place.
    void insertColor(const QColor& color, const QString& key, qsizetype index);
    void removeColorWithKey(const QString& key);

    // The folder of the user's lists, and the file of a list; an empty path for a name that
    // could leave the folder or cannot be a file name.
    static QString colorListDirectory();
    static bool isValidName(const QString& name);
    static QString pathForName(const QString& name);
    // The names of the lists in the folder, sorted.
    static QStringList availableColorListNames();
    // The list saved under name; null (with the reason in error) when there is none or its file
    // is not a colour list.
    static std::shared_ptr<ColorList> colorListNamed(const QString& name, QString* error = nullptr);

    QByteArray propertyListData() const;
    static std::shared_ptr<ColorList> fromPropertyListData(const QByteArray& data, QString* error = nullptr);
    // Saves to the list's file; false (with the reason) leaves the old file as it was.
    bool writeToFile(QString* error = nullptr) const;

private:
    qsizetype indexOfKey(const QString& key) const;

    QString m_name;
    std::vector<std::pair<QString, QColor>> m_entries;
};

} // namespace AppKit
