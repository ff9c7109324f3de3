#pragma once
// The product's legal and contact texts, the terms of use (accepted once per terms version,
// remembered in settings.json) and the about dialog.

#include <QString>
#include <filesystem>
#include <string>

#include "desktop/app/program_files.hpp"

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

// The stored "terms_accepted" is TERMS_VERSION. An unreadable settings file counts as not.
bool terms_accepted();

// Opens the accepting terms dialog when the current terms are not accepted yet.
void ensure_terms(QWidget* main, const desktop::ProgramFiles& files);

// The terms dialog. Reading form: a plain window beside the main one. Accepting form: modal
// over the whole application; accepting stores TERMS_VERSION, declining (or closing the
// dialog) closes the main window, which ends the program.
QDialog* show_terms(QWidget* main, const desktop::ProgramFiles& files, bool require_accept = false);

// The about dialog: name, version, edition, ownership, disclaimer, attributions, support and
// the error-log folder. Non-modal.
QDialog* show_about(QWidget* main, const desktop::ProgramFiles& files);

// The file's text (UTF-8), or "Không tìm thấy file:\n{path}" when it cannot be read.
QString _read(const std::filesystem::path& path);

// Opens a file with the system's default application; failures are ignored.
void _open_file(const std::filesystem::path& path);

// The host of a web address, for the website button: "https://karova.vn/x" → "karova.vn".
QString _host_of(const std::string& url);

}  // namespace dovivi::ui
