#include "cli.hpp"

namespace dovivi::cli {

// Each subcommand lives in its own cmd_<name>.cpp.
int cmd_info(const Args& args);
int cmd_dump(const Args& args);
int cmd_coord(const Args& args);
int cmd_align(const Args& args);
int cmd_export(const Args& args);
int cmd_save(const Args& args);
int cmd_preview(const Args& args);
int cmd_render(const Args& args);
int cmd_pdf(const Args& args);

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"info", cmd_info, "info FILE [--no-cache]"},
        {"dump", cmd_dump, "dump FILE [--no-cache]"},
        {"coord", cmd_coord,
         "coord [--province TÊN | --zone TÊN | --wgs84 | --meridian KT] [--swap] [--shift DX,DY] [--inverse] [X Y]"},
        {"align", cmd_align, "align FILE [tọa độ] [--search M] [--no-cache]"},
        {"export", cmd_export,
         "export FILE OUT.kmz|OUT.kml [tọa độ] [--layers A,B,…] [--no-labels] [--no-fill] [--keep-symbols] "
         "[--no-tiles] [--text] [--opacity N] [--no-cache] [--timings]"},
        {"save", cmd_save, "save FILE OUT.ztd [tọa độ]"},
        {"preview", cmd_preview, "preview FILE [tọa độ]"},
        {"render", cmd_render,
         "render FILE OUT.png [tọa độ] [--size WxH] [--theme dark|light] [--fill] [--no-text] [--layers A,B,…] "
         "[--center X,Y] [--scale S] [--basemap NỀN] [--no-cache]"},
        {"pdf", cmd_pdf,
         "pdf FILE OUT.pdf [tọa độ] [--paper A4|A3|A2|A1|A0] [--portrait] [--scale N|fit] [--title T] [--no-grid] "
         "[--no-frame] [--no-text] [--dark] [--fill] [--basemap NỀN] [--no-cache]"},
    };
    return table;
}

}  // namespace dovivi::cli
