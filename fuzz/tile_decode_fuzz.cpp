// Tile bodies come from a server we do not control: decoding must never crash, hang or
// allocate beyond one tile, and whatever decodes must survive the placeholder test and the
// conversion to a cairo surface.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/imagery/basemap.hpp"
#include "core/imagery/image_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto img = dovivi::decode_image(std::string_view(reinterpret_cast<const char*>(data), size));
    if (img) {
        (void)dovivi::is_placeholder(&*img);
        (void)dovivi::image_to_surface(*img);
    }
    return 0;
}
