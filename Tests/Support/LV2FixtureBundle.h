#pragma once
// The fixture plug-ins' bundle, written once per test process into a temporary folder that
// LV2_PATH names (before the system's folder), so the scan finds them beside the installed ones.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace lv2fixture
{

inline const char* kPrefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                               "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                               "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                               "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                               "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                               "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n";

inline const char* kPorts = R"(
    lv2:port [ a lv2:InputPort, lv2:ControlPort ; lv2:index 0 ; lv2:symbol "gain" ; lv2:name "Gain" ;
               lv2:default 1.0 ; lv2:minimum 0.0 ; lv2:maximum 2.0 ] ,
             [ a lv2:InputPort, lv2:ControlPort ; lv2:index 1 ; lv2:symbol "mute" ; lv2:name "Mute" ;
               lv2:portProperty lv2:toggled ; lv2:default 0 ; lv2:minimum 0 ; lv2:maximum 1 ] ,
             [ a lv2:InputPort, lv2:ControlPort ; lv2:index 2 ; lv2:symbol "polarity" ; lv2:name "Polarity" ;
               lv2:portProperty lv2:enumeration ; lv2:default 0 ; lv2:minimum 0 ; lv2:maximum 1 ;
               lv2:scalePoint [ rdfs:label "Inverted" ; rdf:value 1.0 ] , [ rdfs:label "Normal" ; rdf:value 0.0 ] ] ,
             [ a lv2:InputPort, lv2:ControlPort ; lv2:index 3 ; lv2:symbol "cutoff" ; lv2:name "Cutoff" ;
               units:unit units:hz ; lv2:default 1000 ; lv2:minimum 20 ; lv2:maximum 20000 ;
               lv2:portProperty <http://lv2plug.in/ns/ext/port-props#notOnGUI> ] ,
             [ a lv2:InputPort, lv2:AudioPort ; lv2:index 4 ; lv2:symbol "in" ; lv2:name "In" ] ,
             [ a lv2:OutputPort, lv2:AudioPort ; lv2:index 5 ; lv2:symbol "out" ; lv2:name "Out" ] )";

// The stereo gain's ports: one gain from 0 to 2, two audio inputs and two outputs.
inline const char* kStereoPorts = R"(
    lv2:port [ a lv2:InputPort, lv2:ControlPort ; lv2:index 0 ; lv2:symbol "gain" ; lv2:name "Gain" ;
               lv2:default 1.0 ; lv2:minimum 0.0 ; lv2:maximum 2.0 ] ,
             [ a lv2:InputPort, lv2:AudioPort ; lv2:index 1 ; lv2:symbol "in_l" ; lv2:name "In L" ] ,
             [ a lv2:InputPort, lv2:AudioPort ; lv2:index 2 ; lv2:symbol "in_r" ; lv2:name "In R" ] ,
             [ a lv2:OutputPort, lv2:AudioPort ; lv2:index 3 ; lv2:symbol "out_l" ; lv2:name "Out L" ] ,
             [ a lv2:OutputPort, lv2:AudioPort ; lv2:index 4 ; lv2:symbol "out_r" ; lv2:name "Out R" ] )";

// Makes bundle with the fixture library in it, and opens its manifest and the description file
// fixtures.ttl, each begun with the prefixes.
inline void startBundle(
    const std::filesystem::path& bundle, std::ofstream& manifest, std::ofstream& description)
{
    std::filesystem::create_directories(bundle);
    std::filesystem::copy_file(LW_LV2_FIXTURES, bundle / "LV2Fixtures.so");
    manifest.open(bundle / "manifest.ttl");
    description.open(bundle / "fixtures.ttl");
    manifest << kPrefixes;
    description << kPrefixes;
}

// The manifest line of the fixture plug-in of a kind ("gain", "nan", ..., "stereo" with
// kStereoPorts), described in file.
inline void listPlugIn(std::ostream& manifest, const std::string& kind, const char* file)
{
    manifest << "<urn:loopwright:test:" << kind
             << "> a lv2:Plugin ; lv2:binary <LV2Fixtures.so> ; rdfs:seeAlso <" << file << "> .\n";
}

// The head of a fixture plug-in's description: its name, maker and version; the ports follow.
inline void describePlugIn(std::ostream& description, const std::string& kind)
{
    description << "<urn:loopwright:test:" << kind << "> a lv2:Plugin ; doap:name \"Fixture " << kind
                << "\" ; doap:maintainer [ foaf:name \"Loop Test Works\" ] ;\n"
                << "    lv2:minorVersion 2 ; lv2:microVersion 3 ;\n";
}

// The folder holding the bundle; LV2_PATH is set on the first call. A test program whose first
// call asks for it also finds the plug-in that aborts any process that instantiates it.
inline std::filesystem::path folder(bool withAbortingPlugIn = false)
{
    static const std::filesystem::path made = [withAbortingPlugIn] {
        // Inside the test's own scratch folder when it has one, so that a test process that dies
        // (a plug-in fixture aborts some on purpose) leaves nothing in the shared temporary folder.
        const char* scratch = std::getenv("LW_TEST_SCRATCH");
        const std::filesystem::path base
            = scratch && *scratch ? std::filesystem::path(scratch) : std::filesystem::temp_directory_path();
        std::string pattern = (base / "lw-lv2-XXXXXX").string();
        const std::filesystem::path root = mkdtemp(pattern.data());
        const std::filesystem::path bundle = root / "fixtures.lv2";
        std::ofstream manifest;
        std::ofstream description;
        startBundle(bundle, manifest, description);
        for (const char* kind : { "gain", "nan", "crash", "hang", "feature", "abort" }) {
            if (std::string(kind) == "abort" && !withAbortingPlugIn)
                continue;
            listPlugIn(manifest, kind, "fixtures.ttl");
            describePlugIn(description, kind);
            if (std::string(kind) == "feature")
                description << "    lv2:requiredFeature <urn:loopwright:test:unknown-feature> ;\n";
            description << kPorts << " .\n";
        }
        manifest
            << "<urn:loopwright:test:gain#half> a pset:Preset ; lv2:appliesTo <urn:loopwright:test:gain> ;\n"
               "    rdfs:label \"Half\" ; lv2:port [ lv2:symbol \"gain\" ; pset:value 0.5 ] .\n";
        setenv("LV2_PATH", (root.string() + ":/usr/lib/lv2").c_str(), 1);
        // Removed by the process that made it, never by a forked copy that exits.
        static struct Remover {
            std::filesystem::path path;
            pid_t owner;
            ~Remover()
            {
                std::error_code ignored;
                if (getpid() == owner)
                    std::filesystem::remove_all(path, ignored);
            }
        } remover { root, getpid() };
        return root;
    }();
    return made;
}

} // namespace lv2fixture
