// sevrak-xm-check FILE...: the structural module check of the tests, for
// the shell tests to run over every module they leave behind. Prints each
// problem as "FILE: problem" and exits 1 when there was any.
#include <cstdio>
#include <string>

#include "tests/support/xm_check.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sevrak-xm-check FILE...\n");
        return 2;
    }
    bool sound = true;
    for (int i = 1; i < argc; ++i) {
        for (const std::string& problem : sevrak::test::CheckXMFile(argv[i])) {
            std::printf("%s: %s\n", argv[i], problem.c_str());
            sound = false;
        }
    }
    return sound ? 0 : 1;
}
