// Feeds arbitrary bytes to the DXF layer: read (strict, then recovering), then touch every
// value the reader above it could ask for. Any crash, hang or unbounded allocation is a bug;
// a StructureError or BadValue is the expected answer to junk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/readers/dxf_aci.hpp"
#include "core/readers/dxf_document.hpp"

using namespace dovivi::dxf;

namespace {

void touch(const Document& d, const Entity& e) {
    for (const Tag& t : e.tags) {
        (void)t.to_double();
        (void)t.to_int();
        if (t.code == 1 || t.code == 2 || t.code == 3 || t.code == 8) (void)d.text(t);
    }
    for (const Entity& s : e.subs) touch(d, s);
    if (const Tag* name = e.find(2)) (void)d.block(name->raw());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        Document d = read_document(std::string(reinterpret_cast<const char*>(data), size));
        (void)d.header_double("$LTSCALE");
        for (const Entity& e : d.model_space()) touch(d, e);
        for (const Block& b : d.blocks())
            for (const Entity& e : b.entities) touch(d, e);
        for (const Layer& l : d.layers()) {
            (void)d.linetype(l.linetype);
            (void)aci_color(l.color < 0 ? -l.color : l.color);
        }
    } catch (const dovivi::Error&) {
    }
    return 0;
}
