/*
 * Holds the table of subcommands: for each one, the word typed, the function that runs it, a
 * one-line synopsis and a longer help text. The program's main walks this table to list the
 * commands, to find the one named on the command line, to answer --help and to call the handler.
 * The handlers are declared here and defined elsewhere, so the table ties words to functions and
 * leaves parsing of the options to them. Help shared by several commands sits in macros that are
 * pasted into the rows at compile time. The table is built on first use and is read-only
 * afterwards.
 */
#include "cli.hpp"

namespace dovivi::cli {

// Each subcommand lives in its own cmd_<name>.cpp.
int cmd_info(const Args& args);
// These declarations stay outside the unnamed namespace below, since the definitions are in other
// source files and need external linkage. A definition with other parameters would be a separate
// overload, and the table's reference would fail at link time. The int returned becomes the exit
// code of the process.
int cmd_dump(const Args& args);
int cmd_coord(const Args& args);
// By its synopsis the one command that takes no FILE: it converts one X Y pair, or each line of
// standard input.
int cmd_align(const Args& args);
int cmd_export(const Args& args);
int cmd_save(const Args& args);
int cmd_preview(const Args& args);
int cmd_render(const Args& args);
int cmd_pdf(const Args& args);

namespace {

// The explanation of [tọa độ], shared by every command that takes it.
#define COORD_HELP                                                                                                               \
    "Tọa độ (không ghi thì tự nhận như cửa sổ: lựa chọn đã nhớ, thông tin của file .ztd, phạm vi\n" \
    "và tên tỉnh trong chữ của bản vẽ):\n"                                                                           \
    "  --province TÊN   VN-2000 múi 3° theo tỉnh; không phân biệt hoa thường và dấu\n"                            \
    "                   (\"nghe an\" là \"Nghệ An\")\n"                                                                       \
    "  --zone TÊN       VN-2000 múi 6° (\"Múi 48 (105°)\", …)\n"                                                          \
    "  --wgs84          bản vẽ ghi kinh độ, vĩ độ (độ)\n"                                                          \
    "  --meridian KT    kinh tuyến trục, ví dụ 105°45' hoặc 105.75\n"                                                  \
    "  --swap           đảo X/Y (bản vẽ ghi Bắc trước Đông)\n"                                                     \
    "  --shift DX,DY    dịch bản vẽ (đơn vị bản vẽ), như kết quả của lệnh align\n"                        \
    "  --no-imagery     không so với ảnh vệ tinh khi tên tỉnh mới (từ 1/7/2025) gồm các tỉnh cũ\n"           \
    "                   khác kinh tuyến trục (khi đó tạm dùng tỉnh cũ đầu tiên)\n"

// A macro and not a constant, because the rows join it to neighbouring literals, which works for
// literal tokens but not for a variable. It ends in a newline, so the extra "\n" that rows put
// between it and COORD_HELP yields a blank line.
#define CACHE_HELP "  --no-cache       đọc thẳng file bản vẽ, không dùng bộ nhớ đệm\n"

// Shared by render and pdf, whose rows put CACHE_HELP straight after it; the final newline here
// keeps the two options on separate lines.
#define BASEMAP_HELP                                                                                                 \
    "  --basemap NỀN    vẽ trên ảnh nền tải từ Internet: \"Vệ tinh\", \"Vệ tinh + nhãn\" hoặc\n" \
    "                   \"Bản đồ đường\" (không phân biệt hoa thường và dấu)\n"

}  // namespace

// The reference stays valid until the program ends, so callers may keep pointers to rows. Lookups
// stop at the first matching name, so names must be unique; row order is also the order of the
// printed command list.
const std::vector<Command>& commands() {
    // Being local, the table is built on the first call, with no dependence on the initialization
    // order of other files. Fields are positional: name, function, synopsis, help. The last two
    // are both string literals, so swapping them would still compile and print the wrong text. The
    // synopsis repeats the command's name because main puts just the program's name before it: the
    // first row prints "didovivi-cli info FILE [tọa độ] [--no-cache]".
    static const std::vector<Command> table = {
        {"info", cmd_info, "info FILE [tọa độ] [--no-cache]",
         "Đọc bản vẽ như cửa sổ và tóm tắt: nguồn, thời gian đọc, số đối tượng theo loại, số lớp,\n"
         "phạm vi, số đối tượng bị làm sạch, hệ tọa độ đã chọn và tâm bản đồ.\n\n" CACHE_HELP "\n" COORD_HELP},
        {"dump", cmd_dump, "dump FILE [--no-cache]",
         "Ghi từng đối tượng đã đọc ra đầu ra chuẩn, mỗi dòng một đối tượng JSON, theo thứ tự trong\n"
         "bản vẽ. Số không hữu hạn (NaN, vô cực) được ghi là null.\n\n" CACHE_HELP},
        {"coord", cmd_coord, "coord [tọa độ] [--inverse] [X Y]",
         "Đổi tọa độ bản vẽ (VN-2000) sang WGS84 \"vĩ độ, kinh độ\", hoặc ngược lại với --inverse, cho\n"
         "một điểm X Y hoặc cho từng dòng của đầu vào chuẩn. Không chọn tọa độ thì dùng VN-2000\n"
         "múi 3° với kinh tuyến trục 105°00' và báo điều đó.\n\n"
         "  --inverse        đổi \"vĩ độ, kinh độ\" sang tọa độ bản vẽ\n\n" COORD_HELP},
        {"align", cmd_align, "align FILE [tọa độ] [--search M] [--no-cache]",
         "Ước lượng độ lệch của bản vẽ so với ảnh vệ tinh (cần Internet) và in --shift để dùng với\n"
         "các lệnh khác. Không thay đổi gì.\n\n"
         "  --search M       phạm vi tìm, đơn vị bản vẽ (mặc định như cửa sổ)\n" CACHE_HELP "\n" COORD_HELP},
        {"export", cmd_export,
         "export FILE OUT.kmz|OUT.kml [tọa độ] [--layers A,B,…] [--no-labels] [--no-fill] [--keep-symbols] "
         "[--no-tiles] [--text] [--opacity N] [--no-cache] [--timings]",
         "Xuất bản vẽ cho Google Earth: KMZ (nén) hoặc KML theo đuôi của file kết quả.\n\n"
         "  --layers A,B,…   chỉ xuất các lớp này (tên đúng như trong bản vẽ)\n"
         "  --no-labels      không gán chữ nằm trong vùng làm tên vùng\n"
         "  --no-fill        không tô màu vùng\n"
         "  --keep-symbols   giữ ký hiệu nhỏ (cây, nhà) và mẫu tô hatch\n"
         "  --no-tiles       mọi chi tiết luôn hiện, không chờ phóng to\n"
         "  --text           xuất cả chữ\n"
         "  --opacity N      độ đậm màu tô, 5 đến 100 (mặc định 35)\n"
         "  --timings        in thời gian từng bước ra đầu ra lỗi\n" CACHE_HELP "\n" COORD_HELP},
        {"save", cmd_save, "save FILE OUT.ztd [tọa độ] [--no-cache]",
         "Lưu bản vẽ đã làm sạch thành file .ztd, kèm lựa chọn hệ tọa độ.\n\n" CACHE_HELP "\n" COORD_HELP},
        {"preview", cmd_preview, "preview FILE [tọa độ] [--no-cache]",
         "In tâm bản đồ (vĩ độ, kinh độ) và địa chỉ Google Maps của nó.\n\n" CACHE_HELP "\n" COORD_HELP},
        {"render", cmd_render,
         "render FILE OUT.png [tọa độ] [--size WxH] [--theme dark|light] [--fill] [--no-text] [--layers A,B,…] "
         "[--center X,Y] [--scale S] [--basemap NỀN] [--no-cache]",
         "Vẽ bản vẽ thành ảnh PNG như khung bản đồ của cửa sổ, vừa khít toàn bản vẽ.\n\n"
         "  --size WxH       kích thước ảnh, điểm ảnh (mặc định 1280x800, tối đa 20000 mỗi cạnh)\n"
         "  --theme T        dark (nền đen, mặc định) hoặc light (nền trắng)\n"
         "  --fill           tô màu mọi vùng\n"
         "  --no-text        không vẽ chữ\n"
         "  --layers A,B,…   chỉ vẽ các lớp này (tên đúng như trong bản vẽ)\n"
         "  --center X,Y     tâm ảnh, tọa độ bản vẽ\n"
         "  --scale S        điểm ảnh trên một đơn vị bản vẽ\n" BASEMAP_HELP CACHE_HELP "\n" COORD_HELP},
        {"pdf", cmd_pdf,
         "pdf FILE OUT.pdf [tọa độ] [--paper A4|A3|A2|A1|A0] [--portrait] [--scale N|fit] [--title T] [--no-grid] "
         "[--no-frame] [--no-text] [--dark] [--fill] [--basemap NỀN] [--no-cache]",
         "In bản vẽ ra một trang PDF theo tỷ lệ, có lưới tọa độ, khung tên, thước tỷ lệ và mũi tên Bắc.\n\n"
         "  --paper KHỔ      A4, A3 (mặc định), A2, A1 hoặc A0; không phân biệt hoa thường\n"
         "  --portrait       khổ dọc (mặc định khổ ngang)\n"
         "  --scale N|fit    tỷ lệ 1:N (ví dụ 2000 hoặc 1:2000, N từ 1 trở lên), hoặc fit: vừa toàn\n"
         "                   bản vẽ (mặc định)\n"
         "  --title T        tiêu đề (mặc định tên file)\n"
         "  --no-grid        không vẽ lưới tọa độ\n"
         "  --no-frame       không vẽ khung tên, thước tỷ lệ, mũi tên Bắc\n"
         "  --no-text        không in chữ\n"
         "  --dark           nền đen (mặc định giấy trắng)\n"
         "  --fill           tô màu mọi vùng\n" BASEMAP_HELP CACHE_HELP "\n" COORD_HELP},
    };
    return table;
}

// Finds the synopsis by a linear search with an exact, case-sensitive match: "info" gives its
// row's text, "Info" gives "". The pointer refers to text held for the whole run, so the caller
// must not free it.
const char* usage_of(std::string_view name) {
    for (const Command& c : commands())
        if (name == c.name) return c.usage;
    // An unknown name gives an empty string and not null, so the result can go straight to a "%s".
    return "";
}

}  // namespace dovivi::cli
