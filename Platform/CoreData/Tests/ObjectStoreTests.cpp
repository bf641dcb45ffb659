// The object store on SQLite: values of every type, sharing one file between contexts, delete
// rules, faults, and the files that must be refused untouched.

#include <CoreData/CoreData.h>

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace CoreData;

namespace
{

// Counts the lifecycle hooks.
class Note : public ManagedObject
{
public:
    // Counts belong to one object, so a test reads them from the very instance it inserted or
    // fetched.
    int inserted = 0, fetched = 0, saved = 0, faulted = 0;
    void awakeFromInsert() override { ++inserted; }
    void awakeFromFetch() override { ++fetched; }
    void willSave() override
    {
        ++saved;
        // A derived stored value written as a primitive reaches the store.
        setPrimitiveValueForKey(
            valueForKey(QStringLiteral("text")).toString().size(), QStringLiteral("length"));
    }
    void didTurnIntoFault() override { ++faulted; }
};

// Third arguments of false mark what must have a value before a save: code, name and identifier.
// Units own their notes through the cascade rule, while hosts and units only unlink from each
// other.
std::unique_ptr<ManagedObjectModel> makeModel()
{
    auto model = std::make_unique<ManagedObjectModel>();
    auto unit = std::make_unique<EntityDescription>();
    unit->name = QStringLiteral("Unit");
    unit->addAttribute(QStringLiteral("code"), AttributeType::Integer32, false);
    unit->addAttribute(QStringLiteral("status"), AttributeType::Integer16, true, 0);
    unit->addAttribute(QStringLiteral("name"), AttributeType::String, false);
    unit->addAttribute(QStringLiteral("reported"), AttributeType::Boolean, true, false);
    unit->addAttribute(QStringLiteral("archive"), AttributeType::Binary);
    unit->addAttribute(QStringLiteral("scratch"), AttributeType::Undefined, true, {}, true);
    unit->addRelationship(
        QStringLiteral("notes"), true, QStringLiteral("Note"), QStringLiteral("unit"), DeleteRule::Cascade);
    unit->addRelationship(
        QStringLiteral("hosts"), true, QStringLiteral("Host"), QStringLiteral("units"), DeleteRule::Nullify);
    auto host = std::make_unique<EntityDescription>();
    host->name = QStringLiteral("Host");
    host->addAttribute(QStringLiteral("identifier"), AttributeType::String, false);
    host->addRelationship(
        QStringLiteral("units"), true, QStringLiteral("Unit"), QStringLiteral("hosts"), DeleteRule::Nullify);
    auto note = std::make_unique<EntityDescription>();
    note->name = QStringLiteral("Note");
    // Makes the context create this class for Note rows. The static casts in the hook test rely on
    // it.
    note->maker = [] { return std::make_shared<Note>(); };
    note->addAttribute(QStringLiteral("text"), AttributeType::String);
    note->addAttribute(QStringLiteral("length"), AttributeType::Integer32, false, 0);
    // The final false makes the unit required, which the missing-value test uses to provoke a
    // refused save.
    note->addRelationship(QStringLiteral("unit"), false, QStringLiteral("Unit"), QStringLiteral("notes"),
        DeleteRule::Nullify, false);
    model->entities.push_back(std::move(unit));
    model->entities.push_back(std::move(host));
    model->entities.push_back(std::move(note));
    EXPECT_TRUE(model->resolveRelationships());
    return model;
}

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own scratch folder, store path and model. Contexts are opened inside the
// tests, so they are gone before the model they were opened with.
class ObjectStore : public ::testing::Test
{
protected:
    // Each call makes a separate context on the same file, which lets a test compare what one
    // wrote with what another reads.
    std::unique_ptr<ManagedObjectContext> open(QString* error = nullptr)
    {
        return ManagedObjectContext::open(*model, QString::fromStdString(path.string()), error);
    }
    std::shared_ptr<ManagedObject> addUnit(ManagedObjectContext& context, quint32 code, const QString& name)
    {
        auto unit = context.insertNewObject(QStringLiteral("Unit"));
        unit->setValueForKey(code, QStringLiteral("code"));
        unit->setValueForKey(name, QStringLiteral("name"));
        return unit;
    }
    // Fetches what should be a single match. It uses EXPECT because a gtest ASSERT cannot stand in
    // a function that returns a value; with no match it gives null, with several the first.
    std::shared_ptr<ManagedObject> only(
        ManagedObjectContext& context, const QString& entity, const Predicate& p = {})
    {
        auto found = context.fetch(entity, p);
        EXPECT_TRUE(found && found->size() == 1);
        return found && !found->empty() ? found->front() : nullptr;
    }
    // Asks the sqlite3 command-line tool, a separate process, so it sees what was committed to the
    // file and not what a context holds in memory. The statement sits in double quotes in the
    // shell and must not contain any itself. Error text joins the output and so breaks an exact
    // comparison.
    std::string sql(const std::string& statement)
    {
        return lwtest::commandOutput("sqlite3 '" + path.string() + "' \"" + statement + "\" 2>&1");
    }

    lwtest::ScratchDir scratch;
    // Built from scratch, which therefore has to be declared before it.
    std::filesystem::path path = scratch / "store";
    std::unique_ptr<ManagedObjectModel> model = makeModel();
};

TEST_F(ObjectStore, ValuesOfEveryTypeComeBackInAFreshContextAndTransientsStayOut)
{
    {
        // The inner scope closes this context, so the values checked later must come from the
        // file.
        auto context = open();
        ASSERT_TRUE(context);
        auto unit = addUnit(*context, 'VST ', QStringLiteral("Ph\u00e4ser"));
        EXPECT_EQ(unit->valueForKey(QStringLiteral("status")), QVariant(0)); // default
        unit->setValueForKey(-5, QStringLiteral("status"));
        unit->setValueForKey(true, QStringLiteral("reported"));
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end.
        unit->setValueForKey(QByteArray("\0\1\2", 3), QStringLiteral("archive"));
        unit->setValueForKey(QStringLiteral("memory only"), QStringLiteral("scratch"));
        // 0xFFFFFFFE does not fit a signed 32-bit integer; it has to return as the same unsigned
        // number and not as -2.
        auto high = addUnit(*context, 0xFFFFFFFEu, QStringLiteral("high"));
        QString error;
        ASSERT_TRUE(context->save(&error)) << error.toStdString();
        EXPECT_FALSE(context->hasChanges());
    }
    auto context = open();
    ASSERT_TRUE(context);
    auto unit = only(*context, QStringLiteral("Unit"), Predicate::equals(QStringLiteral("code"), 'VST '));
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("Ph\u00e4ser"));
    EXPECT_EQ(unit->valueForKey(QStringLiteral("status")).toInt(), -5);
    EXPECT_EQ(unit->valueForKey(QStringLiteral("reported")), QVariant(true));
    EXPECT_EQ(unit->valueForKey(QStringLiteral("archive")).toByteArray(), QByteArray("\0\1\2", 3));
    // The transient value was set before the save and must be gone, as an invalid variant.
    EXPECT_FALSE(unit->valueForKey(QStringLiteral("scratch")).isValid());
    auto high
        = only(*context, QStringLiteral("Unit"), Predicate::equals(QStringLiteral("code"), 0xFFFFFFFEu));
    ASSERT_TRUE(high);
    EXPECT_EQ(high->valueForKey(QStringLiteral("code")).toUInt(), 0xFFFFFFFEu);
    // An attribute that was not set reads as invalid, which is different from an empty byte array.
    EXPECT_FALSE(high->valueForKey(QStringLiteral("archive")).isValid());

    const std::string schema = sql(".schema Unit");
    EXPECT_NE(schema.find("\"name\""), std::string::npos) << schema;
    EXPECT_EQ(schema.find("scratch"), std::string::npos) << schema;
    // WAL mode is recorded in the database file, so the separate tool sees it after the contexts
    // set it up.
    EXPECT_NE(sql("PRAGMA journal_mode").find("wal"), std::string::npos);
}

TEST_F(ObjectStore, TwoContextsOnOneFileKeepEachOthersChanges)
{
    {
        auto context = open();
        ASSERT_TRUE(context);
        auto unit = addUnit(*context, 'aufx', QStringLiteral("shared"));
        for (const char* id : { "a", "b" }) {
            auto host = context->insertNewObject(QStringLiteral("Host"));
            host->setValueForKey(QString::fromLatin1(id), QStringLiteral("identifier"));
        }
        ASSERT_TRUE(context->save());
    }
    auto first = open();
    auto second = open();
    // Both contexts are open before either one changes anything, so neither knows of the other's
    // edits when it saves.
    ASSERT_TRUE(first && second);
    auto unitInFirst = only(*first, QStringLiteral("Unit"));
    auto unitInSecond = only(*second, QStringLiteral("Unit"));
    auto hostA = only(
        *first, QStringLiteral("Host"), Predicate::equals(QStringLiteral("identifier"), QStringLiteral("a")));
    auto hostB = only(*second, QStringLiteral("Host"),
        Predicate::equals(QStringLiteral("identifier"), QStringLiteral("b")));
    // The edits do not overlap: the first context sets status and links host a, the second sets
    // name and links host b. A save that wrote whole rows or whole link sets would undo the first
    // one's work.
    unitInFirst->setValueForKey(1, QStringLiteral("status"));
    unitInFirst->addObjectForKey(hostA.get(), QStringLiteral("hosts"));
    unitInSecond->setValueForKey(QStringLiteral("renamed"), QStringLiteral("name"));
    unitInSecond->addObjectForKey(hostB.get(), QStringLiteral("hosts"));
    ASSERT_TRUE(first->save());
    ASSERT_TRUE(second->save());
    // What the second context did not change it reads from the store at its next fetch.
    only(*second, QStringLiteral("Unit"));
    EXPECT_EQ(unitInSecond->valueForKey(QStringLiteral("status")).toInt(), 1);

    auto third = open();
    auto unit = only(*third, QStringLiteral("Unit"));
    EXPECT_EQ(unit->valueForKey(QStringLiteral("status")).toInt(), 1);
    EXPECT_EQ(unit->valueForKey(QStringLiteral("name")).toString(), QStringLiteral("renamed"));
    QStringList hosts;
    for (ManagedObject* host : unit->objectsForKey(QStringLiteral("hosts")))
        hosts << host->valueForKey(QStringLiteral("identifier")).toString();
    // Sorted so that the comparison does not depend on the order in which the links are read.
    hosts.sort();
    EXPECT_EQ(hosts, QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
}

TEST_F(ObjectStore, DeleteRulesCascadeToMembersAndNullifyPartners)
{
    {
        auto context = open();
        auto kept = addUnit(*context, 1, QStringLiteral("kept"));
        auto gone = addUnit(*context, 2, QStringLiteral("gone"));
        auto host = context->insertNewObject(QStringLiteral("Host"));
        host->setValueForKey(QStringLiteral("h"), QStringLiteral("identifier"));
        for (auto& unit : { kept, gone }) {
            unit->addObjectForKey(host.get(), QStringLiteral("hosts"));
            auto note = context->insertNewObject(QStringLiteral("Note"));
            // Only the to-one side is set; the check below shows that the inverse notes set
            // follows at once, before any save.
            note->setObjectForKey(unit.get(), QStringLiteral("unit"));
            EXPECT_TRUE(unit->containsObjectForKey(note.get(), QStringLiteral("notes")));
        }
        ASSERT_TRUE(context->save());
    }
    {
        auto context = open();
        auto gone = only(*context, QStringLiteral("Unit"), Predicate::equals(QStringLiteral("code"), 2));
        auto host = only(*context, QStringLiteral("Host"));
        EXPECT_EQ(host->objectsForKey(QStringLiteral("units")).size(), 2u);
        context->deleteObject(gone.get());
        // The link disappears in memory as soon as the unit is deleted, from two units to one,
        // without waiting for the save.
        EXPECT_EQ(host->objectsForKey(QStringLiteral("units")).size(), 1u);
        ASSERT_TRUE(context->save());
    }
    // The deleted unit took its note along, so one of two notes is left. The host survives, and
    // one of its two link rows remains.
    EXPECT_EQ(sql("SELECT count(*) FROM Note; SELECT count(*) FROM Host; SELECT count(*) FROM Host_units;"),
        "1\n1\n1\n");
    {
        auto context = open();
        auto host = only(*context, QStringLiteral("Host"));
        context->deleteObject(host.get());
        auto kept = only(*context, QStringLiteral("Unit"));
        EXPECT_TRUE(kept->objectsForKey(QStringLiteral("hosts")).empty());
        ASSERT_TRUE(context->save());
    }
    // Deleting the host removes the last link row but leaves the unit, as both ends of this
    // relationship nullify.
    EXPECT_EQ(sql("SELECT count(*) FROM Unit; SELECT count(*) FROM Host_units;"), "1\n0\n");
}

TEST_F(ObjectStore, HooksRunAtInsertFetchSaveAndFault)
{
    {
        auto context = open();
        auto unit = addUnit(*context, 1, QStringLiteral("u"));
        auto note = std::static_pointer_cast<Note>(context->insertNewObject(QStringLiteral("Note")));
        note->setObjectForKey(unit.get(), QStringLiteral("unit"));
        note->setValueForKey(QStringLiteral("four"), QStringLiteral("text"));
        ASSERT_TRUE(context->save());
        EXPECT_EQ(note->inserted, 1);
        EXPECT_EQ(note->saved, 1);
        ASSERT_TRUE(context->save());
        EXPECT_EQ(note->saved, 1); // an unchanged object is not saved again
    }
    // willSave derived the length from the text "four", and the 4 in the file shows that a value
    // written during the hook is part of the same save.
    EXPECT_EQ(sql("SELECT length FROM Note"), "4\n");
    auto context = open();
    auto note = std::static_pointer_cast<Note>(only(*context, QStringLiteral("Note")));
    // A new context has to build its own object from the row, so the fetch hook has run once on
    // it.
    EXPECT_EQ(note->fetched, 1);
    EXPECT_EQ(note->objectForKey(QStringLiteral("unit"))->valueForKey(QStringLiteral("name")).toString(),
        QStringLiteral("u"));
    // Changed behind the context's back, so the object still holds the old text until it is
    // refreshed.
    sql("UPDATE Note SET text = 'changed elsewhere'");
    context->refreshObject(note.get());
    EXPECT_TRUE(note->isFault());
    EXPECT_EQ(note->faulted, 1);
    // Reading a value of a fault loads the row again, which brings in the outside change and ends
    // the fault state.
    EXPECT_EQ(note->valueForKey(QStringLiteral("text")).toString(), QStringLiteral("changed elsewhere"));
    EXPECT_FALSE(note->isFault());
}

// A save is all or nothing: the complete unit must not reach the file when the note beside it
// lacks its required unit.
TEST_F(ObjectStore, SaveWithAMissingRequiredValueWritesNothing)
{
    auto context = open();
    addUnit(*context, 1, QStringLiteral("complete"));
    context->insertNewObject(QStringLiteral("Note")); // no unit
    QString error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("unit"))) << error.toStdString();
    // The changes stay pending after the failure, so a caller can supply what is missing and save
    // again.
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(sql("SELECT count(*) FROM Unit"), "0\n");
}

TEST_F(ObjectStore, ValuesOfAnotherTypeAndDanglingLinksReadAsAbsent)
{
    {
        auto context = open();
        addUnit(*context, 7, QStringLiteral("u"));
        ASSERT_TRUE(context->save());
    }
    // SQLite lets a column hold values of another type, so the file can contain text for a number,
    // a blob for a string, a fraction for a boolean and text for binary data. Foreign keys are off
    // so that the link to host 99, which does not exist, is accepted. In the second row 4294967296
    // is one more than 32 bits can hold, and 70000 is too large for 16.
    sql("PRAGMA foreign_keys=OFF; UPDATE Unit SET status = 'text', name = x'00ff', reported = 2.5, archive = "
        "'x';"
        " INSERT INTO Host_units VALUES (99, 1); INSERT INTO Unit (code, status, name) VALUES (4294967296, "
        "70000, 'big');");
    auto context = open();
    ASSERT_TRUE(context);
    auto all = context->fetch(QStringLiteral("Unit"));
    ASSERT_TRUE(all && all->size() == 2);
    // Front and back rely on the fetch returning the rows in the order they were inserted.
    ManagedObject& unit = *all->front();
    for (const char* key : { "status", "name", "reported", "archive" })
        EXPECT_FALSE(unit.valueForKey(QString::fromLatin1(key)).isValid()) << key;
    // The dangling link is left out of the result, not returned as a null member.
    EXPECT_TRUE(unit.objectsForKey(QStringLiteral("hosts")).empty());
    ManagedObject& big = *all->back();
    EXPECT_FALSE(big.valueForKey(QStringLiteral("code")).isValid());
    EXPECT_FALSE(big.valueForKey(QStringLiteral("status")).isValid());
}

TEST_F(ObjectStore, FilesThatAreNotThisStoreAreRefusedAndLeftAsTheyWere)
{
    // Cases with a setup command make a foreign file from the shell. Those with an empty one start
    // from a real store, which the loop below then damages according to the case name.
    const struct {
        const char* name;
        std::string setup; // shell, with $F for the file
    } cases[] = {
        { "not SQLite", "printf 'this is not a database at all, just some text that is long enough' > $F" },
        { "another program's database", "sqlite3 $F 'CREATE TABLE t (x)'" },
        { "another application id", "sqlite3 $F 'PRAGMA application_id = 7; CREATE TABLE Unit (pk)'" },
        { "a newer schema", "" },
        { "a table without its columns", "" },
        { "a truncated store", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The side files go too, or SQLite could apply the log of the previous case to the next
        // file.
        std::filesystem::remove(path);
        std::filesystem::remove(path.string() + "-wal");
        std::filesystem::remove(path.string() + "-shm");
        const std::string name = c.name;
        if (!c.setup.empty()) {
            std::string command = c.setup;
            // Replaces the first $F only, so a setup command may name the file once. The quotes
            // keep a path with spaces together.
            command.replace(command.find("$F"), 2, "'" + path.string() + "'");
            lwtest::commandOutput(command);
        } else {
            {
                auto context = open();
                // Two hundred names of 120 to 160 characters spread the store over many pages, so
                // cutting the file in half removes real content.
                for (int i = 0; i < 200; ++i)
                    addUnit(*context, quint32(i), QStringLiteral("unit %1").arg(i).repeated(20));
                ASSERT_TRUE(context->save());
            }
            // Leaving WAL mode folds the log into the main file, so the damage and the byte
            // comparison below cover all the data. It comes after the scope that closes the
            // context, since SQLite needs the database to itself for this switch.
            sql("PRAGMA journal_mode=DELETE");
            if (name == "a newer schema")
                sql("PRAGMA user_version = 2");
            else if (name == "a table without its columns")
                sql("DROP TABLE Note; CREATE TABLE Note (pk INTEGER PRIMARY KEY)");
            else
                std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
        }
        const std::string before = readAll(path);
        QString error;
        EXPECT_FALSE(open(&error));
        EXPECT_FALSE(error.isEmpty());
        // Compared byte for byte, because even switching a foreign database to WAL mode would
        // rewrite its header.
        EXPECT_EQ(readAll(path), before);
    }
}

} // namespace
