// The context over one store file: opening and checking the file, fetching, deleting, saving.
//
// Layout: one table per entity (column "pk", one column per stored attribute, one per to-one
// relationship holding the partner's pk); one link table per pair of to-many relationships that
// are each other's inverse, named after the side whose "entity.relationship" sorts first. The
// file carries our application id and schema version; anything else is refused.

#include "Statement.h"
#include "Values.h"

#include <CoreData/CoreData.h>

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace CoreData
{

namespace
{

// Opens a store by checking the file before changing it, then keeps one object per row in a
// registry keyed by entity and pk. A fetch selects row numbers in SQL, merges the rows into the
// registered objects and lets the predicate decide in memory. Edits gather in the objects' key
// sets and in the lists of inserted objects, deleted objects and link changes. A save writes them
// inside one transaction and clears them after the commit has succeeded, so a failed save can be
// repeated.
constexpr int kApplicationID = 'LWos';
constexpr int kSchemaVersion = 1;
// How long SQLite keeps retrying when another connection holds the lock, here ten seconds, before
// the statement fails as busy.
constexpr int kBusyTimeoutMillis = 10000;

// Both integer widths and Boolean share INTEGER, because SQLite does not enforce a width;
// readColumn checks the range instead.
QString columnType(AttributeType type)
{
    switch (type) {
    case AttributeType::String:
        return QStringLiteral("TEXT");
    case AttributeType::Binary:
        return QStringLiteral("BLOB");
    default:
        return QStringLiteral("INTEGER");
    }
}

// The error pointer may be null, as in the rollbacks, where the first failure's message must not
// be overwritten.
bool exec(sqlite3* db, const QString& sql, QString* error)
{
    Statement statement(db, sql);
    if (statement.ok() && statement.run())
        return true;
    if (error)
        *error = statement.errorMessage();
    return false;
}

std::optional<sqlite3_int64> integerPragma(sqlite3* db, const char* name)
{
    Statement statement(db, QStringLiteral("PRAGMA %1").arg(QLatin1String(name)));
    if (!statement.ok() || statement.step() != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(statement.get(), 0);
}

// Keeps the order in which the properties were added. expectedColumns and loadRow both depend on
// that order to match values to columns.
std::vector<const RelationshipDescription*> toOneRelationships(const EntityDescription& entity)
{
    std::vector<const RelationshipDescription*> result;
    for (const auto& property : entity.properties())
        if (property->isRelationship() && !static_cast<RelationshipDescription&>(*property).isToMany())
            result.push_back(static_cast<const RelationshipDescription*>(property.get()));
    return result;
}

// A to-many relationship whose inverse is to-one needs no table of its own: the partner's column
// already says which object it belongs to. Without an inverse there is no such column, so a link
// table is used.
bool needsLinkTable(const RelationshipDescription& relationship)
{
    return relationship.isToMany()
        && (!relationship.inverseRelationship || relationship.inverseRelationship->isToMany());
}

// Picks one side of a pair so that both ends agree on a single table. With "A.items" and
// "B.owners" as inverses, "A.items" sorts first and owns the table, with A rows as src and B rows
// as dst. The equal case lets a relationship that is its own inverse own its table.
bool ownsLinkTable(const RelationshipDescription& relationship)
{
    if (!needsLinkTable(relationship))
        return false;
    const RelationshipDescription* inverse = relationship.inverseRelationship;
    if (!inverse)
        return true;
    const QString mine = relationship.entity->name + QLatin1Char('.') + relationship.name;
    const QString theirs = inverse->entity->name + QLatin1Char('.') + inverse->name;
    return mine <= theirs;
}

// The columns a table of the entity must have, in order.
QStringList expectedColumns(const EntityDescription& entity)
{
    // The pk comes first, which is why loadRow starts reading attributes at column 1.
    QStringList columns { QStringLiteral("pk") };
    for (const AttributeDescription* attribute : entity.storedAttributes())
        columns << attribute->name;
    for (const RelationshipDescription* relationship : toOneRelationships(entity))
        columns << relationship->name;
    return columns;
}

// Extra columns and another order are accepted, since queries name their columns. A missing table
// yields no rows and so fails on the first expected column.
bool tableHasColumns(sqlite3* db, const QString& table, const QStringList& columns)
{
    Statement statement(db, QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
    statement.bindText(1, table);
    QStringList found;
    while (statement.step() == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        const int bytes = sqlite3_column_bytes(statement.get(), 0);
        found << QString::fromUtf8(text, bytes);
    }
    for (const QString& column : columns)
        if (!found.contains(column))
            return false;
    return true;
}

// Must run inside the caller's transaction, because a failure halfway leaves the undoing to the
// caller's rollback. Entity tables may refer to tables created later in the loop, as SQLite does
// not look up a referenced table when it creates one.
bool createSchema(sqlite3* db, const ManagedObjectModel& model, QString* error)
{
    for (const auto& entity : model.entities) {
        QStringList columns { QStringLiteral("pk INTEGER PRIMARY KEY") };
        for (const AttributeDescription* attribute : entity->storedAttributes())
            columns << quoted(attribute->name) + QLatin1Char(' ') + columnType(attribute->attributeType);
        // ON DELETE SET NULL clears the column in rows this context has not loaded when the
        // partner's row goes. It takes effect because open turns foreign keys on.
        for (const RelationshipDescription* relationship : toOneRelationships(*entity))
            columns << QStringLiteral("%1 INTEGER REFERENCES %2(pk) ON DELETE SET NULL")
                           .arg(quoted(relationship->name), quoted(relationship->destinationEntity->name));
        if (!exec(db,
                QStringLiteral("CREATE TABLE %1 (%2)")
                    .arg(quoted(entity->name), columns.join(QStringLiteral(", "))),
                error))
            return false;
    }
    for (const auto& entity : model.entities) {
        for (const auto& property : entity->properties()) {
            if (!property->isRelationship())
                continue;
            const auto& relationship = static_cast<const RelationshipDescription&>(*property);
            if (!ownsLinkTable(relationship))
                continue;
            // The primary key holds a pair once, which the INSERT OR IGNORE in writeChanges relies
            // on, and it serves lookups by src. The cascades drop the links of a deleted row, so a
            // save does not list them one by one.
            const QString sql
                = QStringLiteral("CREATE TABLE %1 (src INTEGER NOT NULL REFERENCES %2(pk) ON DELETE CASCADE, "
                                 "dst INTEGER NOT NULL REFERENCES %3(pk) ON DELETE CASCADE, PRIMARY KEY "
                                 "(src, dst)) WITHOUT ROWID")
                      .arg(quoted(linkTableName(relationship)), quoted(entity->name),
                          quoted(relationship.destinationEntity->name));
            // The primary key starts with src, so a search from the other side needs its own index
            // on dst.
            if (!exec(db, sql, error)
                || !exec(db,
                    QStringLiteral("CREATE INDEX %1 ON %2 (dst)")
                        .arg(quoted(linkTableName(relationship) + QStringLiteral("_dst")),
                            quoted(linkTableName(relationship))),
                    error))
                return false;
        }
    }
    // Both numbers live in the database header and belong to the same transaction as the tables,
    // so a rollback takes them back together.
    return exec(db, QStringLiteral("PRAGMA application_id = %1").arg(kApplicationID), error)
        && exec(db, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion), error);
}

// Compares names and not declared types; a value of the wrong type is dealt with one at a time in
// readColumn. A link table is checked from its owning side, once per pair.
bool schemaMatches(sqlite3* db, const ManagedObjectModel& model)
{
    for (const auto& entity : model.entities) {
        if (!tableHasColumns(db, entity->name, expectedColumns(*entity)))
            return false;
        for (const auto& property : entity->properties())
            if (property->isRelationship()
                && ownsLinkTable(static_cast<const RelationshipDescription&>(*property))
                && !tableHasColumns(db, linkTableName(static_cast<const RelationshipDescription&>(*property)),
                    { QStringLiteral("src"), QStringLiteral("dst") }))
                return false;
    }
    return true;
}

// The stored value of one column, or absent when it is not of the attribute's type.
QVariant readColumn(sqlite3_stmt* statement, int column, const AttributeDescription& attribute)
{
    // The type is asked for before the value is read, because a converting read may change what
    // SQLite reports as the type.
    const int type = sqlite3_column_type(statement, column);
    switch (attribute.attributeType) {
    case AttributeType::Integer16: {
        if (type != SQLITE_INTEGER)
            return {};
        const sqlite3_int64 value = sqlite3_column_int64(statement, column);
        // Accepts the signed and the unsigned reading of 16 bits, from -32768 to 65535. So 65535
        // passes on to normalized, while 70000 reads as absent instead of being cut down to 16
        // bits.
        if (value < std::numeric_limits<std::int16_t>::min()
            || value > std::numeric_limits<std::uint16_t>::max())
            return {};
        return normalized(attribute, QVariant(qlonglong(value)));
    }
    case AttributeType::Integer32: {
        if (type != SQLITE_INTEGER)
            return {};
        const sqlite3_int64 value = sqlite3_column_int64(statement, column);
        // The same double range for 32 bits: -2147483648 to 4294967295.
        if (value < std::numeric_limits<std::int32_t>::min()
            || value > std::numeric_limits<std::uint32_t>::max())
            return {};
        return normalized(attribute, QVariant(qlonglong(value)));
    }
    case AttributeType::Boolean:
        return type == SQLITE_INTEGER ? QVariant(sqlite3_column_int64(statement, column) != 0) : QVariant();
    case AttributeType::String: {
        if (type != SQLITE_TEXT)
            return {};
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        // The length is asked for after the text, so it counts the UTF-8 bytes just returned, and
        // text with a zero byte inside is not cut short.
        return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
    }
    case AttributeType::Binary: {
        if (type != SQLITE_BLOB)
            return {};
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        // SQLite returns a null pointer for a blob of length zero. An empty but non-null array
        // keeps such a value apart from an absent one.
        return bytes ? QByteArray(bytes, size) : QByteArray("");
    }
    case AttributeType::Undefined:
        return {};
    }
    return {};
}

// Normalizes once more, so a predicate's value is compared in the same form as a stored one. A
// value that does not fit the attribute is bound as NULL.
void bindValue(Statement& statement, int index, const AttributeDescription& attribute, const QVariant& value)
{
    const QVariant stored = normalized(attribute, value);
    if (!stored.isValid()) {
        statement.bindNull(index);
        return;
    }
    switch (attribute.attributeType) {
    case AttributeType::String:
        statement.bindText(index, stored.toString());
        break;
    case AttributeType::Binary:
        statement.bindBlob(index, stored.toByteArray());
        break;
    case AttributeType::Integer32:
        // Bound as an unsigned number, so the column receives 0 to 4294967295, which lies within
        // the range readColumn accepts.
        statement.bindInt64(index, sqlite3_int64(stored.toUInt()));
        break;
    default:
        statement.bindInt64(index, stored.toLongLong());
        break;
    }
}

} // namespace

// The name follows the side that is passed in, so callers need the owning side: "A" with "items"
// gives "A_items", while the inverse would name a table that was not created.
QString linkTableName(const RelationshipDescription& relationship)
{
    return relationship.entity->name + QLatin1Char('_') + relationship.name;
}

std::unique_ptr<ManagedObjectContext> ManagedObjectContext::open(
    const ManagedObjectModel& model, const QString& path, QString* error)
{
    QString ignored;
    QString& reason = error ? *error : ignored;
    // Later code uses destinationEntity without a check. Refusing before sqlite3_open_v2 also
    // means that no file is created for an unusable model.
    for (const auto& entity : model.entities)
        for (const auto& property : entity->properties())
            if (property->isRelationship()
                && !static_cast<RelationshipDescription&>(*property).destinationEntity) {
                reason = QStringLiteral("the model's relationships are not resolved");
                return nullptr;
            }

    sqlite3* db = nullptr;
    const QByteArray file = QFileInfo(path).absoluteFilePath().toUtf8();
    if (sqlite3_open_v2(
            file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // SQLite normally hands out a handle even when opening fails. It carries the message and
        // still has to be closed.
        reason = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Closes the handle on each refusal after a successful open. sqlite3_close_v2 is needed
    // because a statement, such as the check below, may still exist at that moment; the connection
    // then goes away with its last statement.
    auto fail = [&](const QString& why) {
        reason = why;
        sqlite3_close_v2(db);
        return nullptr;
    };
    sqlite3_busy_timeout(db, kBusyTimeoutMillis);
    sqlite3_extended_result_codes(db, 1);
    // Nothing here writes before the file has shown itself to be our store (or an empty one).
    const auto applicationID = integerPragma(db, "application_id");
    const auto version = integerPragma(db, "user_version");
    // Counted twice, before and after taking the write lock, hence a function.
    const auto objectCount = [&]() -> std::optional<sqlite3_int64> {
        Statement count(db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (!count.ok() || count.step() != SQLITE_ROW)
            return std::nullopt;
        return sqlite3_column_int64(count.get(), 0);
    };
    auto objects = objectCount();
    // Opening does not read the file yet, so one that is not a database shows itself in these
    // first queries.
    if (!applicationID || !version || !objects)
        return fail(QStringLiteral("not a store: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));

    // A database with tables but without an application id is not treated as new. Its object count
    // is above zero, so it goes on to the identity check and is refused there.
    if (*applicationID == 0 && *version == 0 && *objects == 0) {
        // A new store; another process may be making it at the same moment.
        if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"), &reason))
            return fail(reason);
        // Looks again under the lock. If two processes both saw an empty file, the second waits at
        // BEGIN IMMEDIATE until the first has committed, now finds the id set, and commits without
        // creating anything.
        const auto again = integerPragma(db, "application_id");
        objects = objectCount();
        if (again && *again == 0 && objects && *objects == 0) {
            if (!createSchema(db, model, &reason)) {
                exec(db, QStringLiteral("ROLLBACK"), nullptr);
                return fail(reason);
            }
        }
        if (!exec(db, QStringLiteral("COMMIT"), &reason)) {
            // A failed commit can leave the transaction open, so it is ended explicitly.
            exec(db, QStringLiteral("ROLLBACK"), nullptr);
            return fail(reason);
        }
    }
    // Read afresh, because the store may have been created since the first reading, here or by
    // another process.
    const auto finalID = integerPragma(db, "application_id");
    const auto finalVersion = integerPragma(db, "user_version");
    if (!finalID || *finalID != kApplicationID)
        return fail(QStringLiteral("the file is not a store of this kind"));
    // Older and newer versions are both refused; nothing here migrates a store.
    if (!finalVersion || *finalVersion != kSchemaVersion)
        return fail(QStringLiteral("the store has schema version %1, this program reads %2")
                        .arg(finalVersion.value_or(-1))
                        .arg(kSchemaVersion));
    {
        // quick_check answers with the single row "ok" for a sound file and with descriptions of
        // problems otherwise, so the first row is enough.
        Statement check(db, QStringLiteral("PRAGMA quick_check"));
        if (!check.ok() || check.step() != SQLITE_ROW
            || QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)))
                != QLatin1String("ok"))
            return fail(QStringLiteral("the store is damaged"));
    }
    if (!schemaMatches(db, model))
        return fail(QStringLiteral("the store's tables do not match the model"));
    // A commit reaches the log before the call returns, so it survives a crash of this process
    // (the cache saves "crashed" before it opens a unit); the log is synced at checkpoints, so
    // an unclean shutdown of the machine may lose the last commits but never damages the file.
    if (!exec(db, QStringLiteral("PRAGMA journal_mode = WAL"), &reason)
        || !exec(db, QStringLiteral("PRAGMA synchronous = NORMAL"), &reason)
        || !exec(db, QStringLiteral("PRAGMA foreign_keys = ON"), &reason))
        return fail(reason);
    // The constructor is private, which rules out std::make_unique. From here on the context owns
    // the handle.
    return std::unique_ptr<ManagedObjectContext>(new ManagedObjectContext(model, db));
}

ManagedObjectContext::ManagedObjectContext(const ManagedObjectModel& model, sqlite3* db)
    : m_model(model)
    , m_db(db)
{
}

ManagedObjectContext::~ManagedObjectContext()
{
    // Callers may still hold shared pointers to these objects. With the context pointer cleared, a
    // later fault or relationship read finds no context instead of calling a destroyed one.
    for (const auto& object : registeredObjects())
        object->m_context = nullptr;
    // registeredObjects leaves deleted objects out, so they need their own pass.
    for (const auto& object : m_deleted)
        object->m_context = nullptr;
    sqlite3_close_v2(m_db);
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::registeredObjects() const
{
    std::vector<std::shared_ptr<ManagedObject>> result;
    result.reserve(m_registered.size() + m_inserted.size());
    // A deleted object stays in the registry until the save, so it has to be filtered out here.
    for (const auto& entry : m_registered)
        if (!entry.second->m_deleted)
            result.push_back(entry.second);
    for (const auto& object : m_inserted)
        result.push_back(object);
    return result;
}

// The object is not registered yet: the caller puts it in m_inserted or m_registered. A maker must
// return an object, as the result is used at once.
std::shared_ptr<ManagedObject> ManagedObjectContext::makeObject(const EntityDescription& entity)
{
    std::shared_ptr<ManagedObject> object = entity.maker ? entity.maker() : std::make_shared<ManagedObject>();
    object->m_entity = &entity;
    object->m_context = this;
    return object;
}

std::shared_ptr<ManagedObject> ManagedObjectContext::insertNewObject(const QString& entityName)
{
    const EntityDescription* entity = m_model.entityNamed(entityName);
    if (!entity)
        return nullptr;
    std::shared_ptr<ManagedObject> object = makeObject(*entity);
    object->m_inserted = true;
    for (const auto& property : entity->properties()) {
        if (property->isRelationship()) {
            const auto& relationship = static_cast<const RelationshipDescription&>(*property);
            // Creates an empty entry, which marks the set as loaded, so members does not query the
            // store for a row that does not exist.
            if (relationship.isToMany())
                object->m_toMany[relationship.name];
            else
                object->m_toOne[relationship.name] = nullptr;
        } else {
            const auto& attribute = static_cast<const AttributeDescription&>(*property);
            if (attribute.defaultValue.isValid())
                object->m_values[attribute.name] = normalized(attribute, attribute.defaultValue);
        }
    }
    // Added before awakeFromInsert runs, so the hook works on an object that the context already
    // lists.
    m_inserted.push_back(object);
    object->awakeFromInsert();
    return object;
}

// Fills the object from its row: the attributes not changed in memory, and the to-one partners
// as row numbers looked up on first use. False when the row is gone.
bool ManagedObjectContext::loadRow(ManagedObject& object)
{
    // An object without a row number has not been saved, so there is nothing to read.
    if (object.m_pk == 0)
        return false;
    const EntityDescription& entity = *object.m_entity;
    const QStringList columns = expectedColumns(entity);
    QStringList quotedColumns;
    for (const QString& column : columns)
        quotedColumns << quoted(column);
    Statement statement(m_db,
        QStringLiteral("SELECT %1 FROM %2 WHERE pk = ?1")
            .arg(quotedColumns.join(QLatin1Char(',')), quoted(entity.name)));
    statement.bindInt64(1, object.m_pk);
    if (statement.step() != SQLITE_ROW)
        return false;
    // Column 0 is the pk. The counter also advances for skipped properties, because it must stay
    // in step with expectedColumns.
    int column = 1;
    for (const AttributeDescription* attribute : entity.storedAttributes()) {
        if (!object.m_changedKeys.count(attribute->name))
            object.m_values[attribute->name] = readColumn(statement.get(), column, *attribute);
        ++column;
    }
    for (const RelationshipDescription* relationship : toOneRelationships(entity)) {
        // A partner changed or already resolved in memory wins over the row, so a reload does not
        // replace a pointer in use.
        if (!object.m_changedKeys.count(relationship->name) && !object.m_toOne.count(relationship->name)) {
            // NULL or a value of another type leaves no entry, and objectForKey then answers null.
            if (sqlite3_column_type(statement.get(), column) == SQLITE_INTEGER)
                object.m_toOneIDs[relationship->name] = sqlite3_column_int64(statement.get(), column);
        }
        ++column;
    }
    return true;
}

// Guarantees one object per row within the context, so pointers can be compared for identity. The
// registry owns the result; null means the row is missing or its object was deleted here and
// awaits the save.
ManagedObject* ManagedObjectContext::objectWithID(const EntityDescription& entity, qint64 pk)
{
    const auto found = m_registered.find({ &entity, pk });
    if (found != m_registered.end())
        return found->second->m_deleted ? nullptr : found->second.get();
    std::shared_ptr<ManagedObject> object = makeObject(entity);
    object->m_pk = pk;
    // Loaded before it is registered, so a missing row leaves no trace in the registry.
    if (!loadRow(*object)) {
        object->m_context = nullptr;
        return nullptr;
    }
    // Registered before awakeFromFetch, so a hook that follows a relationship back to this row
    // finds this object instead of creating a second one.
    m_registered[{ &entity, pk }] = object;
    object->awakeFromFetch();
    return object.get();
}

void ManagedObjectContext::loadMembers(
    const ManagedObject& object, const RelationshipDescription& relationship)
{
    std::vector<ManagedObject*>& set = object.m_toMany[relationship.name];
    const RelationshipDescription* inverse = relationship.inverseRelationship;
    QString sql;
    // No link table means the inverse exists and is to-one, so the members are the rows whose
    // column holds this pk. Otherwise the owning side searches by src and the other side by dst.
    if (!needsLinkTable(relationship))
        sql = QStringLiteral("SELECT pk FROM %1 WHERE %2 = ?1 ORDER BY pk")
                  .arg(quoted(relationship.destinationEntity->name), quoted(inverse->name));
    else if (ownsLinkTable(relationship))
        sql = QStringLiteral("SELECT dst FROM %1 WHERE src = ?1").arg(quoted(linkTableName(relationship)));
    else
        sql = QStringLiteral("SELECT src FROM %1 WHERE dst = ?1").arg(quoted(linkTableName(*inverse)));
    Statement statement(m_db, sql);
    statement.bindInt64(1, object.m_pk);
    // Row numbers are collected first, because objectWithID runs queries and hooks of its own
    // while the objects load.
    std::vector<qint64> pks;
    while (statement.step() == SQLITE_ROW)
        if (sqlite3_column_type(statement.get(), 0) == SQLITE_INTEGER)
            pks.push_back(sqlite3_column_int64(statement.get(), 0));
    for (qint64 pk : pks) {
        ManagedObject* member = objectWithID(*relationship.destinationEntity, pk);
        // Missing and deleted rows give null and are skipped. The search keeps a member from
        // appearing twice if a hook has already put it in the set.
        if (member && std::find(set.begin(), set.end(), member) == set.end())
            set.push_back(member);
    }
}

// Gives the side whose name and direction the link table uses, whichever end the edit came from.
const RelationshipDescription& ManagedObjectContext::linkSide(const RelationshipDescription& relationship)
{
    return ownsLinkTable(relationship) || !relationship.inverseRelationship
        ? relationship
        : *relationship.inverseRelationship;
}

// Turns the pair to match the table's direction. If "A.items" owns the table, adding a to b's
// "owners" arrives as (b, a) and is queued with a as source and b as destination. A relationship
// kept in a to-one column queues nothing, as the changed key on that side is enough.
void ManagedObjectContext::recordLink(
    ManagedObject* a, ManagedObject* b, const RelationshipDescription& relationship, bool add)
{
    if (!needsLinkTable(relationship))
        return;
    const RelationshipDescription& side = linkSide(relationship);
    if (&side == &relationship)
        m_links.push_back({ &side, a, b, add });
    else
        m_links.push_back({ &side, b, a, add });
}

std::optional<std::vector<std::shared_ptr<ManagedObject>>> ManagedObjectContext::fetch(
    const QString& entityName, const Predicate& predicate, QString* error)
{
    const EntityDescription* entity = m_model.entityNamed(entityName);
    if (!entity) {
        if (error)
            *error = QStringLiteral("no entity named %1").arg(entityName);
        return std::nullopt;
    }
    // Terms on stored attributes narrow the query; the whole predicate is checked in memory after
    // the merge, where a changed value may decide otherwise.
    std::vector<const Predicate*> terms;
    // Nested conjunctions are flattened with an explicit stack. The default predicate has neither
    // key nor terms, so it adds no condition. Keys that are transient or unknown to the entity
    // stay out of the SQL and are judged in memory.
    std::vector<const Predicate*> pending { &predicate };
    while (!pending.empty()) {
        const Predicate* term = pending.back();
        pending.pop_back();
        if (term->m_key.isEmpty()) {
            for (const Predicate& inner : term->m_terms)
                pending.push_back(&inner);
        } else if (const AttributeDescription* attribute = entity->attributeNamed(term->m_key);
                   attribute && !attribute->transient) {
            terms.push_back(term);
        }
    }
    QStringList conditions;
    for (size_t i = 0; i < terms.size(); ++i) {
        const AttributeDescription* attribute = entity->attributeNamed(terms[i]->m_key);
        // In SQL "= NULL" is not true for any row, hence IS NULL for an absent value. Numbers
        // follow the term's position: if the second of three terms is absent, the others still use
        // ?1 and ?3, matching the binding loop.
        conditions << (normalized(*attribute, terms[i]->m_value).isValid()
                ? QStringLiteral("%1 = ?%2").arg(quoted(attribute->name)).arg(i + 1)
                : QStringLiteral("%1 IS NULL").arg(quoted(attribute->name)));
    }
    Statement statement(m_db,
        QStringLiteral("SELECT pk FROM %1%2 ORDER BY pk")
            .arg(quoted(entity->name),
                conditions.isEmpty() ? QString()
                                     : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "))));
    if (!statement.ok()) {
        if (error)
            *error = statement.errorMessage();
        return std::nullopt;
    }
    for (size_t i = 0; i < terms.size(); ++i)
        bindValue(statement, int(i + 1), *entity->attributeNamed(terms[i]->m_key), terms[i]->m_value);
    // Completes the query before any object is loaded, so the hooks do not run in the middle of
    // it.
    std::vector<qint64> pks;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW)
        pks.push_back(sqlite3_column_int64(statement.get(), 0));
    // The loop also ends on an error. Returning nullopt keeps a partial list from passing as the
    // full answer.
    if (rc != SQLITE_DONE) {
        if (error)
            *error = statement.errorMessage();
        return std::nullopt;
    }

    std::vector<std::shared_ptr<ManagedObject>> result;
    std::set<const ManagedObject*> seen;
    for (qint64 pk : pks) {
        const auto found = m_registered.find({ entity, pk });
        if (found != m_registered.end()) {
            ManagedObject& object = *found->second;
            if (object.m_deleted)
                continue;
            // A fault is left alone here, since it reads its row on first use anyway.
            if (!object.m_fault)
                loadRow(object); // what another process saved, under what this context changed
        } else if (!objectWithID(*entity, pk)) {
            // The row may have gone between the query and this load.
            continue;
        }
        const std::shared_ptr<ManagedObject>& object = m_registered[{ entity, pk }];
        // The memory value decides. If the row says 1 and this context changed it to 2, a fetch
        // for 1 selects the row but drops it here, and a fetch for 2 finds it in the next loop.
        if (predicate.evaluate(*object) && seen.insert(object.get()).second)
            result.push_back(object);
    }
    // Adds objects that the SQL missed because their new values are not in the store yet. The
    // results therefore come by pk first, then these, then the inserted ones.
    for (const auto& entry : m_registered) {
        const ManagedObject& object = *entry.second;
        if (object.m_entity == entity && !object.m_deleted && object.hasChanges() && !seen.count(&object)
            && predicate.evaluate(object) && seen.insert(&object).second)
            result.push_back(entry.second);
    }
    for (const auto& object : m_inserted)
        if (object->m_entity == entity && predicate.evaluate(*object))
            result.push_back(object);
    return result;
}

void ManagedObjectContext::deleteObject(ManagedObject* object)
{
    // The m_deleted test also ends the recursion when cascades form a circle, because the flag is
    // set before the partners are visited.
    if (!object || object->m_context != this || object->m_deleted)
        return;
    object->fireFault();
    object->m_deleted = true;
    std::shared_ptr<ManagedObject> keep;
    const auto inserted = std::find_if(m_inserted.begin(), m_inserted.end(),
        [object](const std::shared_ptr<ManagedObject>& candidate) { return candidate.get() == object; });
    if (inserted != m_inserted.end()) {
        // Takes a share before the erase, which might otherwise destroy the object while it is
        // still being worked on.
        keep = *inserted;
        m_inserted.erase(inserted);
    } else {
        // The registry entry stays until the save, so fetch and objectWithID recognize the row as
        // deleted although it is still in the store.
        keep = m_registered[{ object->m_entity, object->m_pk }];
    }
    m_deleted.push_back(keep);

    for (const auto& property : object->m_entity->properties()) {
        if (!property->isRelationship())
            continue;
        const auto& relationship = static_cast<const RelationshipDescription&>(*property);
        if (relationship.isToMany()) {
            // A copy, because unlinking and cascading can change the set during the loop.
            const std::vector<ManagedObject*> partners = object->members(relationship);
            for (ManagedObject* partner : partners) {
                // The partner lets go before it may be deleted itself, so its own pass does not
                // meet this object again through the inverse.
                if (relationship.inverseRelationship)
                    partner->unlinkOneSide(object, *relationship.inverseRelationship);
                if (relationship.deleteRule == DeleteRule::Cascade)
                    deleteObject(partner);
            }
            object->m_toMany[relationship.name].clear();
        } else {
            ManagedObject* partner = object->objectForKey(relationship.name);
            if (partner && relationship.inverseRelationship)
                partner->unlinkOneSide(object, *relationship.inverseRelationship);
            object->m_toOne[relationship.name] = nullptr;
            if (partner && relationship.deleteRule == DeleteRule::Cascade)
                deleteObject(partner);
        }
    }
}

// Pending primitive values are not counted. An object inserted and then deleted still counts until
// the next save, through m_deleted.
bool ManagedObjectContext::hasChanges() const
{
    if (!m_inserted.empty() || !m_deleted.empty())
        return true;
    for (const auto& entry : m_registered)
        if (entry.second->hasChanges())
            return true;
    return false;
}

void ManagedObjectContext::refreshObject(ManagedObject* object)
{
    // Objects with unsaved changes are refused, because clearing their values would lose the
    // edits. Inserted ones have no row to be read from again.
    if (!object || object->m_context != this || object->m_fault || object->m_inserted || object->m_deleted
        || object->hasChanges())
        return;
    // Transient values go too, and loadRow does not bring them back; awakeFromFetch is the place
    // to derive them again. m_toOne is kept, so known partners remain.
    object->m_values.clear();
    object->m_toMany.clear();
    object->m_toOneIDs.clear();
    object->m_pendingKeys.clear();
    object->m_fault = true;
    object->didTurnIntoFault();
}

bool ManagedObjectContext::save(QString* error)
{
    // Objects to write, each once; willSave may derive stored values from transient ones.
    std::vector<std::shared_ptr<ManagedObject>> changed;
    for (const auto& object : m_inserted)
        changed.push_back(object);
    for (const auto& entry : m_registered)
        if (!entry.second->m_deleted && entry.second->hasChanges())
            changed.push_back(entry.second);
    // Runs before the required-value check, so a value derived here can satisfy it. The list was
    // gathered beforehand and holds shared pointers, so hooks may change the context's own lists
    // without disturbing this loop.
    for (const auto& object : changed)
        object->willSave();

    for (const auto& object : changed) {
        for (const auto& property : object->m_entity->properties()) {
            if (property->optional || property->transient)
                continue;
            // A to-many relationship counts as present even when empty. A required to-one needs a
            // partner and a required attribute a valid value. The check comes before BEGIN, so a
            // refusal needs no rollback.
            const bool present = property->isRelationship()
                ? (static_cast<RelationshipDescription&>(*property).isToMany()
                    || object->objectForKey(property->name))
                : object->primitiveValueForKey(property->name).isValid();
            if (!present) {
                if (error)
                    *error
                        = QStringLiteral("%1 of %2 is required").arg(property->name, object->m_entity->name);
                return false;
            }
        }
    }
    // Takes the write lock at the start, so waiting for another process happens here and not
    // halfway through the writes.
    if (!exec(m_db, QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    if (!writeChanges(error)) {
        exec(m_db, QStringLiteral("ROLLBACK"), nullptr);
        // Row numbers handed out by a rolled-back insert mean nothing. Back at 0, the objects
        // count as unsaved and the next save inserts them again.
        for (const auto& object : m_inserted)
            object->m_pk = 0;
        return false;
    }
    if (!exec(m_db, QStringLiteral("COMMIT"), error)) {
        exec(m_db, QStringLiteral("ROLLBACK"), nullptr);
        for (const auto& object : m_inserted)
            object->m_pk = 0;
        return false;
    }
    // Moves new objects into the registry after the commit, when their pk is final.
    for (const auto& object : m_inserted) {
        object->m_inserted = false;
        m_registered[{ object->m_entity, object->m_pk }] = object;
    }
    m_inserted.clear();
    // Cleared after the commit; doing it earlier would lose track of the changes when the commit
    // fails.
    for (const auto& object : changed) {
        object->m_changedKeys.clear();
        object->m_pendingKeys.clear();
    }
    // An object that was inserted and deleted without a save has pk 0 and no registry entry, so
    // its erase finds nothing. Losing the context pointer turns later deleteObject and
    // refreshObject calls on it into no-ops.
    for (const auto& object : m_deleted) {
        m_registered.erase({ object->m_entity, object->m_pk });
        object->m_context = nullptr;
    }
    m_deleted.clear();
    // Link changes hold plain pointers, possibly to objects that m_deleted kept alive, so the two
    // lists must be emptied together.
    m_links.clear();
    return true;
}

// Expects an open transaction. The order is inserts, updates, links, deletes, because later steps
// need the row numbers from the first. If new A points to new B, A is inserted as 5 and B as 6,
// and then A's column is updated to 6.
bool ManagedObjectContext::writeChanges(QString* error)
{
    auto failed = [&](const Statement& statement) {
        if (error)
            *error = statement.errorMessage();
        return false;
    };
    for (const auto& object : m_inserted) {
        const auto attributes = object->m_entity->storedAttributes();
        QStringList names, marks;
        for (size_t i = 0; i < attributes.size(); ++i) {
            names << quoted(attributes[i]->name);
            marks << QStringLiteral("?%1").arg(i + 1);
        }
        // SQL does not allow an empty column list, so an entity without stored attributes uses
        // DEFAULT VALUES.
        Statement insert(m_db,
            names.isEmpty()
                ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(object->m_entity->name))
                : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quoted(object->m_entity->name), names.join(QLatin1Char(',')),
                          marks.join(QLatin1Char(','))));
        for (size_t i = 0; i < attributes.size(); ++i)
            bindValue(insert, int(i + 1), *attributes[i], object->primitiveValueForKey(attributes[i]->name));
        if (!insert.ok() || !insert.run())
            return failed(insert);
        // An INTEGER PRIMARY KEY column is the rowid itself, so this is the new pk.
        object->m_pk = sqlite3_last_insert_rowid(m_db);
    }
    std::vector<ManagedObject*> updated;
    for (const auto& object : m_inserted)
        updated.push_back(object.get());
    // Includes objects with nothing but pending primitive values, which hasChanges does not
    // report.
    for (const auto& entry : m_registered)
        if (!entry.second->m_deleted && (entry.second->hasChanges() || !entry.second->m_pendingKeys.empty()))
            updated.push_back(entry.second.get());
    for (ManagedObject* object : updated) {
        const EntityDescription& entity = *object->m_entity;
        QStringList sets;
        std::vector<const PropertyDescription*> written;
        for (const auto& property : entity.properties()) {
            if (property->transient)
                continue;
            const bool toOne
                = property->isRelationship() && !static_cast<RelationshipDescription&>(*property).isToMany();
            if (property->isRelationship() && !toOne)
                continue;
            const bool touched
                = object->m_changedKeys.count(property->name) || object->m_pendingKeys.count(property->name);
            // A new object has its attributes from the INSERT, so it needs just its to-one
            // columns. An existing one writes the properties touched here, which leaves another
            // process's changes to other columns in place.
            if (toOne ? !(touched || object->m_inserted) : (object->m_inserted || !touched))
                continue;
            // The number is taken before the property is appended, so it starts at 1 and matches
            // the binding loop. With two columns these are ?1 and ?2, and the pk becomes ?3.
            sets << QStringLiteral("%1 = ?%2").arg(quoted(property->name)).arg(written.size() + 1);
            written.push_back(property.get());
        }
        if (sets.isEmpty())
            continue;
        Statement update(m_db,
            QStringLiteral("UPDATE %1 SET %2 WHERE pk = ?%3")
                .arg(quoted(entity.name), sets.join(QLatin1Char(',')))
                .arg(written.size() + 1));
        for (size_t i = 0; i < written.size(); ++i) {
            const PropertyDescription* property = written[i];
            if (property->isRelationship()) {
                ManagedObject* partner = object->objectForKey(property->name);
                // A partner that is deleted or has no row yet is written as NULL, since there is
                // no valid row number to point to.
                if (partner && !partner->m_deleted && partner->m_pk != 0)
                    update.bindInt64(int(i + 1), partner->m_pk);
                else
                    update.bindNull(int(i + 1));
            } else {
                bindValue(update, int(i + 1), static_cast<const AttributeDescription&>(*property),
                    object->primitiveValueForKey(property->name));
            }
        }
        update.bindInt64(int(written.size() + 1), object->m_pk);
        if (!update.ok() || !update.run())
            return failed(update);
    }
    // Replayed in the order of the edits, so adding and then removing the same pair ends without a
    // row. Links with a deleted end are skipped, as the foreign keys clear those rows.
    for (const LinkChange& link : m_links) {
        if (link.source->m_deleted || link.destination->m_deleted || link.source->m_pk == 0
            || link.destination->m_pk == 0)
            continue;
        // OR IGNORE lets the save pass when another process has already stored the same pair, and
        // a DELETE that matches nothing succeeds as well.
        Statement statement(m_db,
            link.add ? QStringLiteral("INSERT OR IGNORE INTO %1 (src, dst) VALUES (?1, ?2)")
                           .arg(quoted(linkTableName(*link.relationship)))
                     : QStringLiteral("DELETE FROM %1 WHERE src = ?1 AND dst = ?2")
                           .arg(quoted(linkTableName(*link.relationship))));
        statement.bindInt64(1, link.source->m_pk);
        statement.bindInt64(2, link.destination->m_pk);
        if (!statement.ok() || !statement.run())
            return failed(statement);
    }
    for (const auto& object : m_deleted) {
        // Inserted and deleted between two saves, so there is no row to remove.
        if (object->m_pk == 0)
            continue;
        // The foreign keys then clear columns and links in rows this context has not loaded. If
        // another process has removed the row already, the statement changes nothing and still
        // succeeds.
        Statement statement(
            m_db, QStringLiteral("DELETE FROM %1 WHERE pk = ?1").arg(quoted(object->m_entity->name)));
        statement.bindInt64(1, object->m_pk);
        if (!statement.ok() || !statement.run())
            return failed(statement);
    }
    return true;
}

} // namespace CoreData
