// Waiting for input on the host, for both presentations: a wait for a
// byte also watches for caught signals, so that Ctrl-C, SIGTERM and SIGHUP
// end the run through the restore path.
#pragma once

// The next byte of `fd`, waiting at most timeout_ms (forever if negative):
// byte_none when none came in time, byte_end when input has ended.  An
// ending signal ends the run here; a window size change sets `resized` and
// the wait goes on.
int wait_for_byte(int fd, int timeout_ms, bool& resized);
