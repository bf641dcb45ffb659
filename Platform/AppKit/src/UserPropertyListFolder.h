#pragma once
// The folders of the user's own lists (colour lists, font collections): one XML property list
// per list, named after it. Reading is bounded by a size; writing goes through the one save
// helper. Private to AppKit.

#include <QString>
#include <QStringList>
#include <QVariant>

namespace AppKit::userlists
{

// A name that can be a file's base name in the folder: not empty, at most maxLength characters,
// no folder separator, NUL or leading dot.
bool isValidName(const QString& name, qsizetype maxLength);
// The file of name in folder; empty for a name that is not valid.
QString pathForName(const QString& folder, const QString& name, qsizetype maxLength);
// The valid names of the lists in folder, sorted.
QStringList namesIn(const QString& folder, qsizetype maxLength);
// The file's bytes; empty with the reason in error when it cannot be read or holds more than
// maxBytes (a file that holds more is refused, not cut).
QByteArray readBounded(const QString& path, qsizetype maxBytes, QString* error);
// The property list in data (XML or binary); invalid when data is not one.
QVariant propertyListFromData(const QByteArray& data);
QByteArray xmlPropertyListData(const QVariant& root);
// Replaces path's content with data (making folder first); false with the reason otherwise,
// and then the old file is whole.
bool replaceFile(const QString& folder, const QString& path, const QByteArray& data, QString* error);
// Gives the file at from the name to, which must not be taken: the file itself moves, so its
// content stays whole; false with the reason otherwise, and then nothing changed.
bool renameFile(const QString& from, const QString& to, QString* error);
void fail(QString* error, const QString& why);

} // namespace AppKit::userlists
