// Image sequences: the sidecar, discovery and frame naming.

#include "ImageSequenceMedia.h"

#include <CRate.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreFoundation/RegularFile.h>
#include <CoreFoundation/UniqueName.h>
#include <CoreFoundation/XDGFolders.h>
#include <Foundation/Bridge.h>
#include <Foundation/UserDefaults.h>

#include <QFile>
#include <QImageReader>
#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace
{

// ASCII digits only. QChar::isDigit() also accepts digits of other scripts, for which the
// subtraction of '0' in intValue() would give wrong values.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Strips digits from both ends and leaves inner ones: "12ab34" gives "ab", "a1b" stays whole, and
// "0012" gives an empty string. Callers use the empty result as the test for "digits only".
QString trimDigits(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isDigit(text[begin]))
        ++begin;
    while (end > begin && isDigit(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The extension of a file name: after its last ".", none for a name starting with its only dot.
qsizetype extensionDot(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : -1;
}

QString withoutExtension(const QString& name)
{
    // "shot.0001.dpx" gives "shot.0001", and ".dpx" is returned whole.
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

// The lookup is case-sensitive and the loader's formats are entered in lower and upper case, so
// "png" and "PNG" match while "Png" does not.
QSet<QString> acceptedExtensions()
{
    QSet<QString> types;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        types << QString::fromLatin1(format).toLower();
        types << QString::fromLatin1(format).toUpper();
    }
    types << QStringLiteral("dpx") << QStringLiteral("iff") << QStringLiteral("IFF");
    return types;
}

// The two tables are paired by index, and discovery takes the first separator that splits a name.
// The empty one must stay last: tried earlier, it would split "shot-0001" into "shot-" and "0001".
constexpr const char* kFormats[] = { "%@-%@", "%@_%@", "%@ %@", "%@.%@", "%@%@" };
constexpr const char* kSeparators[] = { "-", "_", " ", ".", "" };

} // namespace

// ---- names

std::int32_t ImageSequenceMedia::intValue(const QVariant& value)
{
    // Text is read as optional spaces, a sign and then digits up to the first other character: "
    // -12ab" gives -12 and "abc" gives 0.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        qsizetype i = 0;
        while (i < text.size() && text[i].isSpace())
            ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
            negative = text[i++] == QLatin1Char('-');
        // The cap is applied at each digit, so a very long number cannot overflow. It lies one
        // above INT32_MAX so that "-2147483648" can still be reached; the same digits without the
        // sign are clamped to 2147483647.
        std::int64_t magnitude = 0;
        for (; i < text.size() && isDigit(text[i]); ++i)
            magnitude = std::min<std::int64_t>(
                magnitude * 10 + (text[i].unicode() - '0'), std::int64_t(INT32_MAX) + 1);
        const std::int64_t signedValue = negative ? -magnitude : magnitude;
        return std::int32_t(std::clamp<std::int64_t>(signedValue, INT32_MIN, INT32_MAX));
    }
    const int type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double d = value.toDouble();
        // Converting NaN, an infinity or an out-of-range double to an integer is undefined, hence
        // this test and the clamp before the cast.
        if (!std::isfinite(d))
            return 0;
        return std::int32_t(std::clamp(d, double(INT32_MIN), double(INT32_MAX)));
    }
    if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt
        || type == QMetaType::ULongLong || type == QMetaType::Bool)
        return std::int32_t(std::clamp<qlonglong>(value.toLongLong(), INT32_MIN, INT32_MAX));
    // Invalid variants, lists and maps end here, so a key missing from the sidecar reads as 0.
    return 0;
}

// Splits a file name into prefix and frame number, without its extension. With "-",
// "shot-a-0012.dpx" gives "shot-a" and "0012". The outputs may be written even when the result is
// false, so use them only after true.
bool ImageSequenceMedia::getPrefix(
    QString* prefix, QString* number, const QString& separator, const QString& fileName)
{
    const QString base = withoutExtension(fileName);
    if (!separator.isEmpty()) {
        if (!base.contains(separator))
            return false;
        const QStringList parts = base.split(separator);
        if (parts.size() < 2)
            return false;
        const QString last = parts.back();
        *prefix = parts.mid(0, parts.size() - 1).join(separator);
        *number = last;
        // "shot-final" fails because the last part is not made of digits. "shot-" passes with an
        // empty number, which the caller has to check for.
        return trimDigits(last).isEmpty();
    }
    // With no separator the digits at the end are the number. A name made of digits alone, such as
    // "0012", has an empty prefix.
    const QString trimmed = trimDigits(base);
    if (trimmed.isEmpty()) {
        *number = base;
        *prefix = QString(QLatin1String(""));
        return true;
    }
    // "shot0012" gives "shot" and "0012". A name without digits, such as "cover", also succeeds,
    // with an empty number.
    if (base.startsWith(trimmed)) {
        *prefix = trimmed;
        *number = QString(base).remove(trimmed);
        return true;
    }
    if (trimmed.size() >= base.size())
        return false;
    // Names that begin with a digit arrive here: for "2shot0034" the trailing run "0034" is the
    // number and "2shot" the prefix.
    qsizetype start = base.size();
    while (start > 0 && isDigit(base[start - 1]))
        --start;
    const QString digits = start == base.size() ? base.right(1) : base.mid(start);
    *number = digits;
    *prefix = QString(base).remove(digits);
    return true;
}

// Cuts from the left to maxDigits, then pads with zeros to minDigits. With 4 and 4, 12 gives
// "0012" and 12345 gives "2345". With 1 and 3, 7 stays "7". If the limits conflict the minimum
// wins: 123 with 4 and 2 gives "0023".
QString ImageSequenceMedia::formatFrameNumber(std::uint64_t number, int minDigits, int maxDigits)
{
    QString digits = QString::number(number);
    maxDigits = std::max(maxDigits, 0);
    if (digits.size() > maxDigits)
        digits = digits.right(maxDigits);
    if (digits.size() < minDigits)
        digits.prepend(QString(minDigits - digits.size(), QLatin1Char('0')));
    return digits;
}

std::optional<QString> ImageSequenceMedia::fillFormat(
    const QString& format, const QString& prefix, const QString& number, const QString& suffix)
{
    static const QLatin1String placeholder("%@");
    // The accepted formats are the discovery formats, with or without a trailing suffix, and the
    // bracketed ones. The list is built once, on the first call.
    static const QStringList known = [] {
        QStringList formats;
        for (const char* candidate : kFormats)
            formats << QString::fromLatin1(candidate) << QString::fromLatin1(candidate) + QLatin1String("%@");
        formats << QStringLiteral("%@[%@]") << QStringLiteral("%@[%@]%@");
        return formats;
    }();
    if (!known.contains(format))
        return std::nullopt;
    // The text is never read as a format: each placeholder takes the next value.
    const QString values[] = { prefix, number, suffix };
    QString name;
    // The known formats have at most three placeholders, so this index stays within the three
    // values.
    int next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // "%@-%@" with "shot" and "0012" gives "shot-0012". The extra increment steps over the
        // "@".
        if (format.mid(i, 2) == placeholder) {
            name += values[next++];
            ++i;
        } else {
            name += format[i];
        }
    }
    return name;
}

std::string ImageSequenceMedia::defaultSidecarFolder()
{
    // Only the path is put together here; createImageSequenceURL() creates the folder.
    return xdg::cacheHome() + "/loopwright";
}

// A rate within 0.01 of an NTSC constant becomes that constant, so that a rounded entry is stored
// as the exact rate. Other rates are returned unchanged.
double ImageSequenceMedia::snapRate(double rate)
{
    for (const double exact : { CRate::kNTSC30, CRate::kNTSC24, CRate::kNTSC60 })
        if (std::fabs(rate - exact) <= 0.01)
            return exact;
    return rate;
}

double ImageSequenceMedia::defaultRate()
{
    const QVariant value
        = Foundation::UserDefaults::standardUserDefaults().objectForKey(QStringLiteral("frameRate"));
    bool ok = false;
    // A missing setting or text that is no number leaves ok false, so the result is finite and
    // positive in all cases.
    const double rate = value.toDouble(&ok);
    // Same as "frameRate" in the Default Values.
    if (!ok || !std::isfinite(rate) || rate <= 0)
        return CRate::kNTSC30;
    return snapRate(rate);
}

// ---- the sidecar

std::optional<QVariantMap> ImageSequenceMedia::parseSidecar(const QByteArray& bytes)
{
    // The size limit is tested before the parser sees the data.
    if (bytes.isEmpty() || std::size_t(bytes.size()) > kMaxSidecarBytes)
        return std::nullopt;
    CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.constData()), CFIndex(bytes.size())));
    CFScoped<CFPropertyListRef> list(data.get()
            ? CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr)
            : nullptr);
    // A valid property list may have an array or a string at its root; only a dictionary is a
    // sidecar.
    if (!list.get() || CFGetTypeID(list.get()) != CFDictionaryGetTypeID())
        return std::nullopt;
    return Foundation::toQVariantMap(static_cast<CFDictionaryRef>(list.get()));
}

// Reads nothing from disk. initWithURL() also records the identity of the file that was read,
// which writeFile() later passes on.
ImageSequenceMedia::ImageSequenceMedia(const QUrl& sidecarURL, std::optional<QVariantMap> dictionary)
    : m_imageSequenceURL(sidecarURL)
    , m_imageSequenceDictionary(std::move(dictionary))
{
}

std::shared_ptr<ImageSequenceMedia> ImageSequenceMedia::initWithURL(const QUrl& sidecarURL)
{
    const QByteArray path = QFile::encodeName(sidecarURL.path());
    struct ::stat info;
    // Null is returned just for a path that is empty or cannot be found. A file that exists but
    // cannot be read or parsed still gives an object, one without a dictionary.
    if (path.isEmpty() || ::stat(path.constData(), &info) != 0)
        return nullptr;
    std::optional<QVariantMap> dictionary;
    std::optional<filereplace::Identity> identity;
    const int fd = regularfile::open(path.constData(), O_RDONLY);
    if (fd >= 0) {
        filereplace::Identity id;
        // The size is checked before reading, which bounds the memory used. The identity comes
        // from the open descriptor, so it belongs to the same file as the bytes.
        if (filereplace::identityOf(fd, id) && id.size <= kMaxSidecarBytes) {
            std::string bytes;
            // A length different from the recorded one means that the file changed while it was
            // read, and its content is not used.
            if (regularfile::readAll(fd, bytes) && bytes.size() == id.size) {
                dictionary = parseSidecar(QByteArray(bytes.data(), qsizetype(bytes.size())));
                identity = id;
            }
        }
        ::close(fd);
    }
    auto media = std::make_shared<ImageSequenceMedia>(sidecarURL, std::move(dictionary));
    media->m_identity = identity;
    return media;
}

// Saves the dictionary as an XML property list through a replacement file. expected is both input
// and output: the identity of the file to be replaced, then that of the new one. It keeps its old
// value when saving fails.
bool ImageSequenceMedia::writeSidecar(
    const std::string& path, const QVariantMap& dictionary, std::optional<filereplace::Identity>& expected)
{
    CFScoped<CFDictionaryRef> plist(Foundation::createCFDictionary(dictionary));
    CFScoped<CFDataRef> data(plist.get()
            ? CFPropertyListCreateData(nullptr, plist.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr)
            : nullptr);
    if (!data.get())
        return false;
    // The data is serialised before this point, so a dictionary that cannot be written leaves the
    // existing file alone.
    filereplace::Replacement replacement(path, expected ? &*expected : nullptr, 0600);
    if (replacement.error() != 0)
        return false;
    const UInt8* bytes = CFDataGetBytePtr(data.get());
    std::size_t left = std::size_t(CFDataGetLength(data.get()));
    // write() may take part of the data, so the loop goes on from where it stopped. An interrupted
    // call is repeated, and a result of 0 counts as failure, which keeps the loop from spinning.
    while (left > 0) {
        const ssize_t written = ::write(replacement.fd(), bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        left -= std::size_t(written);
    }
    filereplace::Identity written;
    // The identity is taken from the descriptor before commit() is called, and stored in expected
    // only once the commit has succeeded.
    if (!filereplace::identityOf(replacement.fd(), written) || !replacement.commit().saved())
        return false;
    expected = written;
    return true;
}

bool ImageSequenceMedia::writeFile()
{
    // An object whose sidecar could not be parsed has no dictionary, so it does not overwrite that
    // file.
    if (!m_imageSequenceDictionary)
        return false;
    const std::string path = QFile::encodeName(m_imageSequenceURL.path()).toStdString();
    // m_identity is passed by reference and updated on success, so the next save refers to the
    // file written by this one.
    if (path.empty() || !writeSidecar(path, *m_imageSequenceDictionary, m_identity)) {
        qWarning("-[ImageSequenceMedia writeFile] unable to write file: %s", path.c_str());
        return false;
    }
    return true;
}

QString ImageSequenceMedia::text(const char* key) const
{
    if (!m_imageSequenceDictionary)
        return QString();
    const QVariant value = m_imageSequenceDictionary->value(QString::fromLatin1(key));
    // A number or a list under the key gives the null string and is not converted to text.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString ImageSequenceMedia::displayPath() const
{
    const QString folder = location();
    if (folder.isNull())
        return QString();
    // A location such as "/" already ends in a slash and must not get a second one.
    return folder.endsWith(QLatin1Char('/')) ? folder + displayName()
                                             : folder + QLatin1Char('/') + displayName();
}

std::uint32_t ImageSequenceMedia::frameCount() const
{
    if (!m_imageSequenceDictionary)
        return 0;
    // Both ends are included: "0001" to "0120" gives 120. The sum is done in 64 bits because a
    // range from -1 to 2147483647 does not fit in 32 signed bits.
    const std::int64_t first = intValue(m_imageSequenceDictionary->value(QStringLiteral("firstFrame")));
    const std::int64_t last = intValue(m_imageSequenceDictionary->value(QStringLiteral("lastFrame")));
    return last < first ? 0 : std::uint32_t(last - first + 1);
}

int ImageSequenceMedia::fieldOrder() const
{
    // The order is 1 when the sidecar does not mention it; a stored value that is not a number
    // reads as 0.
    if (!m_imageSequenceDictionary || !m_imageSequenceDictionary->contains(QStringLiteral("fieldOrder")))
        return 1;
    return intValue(m_imageSequenceDictionary->value(QStringLiteral("fieldOrder")));
}

void ImageSequenceMedia::setFieldOrder(int fieldOrder)
{
    if (!m_imageSequenceDictionary)
        return;
    // The new value stays in memory even if the save that follows fails; writeFile() logs the
    // failure.
    m_imageSequenceDictionary->insert(QStringLiteral("fieldOrder"), fieldOrder);
    writeFile();
}

bool ImageSequenceMedia::hasAudio() const
{
    // Tests for the key alone. audioFileURL() can still be empty if the stored value is not text.
    return m_imageSequenceDictionary && m_imageSequenceDictionary->contains(QStringLiteral("audioLocation"));
}

QUrl ImageSequenceMedia::audioFileURL() const
{
    const QString location = text("audioLocation");
    // Strict parsing makes a malformed address invalid instead of repairing it. setAudioFileURL()
    // stores the fully encoded form, which this mode reads back.
    return location.isEmpty() ? QUrl() : QUrl(location, QUrl::StrictMode);
}

void ImageSequenceMedia::setAudioFileURL(const QUrl& url)
{
    if (!m_imageSequenceDictionary)
        return;
    // An empty URL removes the key, because hasAudio() would report audio for a key with an empty
    // value.
    if (url.isEmpty())
        m_imageSequenceDictionary->remove(QStringLiteral("audioLocation"));
    else
        m_imageSequenceDictionary->insert(QStringLiteral("audioLocation"), url.toString(QUrl::FullyEncoded));
    writeFile();
}

void ImageSequenceMedia::setFrameRate(double rate)
{
    if (!m_imageSequenceDictionary)
        return;
    // Snapping before storing means that frameRate() later finds the exact NTSC constant.
    m_imageSequenceDictionary->insert(QStringLiteral("frameRate"), snapRate(rate));
    writeFile();
}

QUrl ImageSequenceMedia::fileURLForFrame(std::uint32_t frame) const
{
    const QString folder = location(), format = this->format(), extension = pathExtention();
    if (folder.isEmpty() || extension.isNull())
        return QUrl();
    // The padding comes from the lengths of the stored texts: with "0001" and "0120", frame 12
    // becomes "0012" and the name, for example, "shot-0012.dpx". The frame is not checked against
    // the range, nor the file for existence.
    const QString number = formatFrameNumber(frame, int(firstFrame().size()), int(lastFrame().size()));
    const std::optional<QString> filled = fillFormat(format, prefix(), number, suffix());
    if (!filled) {
        qWarning("ImageSequenceMedia: no frame name from the format \"%s\"", qUtf8Printable(format));
        return QUrl();
    }
    // An empty extension gives a name without a dot, while a null one was refused above.
    const QString name = extension.isEmpty() ? *filled : *filled + QLatin1Char('.') + extension;
    // The sidecar names the folder; a frame's name may not lead out of it.
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QChar(0))) {
        qWarning("ImageSequenceMedia: frame name \"%s\" leaves the folder", qUtf8Printable(name));
        return QUrl();
    }
    // fromLocalFile() escapes characters such as "#" and "%", which would otherwise be read as URL
    // syntax.
    return QUrl::fromLocalFile(
        folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name);
}

// ---- discovery

std::vector<std::string> ImageSequenceMedia::sortedListing(const std::filesystem::path& folder)
{
    // Case-folded UTF-8 keys compare in code-point order, as the folded names do.
    struct Entry {
        std::string folded;
        std::string name;
    };
    std::vector<Entry> entries;
    std::error_code error;
    // The error_code forms report problems without throwing. A folder that cannot be opened gives
    // an empty list, and an error on the way ends the list with what was gathered.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        std::string folded = name;
        bool ascii = true;
        for (char& c : folded) {
            // ASCII names are folded in place, without a conversion. At the first other byte this
            // is given up, and the whole name is folded again through QString.
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        if (!ascii)
            folded = QString::fromUtf8(name.data(), qsizetype(name.size())).toCaseFolded().toStdString();
        entries.push_back({ std::move(folded), std::move(name) });
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int order = a.folded.compare(b.folded);
        // Names that differ in case alone, such as "A.dpx" and "a.dpx", are ordered by their raw
        // bytes, so the result does not depend on the order in which the folder lists them.
        return order != 0 ? order < 0 : a.name < b.name;
    });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (Entry& e : entries)
        names.push_back(std::move(e.name));
    return names;
}

namespace
{

// Claims a fresh "ImageSequence-<n>" in folder for this user alone: an existing file or link
// of that name is never opened.
std::string claimSidecarName(const std::string& folder, filereplace::Identity& identity)
{
    // Returns the path of an empty file that now exists, or an empty string when no name could be
    // claimed.
    return uniquename::firstFree([&](long n) { return folder + "/ImageSequence-" + std::to_string(n); },
        [&](const std::string& path) {
            // O_EXCL makes the test and the creation a single step, so two processes cannot claim
            // the same name. An existing name leads to the next number; other errors end the
            // search.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                return errno == EEXIST ? uniquename::Look::taken : uniquename::Look::failed;
            // The identity of the empty file is handed to writeSidecar() as the one it expects to
            // replace.
            const bool known = filereplace::identityOf(fd, identity);
            ::close(fd);
            if (!known) {
                ::unlink(path.c_str());
                return uniquename::Look::failed;
            }
            // "free" here means already claimed: the file has been created under this name.
            return uniquename::Look::free;
        },
        100000)
        .value_or(std::string());
}

} // namespace

QUrl ImageSequenceMedia::createImageSequenceURL(const QUrl& folderURL)
{
    // The cache folder is created before the folder inside it. The results are not examined, since
    // the folders usually exist; a real failure shows when the name is claimed.
    const std::string folder = defaultSidecarFolder();
    ::mkdir(xdg::cacheHome().c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    return createImageSequenceURL(folderURL, folder);
}

// Finds one numbered sequence in the folder, writes its description to a new sidecar and returns
// that sidecar's URL. It collects the lowest and highest number of one prefix and extension, then
// shortens the range to the frames without a gap. An empty URL reports failure.
QUrl ImageSequenceMedia::createImageSequenceURL(const QUrl& folderURL, const std::string& sidecarFolder)
{
    if (!folderURL.isLocalFile())
        return QUrl();
    const QString folderPath = folderURL.toLocalFile();
    const std::vector<std::string> listing = sortedListing(QFile::encodeName(folderPath).toStdString());
    if (listing.empty())
        return QUrl();

    // The loader's formats are fixed for the process: asked once.
    static const QSet<QString> accepted = acceptedExtensions();
    // first and last are kept as text because their lengths carry the zero padding. The -1 stands
    // for "no frame yet" and gives way to any number from 0 up.
    QString extension, prefix, first, last = QStringLiteral("-1"), format = QStringLiteral("%@-%@");
    bool found = false;
    std::int32_t firstValue = 0, lastValue = -1;
    // The views point into the strings of listing, which must stay unchanged while names is in
    // use.
    std::unordered_set<std::string_view> names(listing.begin(), listing.end());
    for (const std::string& entry : listing) {
        // The extension alone decides whether the entry is looked at further.
        const std::size_t dot = entry.rfind('.');
        // The same rule as in extensionDot(), applied to the raw bytes: a name with no dot, or
        // with its only dot in front, has no extension.
        if (dot == std::string::npos || dot == 0)
            continue;
        const QString entryExtension
            = QString::fromUtf8(entry.data() + dot + 1, qsizetype(entry.size() - dot - 1));
        if (!accepted.contains(entryExtension))
            continue;
        const QString name = QString::fromUtf8(entry.data(), qsizetype(entry.size()));
        // The first accepted entry in sorted order settles the extension; entries with another
        // one, or with other case, are passed over.
        if (extension.isEmpty())
            extension = entryExtension;
        else if (entryExtension != extension)
            continue;

        QString entryPrefix, number, entryFormat;
        bool split = false;
        // "shot-01_0002.dpx" fails with "-", since "01_0002" is not a number, and then splits with
        // "_" into "shot-01" and "0002".
        for (std::size_t i = 0; i < std::size(kSeparators) && !split; ++i) {
            split = getPrefix(&entryPrefix, &number, QString::fromLatin1(kSeparators[i]), name);
            if (split)
                entryFormat = QString::fromLatin1(kFormats[i]);
        }
        if (split) {
            found = true;
        } else {
            const QStringList parts = withoutExtension(name).split(QLatin1Char('['));
            if (parts.size() < 2) {
                found = false;
                continue;
            }
            entryPrefix = parts[0];
            number = QString(parts[1]).remove(QLatin1Char(']'));
            entryFormat = QStringLiteral("%@[%@]");
            found = true;
        }
        // A picture without a number, such as "cover.dpx", is no frame. It clears found only while
        // no frame has been seen, so it cannot undo a sequence already under way.
        if (number.isEmpty()) {
            if (first.isEmpty())
                found = false;
            continue;
        }
        if (prefix.isEmpty()) {
            prefix = entryPrefix;
            format = entryFormat;
        }
        if (entryPrefix != prefix)
            continue;
        // The ends are compared by value because the listing is in text order, where "10" comes
        // before "2".
        const std::int32_t value = intValue(number);
        if (first.isEmpty() || value <= firstValue) {
            first = number;
            firstValue = value;
        }
        if (value >= lastValue) {
            last = number;
            lastValue = value;
        }
    }
    if (!found)
        return QUrl();

    // The sequence ends at its first missing frame. Names are built as bytes around the number:
    // the format is one of the known ones, so the number is its second placeholder.
    const QStringList pieces = format.split(QStringLiteral("%@"));
    const std::string head = (prefix + pieces.value(1)).toStdString();
    const std::string tail = (pieces.value(2) + QLatin1Char('.') + extension).toStdString();
    // Pads by the same rule as fileURLForFrame(), so the names tested here are those asked for
    // later. i counts from the first frame.
    const auto numberAt = [&](std::size_t i) {
        return formatFrameNumber(
            std::uint64_t(std::max<std::int64_t>(std::int64_t(firstValue) + std::int64_t(i), 0)),
            int(first.size()), int(last.size()));
    };
    std::string name;
    // With frames 1 to 5, 8 and 9 the search stops at 6, and last becomes frame 5. The bound
    // allows one try more than there are entries, enough to run past a sequence that fills the
    // folder.
    for (std::size_t i = 0; i <= listing.size(); ++i) {
        name.assign(head);
        name.append(numberAt(i).toStdString());
        name.append(tail);
        if (!names.count(name)) {
            // If even the first name is absent, the sequence is reduced to that single frame.
            last = i == 0 ? first : numberAt(i - 1);
            break;
        }
    }

    const QString separator = QString(format).remove(QStringLiteral("%@"));
    // Prefix "shot", format "%@-%@" and frames "0001" to "0120" show as "shot-[####].dpx:1:120",
    // with one "#" for each digit of the last number.
    const QString display = QStringLiteral("%1%2[%3].%4:%5:%6")
                                .arg(prefix, separator, QString(last.size(), QLatin1Char('#')), extension)
                                .arg(firstValue)
                                .arg(intValue(last));
    // Frame information is not part of a new sidecar; readImageInfo() adds it when it is first
    // needed.
    QVariantMap dictionary;
    dictionary.insert(QStringLiteral("metafile-type"), QStringLiteral("imagesequence"));
    dictionary.insert(QStringLiteral("location"), folderURL.path());
    dictionary.insert(QStringLiteral("firstFrame"), first);
    dictionary.insert(QStringLiteral("lastFrame"), last);
    dictionary.insert(QStringLiteral("prefix"), prefix);
    dictionary.insert(QStringLiteral("format"), format);
    dictionary.insert(QStringLiteral("extension"), extension);
    dictionary.insert(QStringLiteral("displayName"), display);

    filereplace::Identity claimed;
    const std::string path = claimSidecarName(sidecarFolder, claimed);
    std::optional<filereplace::Identity> expected = claimed;
    // Passing the claimed identity ties the write to the empty file created just before.
    if (path.empty() || !writeSidecar(path, dictionary, expected)) {
        qWarning("-[ImageSequenceMedia createImageSequenceURL:inDirectory:] unable to write file: %s",
            path.empty() ? (sidecarFolder + "/ImageSequence-").c_str() : path.c_str());
        // Removes the claimed file after a failed write, so that no empty sidecar is left behind.
        if (!path.empty())
            ::unlink(path.c_str());
        return QUrl();
    }
    QUrl url;
    url.setScheme(QStringLiteral("imagesequence"));
    url.setHost(QString());
    // The path is that of the sidecar, not of the frames; initWithURL() turns it back into bytes
    // with encodeName(), the reverse of this step.
    url.setPath(QFile::decodeName(path.c_str()));
    return url;
}
