// File specifications from URLs and paths, and the file utilities beside them.

#include "CException.h"
#include "CString.h"
#include "CURL.h"
#include "FileSpecification.h"

#include "RurizeTestSupport.h"
#include "TestScratch.h"

#include <Unprivileged.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

using namespace rurize;
using namespace lwtest;

namespace
{

// Runs the file functions against real files, in a scratch folder that each test makes for itself.
// Results arrive in three forms, and the tests check each: true or false with a filled FSSpec, an
// OSStatus from getFile, and a CException whose type and message are compared. getFile takes its
// answer from a function installed by ChooserScope or, in the last test, from the real dialog,
// which a timer operates while getFile blocks.
std::string specName(const FSSpec& spec)
{
    // The name is a Pascal string: byte 0 holds the length and the text starts at byte 1, so it is
    // built from a count and not from a terminator.
    return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

// Puts a chooser in place of the open dialog for one test.
struct ChooserScope {
    explicit ChooserScope(FileChooser chooser) { setFileChooserForGetFile(std::move(chooser)); }
    // Clearing the chooser brings the real dialog back, which GetFileRunsTheOpenDialog needs. The
    // destructor does it even when a failed ASSERT leaves the test early.
    ~ChooserScope() { setFileChooserForGetFile({}); }
};

QApplication& app()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both must
    // be static and not locals of this call.
    static int argc = 1;
    static char name[] = "fsspec-tests";
    static char* argv[] = { name, nullptr };
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

} // namespace

TEST(FileSpecification, ExistingFilesGiveASpecificationMissingOnesFalse)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "caf\xC3\xA9 take.aif").string();
    std::ofstream(path) << "x";
    FSSpec spec {};
    ASSERT_TRUE(getFSSpecForPath(path.c_str(), &spec));
    // The length counts UTF-8 bytes, not characters: the accented letter takes two, so this
    // 13-character name has length 14.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), "caf\xC3\xA9 take.aif");
    // The specification holds the resolved path, so the expected one is made canonical too; the
    // scratch folder may lie behind a symbolic link.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.path)), std::filesystem::canonical(path).string());
    EXPECT_TRUE(getFSSpecForURL(fileURL(path), &spec));

    EXPECT_FALSE(getFSSpecForPath((path + ".gone").c_str(), &spec));
    // One component of 1100 bytes, far above the usual limit of 255 for a file name: an impossible
    // path answers false like a missing one and does not throw.
    const std::string tooLong = scratch.path().string() + "/" + std::string(1100, 'n');
    EXPECT_FALSE(getFSSpecForStringPath(text(tooLong), &spec));
    EXPECT_EQ(thrownMessage([&] { getFSSpecForURL(CURLRef(), &spec); }),
        "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");

    // A reference whose file has gone cannot be read: that throws.
    FSRef ref;
    // The reference has to be made while the file exists; only then is the file removed, so that
    // the failure comes from reading the reference and not from making it.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    std::remove(path.c_str());
    try {
        getFSSpecForFSRef(ref, &spec);
        FAIL() << "no failure for a file that has gone";
    } catch (const CException& e) {
        EXPECT_EQ(e.getTypeWord(), CException::makeTypeWord(10, 1, 0));
        EXPECT_EQ(std::string(e.getMessage()), "FSGetCatalogInfo failed with error = -43");
    }
}

TEST(FileSpecification, TemporaryFilesAreNewAndUnique)
{
    lwtest::ScratchDir scratch;
    CURLRef folder = fileURL(scratch.path().string(), true);
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        CURLRef made = createTemporaryFile(folder);
        const std::string path = made->getPath(CURL::kPOSIXPathStyle)->getUTF8String();
        struct stat info {
        };
        // The file must be on disk when the call returns, not merely have a name reserved for it.
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 0);
        // With a start position of 0, rfind can match only at the front, so this tests that the
        // path begins with the folder.
        EXPECT_EQ(path.rfind(scratch.path().string() + "/", 0), 0u);
        names.insert(path);
    }
    // The set drops duplicates, so 20 entries mean that no two calls gave the same path.
    EXPECT_EQ(names.size(), 20u);
    CURLRef unused = createUniqueFileURL(folder);
    // All twenty files still exist here, so a name that is really free cannot be one of theirs.
    EXPECT_FALSE(names.count(unused->getPath(CURL::kPOSIXPathStyle)->getUTF8String()));
}

// A folder that cannot hold a new file fails at once with type 1, whatever the reason; no name
// is taken and nothing is left behind.
TEST(FileSpecification, TemporaryFilesFailWhereNoFileCanBeMade)
{
    lwtest::ScratchDir scratch;
    const std::string base = scratch.path().string();
    std::ofstream(base + "/plain file") << "x";
    std::filesystem::create_directory(base + "/locked");
    // Read permission alone gives neither writing nor searching, so even asking whether a name
    // inside is taken fails, and createUniqueFileURL fails with it.
    std::filesystem::permissions(base + "/locked", std::filesystem::perms::owner_read);
    // The link's target is its own name, so resolving it never ends.
    std::filesystem::create_symlink("loop", base + "/loop");
    struct Case {
        std::string folder;
        bool uniqueNameFails; // createUniqueFileURL fails too (not only the creation)
    } const cases[] = {
        { base + "/no/such/folder", false }, // ENOENT: the name is free, the open fails
        { base + "/plain file", true }, // ENOTDIR
        { base + "/loop", true }, // ELOOP
        { base + "/" + std::string(300, 'n'), true }, // ENAMETOOLONG
        { base + "/locked", true }, // EACCES, also for root
    };
    for (const Case& c : cases) {
        // Root passes over permission bits, so without this the locked folder would accept the
        // file.
        const lwtest::UnprivilegedScope unprivileged;
        ASSERT_TRUE(unprivileged.ok());
        SCOPED_TRACE(c.folder.substr(base.size()));
        CURLRef folder = fileURL(c.folder);
        const CException failure = caught([&] { createTemporaryFile(folder); });
        EXPECT_EQ(failure.getTypeWord(), CException::makeTypeWord(1));
        // The message is compared only up to the slash after the folder, since the file name that
        // follows is generated.
        EXPECT_TRUE(std::string(failure.getMessage())
                        .starts_with("could not create temporary file '" + c.folder + "/"))
            << failure.getMessage();
        if (c.uniqueNameFails)
            EXPECT_EQ(caught([&] { createUniqueFileURL(folder); }).getType(), 1);
        else
            EXPECT_TRUE(createUniqueFileURL(folder));
    }
    // Gives the folder its full owner rights back, so that it can be searched and cleared again.
    std::filesystem::permissions(base + "/locked", std::filesystem::perms::owner_all);
    // The three entries are the plain file, the locked folder and the link made above; a fourth
    // would be a leftover of a failed call.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(base), {}), 3);
}

TEST(FileSpecification, FoldersFilesInThemAndDeleting)
{
    lwtest::ScratchDir scratch;
    CURLRef folder = fileURL(scratch.path().string(), true);
    CURLRef file = createFileURLInFolder(folder, text("a b.txt"));
    EXPECT_EQ(std::string(file->getPath(CURL::kPOSIXPathStyle)->getUTF8String()),
        scratch.path().string() + "/a b.txt");
    EXPECT_EQ(
        thrownMessage([&] { createFileURLInFolder(folder, CStringRef()); }), "Error: fileName is null!");
    EXPECT_EQ(
        thrownMessage([&] { createFileURLInFolder(CURLRef(), text("a")); }), "Error: outputURLRef is null!");

    std::ofstream(scratch.path().string() + "/a b.txt") << "x";
    deleteFile(file);
    EXPECT_FALSE(std::ifstream(scratch.path().string() + "/a b.txt").good());
    // The second deletion finds no file, so this checks that a missing file is reported with its
    // path and errno 2, not passed over.
    EXPECT_EQ(thrownMessage([&] { deleteFile(file); }),
        "failed to delete file " + scratch.path().string() + "/a b.txt, error = 2");

    EXPECT_TRUE(createFolderURL(0x74656D70 /* temp */)->hasDirectoryPath());
    // The code appears in hexadecimal and as text: four bytes of 0x7A read as zzzz.
    EXPECT_EQ(thrownMessage([] { createFolderURL(0x7A7A7A7A /* zzzz */); }),
        "failed to create FSRef for directory = 7a7a7a7a (zzzz), error = -43");
}

// A file name is one component of the folder: never a way out of it.
TEST(FileSpecification, FileNamesStayInsideTheirFolder)
{
    lwtest::ScratchDir scratch;
    CURLRef folder = fileURL(scratch.path().string(), true);
    // A name is escaped exactly once on its way into the URL. In "x/y" the slash becomes %2F and
    // so separates nothing; in "..%2F..%2Fetc" each percent sign becomes %25, giving %252F, which
    // decodes back to the typed %2F and not to a slash.
    struct Case {
        const char* name;
        const char* urlPathEnd; // "" when the name is refused
    } const cases[] = {
        { "take 1.aif", "/take%201.aif" },
        { "x/y", "/x%2Fy" }, // a slash stays in the name
        { "..%2F..%2Fetc", "/..%252F..%252Fetc" }, // a literal escape stays literal
        { "...", "/..." },
        { "..", "" },
        { ".", "" },
        { "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!*c.urlPathEnd) {
            const CException e = caught([&] { createFileURLInFolder(folder, text(c.name)); });
            EXPECT_EQ(e.getType(), 1);
            EXPECT_EQ(std::string(e.getMessage()), std::string("not a file name: '") + c.name + "'");
            continue;
        }
        CURLRef file = createFileURLInFolder(folder, text(c.name));
        // Reading the last component undoes the escaping, so it must give back the name as it was
        // passed in.
        EXPECT_EQ(textOf(file->getLastPathComponent()), c.name);
        EXPECT_TRUE(textOf(file->getURLPath()).ends_with(c.urlPathEnd)) << textOf(file->getURLPath());
        // Removing one component must lead straight back to the folder. Had the slash in "x/y"
        // split the name, the parent would be the subfolder x instead.
        CURLRef parent(file->createByDeletingLastPathComponent());
        EXPECT_EQ(textOf(parent->getPath(CURL::kPOSIXPathStyle)), scratch.path().string());
    }
}

TEST(FileSpecification, GetFileSpecifiesTheChosenFileOrAnswersTheStatus)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "loop take.wav").string();
    std::ofstream(path) << "x";
    struct Case {
        std::string chosen;
        OSStatus status;
    } const cases[] = {
        { path, noErr },
        { "", userCanceledErr },
        { path + ".gone", fnfErr },
    };
    for (const auto& c : cases) {
        ChooserScope scope([&] { return c.chosen; });
        FSSpec spec {};
        EXPECT_EQ(getFile(&spec), c.status) << c.chosen;
        if (c.status == noErr) {
            EXPECT_EQ(specName(spec), "loop take.wav");
            EXPECT_EQ(
                std::string(reinterpret_cast<char*>(spec.path)), std::filesystem::canonical(path).string());
        }
    }
    // This chooser answers a file that exists, so paramErr can come only from the null pointer.
    ChooserScope scope([&] { return path; });
    EXPECT_EQ(getFile(nullptr), paramErr);
}

// The real dialog, driven as a user would: pick a file and accept, or cancel.
TEST(FileSpecification, GetFileRunsTheOpenDialog)
{
    app();
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "chosen.aif").string();
    std::ofstream(path) << "x";

    for (const bool accept : { true, false }) {
        QTimer driver;
        int answered = 0;
        // getFile does not return until the dialog is closed, so the answer has to come from a
        // timer that fires inside the dialog's own event loop.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The count rises only once a dialog is up, because || stops at the first true
            // operand. Ticks before that do nothing, the first tick with a dialog answers it, and
            // later ones return here.
            if (!dialog || answered++)
                return;
            if (accept) {
                dialog->selectFile(QString::fromStdString(path));
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides accept()
            } else {
                dialog->reject();
            }
        });
        driver.start(10);
        FSSpec spec {};
        const OSStatus status = getFile(&spec);
        // A second dialog, or one still open at the next tick after its answer, would push the
        // count to 2.
        EXPECT_EQ(answered, 1);
        if (accept) {
            EXPECT_EQ(status, noErr);
            EXPECT_EQ(specName(spec), "chosen.aif");
        } else {
            EXPECT_EQ(status, userCanceledErr);
        }
    }
}
