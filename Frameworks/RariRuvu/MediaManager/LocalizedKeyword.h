#pragma once
// LocalizedKeyword: a keyword as shown to the user, with the number of its search key (-1: none).

#include <Foundation/Object.h>

#include <QString>

class LocalizedKeyword : public Foundation::Object
{
public:
    LocalizedKeyword(const QString& localizedKeyword, int searchKeyIndexNumber);

    const QString& localizedKeyword() const { return m_localizedKeyword; }
    int searchKeyIndexNumber() const { return m_searchKeyIndexNumber; }
    // -1, 0 or 1, ignoring case.
    int caseInsensitiveCompare(const LocalizedKeyword& other) const;
    // "<none>" for number -1, else "<text> [index = <number>]".
    QString description() const override;

private:
    QString m_localizedKeyword;
    int m_searchKeyIndexNumber;
};
