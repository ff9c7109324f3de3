#include "desktop/ui/legal.hpp"

#include "core/platform/platform.hpp"

namespace dovivi::ui {

namespace {
std::string setting(const char* variable, const char* fallback) {
    return platform::env(variable).value_or(fallback);
}
}  // namespace

std::string app_edition() {
    return setting("DOVIVI_EDITION", "Bản cộng đồng");
}
std::string copyright() {
    return setting("DOVIVI_COPYRIGHT", "© 2025 KAROVA. Bảo lưu mọi quyền.");
}
std::string website() {
    return setting("DOVIVI_WEBSITE", "https://karova.vn");
}
std::string support() {
    return setting("DOVIVI_SUPPORT", "Zalo KAROVA (zalo.me/karova)");
}
std::string support_url() {
    return setting("DOVIVI_SUPPORT_URL", "https://zalo.me/karova");
}

}  // namespace dovivi::ui
