// Reading a tag set from its file's parser, keeping the parser's transients in step with the tag
// set's, and the 50-byte fields to store back.

#include "KQTaggerSettings.h"

#include <AudioSource.h>
#include <CStringBridge.h>
#include <CallCore.h>
#include <ZodaMetadataChunks.h>

#include <QFile>

#include <array>
#include <cstring>

#include <Foundation/FilePathText.h>

namespace
{

// Pairs in the order a file's words are matched: the first word of a pair wins over the second.
struct DescriptorPair {
    int style;
    const char* first; // value 1
    const char* second; // value -1
};
// setStylesFromVector indexes this table by style, so entry n must describe style n. descriptors()
// gives back the same words, so changing one changes both what is recognised and what is handed
// out for storing.
constexpr DescriptorPair kDescriptorPairs[] = {
    { 0, "Single", "Ensemble" },
    { 1, "Part", "Fill" },
    { 2, "Acoustic", "Electric" },
    { 3, "Dry", "Processed" },
    { 4, "Clean", "Distorted" },
    { 5, "Cheerful", "Dark" },
    { 6, "Relaxed", "Intense" },
    { 7, "Grooving", "Arrhythmic" },
    { 8, "Melodic", "Dissonant" },
};
// Has to name each style once; a style left out would stay 0 whatever the file says. No word
// appears in two pairs, so the order affects the sequence of setValue calls and not the result.
constexpr int kMatchOrder[] = { 5, 8, 6, 7, 4, 2, 3, 0, 1 };

// What a field's bytes read as: UTF-8 when they are, else MacRoman, as every stored text.
QString textOfStoredField(const loop::TextField& field)
{
    const std::size_t length = strnlen(field.data(), field.size() - 1);
    return QString::fromStdString(
        loop::decodeStoredText(reinterpret_cast<const std::uint8_t*>(field.data()), length));
}

// The text in UTF-8, at most 49 bytes cut before a character that would not fit, then zeros.
loop::TextField fieldOfText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The last byte is kept for the closing zero. With 48 ASCII bytes and then a two-byte é the
    // text has 50 bytes: the cut at 49 falls before the é's second byte, so the loop backs off to
    // 48 and the é goes whole.
    std::size_t length = std::min<std::size_t>(std::size_t(utf8.size()), sizeof(loop::TextField) - 1);
    // Back off continuation bytes (10xxxxxx) so no character is split.
    if (length < std::size_t(utf8.size()))
        while (length > 0 && (std::uint8_t(utf8[qsizetype(length)]) & 0xC0) == 0x80)
            --length;
    loop::TextField field {};
    loop::setTextField(field, std::string_view(utf8.constData(), length));
    return field;
}

} // namespace

loop::IFileParserRef KQTaggerSettings::parser() const
{
    // A missing source or parser raises the null-reference error, as the core does.
    const loop::IAudioSourceRef source = m_source ? m_source->sourceRef() : loop::IAudioSourceRef();
    const loop::IFileParserRef found = source->getParser();
    if (!found)
        rurize::CSharedObjectRefBase::throwNullReference();
    return found;
}

// Loads the tags through the ordinary setters. The caller must already have put the source in
// m_source, because setKeyType and setNumberOfBeats reach the parser through it, and must have
// turned undo registration off, or the load would become undo steps.
void KQTaggerSettings::resetAttributesToSource(const std::shared_ptr<AudioSource>& source)
{
    if (!source)
        return;
    // The flag goes back to its former value even when a read throws, so a load inside another
    // load does not end the outer one.
    const bool wasLoading = m_isLoading;
    m_isLoading = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore { m_isLoading, wasLoading };
    noteFileIdentity();

    loop::BasicInfo basic;
    loop::TextInfo text;
    std::int16_t top = 4, bottom = 4;
    loop::CategoryPair category {};
    loop::TextField genre {}, collection {}, theme {};
    std::vector<loop::TextField> words;
    std::vector<loop::TransientEntry> transients;
    std::uint16_t division = 0;
    std::uint32_t beats = 0, percent = 0;
    // Gathers the file's data in locals first, so a parser that throws midway leaves the tags as
    // they were.
    CallCore([&] {
        const loop::IFileParserRef p = source->sourceRef()->getParser();
        if (!p)
            rurize::CSharedObjectRefBase::throwNullReference();
        p->parse(loop::kParseAll);
        p->getBasicInfo(basic);
        p->getTextInfo(text);
        p->getTimeSignature(top, bottom);
        p->getCategory(category);
        p->getGenre(genre);
        p->getCollection(collection);
        p->getTheme(theme);
        p->getDescriptors(words);
        transients = p->transients();
        division = p->transientDivision();
        beats = p->numberOfBeats();
        percent = p->transientDetectionPercent();
    });

    // Bytes and decoded text are kept together, so fieldFor can tell an untouched tag from an
    // edited one.
    m_storedGenre = { genre, textOfStoredField(genre) };
    m_storedCollection = { collection, textOfStoredField(collection) };
    m_storedTheme = { theme, textOfStoredField(theme) };
    m_storedCategory = { category[0], textOfStoredField(category[0]) };
    m_storedInstrument = { category[1], textOfStoredField(category[1]) };

    setFileName(NSStringFromCStringRef(text.title));
    setAuthor(NSStringFromCStringRef(text.artist));
    setCopyright(NSStringFromCStringRef(text.copyright));
    setComment(NSStringFromCStringRef(text.comments));
    setKeyType(basic.rootNote);
    setScale(static_cast<std::int16_t>(basic.scaleType));
    setTaggableFileType(basic.loopType);
    setTimeSignatureTop(top);
    setTimeSignatureBottom(bottom);
    setGenre(m_storedGenre.text);
    setCollection(m_storedCollection.text);
    setTheme(m_storedTheme.text);
    setInstrumentCategory(m_storedCategory.text);
    setInstrument(m_storedInstrument.text);
    setStylesFromVector(words);

    // The stored list is the one wanted: no detection while the beat count is set.
    setTransientSettingsHaveChanged(false);
    setNumberOfBeats(static_cast<std::int32_t>(beats));
    // Files of more than two channels and one-shots keep no transients of their own.
    if (source->numberOfChannels() <= 2 && basic.loopType == loop::BasicInfo::kLoop)
        setTransientsFromVector(transients);
    // The changed flag is still false, so these two setters store their values without detecting
    // over the list just loaded.
    setTransientDivision(static_cast<std::int16_t>(division));
    setTransientDetectionPercent(static_cast<std::int32_t>(percent));
    // The setters above count as changes even while loading, so the count can only be cleared
    // after the last of them.
    updateChangeCount(kChangeCleared);
}

void KQTaggerSettings::setStylesFromVector(const std::vector<loop::TextField>& words)
{
    QStringList texts;
    texts.reserve(qsizetype(words.size()));
    for (const loop::TextField& word : words)
        texts.append(textOfStoredField(word));
    // Cleared first, so a style for which the file has no word does not keep its earlier value.
    // With both words of a pair present, such as "Dry" and "Processed", the first wins and style 3
    // becomes 1.
    for (int style = 0; style < kStyleCount; ++style)
        setValue(0, style);
    for (const int style : kMatchOrder) {
        const DescriptorPair& pair = kDescriptorPairs[style];
        if (texts.contains(QLatin1String(pair.first), Qt::CaseSensitive))
            setValue(1, style);
        else if (texts.contains(QLatin1String(pair.second), Qt::CaseSensitive))
            setValue(-1, style);
    }
}

// A neutral style gives no word: 1 for style 0 and -1 for style 3 give "Single" and "Processed".
// Words of the file outside the table do not come back, since only m_styles is read.
QStringList KQTaggerSettings::descriptors() const
{
    QStringList words;
    for (const DescriptorPair& pair : kDescriptorPairs) {
        const int value = m_styles[std::size_t(pair.style)];
        if (value != 0)
            words.append(QLatin1String(value == 1 ? pair.first : pair.second));
    }
    return words;
}

// Needs m_isLoading set: otherwise insertTransientValue would post, count, queue an engine update
// and sort for each entry.
void KQTaggerSettings::setTransientsFromVector(const std::vector<loop::TransientEntry>& entries)
{
    m_transients.clear();
    for (const loop::TransientEntry& entry : entries)
        insertTransientValue(static_cast<std::int32_t>(entry.frame), entry.type);
    sortTransients();
}

// Does nothing unless the settings flag is set. The parser must already hold the beat count, since
// only the division and the percentage are passed on here; setNumberOfBeats sees to that.
void KQTaggerSettings::updateTransients()
{
    if (!m_transientSettingsHaveChanged)
        return;
    std::vector<loop::TransientEntry> detected;
    CallCore([&] {
        const loop::IFileParserRef p = parser();
        p->setTransients({});
        p->setTransientDivision(static_cast<std::uint16_t>(m_transientDivision));
        p->setTransientDetectionPercent(static_cast<std::uint32_t>(m_transientDetection));
        p->detectTransients(false);
        detected = p->transients();
    });

    // The detected list replaces the user's without undo and without counting: the setter that
    // asked for it does both.
    const bool wasLoading = m_isLoading;
    // Saved and put back rather than simply cleared, since the caller may itself be loading or
    // have undo held off.
    const bool undoWasOff = m_transientUndoHackEnabled;
    m_isLoading = true;
    m_transientUndoHackEnabled = true;
    setTransientsFromVector(detected);
    m_transientUndoHackEnabled = undoWasOff;
    m_isLoading = wasLoading;
    sortTransients();
    post(KQReloadTransientsNotification, {}, Delivery::kImmediate);
}

// Sends the whole list to the parser, not the difference. Runs from the queued engine
// notification, after an undo or redo, and when adoptRereadSource brings in a new parser.
void KQTaggerSettings::updateChangedTransients()
{
    std::vector<loop::TransientEntry> records;
    records.reserve(m_transients.size());
    for (const KQTransient& transient : m_transients) {
        loop::TransientEntry record;
        record.reserved1 = 0;
        record.detected = 1;
        record.type = static_cast<std::uint16_t>(transient.type);
        record.frame = static_cast<std::uint32_t>(transient.sample);
        record.gridPoint = 0;
        record.reserved2 = 0;
        records.push_back(record);
    }
    CallCore([&] { parser()->setTransients(records); });
}

// An unedited tag returns the file's own bytes, so text stored as MacRoman keeps its encoding:
// "Caf" followed by byte 0x8E stays as it was, while an edited tag is written in UTF-8 with é as
// two bytes.
loop::TextField KQTaggerSettings::fieldFor(const QString& text, const StoredField& stored)
{
    return orEmpty(text) == stored.text ? stored.bytes : fieldOfText(text);
}

loop::TextField KQTaggerSettings::genreField() const
{
    return fieldFor(m_genre, m_storedGenre);
}

loop::TextField KQTaggerSettings::collectionField() const
{
    return fieldFor(m_collection, m_storedCollection);
}

loop::TextField KQTaggerSettings::themeField() const
{
    return fieldFor(m_theme, m_storedTheme);
}

loop::CategoryPair KQTaggerSettings::categoryFields() const
{
    return { fieldFor(m_category, m_storedCategory), fieldFor(m_instrument, m_storedInstrument) };
}

std::vector<loop::TextField> KQTaggerSettings::descriptorFields() const
{
    std::vector<loop::TextField> fields;
    for (const QString& word : descriptors())
        fields.push_back(fieldOfText(word));
    return fields;
}

std::optional<KQTaggerSettings::FileIdentity> KQTaggerSettings::identityOfFileAtPath(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    return FileIdentity::ofPath(Foundation::fileSystemBytesOfPath(path).toStdString());
}
