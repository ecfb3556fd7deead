// Standard input, output and error as a caller may leave them: closed.
#pragma once

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, before
// anything else is opened: otherwise the next file opened (the directory,
// the configuration itself) would get the number, and texts meant for the
// screen would be written into it.  False when /dev/null cannot be opened.
bool open_standard_descriptors();
