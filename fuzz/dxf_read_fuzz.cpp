// Feeds arbitrary bytes to the whole DXF reader: document, block expansion, flattening,
// hatches and the TCVN3 repair. Any crash, hang or unbounded allocation is a bug; an Error
// (the user's message) is the expected answer to junk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/model/error.hpp"
#include "core/readers/dxf_rivovu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto features = dovivi::detail::_read_dxf_bytes(std::string(reinterpret_cast<const char*>(data), size));
        (void)features;
    } catch (const dovivi::Error&) {
    }
    return 0;
}
