// File specifications from URLs and paths, and the file utilities beside them.

#include "CException.h"
#include "CString.h"
#include "CURL.h"
#include "FileSpecification.h"

#include "TestScratch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

using namespace rurize;

namespace
{

CStringRef s(const std::string& text)
{
    return CStringRef::fromCString(text.c_str(), kCFStringEncodingUTF8);
}
CURLRef fileURL(const std::string& path)
{
    return CURLRef(new CURL(s(path), CURL::kPOSIXPathStyle, false));
}

std::string specName(const FSSpec& spec)
{
    return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

// Puts a chooser in place of the open dialog for one test.
struct ChooserScope {
    explicit ChooserScope(FileChooser chooser) { setFileChooserForGetFile(std::move(chooser)); }
    ~ChooserScope() { setFileChooserForGetFile({}); }
};

QApplication& app()
{
    static int argc = 1;
    static char name[] = "fsspec-tests";
    static char* argv[] = { name, nullptr };
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

template <class F> std::string thrownMessage(F f)
{
    try {
        f();
    } catch (const CException& e) {
        return e.getMessage();
    }
    return "";
}

} // namespace

TEST(FileSpecification, ExistingFilesGiveASpecificationMissingOnesFalse)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "caf\xC3\xA9 take.aif").string();
    std::ofstream(path) << "x";
    FSSpec spec {};
    ASSERT_TRUE(getFSSpecForPath(path.c_str(), &spec));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.name + 1), spec.name[0]), "caf\xC3\xA9 take.aif");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(spec.path)), std::filesystem::canonical(path).string());
    EXPECT_TRUE(getFSSpecForURL(fileURL(path), &spec));

    EXPECT_FALSE(getFSSpecForPath((path + ".gone").c_str(), &spec));
    const std::string tooLong = scratch.path().string() + "/" + std::string(1100, 'n');
    EXPECT_FALSE(getFSSpecForStringPath(s(tooLong), &spec));
    EXPECT_EQ(thrownMessage([&] { getFSSpecForURL(CURLRef(), &spec); }),
        "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");

    // A reference whose file has gone cannot be read: that throws.
    FSRef ref;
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
    CURLRef folder(new CURL(s(scratch.path().string()), CURL::kPOSIXPathStyle, true));
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        CURLRef made = createTemporaryFile(folder);
        const std::string path = made->getPath(CURL::kPOSIXPathStyle)->getUTF8String();
        struct stat info {
        };
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_EQ(path.rfind(scratch.path().string() + "/", 0), 0u);
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 20u);
    CURLRef unused = createUniqueFileURL(folder);
    EXPECT_FALSE(names.count(unused->getPath(CURL::kPOSIXPathStyle)->getUTF8String()));

    CURLRef missingFolder = fileURL(scratch.path().string() + "/no/such/folder");
    EXPECT_TRUE(thrownMessage([&] {
        createTemporaryFile(missingFolder);
    }).starts_with("could not create temporary file '"));
}

TEST(FileSpecification, FoldersFilesInThemAndDeleting)
{
    lwtest::ScratchDir scratch;
    CURLRef folder(new CURL(s(scratch.path().string()), CURL::kPOSIXPathStyle, true));
    CURLRef file = createFileURLInFolder(folder, s("a b.txt"));
    EXPECT_EQ(std::string(file->getPath(CURL::kPOSIXPathStyle)->getUTF8String()),
        scratch.path().string() + "/a b.txt");
    EXPECT_EQ(
        thrownMessage([&] { createFileURLInFolder(folder, CStringRef()); }), "Error: fileName is null!");

    std::ofstream(scratch.path().string() + "/a b.txt") << "x";
    deleteFile(file);
    EXPECT_FALSE(std::ifstream(scratch.path().string() + "/a b.txt").good());
    EXPECT_EQ(thrownMessage([&] { deleteFile(file); }),
        "failed to delete file " + scratch.path().string() + "/a b.txt, error = 2");

    EXPECT_TRUE(createFolderURL(0x74656D70 /* temp */)->hasDirectoryPath());
    EXPECT_EQ(thrownMessage([] { createFolderURL(0x7A7A7A7A /* zzzz */); }),
        "failed to create FSRef for directory = 7a7a7a7a (zzzz), error = -43");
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
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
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
        EXPECT_EQ(answered, 1);
        if (accept) {
            EXPECT_EQ(status, noErr);
            EXPECT_EQ(specName(spec), "chosen.aif");
        } else {
            EXPECT_EQ(status, userCanceledErr);
        }
    }
}
