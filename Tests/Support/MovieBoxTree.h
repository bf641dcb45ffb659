#pragma once
// The box tree of a movie file as a small reader of our own lists it (common tools refuse
// QuickTime-branded files or hide track-header flags): one line per box, "path size", with the
// track-header flags, the sample-description entries, the edit count and the track IDs a track
// reference names where they apply.

#include "TestScratch.h"
#include "ToolOutput.h"

#include <fstream>
#include <string>

namespace lwtest
{

inline std::string movieBoxTree(const std::string& path)
{
    static const char* kReader = R"PY(
import struct, sys
CONTAINERS = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'edts', b'dinf', b'udta', b'gmhd', b'tref'}
def walk(data, start, end, prefix, out):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack('>Q', data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            out.append(prefix + kind.decode('latin-1') + ' BAD')
            return
        name = prefix + kind.decode('latin-1')
        body = data[at + header:at + size]
        extra = ''
        if kind == b'tkhd':
            extra = ' flags=%d' % (struct.unpack('>I', body[:4])[0] & 0xffffff)
        elif kind == b'stsd':
            count = struct.unpack('>I', body[4:8])[0]
            formats, p = [], 8
            for _ in range(count):
                esize = struct.unpack('>I', body[p:p + 4])[0]
                formats.append(body[p + 4:p + 8].decode('latin-1') + ':v%d' % struct.unpack('>h', body[p + 16:p + 18])[0])
                p += esize
            extra = ' ' + ','.join(formats)
        elif kind == b'elst':
            extra = ' edits=%d' % struct.unpack('>I', body[4:8])[0]
        elif prefix.endswith('/tref/'):
            extra = ' ids=' + ','.join(str(i) for i in struct.unpack('>%dI' % (len(body) // 4), body[:len(body) // 4 * 4]))
        out.append('%s %d%s' % (name, size, extra))
        if kind in CONTAINERS:
            walk(data, at + header, at + size, name + '/', out)
        at += size
data = open(sys.argv[1], 'rb').read()
out = []
walk(data, 0, len(data), '', out)
print('\n'.join(out))
)PY";
    static ScratchDir scratch;
    const std::string script = scratch.path() / "boxtree.py";
    std::ofstream(script) << kReader;
    return commandOutput("python3 '" + script + "' '" + path + "'");
}

} // namespace lwtest
