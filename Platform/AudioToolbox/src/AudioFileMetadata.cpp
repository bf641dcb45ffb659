// The properties that live in chunks: the info dictionary, the marker list and the channel layout,
// each in its container's own chunks.

#include "AudioFileObject.h"

#include <AudioToolbox/AudioFileBytes.h>

#include <AudioToolbox/AudioFile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>

namespace audiotoolbox
{

namespace
{

// Turns three properties (info texts, markers, channel layout) into chunk bodies and back, with
// one branch per container kind. The getters load the chunks they need and treat a missing or
// unreadable one as nothing stored, so info and markers then come back empty with noErr. The
// setters refuse a file that is not writable, build new bodies in memory and change m_chunks,
// through putChunk and eraseChunk or by editing a chunk in place. In-place edits must also set
// m_dirty and, when a chunk is removed, keep m_audioChunk on the audio's position. Getter and
// setter of a property share one byte layout, so change them together.
struct InfoKey {
    const char* key;
    std::uint32_t aiffID;
    std::uint32_t waveID;
};
// The row order is the order in which info() lists the AIFF texts and setInfo() writes the WAVE
// ones. Keys outside this table have no place in those two containers; CAF stores any key.
constexpr InfoKey kInfoKeys[] = {
    { kAFInfoDictionary_Title, 'NAME', 'INAM' },
    { kAFInfoDictionary_Artist, 'AUTH', 'IART' },
    { kAFInfoDictionary_Copyright, '(c) ', 'ICOP' },
    { kAFInfoDictionary_Comments, 'ANNO', 'ICMT' },
};

std::string bytesToString(const std::vector<std::uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

// RIFF text is a NUL-terminated string; a missing terminator ends at the field's end.
std::string riffText(const std::uint8_t* p, std::size_t n)
{
    const void* nul = std::memchr(p, 0, n);
    return std::string(reinterpret_cast<const char*>(p), nul ? static_cast<const std::uint8_t*>(nul) - p : n);
}

// Returns a pointer into the list, or null when the key is absent; it holds only until the list
// changes. The first match wins.
const std::string* findValue(const AudioFileInfoList& list, const char* key)
{
    for (const auto& [k, v] : list)
        if (k == key)
            return &v;
    return nullptr;
}

// A stored channel layout (big-endian, as in 'chan' and 'CHAN') into the in-memory form.
bool layoutFromStored(const std::vector<std::uint8_t>& stored, std::vector<std::uint8_t>& out)
{
    ByteReader r(stored);
    const std::uint32_t tag = r.be32();
    const std::uint32_t bitmap = r.be32();
    const std::uint32_t count = r.be32();
    // Dividing keeps the check free of overflow: each description takes 20 bytes, so with 45 bytes
    // left after the three fields a count of 2 passes and 3 is refused. The check comes before the
    // allocation, so a false count cannot size it.
    if (!r.ok() || count > r.remaining() / 20)
        return false;
    out.assign(AudioChannelLayoutByteSize(count), 0);
    auto* layout = reinterpret_cast<AudioChannelLayout*>(out.data());
    layout->mChannelLayoutTag = tag;
    layout->mChannelBitmap = bitmap;
    layout->mNumberChannelDescriptions = count;
    for (std::uint32_t i = 0; i < count; ++i) {
        AudioChannelDescription d {};
        d.mChannelLabel = r.be32();
        d.mChannelFlags = r.be32();
        for (float& c : d.mCoordinates)
            c = r.beF32();
        // Descriptions follow the 12 bytes of tag, bitmap and count, 20 bytes each, so the second
        // one lands at offset 32.
        std::memcpy(out.data() + 12 + 20 * i, &d, sizeof d);
    }
    return r.ok();
}

// Gives the number of channels a layout stands for: the description count, the set bits of the
// bitmap (0x3F gives 6), or the number carried in the tag itself.
std::uint32_t layoutChannelCount(const AudioChannelLayout& layout)
{
    switch (layout.mChannelLayoutTag) {
    case kAudioChannelLayoutTag_UseChannelDescriptions:
        return layout.mNumberChannelDescriptions;
    case kAudioChannelLayoutTag_UseChannelBitmap:
        return static_cast<std::uint32_t>(std::popcount(layout.mChannelBitmap));
    default:
        return AudioChannelLayoutTag_GetNumberOfChannels(layout.mChannelLayoutTag);
    }
}

} // namespace

// All LIST chunks share one ID and differ by the form type in their first four bytes, so each is
// checked in turn. The result points into m_chunks and is invalid once chunks are added or
// removed; null means no such list.
AudioFileChunk* AudioFileObject::findListChunk(std::uint32_t formType)
{
    for (auto& c : m_chunks) {
        if (c.id != 'LIST' || c.size < 4)
            continue;
        std::uint8_t type[4];
        // A loaded body may be newer than the file, so it is used first. Otherwise just the four
        // type bytes are read, leaving the chunk unloaded; a chunk whose read fails is passed
        // over.
        if (c.loaded ? (std::memcpy(type, c.body.data(), 4), true)
                     : preadExact(c.sourceOffset, type, 4) == noErr)
            if (loadBE32(type) == formType)
                return &c;
    }
    return nullptr;
}

const AudioFileChunk* AudioFileObject::findListChunk(std::uint32_t formType) const
{
    return const_cast<AudioFileObject*>(this)->findListChunk(formType);
}

// ---- Info dictionary -------------------------------------------------------------------------

OSStatus AudioFileObject::info(AudioFileInfoList& out) const
{
    out.clear();
    std::vector<std::uint8_t> body;
    switch (m_kind) {
    case AudioFileKind::AIFF:
    case AudioFileKind::AIFC:
        // Each AIFF text is a chunk of its own without a terminator, so the whole body is the
        // value. Only the first chunk of each ID is used.
        for (const auto& k : kInfoKeys)
            if (const AudioFileChunk* c = findChunk(k.aiffID, 0); c && loadBody(*c, body) == noErr)
                out.emplace_back(k.key, bytesToString(body));
        return noErr;
    case AudioFileKind::WAVE: {
        const AudioFileChunk* list = findListChunk('INFO');
        if (!list || loadBody(*list, body) != noErr)
            return noErr;
        ByteReader r(body);
        r.skip(4);
        // An entry needs 8 bytes for its ID and size; a shorter tail is ignored.
        while (r.remaining() >= 8) {
            const std::uint32_t id = r.be32();
            const std::uint32_t declared = r.le32();
            const std::size_t size
                = std::min<std::size_t>(declared, r.remaining()); // an entry past the list is cut
            const std::uint8_t* text = r.take(size);
            // Entries start at even offsets: a declared size of 3 is followed by one pad byte that
            // the size does not count. The last pad may be absent, hence the limit to what
            // remains.
            if (declared & 1)
                r.skip(std::min<std::size_t>(1, r.remaining()));
            // When an ID occurs twice the first text is kept.
            for (const auto& k : kInfoKeys)
                if (k.waveID == id && !findValue(out, k.key))
                    out.emplace_back(k.key, riffText(text, size));
        }
        return noErr;
    }
    case AudioFileKind::CAF: {
        const AudioFileChunk* c = findChunk('info', 0);
        if (!c || loadBody(*c, body) != noErr)
            return noErr;
        ByteReader r(body);
        const std::uint32_t count = r.be32();
        // The count comes from the file, so the loop also ends when the bytes run out.
        for (std::uint32_t i = 0; i < count && r.remaining() > 0; ++i) {
            std::string key = r.cString();
            std::string value = r.cString();
            if (!findValue(out, key.c_str()))
                out.emplace_back(std::move(key), std::move(value));
        }
        return noErr;
    }
    case AudioFileKind::NeXT:
        return kAudioFileUnsupportedPropertyError;
    }
    return kAudioFileUnsupportedPropertyError;
}

// AIFF and WAVE update the four known texts, and one that is absent or empty in entries is
// removed. CAF replaces its dictionary as a whole.
OSStatus AudioFileObject::setInfo(const AudioFileInfoList& entries)
{
    if (!m_writable)
        return kAudioFilePermissionsError;
    switch (m_kind) {
    case AudioFileKind::AIFF:
    case AudioFileKind::AIFC:
        for (const auto& k : kInfoKeys) {
            const std::string* value = findValue(entries, k.key);
            if (value && !value->empty())
                putChunk(k.aiffID, 0, std::vector<std::uint8_t>(value->begin(), value->end()));
            else
                eraseChunk(k.aiffID, 0);
        }
        return noErr;
    case AudioFileKind::WAVE: {
        // The four texts are replaced; other INFO entries stay as they are.
        std::vector<std::uint8_t> old;
        // This pointer is used again below, so nothing between here and there may add or remove
        // chunks.
        AudioFileChunk* list = findListChunk('INFO');
        if (list && loadBody(*list, old) != noErr)
            old.clear();
        ByteWriter w;
        w.be32('INFO');
        // The stored size leaves out the pad byte. The text "ab" with its terminator has size 3
        // and takes 8 + 3 + 1 = 12 bytes.
        auto addEntry = [&](std::uint32_t id, const std::uint8_t* text, std::size_t size) {
            w.be32(id);
            w.le32(static_cast<std::uint32_t>(size));
            w.append(text, size);
            if (size & 1)
                w.u8(0);
        };
        for (const auto& k : kInfoKeys) {
            const std::string* value = findValue(entries, k.key);
            if (!value || value->empty())
                continue;
            std::string text = *value + '\0';
            addEntry(k.waveID, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        }
        // The old list is walked as in info(). Entries with an ID outside the table are copied
        // behind the new texts; the known ones are dropped, since they were written above or are
        // meant to go.
        ByteReader r(old);
        r.skip(4);
        while (r.remaining() >= 8) {
            const std::uint32_t id = r.be32();
            const std::uint32_t declared = r.le32();
            const std::size_t size = std::min<std::size_t>(declared, r.remaining());
            const std::uint8_t* text = r.take(size);
            if (declared & 1)
                r.skip(std::min<std::size_t>(1, r.remaining()));
            const bool known = std::any_of(std::begin(kInfoKeys), std::end(kInfoKeys),
                [id](const InfoKey& k) { return k.waveID == id; });
            if (!known && text)
                addEntry(id, text, size);
        }
        // Four bytes are the form type alone, so no entry is left and the list chunk is removed
        // rather than kept empty.
        if (w.bytes.size() == 4) {
            if (list) {
                // The index is taken before the erase, which invalidates the pointer. With the
                // list at 2 and the audio at 4, the audio moves to 3 and m_audioChunk must follow.
                const auto index = static_cast<std::size_t>(list - m_chunks.data());
                m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(index));
                if (index < m_audioChunk)
                    --m_audioChunk;
                m_dirty = true;
            }
        } else if (list) {
            list->body = std::move(w.bytes);
            list->size = list->body.size();
            list->loaded = true;
            m_dirty = true;
        } else {
            // Index 0 could name a LIST of another form type, such as 'adtl', so the count of LIST
            // chunks is passed instead.
            putChunk('LIST', countUserData('LIST'), std::move(w.bytes));
        }
        return noErr;
    }
    case AudioFileKind::CAF: {
        if (entries.empty()) {
            eraseChunk('info', 0);
            return noErr;
        }
        ByteWriter w;
        w.be32(static_cast<std::uint32_t>(entries.size()));
        for (const auto& [key, value] : entries) {
            // Writing only up to the first NUL keeps the pairs in step: the reader ends each
            // string there, and a NUL inside a value would make its rest read as the next key.
            w.append(key.data(), std::strlen(key.c_str()));
            w.u8(0);
            w.append(value.data(), std::strlen(value.c_str()));
            w.u8(0);
        }
        putChunk('info', 0, std::move(w.bytes));
        return noErr;
    }
    case AudioFileKind::NeXT:
        return kAudioFileUnsupportedPropertyError;
    }
    return kAudioFileUnsupportedPropertyError;
}

// ---- Markers ---------------------------------------------------------------------------------

OSStatus AudioFileObject::markers(std::vector<AudioFileMarkerData>& out) const
{
    out.clear();
    std::vector<std::uint8_t> body;
    switch (m_kind) {
    case AudioFileKind::AIFF:
    case AudioFileKind::AIFC: {
        const AudioFileChunk* c = findChunk('MARK', 0);
        if (!c || loadBody(*c, body) != noErr)
            return noErr;
        ByteReader r(body);
        const std::uint32_t count = r.be16();
        // The smallest marker has 7 bytes: ID 2, position 4, name length 1. A marker whose name
        // runs past the chunk ends the list, and those read before it are kept.
        for (std::uint32_t i = 0; i < count && r.remaining() >= 7; ++i) {
            AudioFileMarkerData m;
            m.markerID = static_cast<std::int16_t>(r.be16());
            m.framePosition = r.be32();
            const std::uint8_t length = r.u8();
            const std::uint8_t* name = r.take(length);
            if (!name)
                break;
            // The count byte and the text fill an even number of bytes.
            if (!(length & 1))
                r.skip(std::min<std::size_t>(1, r.remaining()));
            m.hasName = length > 0;
            m.name.assign(reinterpret_cast<const char*>(name), length);
            out.push_back(std::move(m));
        }
        return noErr;
    }
    case AudioFileKind::WAVE: {
        const AudioFileChunk* cue = findChunk('cue ', 0);
        if (!cue || loadBody(*cue, body) != noErr)
            return noErr;
        ByteReader r(body);
        const std::uint32_t count = r.le32();
        // A cue point is 24 bytes: ID, play order and position at 4 each, with 12 between the last
        // two. The position is taken from the final field, not from the play order.
        for (std::uint32_t i = 0; i < count && r.remaining() >= 24; ++i) {
            AudioFileMarkerData m;
            m.markerID = static_cast<std::int32_t>(r.le32());
            r.le32(); // play order position
            r.skip(12); // data chunk ID, chunk start, block start
            m.framePosition = r.le32();
            out.push_back(std::move(m));
        }
        // Labels come second because each one looks up its marker by ID. The cue points are
        // already copied into out, so body can be reused.
        const AudioFileChunk* adtl = findListChunk('adtl');
        if (adtl && loadBody(*adtl, body) == noErr) {
            ByteReader l(body);
            l.skip(4);
            while (l.remaining() >= 8) {
                const std::uint32_t id = l.be32();
                const std::uint32_t declared = l.le32();
                const std::size_t size = std::min<std::size_t>(declared, l.remaining());
                const std::uint8_t* p = l.take(size);
                if (declared & 1)
                    l.skip(std::min<std::size_t>(1, l.remaining()));
                // Other entry types are skipped, as is a label too short to hold its 4-byte cue
                // ID.
                if (id != 'labl' || !p || size < 4)
                    continue;
                const auto cueID = static_cast<std::int32_t>(loadLE32(p));
                // Markers that share an ID all receive the name, and the first label for an ID
                // wins.
                for (auto& m : out)
                    if (m.markerID == cueID && !m.hasName) {
                        m.hasName = true;
                        m.name = riffText(p + 4, size - 4);
                    }
            }
        }
        return noErr;
    }
    case AudioFileKind::CAF: {
        const AudioFileChunk* c = findChunk('mark', 0);
        if (!c || loadBody(*c, body) != noErr)
            return noErr;
        std::vector<std::uint8_t> strings;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> ids;
        std::uint64_t stringsStart = 0;
        // The strings are read before the markers so that each marker can look up its name. After
        // the count come 12-byte pairs of ID and offset, then the texts.
        if (const AudioFileChunk* strg = findChunk('strg', 0); strg && loadBody(*strg, strings) == noErr) {
            ByteReader s(strings);
            const std::uint32_t count = s.be32();
            for (std::uint32_t i = 0; i < count && s.remaining() >= 12; ++i) {
                const std::uint32_t id = s.be32();
                ids.emplace_back(id, s.be64());
            }
            // Offsets count from the first text, not from the chunk start. With two pairs the
            // texts begin at 4 + 2 * 12 = 28.
            stringsStart = s.position();
        }
        ByteReader r(body);
        r.be32(); // SMPTE time type
        const std::uint32_t count = r.be32();
        // A marker takes 28 bytes: type 4, position 8, ID 4, SMPTE time 8, channel 4.
        for (std::uint32_t i = 0; i < count && r.remaining() >= 28; ++i) {
            AudioFileMarkerData m;
            m.type = r.be32();
            m.framePosition = r.beF64();
            m.markerID = static_cast<std::int32_t>(r.be32());
            r.skip(8); // SMPTE time
            m.channel = static_cast<std::uint16_t>(r.be32());
            if (!std::isfinite(m.framePosition))
                m.framePosition = 0;
            for (const auto& [id, offset] : ids) {
                // The offset is a 64-bit value from the file. Comparing it with the bytes left
                // after stringsStart avoids a sum that could wrap, and an unusable entry lets the
                // search go on to another with the same ID.
                if (id != static_cast<std::uint32_t>(m.markerID) || offset >= strings.size() - stringsStart)
                    continue;
                ByteReader text(
                    strings.data() + stringsStart + offset, strings.size() - stringsStart - offset);
                m.hasName = true;
                m.name = text.cString();
                break;
            }
            out.push_back(std::move(m));
        }
        return noErr;
    }
    case AudioFileKind::NeXT:
        return kAudioFileUnsupportedPropertyError;
    }
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileObject::setMarkers(const std::vector<AudioFileMarkerData>& given)
{
    if (!m_writable)
        return kAudioFilePermissionsError;
    // WAV labels and CAF strings find their marker by ID, and AIFF wants positive unique IDs: when
    // the caller's IDs are not unique and positive, the markers are numbered 1, 2, … instead, so
    // that no name lands on the wrong marker.
    std::vector<AudioFileMarkerData> list = given;
    {
        std::set<std::int32_t> seen;
        bool usable = true;
        for (const auto& m : list)
            usable = usable && m.markerID > 0 && seen.insert(m.markerID).second;
        // One bad ID renumbers every marker: 5, 5, 9 become 1, 2, 3. Only the local copy changes.
        if (!usable) {
            std::int32_t next = 1;
            for (auto& m : list)
                m.markerID = next++;
        }
    }
    // Converting a double outside the range of the integer type is undefined, so the value is
    // limited first: -3, NaN and infinity give 0, 10.7 gives 10, and 5e9 gives 4294967295.
    auto frame32 = [](double f) {
        return f <= 0 || !std::isfinite(f) ? 0u : static_cast<std::uint32_t>(std::min(f, 4294967295.0));
    };
    switch (m_kind) {
    case AudioFileKind::AIFF:
    case AudioFileKind::AIFC: {
        if (list.empty()) {
            eraseChunk('MARK', 0);
            return noErr;
        }
        // The marker count is stored in 16 bits.
        if (list.size() > 0xFFFF)
            return paramErr;
        ByteWriter w;
        w.be16(static_cast<std::uint16_t>(list.size()));
        for (const auto& m : list) {
            w.be16(static_cast<std::uint16_t>(m.markerID));
            w.be32(frame32(m.framePosition));
            // The length is one byte, so longer names are cut to 255 bytes.
            const std::size_t length = std::min<std::size_t>(m.name.size(), 255);
            w.u8(static_cast<std::uint8_t>(length));
            w.append(m.name.data(), length);
            // Count byte and text together must be even: "Hi" takes 1 + 2 bytes and gets a zero,
            // "Hey" takes 4 and gets none.
            if (!(length & 1))
                w.u8(0);
        }
        putChunk('MARK', 0, std::move(w.bytes));
        return noErr;
    }
    // Positions and names go to different chunks, tied together by the marker ID: cue points into
    // 'cue ', names as labels into the 'adtl' list.
    case AudioFileKind::WAVE: {
        ByteWriter cue, adtl;
        cue.le32(static_cast<std::uint32_t>(list.size()));
        adtl.be32('adtl');
        for (const auto& m : list) {
            cue.le32(static_cast<std::uint32_t>(m.markerID));
            cue.le32(frame32(m.framePosition));
            cue.be32('data');
            cue.le32(0);
            cue.le32(0);
            cue.le32(frame32(m.framePosition));
            if (m.hasName) {
                // The size covers the cue ID, the text and its terminator, but not the pad. "Coda"
                // gives 4 + 4 + 1 = 9, and one zero byte follows.
                const std::size_t size = 4 + std::strlen(m.name.c_str()) + 1;
                adtl.be32('labl');
                adtl.le32(static_cast<std::uint32_t>(size));
                adtl.le32(static_cast<std::uint32_t>(m.markerID));
                adtl.append(m.name.c_str(), size - 4);
                if (size & 1)
                    adtl.u8(0);
            }
        }
        if (list.empty())
            eraseChunk('cue ', 0);
        else
            putChunk('cue ', 0, std::move(cue.bytes));
        // Looked up only after the 'cue ' chunk was put or erased, since either can move the
        // elements of m_chunks and leave an earlier pointer dangling.
        AudioFileChunk* old = findListChunk('adtl');
        // Only the form type was written, so no marker has a name and an existing label list goes
        // away.
        if (adtl.bytes.size() == 4) {
            if (old) {
                const auto index = static_cast<std::size_t>(old - m_chunks.data());
                m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(index));
                if (index < m_audioChunk)
                    --m_audioChunk;
            }
        } else if (old) {
            old->body = std::move(adtl.bytes);
            old->size = old->body.size();
            old->loaded = true;
        } else {
            putChunk('LIST', countUserData('LIST'), std::move(adtl.bytes));
        }
        // The list may have been edited directly in m_chunks, so the change is recorded here.
        m_dirty = true;
        return noErr;
    }
    case AudioFileKind::CAF: {
        if (list.empty()) {
            eraseChunk('mark', 0);
            eraseChunk('strg', 0);
            return noErr;
        }
        ByteWriter mark, table, text;
        mark.be32(0);
        mark.be32(static_cast<std::uint32_t>(list.size()));
        std::uint32_t named = 0;
        for (const auto& m : list) {
            mark.be32(m.type);
            mark.beF64(std::isfinite(m.framePosition) ? m.framePosition : 0);
            mark.be32(static_cast<std::uint32_t>(m.markerID));
            mark.zeros(8);
            mark.be32(m.channel);
            if (m.hasName) {
                table.be32(static_cast<std::uint32_t>(m.markerID));
                // The offset is the text length before this name is added: for "A" and "Verse" the
                // table holds 0 and 2, as the first takes two bytes with its terminator.
                table.be64(text.bytes.size());
                text.append(m.name.c_str(), std::strlen(m.name.c_str()) + 1);
                ++named;
            }
        }
        putChunk('mark', 0, std::move(mark.bytes));
        // Old strings must not stay behind, because their IDs could match the new markers and give
        // them names.
        if (named == 0) {
            eraseChunk('strg', 0);
        } else {
            // Count, table, texts: markers() depends on this order to find where the texts start.
            ByteWriter strg;
            strg.be32(named);
            strg.append(table.bytes.data(), table.bytes.size());
            strg.append(text.bytes.data(), text.bytes.size());
            putChunk('strg', 0, std::move(strg.bytes));
        }
        return noErr;
    }
    case AudioFileKind::NeXT:
        return kAudioFileUnsupportedPropertyError;
    }
    return kAudioFileUnsupportedPropertyError;
}

// ---- Channel layout --------------------------------------------------------------------------

OSStatus AudioFileObject::channelLayout(std::vector<std::uint8_t>& out) const
{
    std::vector<std::uint8_t> body;
    const std::uint32_t channels = m_format.mChannelsPerFrame;
    const std::uint32_t chunkID = m_kind == AudioFileKind::CAF ? 'chan' : 'CHAN';
    if (m_kind != AudioFileKind::WAVE && m_kind != AudioFileKind::NeXT)
        if (const AudioFileChunk* c = findChunk(chunkID, 0);
            c && loadBody(*c, body) == noErr && layoutFromStored(body, out))
            return noErr;
    if (m_kind == AudioFileKind::WAVE)
        if (const AudioFileChunk* fmt = findChunk('fmt ', 0);
            fmt && loadBody(*fmt, body) == noErr && body.size() >= 24 && loadLE16(body.data()) == 0xFFFE) {
            const std::uint32_t mask = loadLE32(body.data() + 20);
            // A mask counts only if it names one speaker per channel: 0x3F has six bits and is
            // taken for 6 channels, but not for 8.
            if (mask != 0 && static_cast<std::uint32_t>(std::popcount(mask)) == channels) {
                out.assign(AudioChannelLayoutByteSize(0), 0);
                auto* layout = reinterpret_cast<AudioChannelLayout*>(out.data());
                layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelBitmap;
                layout->mChannelBitmap = mask;
                return noErr;
            }
        }
    if (channels <= 2) {
        out.assign(AudioChannelLayoutByteSize(0), 0);
        reinterpret_cast<AudioChannelLayout*>(out.data())->mChannelLayoutTag
            = channels == 1 ? kAudioChannelLayoutTag_Mono : kAudioChannelLayoutTag_Stereo;
        return noErr;
    }
    return kAudioFileUnsupportedPropertyError;
}

OSStatus AudioFileObject::setChannelLayout(const void* data, std::uint32_t size)
{
    if (!m_writable)
        return kAudioFilePermissionsError;
    if (!data || size < AudioChannelLayoutByteSize(0))
        return kAudioFileBadPropertySizeError;
    AudioChannelLayout head;
    // Only the fixed head is copied, as the caller's buffer may end right after it. The copy also
    // avoids relying on the buffer's alignment.
    std::memcpy(&head, data, AudioChannelLayoutByteSize(0));
    // With 52 bytes given, (52 - 12) / 20 allows 2 descriptions. Checking the count here keeps the
    // later loops inside the buffer.
    if (head.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions
        && head.mNumberChannelDescriptions
            > (size - AudioChannelLayoutByteSize(0)) / sizeof(AudioChannelDescription))
        return kAudioFileBadPropertySizeError;
    // The description count has meaning only under this tag; for other tags 0 is stored, whatever
    // the caller left in the field.
    const std::uint32_t described = head.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions
        ? head.mNumberChannelDescriptions
        : 0;
    if (layoutChannelCount(head) != m_format.mChannelsPerFrame)
        return paramErr;
    const auto* bytes = static_cast<const std::uint8_t*>(data);

    switch (m_kind) {
    case AudioFileKind::AIFF:
    case AudioFileKind::AIFC:
    case AudioFileKind::CAF: {
        // Same field order as layoutFromStored() reads, all big-endian.
        ByteWriter w;
        w.be32(head.mChannelLayoutTag);
        w.be32(head.mChannelBitmap);
        w.be32(described);
        for (std::uint32_t i = 0; i < described; ++i) {
            AudioChannelDescription d;
            std::memcpy(&d, bytes + AudioChannelLayoutByteSize(i), sizeof d);
            w.be32(d.mChannelLabel);
            w.be32(d.mChannelFlags);
            for (float c : d.mCoordinates)
                w.beF32(c);
        }
        putChunk(m_kind == AudioFileKind::CAF ? 'chan' : 'CHAN', 0, std::move(w.bytes));
        return noErr;
    }
    case AudioFileKind::WAVE: {
        // WAVE keeps a layout as the speaker mask of the extensible format.
        std::uint32_t mask = 0;
        switch (head.mChannelLayoutTag) {
        case kAudioChannelLayoutTag_Mono:
            mask = kAudioChannelBit_Center;
            break;
        case kAudioChannelLayoutTag_Stereo:
            mask = kAudioChannelBit_Left | kAudioChannelBit_Right;
            break;
        case kAudioChannelLayoutTag_UseChannelBitmap:
            mask = head.mChannelBitmap;
            break;
        case kAudioChannelLayoutTag_UseChannelDescriptions:
            for (std::uint32_t i = 0; i < described; ++i) {
                AudioChannelDescription d;
                std::memcpy(&d, bytes + AudioChannelLayoutByteSize(i), sizeof d);
                // Labels 1 to 18 map to bits 0 to 17, so labels 1 and 2 give mask 0x3. A label
                // outside that range, or one used twice, cannot be expressed and resets the mask
                // to 0; this break leaves only the loop.
                if (d.mChannelLabel < 1 || d.mChannelLabel > 18 || (mask & (1u << (d.mChannelLabel - 1)))) {
                    mask = 0;
                    break;
                }
                mask |= 1u << (d.mChannelLabel - 1);
            }
            break;
        default:
            break;
        }
        AudioFileChunk* fmt = findChunk('fmt ', 0);
        // The body is edited in place below, so it must be in memory first. The 16 bytes are the
        // part every later step reads or copies.
        if (!fmt || loadChunk(*fmt) != noErr || fmt->body.size() < 16)
            return kAudioFileInvalidChunkError;
        std::vector<std::uint8_t>& b = fmt->body;
        if (loadLE16(b.data()) == 0xFFFE) {
            if (b.size() < 24)
                return kAudioFileInvalidChunkError;
            // An already extensible format only has its mask replaced. A zero mask is stored too,
            // and channelLayout() then ignores it.
            storeLE32(b.data() + 20, mask);
            m_dirty = true;
            return noErr;
        }
        // channelLayout() already reports these two layouts when there is no mask, so the format
        // chunk can stay plain.
        const bool plainDefault = (m_format.mChannelsPerFrame == 1 && mask == kAudioChannelBit_Center)
            || (m_format.mChannelsPerFrame == 2 && mask == (kAudioChannelBit_Left | kAudioChannelBit_Right));
        if (plainDefault || mask == 0 || m_format.mFormatID != kAudioFormatLinearPCM)
            return noErr;
        // A plain PCM or float format becomes extensible to carry the mask.
        static const std::uint8_t kBase[14]
            = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        // The old format tag moves into the extension, ahead of the 14 fixed bytes, while 0xFFFE
        // takes its place at the front.
        const std::uint16_t tag = loadLE16(b.data());
        ByteWriter w;
        w.append(b.data(), 16);
        storeLE16(w.bytes.data(), 0xFFFE);
        // The extension size: 2 for the bits, 4 for the mask, 2 for the tag and 14 fixed bytes
        // make 22. The body is then 40 bytes long, with the mask at offset 20, where
        // channelLayout() reads it.
        w.le16(22);
        w.le16(static_cast<std::uint16_t>(m_format.mBitsPerChannel));
        w.le32(mask);
        w.le16(tag);
        w.append(kBase, 14);
        fmt->body = std::move(w.bytes);
        fmt->size = fmt->body.size();
        m_dirty = true;
        return noErr;
    }
    case AudioFileKind::NeXT:
        return kAudioFileUnsupportedPropertyError;
    }
    return kAudioFileUnsupportedPropertyError;
}

} // namespace audiotoolbox
