/*
 * Supplies the built-in file-type descriptions as one constant text, which a parser has to load
 * before a file can be tested against them. A block pairs tests on leading bytes, suffix or file
 * size with the commands and plugin that read or write the type. Blocks without MATCH or
 * HEURISTIC, such as tdx, rpf and sgiraw, offer no content test and can only be picked by suffix.
 * Blocks without READCMD, such as lrect and iff, name no reader even when their test succeeds. The
 * position of a block matters, because the list is searched from its end.
 */
#include "FLidentify.h"

namespace Glimmard
{

// Comparisons are parenthesised where operators mix: once an operator binds tighter than the
// one before it, the rest of the expression is parsed below it. The ct heuristic claims any file
// that starts with a few zero bytes (the library's own tag lists among them) and its reader is not
// part of this library, so it has no read command: detection leaves such files as they are.
const char* builtinTypeText()
{
    return R"TYPES(
TYPE type1
    MATCH (string(0,2) == "%!") && strstr(string(2,256), "/FontInfo")
    READCMD builtin Type1 Font Reader
    DLL plugins/delayed/type1.dll

TYPE tdx
    SUFFIXES tdx
    WRITECMD builtin TDX Writer
    DSO plugins/formats.so

TYPE gif
    SUFFIXES gif
    MATCH (string(0,6) == "GIF87a") || (string(0,6) == "GIF89a")
    READCMD plugin GIF Reader
    WRITECMD plugin GIF Writer
    DSO plugins/formats.so

TYPE cin, cineon
    SUFFIXES cin, cineon
    MATCH longb(0) == 0x802a5fd7
    READCMD plugin CIN Reader
    WRITECMD plugin CIN Writer
    DSO plugins/formats.so

TYPE dli
    MATCH (char(0) == 0xfa) && (char(1) == 0xf0) && (longb(4) == 0x3f8ccccd) && (longb(8) == 0x00d0008c)
    READCMD plugin DLI Reader
    DSO plugins/formats.so

TYPE tga, targa
    SUFFIXES tga, targa
    MATCH (suffix() == "tga")
        && ((char(2) == 1) || (char(2) == 2) || (char(2) == 3) || (char(2) == 9) || (char(2) == 10) || (char(2) == 11))
        && ((char(16) == 8) || (char(16) == 15) || (char(16) == 16) || (char(16) == 24) || (char(16) == 32))
    READCMD plugin TGA Reader
    WRITECMD plugin TGA Writer
    DSO plugins/formats.so

TYPE rpf
    SUFFIXES rpf
    CLASS image
    WRITECMD plugin RPF Writer
    DSO plugins/formats.so

TYPE rla
    SUFFIXES rla
    CLASS image
    MATCH (suffix() == "rla")
        || (((shortb(18) == 0) || (shortb(18) == 4)) && (shortb(26) == 0xfffe) && (shortb(20) != 2)
            && (shortb(658) <= 32) && (shortb(662) <= 32) && (shortb(666) <= 32)
            && ((shortb(660) == 0) || (shortb(660) == 4)) && ((shortb(664) == 0) || (shortb(664) == 4)))
    READCMD plugin RLA Reader
    WRITECMD plugin RLA Writer
    DSO plugins/formats.so

TYPE bmp, dib
    SUFFIXES bmp, dib
    CLASS image
    MATCH (char(0) == 0x42) && (char(1) == 0x4d) && ((char(14) == 40) || (char(14) == 64) || (char(14) == 12))
    READCMD plugin BMP Reader
    WRITECMD plugin BMP Writer
    DSO plugins/formats.so

TYPE sgi, rgb, bw, icon
    SUFFIXES sgi, rgb, bw, icon
    CLASS image
    MATCH ((shortb(0) == 0x01da) || (shortb(0) == 0xda01)) && ((char(3) == 1) || (char(3) == 2))
    READCMD plugin SGI Reader
    WRITECMD plugin SGI Writer
    DSO plugins/formats.so

TYPE sgiraw
    SUFFIXES sgiraw, raw
    CLASS image
    WRITECMD plugin SGI Raw Writer
    DSO plugins/formats.so

TYPE pic
    SUFFIXES pic
    CLASS image
    MATCH (longb(0) == 0x5380f634) && (longb(88) == 0x50494354)
    READCMD plugin PIC Reader
    WRITECMD plugin PIC Writer
    DSO plugins/formats.so

TYPE jpeg, jpg, jfif
    SUFFIXES jpeg, jpg
    CLASS image
    MATCH ((char(0) == 0xff) && (char(1) == 0xd8)) || (string(6,4) == "JFIF")
    READCMD plugin JPG Reader
    WRITECMD plugin JPG Writer
    DSO plugins/formats.so

TYPE tif, tiff, tiletiff
    SUFFIXES tif, tiff
    CLASS image
    MATCH (short(0) == 0x4949) || (short(0) == 0x4d4d)
    READCMD plugin TIFF Reader
    WRITECMD plugin TIFF Writer
    DSO plugins/formats.so

TYPE gzip, gz
    SUFFIXES gz
    CLASS file compressed
    MATCH (char(0) == 0x1f) && ((char(1) == 0x8b) || (char(1) == 0x1e))
    READCMD gzip -dc
    WRITECMD gzip

TYPE compress, Z
    SUFFIXES Z
    CLASS file compressed
    MATCH shortb(0) == 0x1f9d
    READCMD zcat
    WRITECMD compress -f

TYPE png
    SUFFIXES png
    CLASS image
    MATCH (char(0) == 137) && (char(1) == 80) && (char(2) == 78) && (char(3) == 71)
        && (char(4) == 13) && (char(5) == 10) && (char(6) == 26) && (char(7) == 10)
    READCMD plugin PNG Reader
    WRITECMD plugin PNG Writer
    DSO plugins/formats.so

TYPE als, pix
    SUFFIXES als, pix
    CLASS image
    MATCH ((suffix() == "als") || (suffix() == "pix")) && (shortb(0) > 0) && (shortb(2) > 0)
        && ((shortb(8) == 24) || (shortb(8) == 8))
    READCMD plugin ALS Reader
    WRITECMD plugin ALS Writer
    DSO plugins/formats.so

TYPE alsz, pixz
    CLASS image
    MATCH longb(0) == 0x0000d967
    READCMD plugin ALS Z Reader
    DSO plugins/formats.so

TYPE yuv, qtl
    SUFFIXES yuv, qtl
    CLASS image
    MATCH ((suffix() == "yuv") || (suffix() == "qtl") || (suffix() == "qnt") || (suffix() == "pal"))
        && (filesize() == 699840)
    READCMD plugin YUV Reader
    WRITECMD plugin YUV Writer
    DSO plugins/formats.so

TYPE qnt, pal
    SUFFIXES qnt, pal
    CLASS image
    MATCH ((suffix() == "yuv") || (suffix() == "qtl") || (suffix() == "qnt") || (suffix() == "pal"))
        && (filesize() == 829440)
    READCMD plugin QNT Reader
    WRITECMD plugin QNT Writer
    DSO plugins/formats.so

TYPE pbm, ppm, pnm, pgm, pbm
    SUFFIXES pbm, ppm, pnm, pgm, pbm
    CLASS image
    MATCH (char(0) == 0x50) && (char(1) >= 0x31) && (char(1) <= 0x36)
    READCMD plugin PBM Reader
    WRITECMD plugin PBM Writer
    DSO plugins/formats.so

TYPE rle, urt
    SUFFIXES rle, urt
    CLASS image
    MATCH (char(0) == 0x52) && (char(1) == 0xcc)
    READCMD plugin RLE Reader
    WRITECMD plugin RLE Writer

TYPE xpm
    SUFFIXES xpm
    CLASS image
    MATCH string(0,9) == "/* XPM */"
    READCMD plugin XPM Reader
    WRITECMD plugin XPM Writer
    DSO plugins/formats.so

TYPE sfx
    SUFFIXES sfx
    CLASS image
    MATCH (shortb(0) == 0xebe8) || (shortb(0) == 0xeb80)
    READCMD plugin SFX Reader
    WRITECMD plugin SFX Writer
    DSO plugins/formats.so

TYPE ct, ct16
    SUFFIXES ct, ct16
    CLASS image
    HEURISTIC (char(0) <= 13) && (char(1) == 0) && (char(6) == 0) && (char(7) == 0)
    WRITECMD plugin CT Writer
    DSO plugins/formats.so

TYPE lrect
    SUFFIXES lrect
    CLASS image
    MATCH string(0,8) == "// LRECT"
    WRITECMD plugin LRECT Writer

TYPE iff, tiled
    SUFFIXES iff
    CLASS image
    MATCH (longb(0) == 0x464f5234) && (longb(8) == 0x43494d47)
)TYPES";
}

} // namespace Glimmard
