// DOS text files.  On reading every CR byte is dropped and a Ctrl-Z byte
// (0x1A) ends the data; LF ends a line.  On writing every LF goes out as
// CR LF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct dos_line {
    std::string text;      // without its LF, CRs dropped; at most `keep` bytes
    bool ended = false;    // a LF ended the line (false: the data ended first)
    bool cut = false;      // the line was longer than `keep`; the rest skipped
    bool too_long = false; // longer than `longest`: the read stopped in it
};

// Up to keep.size() lines from `fd`, line i keeping at most keep[i] bytes
// (the rest skipped to its LF); `out` is shorter where the data ends first.
// Reads no further than it needs: a seekable descriptor is left just after
// the last line taken, a pipe at most one small chunk beyond it.  A line
// longer than `longest` (CRs aside) ends the read, as the last of `out`
// with `too_long`.  EINTR retried; false on a read error (errno set, `out`
// holding the lines read so far).
bool read_dos_lines(int fd, const std::vector<std::size_t>& keep, std::vector<dos_line>& out,
                    std::size_t longest = SIZE_MAX);

// The bytes of a text as a DOS text file holds them: each LF as CR LF.
std::string dos_text_bytes(const std::string& text);
