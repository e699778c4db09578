// Program entry: builds the global environment, prints the banner and examines the command
// line from left to right (a script, --do code, version, usage, or the console).
#include "boot/entry.hpp"

#include "boot/console.hpp"
#include "boot/startup.hpp"
#include "boot/version.hpp"
#include "core/memory.hpp"
#include "eval/protect.hpp"

#include <cstdio>
#include <cstring>

namespace vemla {

namespace {

void print_banner() {
    std::printf("Vemla 2 clone -- %s (%s)\n", VERSION, BUILD);
    std::fflush(stdout);
}

int run_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-s") == 0) {
            if (i + 1 >= argc) return 0;  // -s as the last argument: nothing to run
            return run_script_file(argv[i + 1]);
        }
        if (std::strcmp(arg, "--do") == 0) {
            if (i + 1 >= argc) continue;
            run_do_text(argv[i + 1]);
            return 0;
        }
        if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) continue;
        if (std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--version") == 0) {
            std::printf("Vemla/Dare %s (%s)\n", VERSION, BUILD);
            return 0;
        }
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::printf("Usage: vemla-view [options] [script]\n"
                        "  -s file   run script\n"
                        "  -q        quiet\n"
                        "  --do code run code\n");
            return 0;
        }
        if (arg[0] == '-') continue;  // unknown options are ignored
        return run_script_file(arg);   // later arguments are not examined
    }
    return 0;
}

}  // namespace

int program_main(int argc, char** argv) {
    memory_init();
    int status = 0;
    // Errors of the script itself are reported by its own protected call; what arrives here
    // came from start-up or from loading the script, and ends the program.
    Outcome outcome = protect(
        CATCH_ALL, StopRule::CLEAR,
        [&] {
            startup();
            print_banner();
            if (argc < 2) {
                status = run_console();
                return;
            }
            status = run_arguments(argc, argv);
            std::fflush(stdout);
        },
        Reporter{report_as_script_error, nullptr});
    return outcome == Outcome::DONE ? status : 1;
}

}  // namespace vemla
