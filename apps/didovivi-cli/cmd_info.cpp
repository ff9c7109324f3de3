#include "cli.hpp"

#include <cstdio>

namespace dovivi::cli {

int cmd_info(const Args&) {
    std::fputs("Chưa có\n", stderr);
    return 1;
}

int cmd_dump(const Args&) {
    std::fputs("Chưa có\n", stderr);
    return 1;
}

}  // namespace dovivi::cli
