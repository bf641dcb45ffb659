/*
 * Orders keywords by their shown text without regard to case, and describes one for display.
 */
#include "LocalizedKeyword.h"

LocalizedKeyword::LocalizedKeyword(const QString& localizedKeyword, int searchKeyIndexNumber)
    : m_localizedKeyword(localizedKeyword)
    , m_searchKeyIndexNumber(searchKeyIndexNumber)
{
}

int LocalizedKeyword::caseInsensitiveCompare(const LocalizedKeyword& other) const
{
    // Only the sign of Qt's result is defined, so it is reduced to -1, 0 or 1.
    const int order = m_localizedKeyword.compare(other.m_localizedKeyword, Qt::CaseInsensitive);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

QString LocalizedKeyword::description() const
{
    if (m_searchKeyIndexNumber == -1)
        return QStringLiteral("<none>");
    return QStringLiteral("%1 [index = %2]").arg(m_localizedKeyword).arg(m_searchKeyIndexNumber);
}
