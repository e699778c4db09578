// The process layer over the C library's environment calls.
#include "platform/process.hpp"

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

}  // namespace vemla
