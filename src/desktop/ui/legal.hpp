#pragma once
// The product's legal and contact texts, the terms of use (accepted once per terms version,
// remembered in settings.json) and the about dialog.

#include <QString>
#include <string>

class QDialog;
class QWidget;

namespace dovivi::ui {

// The maker's texts and addresses are compiled-in defaults that an environment variable
// overrides (DOVIVI_EDITION, DOVIVI_COPYRIGHT, DOVIVI_WEBSITE, DOVIVI_SUPPORT,
// DOVIVI_SUPPORT_URL), like the other outside addresses.
std::string app_edition();
std::string copyright();
std::string website();
std::string support();
std::string support_url();

inline constexpr const char* TERMS_VERSION = "1.1";

inline constexpr const char* DISCLAIMER =
    "Kết quả chuyển tọa độ, vị trí trên ảnh vệ tinh / Google Maps / Google Earth, diện tích, khoảng cách chỉ có "
    "giá trị tham khảo, không thay thế số liệu đo đạc, hồ sơ địa chính và thông tin quy hoạch do cơ quan nhà nước "
    "có thẩm quyền cung cấp.";

}  // namespace dovivi::ui
