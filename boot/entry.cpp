// Program entry: builds the global environment, prints the banner and examines the command
// line from left to right (a script, --do code, version, usage, or the console).
#include "boot/entry.hpp"

#include "boot/console.hpp"
#include "boot/startup.hpp"
#include "boot/version.hpp"
#include "core/memory.hpp"
#include "eval/protect.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vemla {

namespace {

void print_banner() {
    std::printf("Vemla 2 clone -- %s (%s)\n", VERSION, BUILD);
    std::fflush(stdout);
}

void print_more_help() {
    std::printf(
        "Arguments after the script's name are not options: the script gets them as strings\n"
        "in system/options/args.  A first script line starting with #! is skipped.\n"
        "\n"
        "Environment switches (on when the variable is set, whatever its value):\n"
        "  V2_TRACE          on an error, print the error and the code around it\n"
        "                    (even when a try catches it)\n"
        "  V2_LOOP_LIMIT=n   stop every loop after n rounds\n"
        "  V2_SKIP_VIEW      leave out the Panorel desktop script at start-up\n"
        "  V2_EXTRA_MODULE=f run the script file f at the end of start-up\n"
        "  V2_SETTRACE       trace the assignment of a few Dare words\n"
        "  V2_SPEC_DEBUG     print how each port spec was understood\n"
        "\n"
        "-q before the script leaves out the banner when the output is not a terminal.\n"
        "Exit status: 0, or 1 when an error no try caught ended the script or --do code;\n"
        "quit/return n ends with n.  The console ends with 0 at the end of its input.\n"
        "\n"
        "The console edits lines (history in ~/.vemla_history, Tab completes words); a line\n"
        "that leaves a block open goes on after the \".. \" prompt.  Ctrl-C stops an\n"
        "evaluation; Ctrl-D, or Ctrl-C twice at the prompt, ends the console.\n");
}

// -q or --quiet before a script (or --do code) leaves out the banner when the standard output
// is not a terminal, so a script's output can be piped into another program as it is.  The
// version, the usage and the console keep it.
bool quiet_banner(int argc, char** argv) {
    bool quiet = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) quiet = true;
        else if (std::strcmp(arg, "-s") == 0 || std::strcmp(arg, "--do") == 0)
            return quiet && i + 1 < argc && isatty(STDOUT_FILENO) != 1;
        else if (std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--version") == 0 ||
                 std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)
            return false;
        else if (arg[0] != '-')
            return quiet && isatty(STDOUT_FILENO) != 1;
    }
    return false;
}

int run_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-s") == 0) {
            if (i + 1 >= argc) return 0;  // -s as the last argument: nothing to run
            return run_script_file(argv[i + 1], argc - i - 2, argv + i + 2);
        }
        if (std::strcmp(arg, "--do") == 0) {
            if (i + 1 >= argc) continue;
            return run_do_text(argv[i + 1]);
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
            // A person reading at a terminal also gets the rest; a program reading the usage
            // text through a pipe gets exactly the lines above.
            if (isatty(STDOUT_FILENO) == 1) print_more_help();
            return 0;
        }
        if (arg[0] == '-') continue;  // unknown options are ignored
        return run_script_file(arg, argc - i - 1, argv + i + 1);  // later arguments: its own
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
            install_standard_ports();
            if (!quiet_banner(argc, argv)) print_banner();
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
