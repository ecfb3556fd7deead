// What the fuzz targets share: a descriptor holding given bytes, a check
// that stops the run loudly, and a byte-at-a-time model of DOS line reading
// to hold read_dos_lines against.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos_text.h"

// A failed invariant is a finding: libFuzzer keeps the input that caused it.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond);      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// A seekable descriptor at offset 0 over `bytes`, as a file would be.
inline int memory_file(const std::string& bytes)
{
    int fd = memfd_create("fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

// A pipe whose reading end holds `bytes` and then ends; the bytes must fit
// the pipe's buffer.
inline int pipe_file(const std::string& bytes)
{
    int p[2];
    FUZZ_CHECK(pipe(p) == 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(p[1], bytes.data() + done, bytes.size() - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    close(p[1]);
    return p[0];
}

struct reference_read {
    std::vector<dos_line> lines;
    bool data_ended = false;  // end of the bytes or a Ctrl-Z came first
    std::size_t consumed = 0; // bytes up to the last LF taken
};

// DOS text lines one byte at a time: CR dropped, Ctrl-Z ends the data, LF
// ends a line, line i keeps keep[i] bytes and the rest is skipped.
inline reference_read reference_lines(const std::string& data, const std::vector<std::size_t>& keep)
{
    reference_read r;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < keep.size() && !r.data_ended; ++i) {
        dos_line line;
        bool taken = false;
        for (;;) {
            if (pos == data.size() || data[pos] == 0x1A) {
                r.data_ended = true;
                break;
            }
            const char c = data[pos++];
            if (c == '\r') continue;
            taken = true;
            if (c == '\n') {
                line.ended = true;
                r.consumed = pos;
                break;
            }
            if (line.text.size() < keep[i])
                line.text.push_back(c);
            else
                line.cut = true;
        }
        if (taken) r.lines.push_back(line);
    }
    return r;
}

inline bool same_line(const dos_line& a, const dos_line& b)
{
    return a.text == b.text && a.ended == b.ended && a.cut == b.cut;
}

// Takes bytes off the front of the fuzz input; zeros once it is used up.
struct input_reader {
    const unsigned char* p;
    std::size_t left;
    unsigned char byte()
    {
        if (left == 0) return 0;
        --left;
        return *p++;
    }
    std::string bytes(std::size_t n)
    {
        n = n < left ? n : left;
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return s;
    }
    std::string rest() { return bytes(left); }
};
