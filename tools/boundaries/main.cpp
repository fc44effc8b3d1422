// check_boundaries ROOT TABLE: checks the include lines of the project under ROOT
// against the boundary table; prints one line per violation and exits with 1 when
// there is any, 2 when the table cannot be used.
#include <cstdio>

#include "boundaries.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: check_boundaries ROOT TABLE\n");
        return 2;
    }
    auto table = boundaries::load_table(argv[2]);
    if (!table) {
        std::fprintf(stderr, "%s\n", table.error().c_str());
        return 2;
    }
    boundaries::Report report = boundaries::check(argv[1], *table);
    for (const boundaries::Violation& violation : report.violations) {
        std::printf("%s\n", boundaries::describe(violation).c_str());
    }
    std::printf("%zu files, %zu includes of the tree checked, %zu violations\n", report.files,
                report.includes, report.violations.size());
    return report.violations.empty() ? 0 : 1;
}
