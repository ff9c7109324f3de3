#pragma once
// The program's one top-level window: the header bar, the map view with the export tab, the
// window's log, the busy state, the keyboard shortcuts, the message and question boxes, and the
// open workflow, which reads and prepares a drawing on a worker thread and applies the result
// here. The coordinate-system card, the shift control and the export workflows live in their
// own modules (crs_panel, shift_control, export_workflow) and reach the window through this API.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/crs_decision.hpp"
#include "core/model/features.hpp"
#include "core/platform/errlog.hpp"
#include "desktop/app/drawing_facts.hpp"
#include "desktop/app/program_files.hpp"
#include "desktop/viewer/viewer.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QTimer;
class QVBoxLayout;

#include "core/app/open_drawing.hpp"

namespace dovivi {
class Feedback;
}  // namespace dovivi

namespace dovivi::desktop {

class CrsPanel;
class ExportWorkflow;
class ShiftControl;

// What a load worker hands to the window: the opened drawing, its features shared with the
// map, and the map's scene, all built off the window thread.
struct LoadedDrawing {
    OpenedDrawing opened;  // its features moved into `features`
    FeatureList features;
    std::shared_ptr<const Scene> scene;
    DrawingFacts facts;
};

class App : public QWidget {
    Q_OBJECT

  public:
    // files: where the icons, the guide and the other delivered documents are looked for.
    explicit App(ProgramFiles files = {}, QWidget* parent = nullptr);
    ~App() override;

    // Appends "{HH:MM:SS}  {message}" to the log panel and echoes the first line in the map
    // view's status line in the kind's colour; with record, "warn" and "err" also go to the
    // error log with the open file as context.
    void log(const QString& message, std::string_view kind = "info",
             const std::optional<errlog::FailureDetails>& details = std::nullopt, bool record = true);
    // Records the message ("err") and shows it in an error box with the log's path and the
    // support contact.
    void _error_box(const QString& message, const std::optional<errlog::FailureDetails>& details = std::nullopt);
    // Busy: the header buttons off and the busy cursor; idle: the buttons back (only "Mở file"
    // while no drawing is loaded).
    void _set_busy(bool busy);
    // A workflow's failure on the window thread: busy cleared, "Lỗi: {message}" in the log
    // (not recorded there), then the error box, which records it once.
    void fail(const QString& message, const std::optional<errlog::FailureDetails>& details = std::nullopt);

    // A message box over the window (QMessageBox::Icon as int); returns at once.
    void show_box(int icon, const QString& text);
    // Asks a yes/no question in a box over the window and returns at once; answer runs with the
    // reply when the box closes (closing it without a choice is "no").
    void ask(const QString& text, std::function<void(bool)> answer);

    void open_guide();
    // The open-file dialog (ignored while busy), then load_file.
    void choose_file();
    // Loads the current file again ("↻  Đọc lại file").
    void reload();
    // The open workflow: checks the file, goes busy and reads it on a worker thread.
    void load_file(const std::filesystem::path& path);
    // Stops the running load; the drawing shown before stays.
    void cancel_load();
    // Escape and the status bar's cancel button: stops the running load or automatic alignment.
    void cancel_running();
    // Lets Escape stop the operation that has just started (or no longer).
    void set_cancellable(bool on);

    // The header's and the shortcuts' actions (export_workflow).
    void save_project();
    void export_kmz();
    void open_google_earth();
    void show_about();

    // A failure thrown out of a GUI callback: recorded as unexpected with the open file, then
    // the crash error box; the window stays.
    void _on_callback_failure(const std::exception_ptr& failure);

    MapView* map_view() const { return m_map; }
    // The export tab's column above the "Tệp" card, where the coordinate, alignment and export
    // cards go (ui::card(app.export_cards(), …)).
    QWidget* export_cards() const { return m_export_cards; }
    QComboBox* province_list() const { return m_province; }
    QPlainTextEdit* log_panel() const { return m_log; }
    QLabel* file_label() const { return m_file_label; }
    QCheckBox* reread_option() const { return m_reread; }
    // The five header buttons in the order busy handling names them: open, save, export,
    // Google Maps, Google Earth.
    std::vector<QPushButton*> header_buttons() const;
    const ProgramFiles& files() const { return m_files; }

    bool busy() const { return m_busy; }
    const std::filesystem::path& path() const { return m_path; }
    // The file whose drawing is shown (path() names a file that failed to load, too).
    const std::filesystem::path& drawing_path() const { return m_drawing_path; }
    const FeatureList& features() const { return m_features; }
    const std::vector<std::string>& layers() const { return m_layers; }
    const DrawingFacts& facts() const { return m_facts; }
    bool has_features() const { return m_features && !m_features->empty(); }
    // The current coordinate-system choice (_crs_state).
    CrsState crs() const;
    Point shift() const;

    // A fresh converter for the current coordinate-system choice; throws when the meridian text
    // cannot be read. converter_safe, handed to the map view (whose callers catch), also throws
    // for a drawing in local coordinates, which has no place for imagery or map links.
    Converter converter() const;
    Converter converter_safe() const;

    CrsPanel* crs_panel() const { return m_crs_panel; }
    ShiftControl* shift_control() const { return m_shift; }
    ExportWorkflow* export_workflow() const { return m_export; }
    // Counts the loads started and cancelled: a timer set for one drawing does nothing once it
    // has changed.
    unsigned generation() const { return m_generation; }

  private:
    void build_header(QVBoxLayout* column);
    void build_export_tab();
    void bind_keys();
    void load_icons();
    void place_on_screen();
    void _loaded(unsigned generation, std::shared_ptr<LoadedDrawing> drawing);
    void _failed(unsigned generation, const QString& message, const std::optional<errlog::FailureDetails>& details);
    void _cancelled(unsigned generation);
    void end_load(unsigned generation);
    // Names the file in the header label and the title ("Chưa mở file" and the plain title
    // for an empty path).
    void show_path(const std::filesystem::path& path);
    void update_header_compactness();
    void resizeEvent(QResizeEvent* event) override;
    // Closing while a save, export or PDF is being written asks to wait for it, then closes
    // once it is written; the file is never left behind half done without a word.
    void closeEvent(QCloseEvent* event) override;
    void close_when_written();

    ProgramFiles m_files;
    std::filesystem::path m_path;
    std::filesystem::path m_previous_path;  // restored when a load is cancelled
    std::filesystem::path m_drawing_path;
    FeatureList m_features;
    std::vector<std::string> m_layers;
    DrawingFacts m_facts;
    bool m_busy = false;
    bool m_asked_to_close = false;  // the question is open, or the answer was to wait
    QTimer* m_close_timer = nullptr;

    // Each load has its number; results of a load that was cancelled or superseded are dropped.
    unsigned m_generation = 0;
    std::shared_ptr<Feedback> m_feedback;
    QTimer* m_progress_timer = nullptr;

    MapView* m_map = nullptr;
    QLabel* m_file_label = nullptr;
    QComboBox* m_province = nullptr;
    QPushButton* m_btn_open = nullptr;
    QPushButton* m_btn_save = nullptr;
    QPushButton* m_btn_export = nullptr;
    QPushButton* m_btn_gmaps = nullptr;
    QPushButton* m_btn_gearth = nullptr;
    QPushButton* m_btn_guide = nullptr;
    QPushButton* m_btn_about = nullptr;
    QWidget* m_header = nullptr;
    bool m_header_compact = false;
    QWidget* m_export_cards = nullptr;
    QCheckBox* m_reread = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QShortcut* m_esc = nullptr;
    bool m_cursor_busy = false;

    CrsPanel* m_crs_panel = nullptr;
    ShiftControl* m_shift = nullptr;
    ExportWorkflow* m_export = nullptr;
};

namespace detail {

// The window's place on a screen of the given size: 86% of each side, centred horizontally,
// a third of the free height above it.
QRect window_geometry(QSize screen);

}  // namespace detail

}  // namespace dovivi::desktop
