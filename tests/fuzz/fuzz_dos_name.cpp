// DOS names looked up in a scratch directory of planted files.  Any name:
// no crash, a name that can be looked up gives a path with as many
// components, each equal to the typed one but for the case of a to z.  A
// planted file's name in any case, with any separators and drive, finds
// exactly that file (an exact match first, else the first in byte order).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codepage.h"
#include "dos_name.h"
#include "fuzz_support.h"

namespace {

std::string scratch;
int scratch_fd = -1, start_fd = -1;

struct planted {
    std::vector<std::string> parts; // host names, UTF-8
};
// "MiXeD" and "mixed" both exist: only "mixed" typed exactly finds the
// second; any other spelling finds "MiXeD", first in byte order.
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

char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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

bool equal_but_case(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The UTF-8 host name back to the code page 437 bytes a sysop types.
std::string dos_spelling(const std::string& host)
{
    std::string out;
    FUZZ_CHECK(cp437::from_utf8(host, out));
    return out;
}

void any_name(const std::string& name)
{
    std::string host;
    errno = 0;
    const bool found = dos_host_path(name, host);
    const bool drive =
        name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z');
    const bool known_drive = drive && ((name[0] | 0x20) == 'c' || (name[0] | 0x20) == 'd');
    const bool valid =
        !name.empty() && name.find('\0') == std::string::npos && (!drive || known_drive);
    FUZZ_CHECK(found == valid);
    if (!found) {
        FUZZ_CHECK(errno == ENOENT || errno == EINVAL);
        return;
    }
    FUZZ_CHECK(!host.empty());
    FUZZ_CHECK(host.find('\0') == std::string::npos);
    FUZZ_CHECK(host.find("//") == std::string::npos);
    if (drive) return; // the drive's directory stands in front
    FUZZ_CHECK(host.find('\\') == std::string::npos);
    const std::vector<std::string> typed = components(cp437::to_utf8(name), true);
    const std::vector<std::string> got = components(host, false);
    FUZZ_CHECK(typed.size() == got.size());
    for (std::size_t i = 0; i < typed.size(); ++i) FUZZ_CHECK(equal_but_case(typed[i], got[i]));
}

void planted_name(input_reader& in)
{
    const planted& f = files[in.byte() % (sizeof files / sizeof files[0])];
    const unsigned char how = in.byte();
    std::string name, expected;
    std::vector<std::string> parts = f.parts;
    switch (how % 6) {
    case 0:
        break;
    case 1:
        name = "C:", expected = scratch + "/";
        break;
    case 2:
        name = "c:\\", expected = scratch + "/";
        break;
    case 3:
        name = ".\\", expected = "./";
        break;
    case 4:
        name = "dir/..\\", expected = "DIR/../";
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
        const bool exact_second = parts[i] == "MiXeD" && typed == "mixed";
        expected += exact_second ? "mixed" : parts[i];
        name += typed;
    }
    std::string host;
    FUZZ_CHECK(dos_host_path(name, host));
    if (host != expected) {
        std::fprintf(stderr, "name \"%s\" gave \"%s\", expected \"%s\"\n", name.c_str(),
                     host.c_str(), expected.c_str());
        FUZZ_CHECK(host == expected);
    }
    struct stat st;
    FUZZ_CHECK(lstat(host.c_str(), &st) == 0);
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
        any_name(in.rest());
    }
    FUZZ_CHECK(fchdir(start_fd) == 0);
    return 0;
}
