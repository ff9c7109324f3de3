#include "cli.hpp"

namespace dovivi::cli {

// Each subcommand lives in its own cmd_<name>.cpp.
int cmd_info(const Args& args);
int cmd_dump(const Args& args);
int cmd_coord(const Args& args);
int cmd_align(const Args& args);

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"info", cmd_info, "info FILE [--no-cache]"},
        {"dump", cmd_dump, "dump FILE [--no-cache]"},
        {"coord", cmd_coord,
         "coord [--province TÊN | --zone TÊN | --wgs84 | --meridian KT] [--swap] [--shift DX,DY] [--inverse] [X Y]"},
        {"align", cmd_align, "align FILE [tọa độ] [--search M] [--no-cache]"},
    };
    return table;
}

}  // namespace dovivi::cli
