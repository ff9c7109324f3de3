// didovivi: the window. "didovivi --selftest REPORT" checks the build without one.

#include "desktop/app/entry.hpp"

int main(int argc, char** argv) {
    return dovivi::desktop::run(argc, argv);
}
