// The plain presentation, for pipes, files and scripts: the texts that
// con_print writes go to standard output as UTF-8, with no escape codes;
// boxes, fills, clears, cursor moves and echo show nothing.  Keys are
// single characters of standard input, lines run to LF with CR dropped, so
// `printf '...' | setup` answers the questions one line each.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "codepage.h"
#include "key_decoder.h"
#include "presentation.h"
#include "run_end.h"

namespace {

struct plain_presentation final : presentation, byte_source {
    std::string out;
    bool ends_in_newline = true;
    bool closed = false;

    void text(const std::string& bytes) override
    {
        if (bytes.empty()) return;
        out += cp437::to_utf8(bytes);
        ends_in_newline = bytes.back() == '\n';
    }

    void flush()
    {
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // nobody reads the texts; the run goes on
            done += static_cast<size_t>(n);
        }
        out.clear();
    }

    void show(const screen_model&) override { flush(); }

    int next(int timeout_ms) override
    {
        for (;;) {
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {run_signal_fd(), POLLIN, 0}};
            int n = poll(fds, run_signal_fd() >= 0 ? 2 : 1, timeout_ms);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return byte_end;
            if (n == 0) return byte_none;
            if (fds[1].revents & POLLIN) {
                int sig = run_take_signal();
                if (sig != 0 && sig != SIGWINCH) run_end_signal(sig);
                continue;
            }
            unsigned char b;
            ssize_t r = read(STDIN_FILENO, &b, 1);
            if (r == 1) return b;
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return byte_end;
        }
    }

    // One character of input as a code page 437 byte; characters that
    // code page 437 lacks are skipped.
    int character()
    {
        for (;;) {
            int b = next(-1);
            if (b == byte_end) return key_ended;
            if (b < 0x80) return b;
            std::string utf8(1, static_cast<char>(b));
            int more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
            for (int i = 0; i < more; ++i) {
                int c = next(-1);
                if (c == byte_end) return key_ended;
                utf8 += static_cast<char>(c);
                if ((c & 0xC0) != 0x80) break;
            }
            std::string byte;
            if (cp437::from_utf8(utf8, byte) && byte.size() == 1)
                return static_cast<unsigned char>(byte[0]);
        }
    }

    int key() override { return character(); }

    bool reads_lines() const override { return true; }

    bool line(std::string& text, std::size_t cap) override
    {
        text.clear();
        bool any = false;
        for (;;) {
            int k = character();
            if (k == key_ended) return any;
            any = true;
            if (k == '\n') return true;
            if (k == '\r') continue;
            if (k < 0x20 || k == 0x7F) continue;
            if (text.size() < cap) text += static_cast<char>(k);
        }
    }

    void close(const screen_model&) override
    {
        if (closed) return;
        closed = true;
        if (!ends_in_newline) out += '\n';
        flush();
    }
};

}  // namespace

std::unique_ptr<presentation> make_plain_presentation()
{
    return std::make_unique<plain_presentation>();
}
