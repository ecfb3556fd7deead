// Files for the tests: a scratch directory of a test's own, whole files
// read and written, what a directory holds, and their text (CR LF lines,
// counts of a line in a program's output).  Failures throw
// std::runtime_error naming the path, so a test (or a forked helper, which
// has no gtest) never goes on with a file it could not set up.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "lock_file.h"

namespace files_detail {

[[noreturn]] inline void fail(const std::string& what, const std::string& path)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Gives the owner every right on the directories under `dir`, so that a
// test that closed one does not keep its scratch directory from going.
inline void open_up(const std::string& dir)
{
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    chmod(dir.c_str(), (st.st_mode & 07777) | S_IRWXU);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            open_up(dir + "/" + e->d_name);
    closedir(d);
}

} // namespace files_detail

// A fresh directory under /tmp (mode 0755, so that another user's child
// can reach it), removed with everything in it.
struct scratch_dir {
    std::string path;
    explicit scratch_dir(const char* prefix = "test")
    {
        std::string t = std::string("/tmp/") + prefix + ".XXXXXX";
        if (!mkdtemp(&t[0])) files_detail::fail("cannot make", t);
        path = t;
        if (chmod(path.c_str(), 0755) != 0) files_detail::fail("cannot open up", path);
    }
    ~scratch_dir()
    {
        files_detail::open_up(path);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
};

inline std::string read_file(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) files_detail::fail("cannot open", path);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int e = errno;
            close(fd);
            errno = e;
            files_detail::fail("cannot read", path);
        }
    }
    close(fd);
    return bytes;
}

// `bytes` as the whole file; `mode` applies where the file is made.
inline void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) files_detail::fail("cannot create", path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            int e = errno;
            close(fd);
            errno = e;
            files_detail::fail("cannot write", path);
        }
    }
    if (close(fd) != 0) files_detail::fail("cannot write", path);
}

// A descriptor open for reading and writing on a file that holds `bytes`,
// at its start; the file has no name any more.  -1 when it cannot be made.
inline int unnamed_file_with(const std::string& bytes)
{
    char name[] = "/tmp/test_file.XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return -1;
    unlink(name);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The names in a directory, sorted, without "." and ".." and the lock
// files, which are meant to stay.
inline std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) files_detail::fail("cannot list", dir);
    while (struct dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
            !lock_file::is_lock_file(e->d_name))
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Everything under dir but the lock files, directories with a "/" after
// them, sorted: no temporary file can hide in a subdirectory.
inline std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!lock_file::is_lock_file(e.path().filename().string()))
            out.push_back(e.path().lexically_relative(dir).string() +
                          (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// Empty files at `names` (relative to dir), with the directories they need.
inline void make_files(const std::string& dir, const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        const std::string path = dir + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_file(path, "");
    }
}

// Lines as a DOS text file holds them: each ends in CR LF.
inline std::string crlf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// Descriptors open in this process: none may be left behind by a call.
inline int open_descriptors()
{
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++count;
    closedir(d);
    return count;
}

// How often `needle` stands in `hay`, overlaps counted.
inline std::size_t count_of(const std::string& hay, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// Text with LF ends given CR LF ends.
inline std::string crlf(const std::string& lf_text)
{
    std::string out;
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
