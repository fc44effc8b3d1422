/*
 * Turns the boundary table's text into a Table and checks a source tree against it. Reading goes
 * line by line through TableReader, whose finish() must come last because module paths and used
 * stacks may be declared after the lines that need them. Checker then collects the C++ files,
 * gives each one its module by path, resolves its include lines to files of the tree and tests
 * each resolved target against the stack, internal, layer and face rules. Both classes rely on
 * paths in one normal form relative to the root, since ownership is decided by comparing strings.
 */
#include "boundaries.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace boundaries {

namespace fs = std::filesystem;

namespace {

// The largest std::size_t, used as "no such stack or module"; a real index into a vector cannot
// reach it.
constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// Compared with the dot and case included, so a file ending in ".CPP" or ".c" is not scanned.
const std::set<std::string> CXX_EXTENSIONS = {".cpp", ".hpp", ".h", ".cc", ".hh", ".inl"};

// A "#" cuts the line wherever it stands, even inside a word: "layer a b # low" gives "layer",
// "a", "b". Without one, find returns npos and substr keeps the whole line. A blank or
// comment-only line gives an empty vector, which read_table skips.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

// A path as the table writes it: relative, forward slashes, no "./" or trailing slash.
std::string clean(const std::string& path) {
    // Normalising turns "./src//io/" into "src/io/", and the loop then drops the last slash. The
    // slash has to go because under() expects to find it in the file name right after the path.
    // The size test keeps a lone "/" from becoming empty.
    std::string out = fs::path(path).lexically_normal().generic_string();
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

// The character after the prefix must be a slash, so that "src/io" holds "src/io/a.cpp" but not
// "src/iostream.cpp". Both arguments must already be in the form clean() or relative() produces.
bool under(const std::string& file, const std::string& path) {
    return file == path ||
           (file.size() > path.size() && file.compare(0, path.size(), path) == 0 && file[path.size()] == '/');
}

// The weak form accepts paths whose last parts do not exist. If resolving fails, the path is only
// tidied as text, so callers get a usable path instead of an exception.
fs::path canonical_or_normal(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : real;
}

bool is_cxx(const fs::path& path) { return CXX_EXTENSIONS.contains(path.extension().string()); }

// A "module" line held back until finish(), because it may come before the "layer" line that
// creates its Module.
struct Declared {
    std::vector<std::string> paths;
    int line = 0;
};

// Reads a table line by line; module paths and used stacks are settled at the end.
class TableReader {
public:
    explicit TableReader(std::string file) { table_.file = std::move(file); }

    // Returns the error text without a position, which read_table adds, or nullopt when the line
    // is accepted. `w` must hold at least one word. "stack" and "faces" go first: the former is
    // valid with no stack yet, and the latter is valid with no words after it.
    std::optional<std::string> line(int number, const std::vector<std::string>& w) {
        const std::string& keyword = w[0];
        if (keyword == "stack") {
            return stack(number, w);
        }
        if (keyword == "faces") {
            return faces(number, w);
        }
        if (keyword != "roots" && keyword != "internal" && keyword != "layer" && keyword != "module") {
            return "unknown declaration \"" + keyword + "\"";
        }
        if (table_.stacks.empty()) {
            return "\"" + keyword + "\" before any stack";
        }
        if (w.size() < 2) {
            return "\"" + keyword + "\" names nothing";
        }
        // Declarations belong to the latest "stack" line, so their order in the table matters.
        Stack& current = table_.stacks.back();
        std::vector<std::string> rest(w.begin() + 1, w.end());
        if (keyword == "roots") {
            for (const std::string& p : rest) {
                current.roots.push_back(clean(p));
            }
        } else if (keyword == "internal") {
            for (const std::string& p : rest) {
                current.internal.push_back(clean(p));
            }
            // Repeated "internal" lines add up their folders, but messages cite the last of them.
            current.internal_line = number;
        } else if (keyword == "layer") {
            return layer(number, rest);
        } else {
            // The stack's index is part of the key, so two stacks may each have a module of the
            // same name.
            auto key = std::make_pair(table_.stacks.size() - 1, rest[0]);
            if (declared_.contains(key)) {
                return "module " + rest[0] + " declared twice";
            }
            Declared& d = declared_[key];
            d.line = number;
            for (std::size_t i = 1; i < rest.size(); ++i) {
                d.paths.push_back(clean(rest[i]));
            }
            if (d.paths.empty()) {
                return "module " + rest[0] + " has no path";
            }
        }
        return std::nullopt;
    }

    // Runs the checks that need the whole table, then hands the table over by move, so the reader
    // is spent afterwards. Messages from here carry their own position, taken from the stored
    // declaration lines.
    tl::expected<Table, std::string> finish() {
        for (const Stack& stack : table_.stacks) {
            // A stack without a "layer" line has no entry in layers_, and operator[] creates one
            // as 0, so both cases read as no layer.
            if (layers_[index_of(stack.name)] == 0) {
                return fail(stack.line, "stack " + stack.name + " has no layer");
            }
            // Checked here and not in stack(), so a stack may use one declared further down.
            for (const std::string& used : stack.uses) {
                if (index_of(used) == NONE) {
                    return fail(stack.line, "stack " + used + " is not declared");
                }
            }
            for (const std::string& name : stack.faces_except) {
                bool known = std::any_of(table_.modules.begin(), table_.modules.end(), [&](const Module& m) {
                    return table_.stacks[m.stack].name == stack.name && m.name == name;
                });
                if (!known) {
                    return fail(stack.faces_line, "module " + name + " is in no layer");
                }
            }
        }
        // The map is ordered by stack and then module name, so with several unplaced modules the
        // one reported is the first in that order, not the first in the table.
        for (auto& [key, declared] : declared_) {
            auto found = std::find_if(table_.modules.begin(), table_.modules.end(), [&](const Module& m) {
                return m.stack == key.first && m.name == key.second;
            });
            if (found == table_.modules.end()) {
                return fail(declared.line, "module " + key.second + " is in no layer");
            }
            found->paths = declared.paths;
            found->paths_line = declared.line;
        }
        // Empty paths here mean there was no "module" line, since line() rejects one without a
        // path. The layer's line stands in for paths_line, so a missing folder is still reported
        // at a line that names the module.
        for (Module& module : table_.modules) {
            if (module.paths.empty()) {
                module.paths.push_back(clean(module.name));
                module.paths_line = module.line;
            }
        }
        return std::move(table_);
    }

private:
    std::optional<std::string> stack(int number, const std::vector<std::string>& w) {
        if (w.size() < 2) {
            return "stack without a name";
        }
        if (index_of(w[1]) != NONE) {
            return "stack " + w[1] + " declared twice";
        }
        Stack stack;
        stack.name = w[1];
        stack.line = number;
        // The name alone is fine, but "uses" must be followed by at least one stack: three words,
        // as in "stack game uses", are an error.
        if (w.size() > 2) {
            if (w[2] != "uses" || w.size() == 3) {
                return "expected \"stack NAME [uses STACK...]\"";
            }
            stack.uses.assign(w.begin() + 3, w.end());
        }
        table_.stacks.push_back(std::move(stack));
        return std::nullopt;
    }

    std::optional<std::string> faces(int number, const std::vector<std::string>& w) {
        if (table_.stacks.empty()) {
            return "\"faces\" before any stack";
        }
        Stack& current = table_.stacks.back();
        if (current.faces) {
            return "\"faces\" declared twice";
        }
        // Accepts "faces" alone or "faces except" with at least one module. The names themselves
        // are checked in finish(), as their layers may follow later.
        if (w.size() > 1 && (w[1] != "except" || w.size() == 2)) {
            return "expected \"faces [except MODULE...]\"";
        }
        current.faces = true;
        current.faces_line = number;
        if (w.size() > 2) {
            current.faces_except.assign(w.begin() + 2, w.end());
        }
        return std::nullopt;
    }

    // layers_ holds the number of layers finished so far, which is also the index of the one being
    // added. After "layer base" and "layer io net", base has layer 0 and io and net both have
    // layer 1.
    std::optional<std::string> layer(int number, const std::vector<std::string>& names) {
        std::size_t stack = table_.stacks.size() - 1;
        for (const std::string& name : names) {
            // Each name is stored before the next is tested, so this also catches a name repeated
            // on the same line.
            for (const Module& m : table_.modules) {
                if (m.stack == stack && m.name == name) {
                    return "module " + name + " is already in a layer";
                }
            }
            table_.modules.push_back(Module{name, {}, stack, layers_[stack], number, number});
        }
        // Raised after the loop, not inside it, so that the modules of one line stay peers.
        ++layers_[stack];
        return std::nullopt;
    }

    std::size_t index_of(const std::string& stack) const {
        for (std::size_t i = 0; i < table_.stacks.size(); ++i) {
            if (table_.stacks[i].name == stack) {
                return i;
            }
        }
        return NONE;
    }

    tl::unexpected<std::string> fail(int number, const std::string& message) const {
        return tl::unexpected(table_.file + ":" + std::to_string(number) + ": " + message);
    }

    Table table_;
    std::map<std::size_t, std::size_t> layers_;  // layers declared so far, by stack
    std::map<std::pair<std::size_t, std::string>, Declared> declared_;
};

// The check of one tree against one table.
class Checker {
public:
    // The table is kept by reference and must outlive the checker. The root is made canonical
    // because relative() compares it with canonical paths; a root reached through a link would
    // otherwise give results starting with "..".
    Checker(const fs::path& root, const Table& table) : root_(canonical_or_normal(root)), table_(table) {}

    Report run() {
        // Collecting comes first, which puts missing module paths ahead of the other violations.
        // The sorted set then makes the order of the report independent of the order the file
        // system lists entries in.
        std::set<std::string> files = collect();
        for (const std::string& file : files) {
            std::size_t module = module_of(file);
            if (module == NONE) {
                std::size_t stack = stack_of(file);
                if (stack == NONE) {
                    continue;  // a link out of the tree
                }
                add(file, 0,
                    "in no module of stack " + table_.stacks[stack].name + " (" +
                        where(table_.stacks[stack].line) + ")");
                continue;
            }
            ++report_.files;
            check_file(file, table_.modules[module]);
        }
        // Moves the report out, so run() is meant to be called once per checker.
        return std::move(report_);
    }

private:
    std::string where(int line) const {
        return fs::path(table_.file).filename().string() + ":" + std::to_string(line);
    }

    void add(const std::string& file, int line, std::string message) {
        report_.violations.push_back(Violation{file, line, std::move(message)});
    }

    // Relative to the root, links followed (a folder linked into the tree is its target).
    std::string relative(const fs::path& path) const {
        return canonical_or_normal(path).lexically_relative(root_).generic_string();
    }

    // Every C++ file of the modules and of the stacks' roots; a missing module path
    // is reported against the table.
    std::set<std::string> collect() {
        std::set<std::string> files;
        // Returns whether the path exists as a file or folder, not whether it held C++ files: a
        // module path naming a text file passes but adds nothing. The set absorbs files reached
        // twice, such as through a module folder and the root around it.
        auto walk = [&](const std::string& path) {
            std::error_code error;
            fs::path full = root_ / path;
            if (fs::is_regular_file(full, error)) {
                if (is_cxx(full)) {
                    files.insert(path);
                }
                return true;
            }
            if (!fs::is_directory(full, error)) {
                return false;
            }
            for (fs::recursive_directory_iterator it(full, error), end; !error && it != end;
                 it.increment(error)) {
                if (it->is_regular_file(error) && is_cxx(it->path())) {
                    files.insert(relative(it->path()));
                }
            }
            return true;
        };
        for (const Module& module : table_.modules) {
            for (const std::string& path : module.paths) {
                if (!walk(path)) {
                    add(table_.file, module.paths_line,
                        "module " + module.name + ": " + path + " does not exist");
                }
            }
        }
        // The result of walk is dropped here, so a missing root or internal folder adds no
        // violation.
        for (const Stack& stack : table_.stacks) {
            for (const std::string& path : stack.roots) {
                walk(path);
            }
            for (const std::string& path : stack.internal) {
                walk(path);
            }
        }
        return files;
    }

    // The longest path wins: with modules at "src" and "src/io", the file "src/io/a.cpp" matches
    // lengths 3 and 6 and goes to the second. On equal lengths the module earlier in the table
    // keeps the file.
    std::size_t module_of(const std::string& file) const {
        std::size_t best = NONE;
        std::size_t best_length = 0;
        for (std::size_t i = 0; i < table_.modules.size(); ++i) {
            for (const std::string& path : table_.modules[i].paths) {
                if (under(file, path) && (best == NONE || path.size() > best_length)) {
                    best = i;
                    best_length = path.size();
                }
            }
        }
        return best;
    }

    // The stack whose roots or internal folders hold the file.
    std::size_t stack_of(const std::string& file) const {
        for (std::size_t i = 0; i < table_.stacks.size(); ++i) {
            const Stack& stack = table_.stacks[i];
            for (const auto* paths : {&stack.roots, &stack.internal}) {
                for (const std::string& path : *paths) {
                    if (under(file, path)) {
                        return i;
                    }
                }
            }
        }
        return NONE;
    }

    bool is_internal(const std::string& file, const Stack& stack) const {
        return std::any_of(stack.internal.begin(), stack.internal.end(),
                           [&](const std::string& path) { return under(file, path); });
    }

    // The file an include names, as the including stack's build would find it: beside
    // the including file (quoted form), then under the roots of its own stack, of the
    // stacks it uses and of the others.
    std::optional<std::string> resolve(const std::string& file, const Stack& stack, const std::string& name,
                                       bool quoted) const {
        std::error_code error;
        auto exists = [&](const fs::path& p) { return fs::is_regular_file(p, error); };
        // The result goes through relative(), so "../base/b.hpp" included from "src/io/a.cpp"
        // becomes "src/base/b.hpp" and can be matched with the table's paths.
        if (quoted) {
            fs::path beside = (root_ / file).parent_path() / name;
            if (exists(beside)) {
                return relative(beside);
            }
        }
        std::vector<const Stack*> order = {&stack};
        for (const std::string& used : stack.uses) {
            for (const Stack& s : table_.stacks) {
                if (s.name == used) {
                    order.push_back(&s);
                }
            }
        }
        // Stacks that are not used are searched too, and last. Without them such an include would
        // resolve to nothing and be skipped as a system header, and the rule against unused stacks
        // would never fire. The comparison is by address, so `stack` must be an element of
        // table_.stacks.
        for (const Stack& s : table_.stacks) {
            if (std::find(order.begin(), order.end(), &s) == order.end()) {
                order.push_back(&s);
            }
        }
        for (const Stack* s : order) {
            for (const std::string& root : s->roots) {
                if (exists(root_ / root / name)) {
                    return relative(root_ / root / name);
                }
            }
        }
        return std::nullopt;
    }

    void check_file(const std::string& file, const Module& module) {
        // Group 1 is the opening delimiter and group 2 the name. The anchor keeps out lines that
        // start with "//". Preprocessor conditions are not evaluated, so includes in every branch
        // are checked. Being static, the expression is compiled once.
        static const std::regex INCLUDE(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
        const Stack& stack = table_.stacks[module.stack];
        std::ifstream in(root_ / file);
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            ++number;
            std::smatch match;
            if (!std::regex_search(text, match, INCLUDE)) {
                continue;
            }
            std::string name = match[2];
            std::optional<std::string> target = resolve(file, stack, name, match[1] == "\"");
            if (!target) {
                continue;  // the system's, a library's or a generated header
            }
            // Counted before the rules are applied, so the total covers allowed and forbidden
            // includes alike.
            ++report_.includes;
            std::string rule = check_include(*target, module);
            if (!rule.empty()) {
                add(file, number, "include of \"" + name + "\": " + rule);
            }
        }
    }

    // Empty when `module` may include `target`, else the rule it breaks.
    std::string check_include(const std::string& target, const Module& module) const {
        const Stack& stack = table_.stacks[module.stack];
        std::size_t found = module_of(target);
        // A target in no module can still belong to a stack through its roots or internal folders,
        // which is enough for the rules between stacks.
        std::size_t target_stack = found != NONE ? table_.modules[found].stack : stack_of(target);
        if (target_stack == NONE) {
            return {};  // outside the table
        }
        const Stack& other = table_.stacks[target_stack];
        // Between stacks only "uses" and "internal" count; layers and faces are compared within
        // one stack. The list is not followed further: if a uses b and b uses c, a must name c
        // itself to include from it.
        if (target_stack != module.stack) {
            if (std::find(stack.uses.begin(), stack.uses.end(), other.name) == stack.uses.end()) {
                return "stack " + other.name + " is not used by " + stack.name + " (" + where(stack.line) +
                       ")";
            }
            if (is_internal(target, other)) {
                return target + " is internal to " + other.name + " (" + where(other.internal_line) + ")";
            }
            return {};
        }
        if (found == NONE) {
            return {};  // reported as a file in no module
        }
        const Module& to = table_.modules[found];
        // Comparing addresses works because both references point into table_.modules.
        if (&to == &module) {
            return {};
        }
        // A higher number is a higher layer: with base at 0 and io at 1, base including io is
        // refused, while io including base goes on to the face rule.
        if (to.layer > module.layer) {
            return "upward: module " + to.name + " (" + where(to.line) + ") is above " + module.name + " (" +
                   where(module.line) + ")";
        }
        if (to.layer == module.layer) {
            return "modules " + module.name + " and " + to.name + " share a layer (" + where(module.line) +
                   "), and peers do not include each other";
        }
        // Reached only for a module in a lower layer of the same stack, as the cases above have
        // returned.
        if (stack.faces && !is_face(target, to, stack)) {
            return target + " is private to module " + to.name + "; other modules include its face " +
                   to.name + ".hpp (" + where(stack.faces_line) + ")";
        }
        return {};
    }

    // Whether other modules may include `target` of module `to`: its NAME.hpp beside
    // the module's folders, or any header of a module whose headers are all faces.
    static bool is_face(const std::string& target, const Module& to, const Stack& stack) {
        // For an excepted module everything but ".cpp" and ".cc" files is a face, so its ".inl"
        // files are too.
        if (std::find(stack.faces_except.begin(), stack.faces_except.end(), to.name) !=
            stack.faces_except.end()) {
            std::string extension = fs::path(target).extension().string();
            return extension != ".cpp" && extension != ".cc";
        }
        // A module path that names a file is itself a face. For a folder "src/io" of module io the
        // face is "src/io/io.hpp"; "src/io/detail/io.hpp" is not one.
        return std::any_of(to.paths.begin(), to.paths.end(), [&](const std::string& path) {
            return target == path || target == path + "/" + to.name + ".hpp";
        });
    }

    fs::path root_;
    const Table& table_;
    Report report_;
};

}  // namespace

tl::expected<Table, std::string> read_table(const std::string& text, const std::string& file) {
    TableReader reader(file);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines are skipped, so numbers match the file as an editor shows it.
        ++number;
        std::vector<std::string> w = words(line);
        if (w.empty()) {
            continue;
        }
        // Reading stops at the first error, and the partly filled table is dropped with the
        // reader.
        if (std::optional<std::string> error = reader.line(number, w)) {
            return tl::unexpected(file + ":" + std::to_string(number) + ": " + *error);
        }
    }
    return reader.finish();
}

tl::expected<Table, std::string> load_table(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return tl::unexpected(path.string() + ": cannot be read");
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The full path becomes the table's name in errors and in violations against the table, while
    // where() shortens it to the file name inside rule messages.
    return read_table(text.str(), path.string());
}

Report check(const fs::path& root, const Table& table) { return Checker(root, table).run(); }

std::string describe(const Violation& violation) {
    std::string out = violation.file;
    if (violation.line > 0) {
        out += ":" + std::to_string(violation.line);
    }
    return out + ": " + violation.message;
}

}  // namespace boundaries
