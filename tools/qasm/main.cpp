// qasm: assembles program text into a compiled program file, or lists one.
#include "tools/qasm/dcb_builder.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Returns 2, so a bad command line can be told apart from the 1 that main and dump return when a
// file cannot be read, assembled or written.
static int usage()
{
    fprintf(stderr, "usage: qasm [-I dir]... [-o out.dcb] file.qasm\n"
                    "       qasm --dump file.dcb\n");
    return 2;
}

static int dump(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "qasm: cannot open %s\n", path);
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    // A return of 0 ends the loop at end of file and on a read error alike, so ferror must decide
    // which it was, before fclose invalidates the stream.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    bool failed = ferror(f);
    fclose(f);
    if (failed) {
        fprintf(stderr, "qasm: cannot read %s\n", path);
        return 1;
    }
    fputs(dcbb_dump(bytes).c_str(), stdout);
    return 0;
}

int main(int argc, char **argv)
{
    std::vector<std::string> include_dirs;
    std::string input, output;
    for (int i = 1; i < argc; i++) {
        // Must be followed by exactly one last argument: with "qasm --dump a.dcb", i is 1 and argc
        // 3. Options before it are parsed but have no effect.
        if (!strcmp(argv[i], "--dump")) return i + 2 == argc ? dump(argv[i + 1]) : usage();
        // A trailing "-I" or "-o" without a value matches none of the option branches and ends in
        // usage().
        if (!strcmp(argv[i], "-I") && i + 1 < argc)
            include_dirs.push_back(argv[++i]);
        else if (!strncmp(argv[i], "-I", 2) && argv[i][2])
            include_dirs.push_back(argv[i] + 2);
        else if (!strcmp(argv[i], "-o") && i + 1 < argc)
            output = argv[++i];
        else if (argv[i][0] == '-' || !input.empty())
            return usage();
        else
            input = argv[i];
    }
    if (input.empty()) return usage();
    if (output.empty()) {
        // A dot counts only after the last slash: "src/x.qasm" gives "src/x.dcb", but "v1.2/prog"
        // gives "v1.2/prog.dcb".
        size_t dot = input.find_last_of('.');
        size_t slash = input.find_last_of('/');
        output =
            (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? input.substr(0, dot)
                                                                                     : input) +
            ".dcb";
    }
    dcbb_program p;
    std::string error;
    if (!dcbb_assemble_file(p, input, &error, include_dirs)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!dcbb_write(p, output, &error)) {
        fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
