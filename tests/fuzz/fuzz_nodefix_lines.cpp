// nodefix's line handling on any file: read_dos_lines against a byte-at-a-
// time model (from a file and from a pipe, with nodefix's own limits or
// small ones), then the rebuilt file read back: line 2 is the new path and
// every other line comes back as it was.
#include <string>
#include <vector>

#include "dos_text.h"
#include "fuzz_support.h"
#include "rebuild.h"

namespace {

constexpr std::size_t mib = 1024 * 1024;

std::vector<dos_line> read_lines(int fd, const std::vector<std::size_t>& keep, bool& ok)
{
    std::vector<dos_line> lines;
    ok = read_dos_lines(fd, keep, lines);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    input_reader in{data, size};
    const unsigned char flags = in.byte();
    // The drop path as PCBDRIVE and PCBDIR would give it, without line ends.
    std::string drop = in.bytes(in.byte() % 79);
    for (char& c : drop)
        if (c == '\n' || c == '\r' || c == 0x1A) c = '_';
    std::vector<std::size_t> keep(nodefix::config_lines, mib);
    keep[nodefix::drop_path_line] = 0;
    if (flags & 2) {
        // Small limits, so that the skipping of long lines is exercised.
        for (std::size_t& k : keep) k = in.byte() % 16;
    }
    const std::string file = in.rest();

    const reference_read expected = reference_lines(file, keep);
    const bool through_pipe = (flags & 1) && file.size() <= 32768;
    const int fd = through_pipe ? pipe_file(file) : memory_file(file);
    bool ok = false;
    const std::vector<dos_line> lines = read_lines(fd, keep, ok);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(lines.size() == expected.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        FUZZ_CHECK(same_line(lines[i], expected.lines[i]));
        FUZZ_CHECK(lines[i].text.size() <= keep[i]);
    }
    if (!through_pipe && !expected.data_ended)
        FUZZ_CHECK(lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(expected.consumed));
    close(fd);

    // nodefix rewrites only a file whose kept lines are whole.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (i != nodefix::drop_path_line && lines[i].cut) return 0;

    const std::string text = nodefix::build_config(lines, drop);
    const std::string bytes = dos_text_bytes(text);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') FUZZ_CHECK(i > 0 && bytes[i - 1] == '\r');
    if (lines.empty()) {
        // An empty file holds the new path alone.
        FUZZ_CHECK(text == drop + "\n");
        return 0;
    }

    const std::vector<std::size_t> whole(nodefix::config_lines + 1, mib);
    const int again = memory_file(bytes);
    const std::vector<dos_line> back = read_lines(again, whole, ok);
    close(again);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(back.size() == std::max<std::size_t>(lines.size(), 2));
    FUZZ_CHECK(back[nodefix::drop_path_line].text == drop);
    FUZZ_CHECK(back[nodefix::drop_path_line].ended);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == nodefix::drop_path_line) continue;
        FUZZ_CHECK(back[i].text == lines[i].text);
        FUZZ_CHECK(back[i].ended == (lines[i].ended || i < nodefix::drop_path_line));
    }
    // A second run on the rewritten file changes nothing more.
    FUZZ_CHECK(nodefix::build_config(back, drop) == text);
    return 0;
}
