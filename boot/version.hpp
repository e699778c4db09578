// The version texts the program prints.
#pragma once

namespace vemla {

constexpr const char* VERSION = "2.7.8.3.1";
constexpr const char* BUILD = "demo31-2026-11-28";

}  // namespace vemla
