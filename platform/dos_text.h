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

// Reads lines from `fd` until `keep.size()` lines are read or the data
// ends; line i keeps at most keep[i] bytes and the rest of it is skipped up
// to its LF, never taken for the next line.  Lines the data lacks are not
// added, so `out` may be shorter.  Reads no further than the last line it
// needs: on a seekable descriptor the offset is left just after the last
// line taken (bytes read ahead are given back), on a pipe at most one small
// chunk beyond it is consumed.  Only keep[i] bytes of line i are held, so a
// huge line costs time to skip, not memory.  A line of more than `longest`
// bytes (CRs aside), kept or skipped, ends the read where the limit is met,
// within a chunk: it is the last line of `out`, with `too_long` set, so
// that a caller that refuses such a line spends no time on the rest.
// EINTR is retried.  Returns false on a read error (errno set; `out` then
// holds the lines read so far).
bool read_dos_lines(int fd, const std::vector<std::size_t>& keep, std::vector<dos_line>& out,
                    std::size_t longest = SIZE_MAX);

// The bytes of a text as a DOS text file holds them: each LF as CR LF.
std::string dos_text_bytes(const std::string& text);
