// DOS text files: reading lines with CR dropped and Ctrl-Z as the end, and
// the CR LF form for writing.
// Rules: the descriptor is read with read(2) in chunks (4 KiB where it
// cannot seek, 64 KiB where it can), and reading stops as soon as the last
// line wanted is complete, so a huge file costs only what its first lines
// need (a line being skipped is still scanned to its LF).  Memory holds at
// most keep[i] bytes of line i besides the chunk.  NUL bytes are ordinary
// bytes.  On a seekable descriptor the bytes read ahead are given back
// (lseek), so the file offset ends just after the last line taken.
#include "dos_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// A pipe cannot be given back what was read ahead, so it is read in small
// chunks; a file can, and is read in larger ones.
constexpr std::size_t pipe_chunk = 4096;
constexpr std::size_t file_chunk = 65536;
constexpr char ctrl_z = 0x1A;

} // namespace

// Only keep[i] bytes of line i are held, so a huge line costs time to
// skip, not memory; the limit `longest` is met within a chunk.
bool read_dos_lines(int fd, const std::vector<std::size_t>& keep, std::vector<dos_line>& out,
                    std::size_t longest)
{
    out.clear();
    if (keep.empty()) return true;
    const bool seekable = lseek(fd, 0, SEEK_CUR) != -1;
    const std::size_t chunk = seekable ? file_chunk : pipe_chunk;
    std::unique_ptr<char[]> storage(new char[chunk]);
    char* const buffer = storage.get();
    std::size_t pos = 0;
    std::size_t len = 0;
    bool data_ended = false;

    for (std::size_t i = 0; i < keep.size() && !data_ended; ++i) {
        dos_line line;
        bool taken = false;     // a byte of this line (CRs aside) has been taken
        std::size_t length = 0; // the line's bytes so far, CRs aside
        for (;;) {
            if (pos == len) {
                ssize_t n = read(fd, buffer, chunk);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                if (n == 0) {
                    data_ended = true;
                    break;
                }
                pos = 0;
                len = static_cast<std::size_t>(n);
            }
            if (line.cut) {
                // Skipping the rest of a long line: on to its LF or a Ctrl-Z.
                const char* start = buffer + pos;
                const std::size_t avail = len - pos;
                const void* lf = std::memchr(start, '\n', avail);
                std::size_t span =
                    lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : avail;
                const void* z = std::memchr(start, ctrl_z, span);
                if (z != nullptr)
                    span = static_cast<std::size_t>(static_cast<const char*>(z) - start);
                length += span - static_cast<std::size_t>(std::count(start, start + span, '\r'));
                pos += span;
                if (length > longest) {
                    line.too_long = true;
                    break;
                }
                if (pos == len) continue;
            }
            const char c = buffer[pos++];
            if (c == ctrl_z) {
                data_ended = true;
                break;
            }
            if (c == '\r') continue;
            taken = true;
            if (c == '\n') {
                line.ended = true;
                break;
            }
            if (++length > longest) {
                line.cut = line.too_long = true;
                break;
            }
            if (line.text.size() < keep[i])
                line.text.push_back(c);
            else
                line.cut = true;
        }
        const bool too_long = line.too_long;
        if (taken) out.push_back(std::move(line));
        if (too_long) break;
    }

    if (seekable && !data_ended && pos < len) {
        // Give back what was read ahead of the last line.  Best effort: the
        // callers close the file after reading, so a failed seek loses nothing.
        lseek(fd, -static_cast<off_t>(len - pos), SEEK_CUR); // NOLINT(bugprone-unused-return-value)
    }
    return true;
}

std::string dos_text_bytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}
