#include "core/readers/dxf_document.hpp"

namespace dovivi::dxf {

struct Document::Impl {};

const Tag* Entity::find(int code) const noexcept {
    for (const Tag& t : tags)
        if (t.code == code) return &t;
    return nullptr;
}
std::string_view Entity::raw(int code, std::string_view def) const noexcept {
    const Tag* t = find(code);
    return t ? t->raw() : def;
}
double Entity::get_double(int code, double def) const {
    const Tag* t = find(code);
    return t ? t->as_double() : def;
}
std::int64_t Entity::get_int(int code, std::int64_t def) const {
    const Tag* t = find(code);
    return t ? t->as_int() : def;
}

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
std::string_view Document::acadver() const { return {}; }
std::string_view Document::codepage() const { return {}; }
bool Document::utf8() const { return false; }
bool Document::binary() const { return false; }
bool Document::recovered() const { return false; }
std::span<const Tag> Document::header(std::string_view) const { return {}; }
std::optional<double> Document::header_double(std::string_view) const { return {}; }
std::span<const Entity> Document::model_space() const { return {}; }
std::span<const Layer> Document::layers() const { return {}; }
std::span<const Linetype> Document::linetypes() const { return {}; }
std::span<const Block> Document::blocks() const { return {}; }
const Layer* Document::layer(std::string_view) const { return nullptr; }
const Linetype* Document::linetype(std::string_view) const { return nullptr; }
const Block* Document::block(std::string_view) const { return nullptr; }
std::string Document::text(const Tag& tag) const { return std::string(tag.raw()); }
std::string Document::text(std::string_view raw) const { return std::string(raw); }

Document read_document(const std::filesystem::path&) { return Document(); }
Document read_document(std::string) { return Document(); }
Document read_document_bytes(std::string, Mode) { return Document(); }
unsigned codepage_number(std::string_view) { return 1252; }

}  // namespace dovivi::dxf
