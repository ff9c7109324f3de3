#pragma once
// The dialog "In / Xuất PDF": paper, orientation, scale, title and what to include, a live
// summary of the area the page covers, and the two ways out, a PDF saved where the user says
// or a page sent to the printer. The page itself is the core's build_pdf, run on a worker
// thread from a snapshot of the map view taken on the window thread.

#include <QDialog>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app/crs_decision.hpp"
#include "core/printing/printing.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace dovivi::desktop {

class MapView;

// What the dialog reads of the main window, on the window thread. Either may be empty.
struct PrintSource {
    // The path of the open drawing, or an empty path.
    std::function<std::filesystem::path()> path;
    // The coordinate-system choice, or no value when the window has none.
    std::function<std::optional<CrsState>()> crs;
    // True when the drawing's coordinates are local, so that no meridian applies to them.
    std::function<bool()> local;
};

// Scale denominators beyond this are refused: 1:10,000,000 already puts a whole country on A3.
inline constexpr double MAX_DENOMINATOR = 1e7;
// Longest title accepted, in characters; the title line of an A0 sheet holds fewer.
inline constexpr int MAX_TITLE_CHARS = 200;
// The print file, rewritten by every print job, and the folder that holds it inside the
// per-user data folder.
inline constexpr const char* PRINT_FILE = "DIDovivi_in.pdf";
inline constexpr const char* PRINT_FOLDER = "print";

// Where print jobs write: the print file in a folder of the per-user data folder that only
// this user may write, created on demand. Throws Error when the folder cannot be made.
std::filesystem::path print_file_path();

// A file name from a title: trimmed, characters that no file system accepts replaced by "_",
// cut to 100 characters; "ban_do" when nothing is left. Without the extension.
QString file_name_for(const QString& title);

// Makes the map view's "🖨  In / PDF" open the dialog.
void install_print_dialog(MapView* mv, PrintSource source = {});

class PrintDialog : public QDialog {
    Q_OBJECT

  public:
    // Builds the dialog for mv; open() shows it.
    explicit PrintDialog(MapView* mv, PrintSource source = {});
    // A job still running is cancelled; its worker drops what it wrote.
    ~PrintDialog() override;

    // Builds, shows (modal, above its owner) and returns the dialog, deleted when closed.
    static PrintDialog* open(MapView* mv, PrintSource source = {});

    // "📄  Xuất PDF…": asks for a file name, makes the PDF there and opens it.
    void save_pdf();
    // "🖨  In": makes the print file and sends it to the printer, or opens it for printing by
    // hand when the system cannot print it.
    void print_now();

    // A job (building the PDF, then opening or printing it) is under way. A second one is
    // refused until it ends: two jobs must never write one file at the same time.
    bool running() const { return m_job != nullptr; }

    // --- Widgets (tests and screenshots) ----------------------------------------------------
    QComboBox* paper() const { return m_paper; }
    QRadioButton* landscape() const { return m_landscape; }
    QRadioButton* portrait() const { return m_portrait; }
    QComboBox* scale_choice() const { return m_scale; }
    QLineEdit* custom() const { return m_custom; }
    QLabel* cover() const { return m_cover; }
    QLineEdit* title_entry() const { return m_title; }
    QCheckBox* chk_base() const { return m_chk_base; }
    QCheckBox* chk_grid() const { return m_chk_grid; }
    QCheckBox* chk_frame() const { return m_chk_frame; }
    QCheckBox* chk_text() const { return m_chk_text; }
    QCheckBox* chk_light() const { return m_chk_light; }
    QPushButton* btn_pdf() const { return m_btn_pdf; }
    QPushButton* btn_print() const { return m_btn_print; }
    QLabel* status() const { return m_status; }

    // The page layout of the current paper, orientation and frame switch.
    printing::PageLayout _layout() const;
    // The scale denominator of the current choice for the frame. Throws ValueError with the
    // sentence shown to the user when it is unreadable, below 1 or beyond MAX_DENOMINATOR.
    double _denominator(const printing::Rect& frame) const;
    // The options of a job, from the widgets and the map view. Throws Error (a refused input,
    // a converter that cannot be built for the background).
    printing::PrintOptions _snapshot() const;
    void _update_cover();
    void _on_scale();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    struct Job;

    // Starts the job writing path; after(path) runs on the window thread once it is written.
    void _run(const std::filesystem::path& path, std::function<void(const std::filesystem::path&)> after);
    // The page is written: status line, the map view's message, then after(path).
    void _done(const std::filesystem::path& path, double n, const QString& note,
               std::function<void(const std::filesystem::path&)> after);
    void _failed(const QString& message);
    void _printed(const std::filesystem::path& path, bool ok);
    void _finish_job();
    void _cancel_job();
    // The refusal of the current inputs, or no value when a job may start.
    std::optional<QString> _refusal() const;
    void _set_status(const QString& text, bool warn = false);
    void _set_busy_cursor(bool on);
    // A note for the finished page when its frame leaves out part of the drawing.
    QString _coverage_note(const printing::PrintOptions& o) const;
    // A note for the finished page when its title holds characters its font cannot draw.
    QString _title_note(const printing::PrintOptions& o) const;

    MapView* m_mv;
    PrintSource m_source;
    std::shared_ptr<Job> m_job;
    bool m_cursor = false;
    bool m_status_warn = false;

    QComboBox* m_paper = nullptr;
    QRadioButton* m_landscape = nullptr;
    QRadioButton* m_portrait = nullptr;
    QComboBox* m_scale = nullptr;
    QLineEdit* m_custom = nullptr;
    QLabel* m_cover = nullptr;
    QLineEdit* m_title = nullptr;
    QCheckBox* m_chk_base = nullptr;
    QCheckBox* m_chk_grid = nullptr;
    QCheckBox* m_chk_frame = nullptr;
    QCheckBox* m_chk_text = nullptr;
    QCheckBox* m_chk_light = nullptr;
    QPushButton* m_btn_pdf = nullptr;
    QPushButton* m_btn_print = nullptr;
    QLabel* m_status = nullptr;
};

}  // namespace dovivi::desktop
