// Runs a fuzz entry point over files and folders of inputs, each once: the seed corpus and the
// regression inputs of fuzz/ as tests of every build (also the sanitizer build).  Exit status
// 0 when every input ran; an input that breaks the entry point crashes the run.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int run_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int run(const std::string& path, int* count) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;  // a folder not made yet has no inputs
    if (!S_ISDIR(st.st_mode)) return (*count)++, run_file(path);
    DIR* dir = opendir(path.c_str());
    if (!dir) return 1;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
    int failed = 0;
    for (const std::string& name : names) failed |= run(path + "/" + name, count);
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0, failed = 0;
    for (int i = 1; i < argc; i++) failed |= run(argv[i], &count);
    std::printf("%d inputs\n", count);
    return failed;
}
