#include "ledger/schema_text.h"

namespace tarnovel::ledger {

std::vector<std::string> schemaStatements(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line.substr(first, 2) == "--") continue;
        const size_t last = line.find_last_not_of(" \t\r");
        current.append(line.substr(0, last + 1));
        if (line[last] == ';') {
            current.pop_back();
            out.push_back(std::move(current));
            current.clear();
        } else {
            current += '\n';
        }
    }
    return out;
}

}  // namespace tarnovel::ledger
