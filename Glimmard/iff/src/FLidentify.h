#pragma once
// Automatic choice of filters for a freshly opened stream file, from its first bytes or, when
// writing, from its name's suffixes, driven by file-type descriptions written in a small
// language: blocks of TYPE names, SUFFIXES, CLASS, MATCH or HEURISTIC expressions over the
// file's bytes, READCMD, WRITECMD and DSO or DLL. Description errors are printed and drop the
// type; loading goes on with the next TYPE. One thread at a time.

#include "XLlex.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace Glimmard
{

class FLfile;

// Keyword codes of the description language.
enum MLkeyword : int {
    kMLshortl = 255,
    kMLshortb,
    kMLlongl,
    kMLlongb,
    kMLascii,
    kMLtype, // 260
    kMLmatch,
    kMLclass,
    kMLsuffixes,
    kMLreadcmd,
    kMLwritecmd,
    kMLdso,
    kMLdll,
    kMLheuristic,
    kMLsuffix,
    kMLfilesize,
    kMLstrstr,
};

// The tokenizer of description texts: comments dropped, the keywords above recognised by their
// exact spelling. tokenStart() is where the blanks before the last token began.
class mlex : public XLlex
{
public:
    mlex() { m_commentTexts = false; }
    int scan(XLtoken* token) override;
    const char* tokenStart() const { return m_tokenStart; }
    const char* position() const { return m_position; }

private:
    const char* m_tokenStart = nullptr;
};

enum class MLvalueType { Integer = 1, Double = 2, String = 3 };

struct MLvalue {
    MLvalueType type = MLvalueType::Integer;
    std::int32_t integer = 0;
    double real = 0;
    std::string text;
};

struct MLnode {
    int kind = 0;
    MLvalueType type = MLvalueType::Integer;
    bool computed = false;
    MLvalue constant;
    XLtoken token;
    int precedence = 0;
    std::vector<MLnode*> children; // owned by the type's node store
};

struct MLtype {
    std::vector<std::unique_ptr<MLnode>> nodes; // every node of the match expression
    MLnode* match = nullptr;
    std::string readCommand, writeCommand, pluginPath; // empty: none
    std::vector<std::string> names, suffixes, classes;
};

// An ordered list of types; identification walks it from the back, so later blocks are tried
// first and HEURISTIC types (moved to the front) last.
class MLtypeList
{
public:
    // Parses a description text (name is used in messages) and appends its types.
    void load(const char* name, const char* text);
    const std::list<std::unique_ptr<MLtype>>& types() const { return m_types; }
    // The type of the first byte test that selects the file, or none; bytes read are given back.
    const MLtype* detect(FLfile* file) const;
    const MLtype* forWriteSuffix(const std::string& suffix) const;
    const MLtype* forReadSuffix(const std::string& suffix) const;

private:
    std::list<std::unique_ptr<MLtype>> m_types;
};

// Reads the file's bytes for match expressions: at most this many from the start.
constexpr std::int64_t kMLmaxProbeBytes = 1 << 20;
// Reading detection puts at most this many filters on one file.
constexpr int kMLmaxNestedFilters = 4;

// The value of a match expression over the file; failed is set when a read fell short.
MLvalue evaluateMatch(MLnode* node, FLfile* file, std::string& bytesRead, bool& failed);

// The process-wide list, with the built-in text loaded on first use.
MLtypeList& builtinTypes();
void loadTypes(const char* text);
const char* builtinTypeText();

// Chooses and attaches the filters for a file just opened with automatic filtering: 0 when it
// is to be read or written as it is or the filters are in place, -1 (error on the file) when a
// chosen filter could not be attached.
int identifyFile(FLfile* file, const char* stdioMode);
int identifyFile(const MLtypeList& types, FLfile* file, const char* stdioMode);

} // namespace Glimmard
