// The media a document refers to: use counts, the used, unused and remembered sources,
// forgetting, the movies whose sound is in use, the sections of each source, and where a
// collected project's media are loaded from.

#include "DocumentTestSupport.h"
#include "SectionTestSupport.h"
#include "VideoTestSupport.h"

#include "AudioSection.h"
#include "LoopModel.h"
#include "LoopPattern.h"
#include "RowInstance.h"
#include "ZodiZerivazeriz.h"

#include <filesystem>
#include <fstream>

using namespace doctest;

namespace
{

// The model gets two rows and two patterns, so a test can put the same source in several places
// and tell the main pattern, at index 0, from another one.
class MediaReferencesTest : public MediaModelTest
{
protected:
    void SetUp() override
    {
        MediaModelTest::SetUp();
        model->createRowWithName(QStringLiteral("T1"), 0);
        model->createRowWithName(QStringLiteral("T2"), 1);
        model->createPattern(QStringLiteral("Main"), 0);
        model->createPattern(QStringLiteral("Verse"), 1);
    }
    void TearDown() override
    {
        // These settings are static and outlast the test. They are cleared before the base class
        // tears down, so that no pointer to a model that is gone and no path reaches the next
        // test.
        LoopModel::setModelBeingRead(nullptr);
        LoopModel::setModelBeingWritten(nullptr);
        LoopModel::setCoalescePath(QString());
        LoopModel::setAudioProjectPath(QString());
        MediaModelTest::TearDown();
    }

    // An empty file standing for a movie.
    std::string touch(const std::string& name)
    {
        const std::filesystem::path path = scratch / name;
        // Allows a name with a folder in it, such as "m/clip.mov".
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream creates the file and closes it at the end of the statement.
        std::ofstream { path };
        return path.string();
    }
    // Adding the section to a row is what begins a use of its source. Making the section alone
    // does not put it in the model.
    std::shared_ptr<AudioSection> place(
        const std::shared_ptr<AudioSource>& source, std::uint32_t pattern = 0, std::uint32_t row = 0)
    {
        auto section = std::make_shared<AudioSection>(source, 0.0, 1.0);
        model->patternAtIndex(pattern)->rowInstanceAtIndex(row)->addObject(section);
        return section;
    }
    // Goes through the section's owner, so the section must be in a row when this is called.
    void remove(const std::shared_ptr<AudioSection>& section) { section->owner()->removeObject(section); }
    // Plain pointers compare by identity and keep their order. They hold no reference, so the
    // sources must be alive elsewhere while the list is used.
    static std::vector<AudioSource*> listed(const std::vector<std::shared_ptr<AudioSource>>& sources)
    {
        std::vector<AudioSource*> raw;
        for (const auto& source : sources)
            raw.push_back(source.get());
        return raw;
    }
    // Turns the null list of a new model into an empty one. A test that cares about the difference
    // asks the model itself.
    std::vector<AudioSource*> used() const
    {
        const auto sources = model->usedAudioSources();
        return sources ? listed(*sources) : std::vector<AudioSource*>();
    }
};

// The sound of a movie: a source that says it comes from the movie at url.
class MovieSound : public FakeAudioSource
{
public:
    explicit MovieSound(const CURLRef& movieURL)
        : m_url(movieURL)
    {
        fromMovie = true;
    }
    // Answers the movie's own URL, by which this sound can be traced back to the registered movie.
    CURLRef getURL() override { return m_url; }

private:
    CURLRef m_url;
};

} // namespace

TEST_F(MediaReferencesTest, UseCountsListAndForgetSources)
{
    const auto source = fileSource(sine("Kick.wav"));
    EXPECT_EQ(model->usedAudioSources(), nullptr) << "a new model";
    EXPECT_TRUE(model->unusedAudioSources().empty());
    // -1 means the model does not know the source. 0 means that it is listed but not used, as
    // happens further down once both sections are gone.
    EXPECT_EQ(model->changeCountForSource(source.get()), -1);
    EXPECT_EQ(model->changeCountForSource(nullptr), -1);

    const auto first = place(source);
    const auto second = place(source, 0, 1);
    EXPECT_EQ(model->changeCountForSource(source.get()), 2);
    std::uint32_t state = model->audioSourceUseCountChangeState();
    // Neither call may move the state number, by which a change in the use counts can be noticed:
    // the source is still used twice, and null names no source.
    model->forgetSource(source.get());
    model->forgetSource(nullptr);
    EXPECT_EQ(model->audioSourceUseCountChangeState(), state) << "a used source is not forgotten";
    EXPECT_EQ(used(), std::vector<AudioSource*>({ source.get() }));

    remove(first);
    EXPECT_EQ(model->changeCountForSource(source.get()), 1);
    remove(second);
    EXPECT_EQ(model->changeCountForSource(source.get()), 0);
    EXPECT_EQ(used(), std::vector<AudioSource*>({ source.get() })) << "listed, unused";
    EXPECT_EQ(listed(model->unusedAudioSources()), std::vector<AudioSource*>({ source.get() }));

    // Read again, because the removals above changed the counts, and the check is about the single
    // step made by forgetting.
    state = model->audioSourceUseCountChangeState();
    model->forgetSource(source.get());
    EXPECT_EQ(model->audioSourceUseCountChangeState(), state + 1);
    EXPECT_EQ(model->changeCountForSource(source.get()), -1);
    EXPECT_TRUE(used().empty());
    EXPECT_TRUE(model->unusedAudioSources().empty());

    // Forgetting the unused ones moves the state even when there are none, so the used list is
    // built anew.
    const auto other = fileSource(sine("Snare.wav"));
    place(other);
    const auto before = model->usedAudioSources();
    state = model->audioSourceUseCountChangeState();
    model->forgetUnusedSources();
    EXPECT_EQ(model->audioSourceUseCountChangeState(), state + 1);
    const auto after = model->usedAudioSources();
    // The list is a new one although its content is the same, since the state moved.
    EXPECT_NE(after, before);
    EXPECT_EQ(listed(*after), std::vector<AudioSource*>({ other.get() }));

    // While counting is off, placing a section changes nothing.
    model->setCountAudioSourceReferences(false);
    EXPECT_FALSE(model->countingAudioSourceReferences());
    place(source);
    // The source was forgotten earlier, so it was unknown before this section was placed. It stays
    // at -1 and does not start at 1.
    EXPECT_EQ(model->changeCountForSource(source.get()), -1);
}

TEST_F(MediaReferencesTest, UsedSourcesAreSortedByDisplayNameIgnoringCase)
{
    for (const char* name : { "b.wav", "A.wav", "c.wav" })
        place(fileSource(sine(name)));
    QStringList names;
    for (AudioSource* source : used())
        names.append(source->fileString(false));
    EXPECT_EQ(names, QStringList({ "A", "b", "c" }));
}

TEST_F(MediaReferencesTest, RememberingAMediumEntersItsSoundWithoutAUse)
{
    const std::string moviePath = touch("clip.mov");
    const auto movie = registeredMovie(moviePath);
    movie->sound = fileSource(sine("clip sound.wav"));
    const auto silent = registeredMovie(touch("silent.mov"));

    struct Case {
        const char* what;
        QUrl url;
        std::vector<AudioSource*> remembered, unused;
    };
    // The cases share one model and run in order, so the remembered list grows. The first two add
    // nothing. Remembering the movie twice lists its sound twice as remembered but once as unused,
    // because the use counts have one entry for each source.
    const Case cases[] = {
        { "a URL the registry does not know",
            QUrl::fromLocalFile(QString::fromStdString((scratch / "nowhere.wav").string())), {}, {} },
        { "a movie without sound",
            QUrl::fromLocalFile(QString::fromStdString((scratch / "silent.mov").string())), {}, {} },
        { "a movie with sound", QUrl::fromLocalFile(QString::fromStdString(moviePath)),
            { movie->sound.get() }, { movie->sound.get() } },
        { "the same movie again", QUrl::fromLocalFile(QString::fromStdString(moviePath)),
            { movie->sound.get(), movie->sound.get() }, { movie->sound.get() } },
    };
    for (const Case& c : cases) {
        model->rememberMediaURL(c.url);
        EXPECT_EQ(listed(model->rememberedSources()), c.remembered) << c.what;
        EXPECT_EQ(listed(model->unusedAudioSources()), c.unused) << c.what;
    }
    // 0 and not -1: the sound is known to the model, but no section uses it.
    EXPECT_EQ(model->changeCountForSource(movie->sound.get()), 0);
    EXPECT_TRUE(model->videoSources().empty()) << "remembering is no use";
}

TEST_F(MediaReferencesTest, AMoviesSoundInUseListsTheMovie)
{
    const auto movie = registeredMovie(touch("clip.mov"));
    // The sound carries the movie's URL and says that it comes from a movie, which is all that
    // links it to the registered one.
    const auto sound = AudioSource::initWithAudioSourceRef(
        loop::IAudioSourceRef(new MovieSound(movie->sourceRef()->getURL())));
    const auto first = place(sound);
    const auto second = place(sound, 0, 1);
    // Two sections use the sound, yet the movie is listed once, because only the first of them
    // took the sound from unused to used.
    EXPECT_EQ(model->videoSources(), std::vector<std::shared_ptr<VideoSource>>({ movie }));
    // One section still uses the sound, so the movie has to stay. It goes with the last use.
    remove(first);
    EXPECT_EQ(model->videoSources().size(), 1u);
    remove(second);
    EXPECT_TRUE(model->videoSources().empty());

    // Listed once per use that began; removed wholly.
    model->_addVideoSource(movie);
    model->_addVideoSource(movie);
    EXPECT_EQ(model->videoSources().size(), 2u);
    model->_removeVideoSource(movie.get());
    EXPECT_TRUE(model->videoSources().empty());
}

TEST_F(MediaReferencesTest, OnlyTheMainPatternsSectionsAreMappedBySource)
{
    const auto kick = fileSource(sine("Kick.wav"));
    const auto snare = fileSource(sine("Snare.wav"));
    const auto k1 = place(kick, 0, 0);
    const auto s1 = place(snare, 0, 0);
    const auto k2 = place(kick, 0, 1);
    place(kick, 1, 0); // another pattern
    using Sections = std::vector<std::shared_ptr<AudioSection>>;
    // The sections follow the rows of the main pattern: k1 is in row 0 and k2 in row 1. The one in
    // the second pattern is missing here and from the total of 3 below.
    EXPECT_EQ(model->audioSectionsForAudioSource(kick.get()), Sections({ k1, k2 }));
    EXPECT_EQ(model->audioSectionsForAudioSource(snare.get()), Sections({ s1 }));
    EXPECT_TRUE(model->audioSectionsForAudioSource(nullptr).empty());
    EXPECT_EQ(model->allAudioSections().size(), 3u);
    EXPECT_EQ(model->numberOfAudioSections(), 3);

    // Rebuilt after the sequence changed; one source at a time keeps the others.
    remove(k1);
    // Removing k1 made the mapping out of date, and asking for the sections builds it again first.
    EXPECT_EQ(model->audioSectionsForAudioSource(kick.get()), Sections({ k2 }));
    const auto s2 = place(snare, 0, 1);
    // Placing s2 marked the whole mapping as out of date. Clearing the mark prevents a full
    // rebuild on the next question, so the answers below show what the update of one source did by
    // itself.
    model->setNeedToUpdateSourceSectionMapping(false);
    model->calculateSectionsForSource(snare.get());
    EXPECT_EQ(model->audioSectionsForAudioSource(snare.get()), Sections({ s1, s2 }));
    // The entry of the other source is left as it was.
    EXPECT_EQ(model->audioSectionsForAudioSource(kick.get()), Sections({ k2 }));
}

TEST_F(MediaReferencesTest, CollectedMediaAreLoadedFromTheMediaFolderByTheirFileNameOnly)
{
    const QString media = QString::fromStdString((scratch / "m").string());
    const QString project = QString::fromStdString((scratch / "p").string());
    std::filesystem::create_directories(scratch / "m");
    std::filesystem::create_directories(scratch / "Song.qzap");
    const auto reading = std::make_shared<LoopModel>();
    reading->setSaveCoalesced(true);
    reading->setCoalesceVideo(false);
    // The media folder lies beside the project file: the last part of the path is replaced by
    // "Media".
    EXPECT_EQ(LoopModel::coalescePathRelativeToProjectPath("/x/y/Song.proj"), "/x/y/Media");

    auto url = [](const char* text) { return QUrl(QString::fromLatin1(text)); };
    struct Case {
        const char* what;
        // The model set as being read for the case, or null when none is.
        LoopModel* read;
        bool coalesceVideo;
        QString projectPath;
        QUrl stored;
        // 1 stands for audio, 2 for video and 0 for no hint.
        std::int32_t hint;
        QUrl expected; // empty: the stored URL
    };
    const QUrl inMedia = QUrl::fromLocalFile(media + "/a.aif");
    const QUrl inProject = QUrl::fromLocalFile(project + "/b.aif");
    const QUrl inQzap
        = QUrl::fromLocalFile(QString::fromStdString((scratch / "Song.qzap" / "b.aif").string()));
    // For a collected project only the file name of the stored URL counts: "/old/dir/a.aif"
    // becomes "a.aif" in the media folder. That takes a model being read and a hint, and for video
    // the model must collect video too. With an audio project path set, a file inside a ".qzap"
    // folder is looked for in that path instead, with or without a hint, and this comes before the
    // media folder. A stored path without such a folder stays as it is.
    const Case cases[] = {
        { "audio of a collected project", reading.get(), false, {}, url("file:///old/dir/a.aif"), 1,
            inMedia },
        { "video, not collected", reading.get(), false, {}, url("file:///old/dir/a.aif"), 2, {} },
        { "video, collected", reading.get(), true, {}, url("file:///old/dir/a.aif"), 2, inMedia },
        { "no model being read", nullptr, true, {}, url("file:///old/dir/a.aif"), 1, {} },
        { "no hint", reading.get(), true, {}, url("file:///old/dir/a.aif"), 0, {} },
        { "an audio project", nullptr, false, project, inQzap, 0, inProject },
        { "an audio project wins", reading.get(), false, project, url("file:///x/Song.qzap/b.aif"), 1,
            inProject },
        { "not in an audio project", nullptr, false, project, url("file:///x/Song/b.aif"), 0, {} },
        // Names that are no file names would leave the folder: the URL stays as stored.
        { "a parent name", reading.get(), false, {}, url("file:///old/dir/.."), 1, {} },
        { "a dot name", reading.get(), false, {}, url("file:///old/dir/."), 1, {} },
        { "an empty name", reading.get(), false, {}, url("file:///old/dir/"), 1, {} },
        { "a parent name in a project", nullptr, false, project, url("file:///x/Song.qzap/.."), 0, {} },
    };
    // Set for all the cases, so where the stored URL is expected, the reason is another condition
    // and not a missing media folder.
    LoopModel::setCoalescePath(media);
    for (const Case& c : cases) {
        // The three settings are made anew for each case, so none is carried over from the case
        // before.
        LoopModel::setModelBeingRead(c.read);
        reading->setCoalesceVideo(c.coalesceVideo);
        LoopModel::setAudioProjectPath(c.projectPath);
        EXPECT_EQ(
            LoopModel::coalescedMediaURL(c.stored, c.hint), c.expected.isEmpty() ? c.stored : c.expected)
            << c.what;
    }

    // Loaded through the registry: a movie loaded as audio joins the model being read.
    LoopModel::setAudioProjectPath(QString());
    LoopModel::setModelBeingRead(reading.get());
    // The movie is registered under its path in the media folder, while the URL loaded below names
    // another folder. Only the file name is the same, so finding this movie shows that the URL was
    // redirected.
    const auto movie = registeredMovie(touch("m/clip.mov"));
    const auto loaded
        = LoopModel::loadMediaSourceUsingCoalescePathAndURL(url("file:///old/dir/clip.mov"), false, 1);
    EXPECT_EQ(loaded, movie);
    EXPECT_EQ(reading->videoSources(), std::vector<std::shared_ptr<VideoSource>>({ movie }));

    // What the writers ask of the model being written.
    EXPECT_FALSE(LoopModel::savingCoalesced());
    LoopModel::setModelBeingWritten(reading.get());
    // The last case above switched collecting video off, so it is switched on again before the
    // writers' questions.
    reading->setCoalesceVideo(true);
    EXPECT_TRUE(LoopModel::savingCoalesced());
    EXPECT_TRUE(LoopModel::savingVideoCoalesced());
}
