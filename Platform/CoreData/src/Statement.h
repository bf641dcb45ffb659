#pragma once
// One prepared SQLite statement, finalized when it goes. Values are always bound, never spliced
// into the text; only names from the model (quoted) become SQL text.

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

namespace CoreData
{

class Statement
{
public:
    Statement(sqlite3* db, const QString& sql)
        : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_statement != nullptr; }
    sqlite3_stmt* get() const { return m_statement; }

    void bindInt64(int index, sqlite3_int64 value) { sqlite3_bind_int64(m_statement, index, value); }
    void bindNull(int index) { sqlite3_bind_null(m_statement, index); }
    void bindText(int index, const QString& text)
    {
        const QByteArray bytes = text.toUtf8();
        sqlite3_bind_text64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
            SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    void bindBlob(int index, const QByteArray& bytes)
    {
        sqlite3_bind_blob64(
            m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    // Runs to the end; true when it finished without error.
    bool run()
    {
        int rc;
        while ((rc = step()) == SQLITE_ROW) { }
        return rc == SQLITE_DONE;
    }
    QString errorMessage() const { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// A name from the model as a quoted SQL identifier.
inline QString quoted(const QString& name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace CoreData
