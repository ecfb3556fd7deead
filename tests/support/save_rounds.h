// The rounds of many saves at once: in each, one setup a field (each
// writes its own value, named by the round) and a few nodefix runs, so
// that the file after the round tells whose change was kept and whose lost.
#pragma once
#include <string>

namespace save_rounds {

struct field {
    char letter; // the review menu's letter
    int line;    // the file's line it sets
    std::string value(int round) const
    {
        return std::string(line == 1 ? "T" : "v") + std::to_string(line) + "R" +
               std::to_string(round);
    }
};
const field fields[] = {{'a', 1}, {'c', 3}, {'d', 4}, {'e', 5}, {'i', 7}};
const int nodefix_runs = 3;

} // namespace save_rounds
