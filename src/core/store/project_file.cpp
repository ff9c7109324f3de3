#include "core/store/project_file.hpp"

namespace dovivi {

NewerZtdError::NewerZtdError() : Error("File .ztd được tạo bởi phiên bản phần mềm mới hơn.") {}

ZtdContent load_ztd(const std::filesystem::path&) { throw Error("Chưa hỗ trợ đọc file .ztd."); }
ZtdContent load_ztd_bytes(std::string_view) { throw Error("Chưa hỗ trợ đọc file .ztd."); }
void save_ztd(const std::filesystem::path&, const std::vector<Feature>&, const ZtdRecord&) {
    throw Error("Chưa hỗ trợ ghi file .ztd.");
}
std::string ztd_bytes(const std::vector<Feature>&, const ZtdRecord&) { throw Error("Chưa hỗ trợ ghi file .ztd."); }
bool is_valid_ztd(const std::filesystem::path&) noexcept { return false; }
std::filesystem::path cache_dir() { return {}; }
std::filesystem::path cache_path_for(const std::filesystem::path&) { return {}; }
std::string cache_name(const std::filesystem::path&, long long, unsigned long long) { return {}; }
void clear_old_cache(std::size_t) {}

namespace detail {
std::string json_arr(const nlohmann::json&) { return {}; }
}  // namespace detail

}  // namespace dovivi
