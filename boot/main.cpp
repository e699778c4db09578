// vemla-view: the interpreter's executable.
#include "boot/entry.hpp"

int main(int argc, char** argv) { return vemla::program_main(argc, argv); }
