// The process layer over the C library's environment calls and posix_spawn.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vemla {

bool env_name_ok(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool env_get(const std::string& name, std::string* out) {
    if (!env_name_ok(name)) return false;
    const char* value = std::getenv(name.c_str());
    if (!value) return false;
    *out = value;
    return true;
}

int env_set(const std::string& name, const std::string& value) {
    if (!env_name_ok(name) || value.find('\0') != std::string::npos) return -EINVAL;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : -errno;
}

int env_unset(const std::string& name) {
    if (!env_name_ok(name)) return -EINVAL;
    return ::unsetenv(name.c_str()) == 0 ? 0 : -errno;
}

void env_list(std::vector<EnvEntry>* out) {
    out->clear();
    for (char** e = environ; e && *e; e++) {
        const char* eq = std::strchr(*e, '=');
        if (!eq || eq == *e) continue;
        out->push_back({std::string(*e, size_t(eq - *e)), std::string(eq + 1)});
    }
}

// ---- starting programs ------------------------------------------------------------------------

namespace {

// The children started here and not collected yet.
std::vector<pid_t>& children() {
    static std::vector<pid_t> pids;
    return pids;
}

bool holds_zero(const std::string& s) { return s.find('\0') != std::string::npos; }

// posix_spawn with the attributes every child gets (see process.hpp).
int spawn_detached(const SpawnRequest& request) {
    if (request.argv.empty() || request.file.empty() || holds_zero(request.file)) return -EINVAL;
    std::vector<char*> argv;
    for (const std::string& a : request.argv) {
        if (holds_zero(a)) return -EINVAL;
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions)) return -rc;
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return -rc;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = -1;
    if (rc == 0) {
        rc = request.search_path
                 ? posix_spawnp(&pid, request.file.c_str(), &actions, &attr, argv.data(), environ)
                 : posix_spawn(&pid, request.file.c_str(), &actions, &attr, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -rc;
    children().push_back(pid);
    return 0;
}

SpawnFunction& spawner() {
    static SpawnFunction f = spawn_detached;
    return f;
}

}  // namespace

int process_spawn(const SpawnRequest& request) {
    process_reap();
    return spawner()(request);
}

size_t process_reap() {
    std::vector<pid_t>& pids = children();
    size_t kept = 0;
    for (pid_t pid : pids) {
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0) pids[kept++] = pid;  // still running (an error means it is gone)
    }
    pids.resize(kept);
    return kept;
}

std::string process_executable_path(size_t limit) {
    std::string buffer(limit + 1, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || size_t(n) > limit) return std::string();
    buffer.resize(size_t(n));
    return buffer;
}

SpawnFunction process_set_spawner(SpawnFunction f) {
    SpawnFunction old = spawner();
    spawner() = f ? f : spawn_detached;
    return old;
}

}  // namespace vemla
