// mkdemo: writes the sprites demo's asset files into a folder, or with
// --check compares the files in a folder with what it would write.
//
//   mkdemo [--check] DIR
#include "tools/mkdemo/demo_assets.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

int main(int argc, char **argv)
{
    bool check = argc == 3 && !strcmp(argv[1], "--check");
    if (argc != 2 && !check) {
        fprintf(stderr, "usage: mkdemo [--check] DIR\n");
        return 1;
    }
    std::string dir = argv[argc - 1];
    int status = 0;
    for (const demo_asset &a : demo_assets()) {
        std::string path = dir + "/" + a.name;
        if (check) {
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (have != a.bytes) {
                fprintf(stderr, "mkdemo: %s differs from what mkdemo makes\n", path.c_str());
                status = 1;
            }
            continue;
        }
        std::ofstream out(path, std::ios::binary);
        out.write((const char *)a.bytes.data(), (std::streamsize)a.bytes.size());
        if (!out) {
            fprintf(stderr, "mkdemo: cannot write %s\n", path.c_str());
            return 1;
        }
        printf("%s (%zu bytes)\n", path.c_str(), a.bytes.size());
    }
    return status;
}
