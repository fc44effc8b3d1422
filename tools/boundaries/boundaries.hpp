// The include boundaries of the project: a table (cmake/layers.txt) says which
// parts exist, what each may use and which of their headers are internal; the
// check reads every #include line of the parts' files and reports each one the
// table does not allow, with the file, the line and the rule it breaks.
//
// The table, one declaration a line ("#" starts a comment):
//
//   stack NAME [uses STACK...]   a part with its own layers (the engine, a reader,
//                                the game); its files may include the public
//                                headers of the stacks it uses, nothing of others
//   roots PATH...                folders the stack's includes are found in, in the
//                                order its build searches them
//   internal PATH...             folders only the stack's own files may include from
//   layer MODULE...              the stack's next layer, above the ones before it: a
//                                file may include its own module and modules of lower
//                                layers; modules of one layer do not include each other
//   module NAME PATH...          the folders and files of a module of this stack (the
//                                longest matching path decides); without such a line
//                                the module is the folder NAME
//   faces [except MODULE...]     the stack's modules are folders with one face each,
//                                NAME.hpp in the module's folder: other modules include
//                                only that face, every other file of the module is
//                                private to it; the modules after "except" (folders of
//                                small modules) have every header as a face
//
// Paths are relative to the project root. Every C++ file under a stack's roots must
// belong to one of its modules.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace boundaries {

struct Module {
    std::string name;
    std::vector<std::string> paths;  // folders or files, relative to the root
    std::size_t stack = 0;  // index into Table::stacks
    std::size_t layer = 0;  // 0: the lowest
    int line = 0;  // of the table, where its layer is declared
    int paths_line = 0;  // of the table, where its paths are declared
};

struct Stack {
    std::string name;
    std::vector<std::string> uses;
    std::vector<std::string> roots;
    std::vector<std::string> internal;
    int line = 0;  // of the table
    int internal_line = 0;  // of its "internal" declaration
    bool faces = false;  // its modules' non-face files are private to them
    std::vector<std::string> faces_except;  // modules whose every header is a face
    int faces_line = 0;  // of its "faces" declaration
};

struct Table {
    std::string file;  // its name, for messages
    std::vector<Stack> stacks;
    std::vector<Module> modules;
};

// Reads a table; an error names the table's line.
tl::expected<Table, std::string> read_table(const std::string& text, const std::string& file);
tl::expected<Table, std::string> load_table(const std::filesystem::path& path);

struct Violation {
    std::string file;  // relative to the root
    int line = 0;  // 0: the file as a whole
    std::string message;
};

struct Report {
    std::size_t files = 0;
    std::size_t includes = 0;  // include lines that name a file of the tree
    std::vector<Violation> violations;  // the table's first, then by file and line
};

// Checks every C++ file of the table's modules and stack roots under `root`.
Report check(const std::filesystem::path& root, const Table& table);

// "file:line: message".
std::string describe(const Violation& violation);

}  // namespace boundaries
