// The process layer: the environment of this process (and so of the programs it starts).
// Plain C++ types; failures are negative errno values, never language errors.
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

}  // namespace vemla
