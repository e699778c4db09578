// Start-up, the script runner and the console loop.
#include "boot/startup.hpp"

#include "core/context.hpp"
#include "core/error.hpp"

#include <cstdio>

namespace vemla {

void startup() { context_init_root(); }

int run_script_file(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) raise_error("cannot-open", path);
    std::fclose(f);
    return 0;
}

void run_do_text(const char*) {}

int run_console() {
    char line[8192];
    for (;;) {
        std::fputs(">> ", stdout);
        std::fflush(stdout);
        if (!std::fgets(line, sizeof line, stdin)) return 0;
    }
}

}  // namespace vemla
