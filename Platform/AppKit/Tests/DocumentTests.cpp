// Documents: window controllers, the edited mark in their windows, and the default close answer.

#include <AppKit/Document.h>

#include <WidgetsTestApp.h>

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace AppKit;

TEST(Document, ChangeCountDrivesTheEditedMarkOfEveryWindow)
{
    lwtest::widgetsApp();
    auto document = std::make_shared<Document>();
    QWidget first, second;
    first.setWindowTitle(QStringLiteral("Loops[*]"));
    auto a = std::make_shared<WindowController>();
    auto b = std::make_shared<WindowController>();
    a->setWindow(&first);
    document->addWindowController(a);
    document->addWindowController(b);
    EXPECT_EQ(a->document(), document);
    ASSERT_EQ(document->windowControllers().size(), 2u);

    const struct {
        Document::ChangeKind change;
        bool edited;
    } steps[] = {
        { Document::ChangeDone, true }, { Document::ChangeDone, true }, { Document::ChangeUndone, true },
        { Document::ChangeUndone, false }, { Document::ChangeDone, true }, { Document::ChangeCleared, false },
        { Document::ChangeUndone, true }, // below zero is edited too: the saved state is ahead
    };
    for (const auto& step : steps) {
        document->updateChangeCount(step.change);
        EXPECT_EQ(document->isDocumentEdited(), step.edited);
        EXPECT_EQ(a->isDocumentEdited(), step.edited);
        EXPECT_EQ(b->isDocumentEdited(), step.edited);
        EXPECT_EQ(first.isWindowModified(), step.edited);
    }

    // A window given later takes the mark the controller shows.
    b->setWindow(&second);
    EXPECT_TRUE(second.isWindowModified());
    EXPECT_EQ(document->displayName(), QStringLiteral("Untitled"));
}

TEST(Document, DefaultCloseAnswerKeepsAnEditedDocumentOpen)
{
    auto document = std::make_shared<Document>();
    std::vector<bool> answers;
    auto record = [&](Document& asked, bool shouldClose) {
        EXPECT_EQ(&asked, document.get());
        answers.push_back(shouldClose);
    };
    document->canCloseDocument(record);
    document->updateChangeCount(Document::ChangeDone);
    document->canCloseDocument(record);
    document->canCloseDocument({}); // no handler, no answer
    EXPECT_EQ(answers, (std::vector<bool> { true, false }));
}

TEST(Document, ControllersOutlivingTheDocumentLoseIt)
{
    auto controller = std::make_shared<WindowController>();
    {
        auto document = std::make_shared<Document>();
        document->addWindowController(controller);
        EXPECT_EQ(controller->document(), document);
    }
    EXPECT_EQ(controller->document(), nullptr);
}
