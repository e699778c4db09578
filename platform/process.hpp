// The process layer: the environment of this process (and so of the programs it starts), and
// starting other programs and collecting them when they end.  Plain C++ types; failures are
// negative errno values, never language errors.
#pragma once

#include <string>
#include <vector>

namespace vemla {

// Whether a name can be a variable's name: not empty, no "=" and no zero byte.
bool env_name_ok(const std::string& name);

// The value of a variable: true and `*out` set when it is set, false when it is not (or the
// name cannot be a variable's name).
bool env_get(const std::string& name, std::string* out);
// Sets a variable, replacing its value.  -EINVAL for a name that cannot be a variable's name
// or a value holding a zero byte (the environment could only keep a part of it).
int env_set(const std::string& name, const std::string& value);
// Removes a variable (0 also when it was not set); -EINVAL for a bad name.
int env_unset(const std::string& name);

// One variable of the environment.
struct EnvEntry {
    std::string name;
    std::string value;
};
// The whole environment, in the order the process holds it.  Entries without "=" (which no
// well-formed environment has) are left out.
void env_list(std::vector<EnvEntry>* out);

// ---- starting programs ----------------------------------------------------------------------
//
// Programs are started from an argument vector, never through a shell, and detached from what
// this process holds: standard input reads /dev/null (a child never competes for the
// terminal), no descriptor above standard error is inherited (listeners and connections stay
// ours alone), the child leads a session of its own (terminal signals do not reach it), every
// signal has its default action and none is blocked, and it gets the current environment (so
// it sees what set-env changed).  Standard output and error are shared.
//
// Children are remembered by pid and collected by process_reap, pid by pid: never by waiting
// for any child and never by ignoring SIGCHLD, which would take the children of libraries
// (GLib's) from them.

struct SpawnRequest {
    std::string file;               // the program: a path, or a name searched on PATH
    std::vector<std::string> argv;  // the whole argument vector, argv[0] included
    bool search_path = false;       // look `file` up on PATH (when it holds no "/")
};

// Starts a program; 0, or a negative errno when it could not be started (a program that is
// not there, an argument holding a zero byte: -EINVAL).  Collects ended children first.
int process_spawn(const SpawnRequest& request);
// Collects every remembered child that has ended, without blocking; the number still running.
size_t process_reap();
// The running program's full path, or "" when the system cannot give it or it is longer than
// `limit` bytes.
std::string process_executable_path(size_t limit);

// ---- running a program and waiting for it --------------------------------------------------
//
// Unlike process_spawn, a run keeps the child in this process's group (a Ctrl-C typed at the
// terminal reaches it as it would a shell's foreground job), and its standard input is ours
// unless data is given.  A background run gets a process group of its own (a Ctrl-C at the
// terminal does not reach it), reads /dev/null unless data is given, and is collected by
// process_reap like a spawned child.

struct RunRequest {
    std::string file;               // the program: a path, or a name searched on PATH
    std::vector<std::string> argv;  // the whole argument vector, argv[0] included
    bool search_path = false;       // look `file` up on PATH (when it holds no "/")
    bool has_input = false;         // feed `input` to its standard input (whole, then end)
    std::string input;
    bool capture_output = false;    // collect its standard output into RunResult::output
    bool capture_error = false;     // collect its standard error into RunResult::error
    bool background = false;        // do not wait (no capture then)
    // Asked whenever a wait is woken by a signal: true stops the run (the child is asked to
    // end with SIGINT, then killed when it does not within a short grace) and collected.
    bool (*interrupted)() = nullptr;
};

struct RunResult {
    int status = 0;           // exit status; 128 + the signal's number when a signal ended it
    int pid = 0;              // the child's process id (the result of a background run)
    bool stopped = false;     // `interrupted` stopped the wait
    std::string output;       // captured standard output
    std::string error;        // captured standard error
};

// Starts a program and, unless it runs in the background, feeds its input, reads both output
// streams as they come (neither can fill up and stall the child) and collects it.  0, or a
// negative errno when it could not be started (then no child exists).
int process_run(const RunRequest& request, RunResult* result);

// The function that does the starting (the real one by default); a unit test puts a fake in
// to observe requests or make them fail.  Returns the one it replaced.
using SpawnFunction = int (*)(const SpawnRequest& request);
SpawnFunction process_set_spawner(SpawnFunction spawner);

}  // namespace vemla
