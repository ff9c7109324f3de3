/*
 * Chooses the font family names for drawings and interface. Each is settled on the first call and
 * kept, after the program's own fonts are added and the wanted family is looked up.
 */
#include "core/render/fonts.hpp"

#include "core/platform/platform.hpp"

namespace dovivi {

namespace {

const char* installed_or(const char* wanted, const char* stand_in) {
    platform::add_program_fonts();
    return platform::font_family_installed(wanted) ? wanted : stand_in;
}

}  // namespace

const char* text_font_family() {
    static const char* const family = installed_or("Arial", "Liberation Sans");
    return family;
}

const char* ui_font_family() {
    static const char* const family = installed_or("Segoe UI", "DejaVu Sans");
    return family;
}

}  // namespace dovivi
