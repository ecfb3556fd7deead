// DOS names looked up (hold_dos_name, the one look-up) in a scratch
// directory of planted files.  Any name: no crash; a failure has a reason;
// a name held is a path from the root, its last part the typed one but for
// the case of a to z (kept as typed where nothing is there).  A planted
// file's name in any case, with any separators and drive, holds exactly
// that file, unless a part of it has a twin (two entries that differ only
// in case), which is refused.  Any name looked up as the door takes it
// (hold_door_name): a part that DOS cannot hold is never held, and the
// last part held is DOS's take of the typed one (8 and 3 characters).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codepage.h"
#include "ascii_case.h"
#include "dos_name.h"
#include "held_name.h"
#include "fuzz_support.h"

namespace {

std::string scratch;
int scratch_fd = -1, start_fd = -1;

struct planted {
    std::vector<std::string> parts; // host names, UTF-8
};
// "MiXeD" and "mixed" both exist: twins, refused whatever the spelling.
const planted files[] = {
    {{"Alias.Cfg"}},       {{"DIR", "Sub", "File.TXT"}}, {{"my file.cfg"}},
    {{"MiXeD"}},           {{"\xc3\x89t\xc3\xa9.cfg"}}, // "Été.cfg": only a to z fold
    {{"DIR", "ALIAS.IN"}},
};

void remove_scratch()
{
    if (!scratch.empty()) std::system(("rm -rf '" + scratch + "'").c_str());
}

void touch(const std::string& path)
{
    std::ofstream(path).put('x');
}

std::vector<std::string> components(const std::string& path, bool backslash_too)
{
    std::vector<std::string> out;
    std::string part;
    for (char c : path) {
        if (c == '/' || (backslash_too && c == '\\')) {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

// The UTF-8 host name back to the code page 437 bytes a sysop types.
std::string dos_spelling(const std::string& host)
{
    std::string out;
    FUZZ_CHECK(cp437::from_utf8(host, out));
    return out;
}

// A name of the planted links ("link", "loop") in any case: the held
// name is where the link leads, not the name typed.
bool names_a_link(const std::string& part)
{
    return same_but_case(part, "link") || same_but_case(part, "loop");
}

void any_name(const std::string& name)
{
    held_name place;
    std::string reason;
    const bool held = hold_dos_name(name, place, reason);
    if (!held) {
        FUZZ_CHECK(!reason.empty());
        FUZZ_CHECK(!place.dir.valid() || reason == "it is a directory");
        return;
    }
    const bool drive =
        name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
    FUZZ_CHECK(!name.empty() && name.find('\0') == std::string::npos);
    FUZZ_CHECK(!drive || (name[0] | 0x20) == 'c' || (name[0] | 0x20) == 'd');
    FUZZ_CHECK(place.dir.valid());
    const std::string path = held_path(place);
    FUZZ_CHECK(!path.empty() && path[0] == '/');
    FUZZ_CHECK(path.find("//") == std::string::npos);
    FUZZ_CHECK(place.name.find('/') == std::string::npos && place.name != "." &&
               place.name != "..");
    const std::vector<std::string> typed =
        components(cp437::to_utf8(drive ? name.substr(2) : name), true);
    FUZZ_CHECK(!typed.empty());
    for (const std::string& t : typed)
        if (names_a_link(t)) return;
    if (place.found)
        FUZZ_CHECK(same_but_case(place.name, typed.back()));
    else
        FUZZ_CHECK(place.name == typed.back());
}

// Within the 8 and 3 characters of a DOS name.
bool dos_shaped(const std::string& part)
{
    if (part == "." || part == "..") return true;
    const std::size_t dot = part.find('.');
    if (dot == std::string::npos) return !part.empty() && part.size() <= 8;
    return dot > 0 && dot <= 8 && part.size() - dot - 1 <= 3 &&
           part.find('.', dot + 1) == std::string::npos;
}

void as_the_door(const std::string& name)
{
    for (const auto& part : dos_parts_taken(name)) {
        const dos_part& p = part.second;
        if (p.take == dos_take::nothing) {
            FUZZ_CHECK(!p.why.empty());
            continue;
        }
        FUZZ_CHECK(dos_shaped(p.taken));
        FUZZ_CHECK((p.take == dos_take::same) == (p.taken == part.first));
        FUZZ_CHECK(dos_take_part(p.taken).take == dos_take::same); // taken once is kept
    }
    held_name place;
    std::string reason;
    if (!hold_door_name(name, place, reason)) {
        FUZZ_CHECK(!reason.empty());
        return;
    }
    if (dos_name_from_host_root(name)) return;
    const auto parts = dos_parts_taken(name);
    FUZZ_CHECK(!parts.empty());
    for (const auto& part : parts) {
        FUZZ_CHECK(part.second.take != dos_take::nothing);
        if (names_a_link(part.second.taken)) return;
    }
    const std::string last = cp437::to_utf8(parts.back().second.taken);
    if (place.found)
        FUZZ_CHECK(same_but_case(place.name, last));
    else
        FUZZ_CHECK(place.name == last);
}

void planted_name(input_reader& in)
{
    const planted& f = files[in.byte() % (sizeof files / sizeof files[0])];
    const unsigned char how = in.byte();
    std::string name, expected = scratch + "/";
    std::vector<std::string> parts = f.parts;
    bool twin = false;
    switch (how % 6) {
    case 0:
        break;
    case 1:
        name = "C:";
        break;
    case 2:
        name = "c:\\";
        break;
    case 3:
        name = ".\\";
        break;
    case 4:
        name = "dir/..\\"; // ".." of DIR: the scratch directory again
        break;
    default:
        if (parts[0] == "DIR" && parts.size() > 1) {
            // DOS_DRIVE_D names DIR, with a trailing slash.
            name = (how & 0x40) ? "D:\\" : "d:";
            expected = scratch + "/DIR/";
            parts.erase(parts.begin());
        }
        break;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            static const char* const separators[] = {"\\", "/", "\\\\", "/\\"};
            name += separators[in.byte() % 4];
            expected += "/";
        }
        std::string typed = dos_spelling(parts[i]);
        const unsigned char flips = in.byte();
        for (std::size_t k = 0; k < typed.size(); ++k) {
            char& c = typed[k];
            if (!((flips >> (k % 8)) & 1)) continue;
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        twin = twin || parts[i] == "MiXeD";
        expected += parts[i];
        name += typed;
    }
    held_name place;
    std::string reason;
    const bool held = hold_dos_name(name, place, reason);
    if (twin) {
        // "MiXeD" beside "mixed": refused, however it is spelt.
        FUZZ_CHECK(!held && place.several);
        return;
    }
    if (!held) std::fprintf(stderr, "name \"%s\" refused: %s\n", name.c_str(), reason.c_str());
    FUZZ_CHECK(held && place.found);
    const std::string path = held_path(place);
    if (path != expected) {
        std::fprintf(stderr, "name \"%s\" gave \"%s\", expected \"%s\"\n", name.c_str(),
                     path.c_str(), expected.c_str());
        FUZZ_CHECK(path == expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/fuzz_dos_name.XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    scratch = dir;
    std::atexit(remove_scratch);
    FUZZ_CHECK(mkdir((scratch + "/DIR").c_str(), 0755) == 0);
    FUZZ_CHECK(mkdir((scratch + "/DIR/Sub").c_str(), 0755) == 0);
    for (const planted& f : files) {
        std::string path = scratch;
        for (const std::string& p : f.parts) path += "/" + p;
        touch(path);
    }
    touch(scratch + "/mixed");
    FUZZ_CHECK(symlink("loop", (scratch + "/loop").c_str()) == 0);
    FUZZ_CHECK(symlink("DIR", (scratch + "/link").c_str()) == 0);
    // Relative names are looked up in the scratch directory, entered for
    // each input only: libFuzzer reads its corpus relative to where it began.
    scratch_fd = open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    start_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(scratch_fd >= 0 && start_fd >= 0);
    setenv("DOS_DRIVE_C", scratch.c_str(), 1);
    setenv("DOS_DRIVE_D", (scratch + "/DIR/").c_str(), 1);
    for (char d = 'A'; d <= 'Z'; ++d)
        if (d != 'C' && d != 'D') unsetenv((std::string("DOS_DRIVE_") + d).c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    input_reader in{data, size};
    FUZZ_CHECK(fchdir(scratch_fd) == 0);
    if (in.byte() & 1) {
        planted_name(in);
    } else {
        const std::string name = in.rest();
        any_name(name);
        as_the_door(name);
    }
    FUZZ_CHECK(fchdir(start_fd) == 0);
    return 0;
}
