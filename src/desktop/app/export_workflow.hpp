#pragma once
// How a drawing goes out to the world: the card "Xuất Google Earth (KMZ)" with its options, the
// export to a KMZ or KML file, the one-click Google Earth copy that is reopened while nothing it
// depends on has changed, the Google Maps preview of the drawing's centre, and saving the
// loaded drawing as a .ztd project. Export and save run on workers with their own copies;
// everything else runs on the window thread.

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "desktop/viewer/viewer.hpp"

class QCheckBox;
class QPushButton;
class QSlider;
class QTimer;

namespace dovivi::desktop {

class App;
class CrsPanel;

// Everything an export depends on, compared as a whole. The drawing is named by its path and
// by the loaded feature list itself, so reading the file again counts as a change.
struct ExportKey {
    std::filesystem::path path;
    const void* drawing = nullptr;
    std::vector<std::string> layers;  // the visible ones, sorted
    std::string mode;
    std::string meridian;
    bool swap_xy = false;
    double dx = 0.0;
    double dy = 0.0;
    bool text = false;
    bool fill = false;
    bool labels = false;
    bool symbols = false;
    bool tiles = false;
    int opacity = 0;

    friend bool operator==(const ExportKey&, const ExportKey&) = default;
};

// The choices of the export card, read on the window thread when an export starts.
struct ExportOptions {
    bool labels = true;
    bool fill = true;
    bool symbols = true;  // drop small block symbols and pattern hatches
    bool tiles = true;
    bool text = false;
    int opacity = 35;  // 5 to 100
};

// What a prepared export hands to its worker.
struct PreparedExport {
    FeatureList features;           // the whole drawing, shared and never changed
    std::set<std::string> visible;  // the layers to take from it
    Converter converter;
    ExportKey key;
    ExportOptions options;
};

class ExportWorkflow : public QObject {
    Q_OBJECT

  public:
    // Builds the export card as the next card of the window's export tab.
    ExportWorkflow(App& app, CrsPanel& panel);

    // Logs the drawing's centre and opens Google Maps there.
    void preview();
    // The save dialog, then save_ztd on a worker.
    void save_project();
    // The checks before an export (visible layers, converter, province, many texts), asking
    // where needed; go runs with the prepared export unless one of them stops it. Returns at once.
    void _prepare_export(std::function<void(PreparedExport)> go);
    // Export to a file the user chooses.
    void export_();
    // Writes the Google Earth copy and opens it, or reopens it when nothing has changed.
    void open_google_earth();
    // Starts the export worker: labels, filter, KML, then the file at out.
    void _run_export(PreparedExport prepared, const std::filesystem::path& out, bool auto_open);
    // An export's end on the window thread.
    void _exported(const std::filesystem::path& out, std::size_t labels, const ExportKey& key, bool auto_open);
    // Opens the last file written with the system's program for it; offers the Google Earth
    // download when there is none.
    void open_ge();

    ExportOptions options() const;
    ExportKey export_key(const std::set<std::string>& visible) const;
    // The Google Earth copy of the open drawing: google_earth/{name}.kmz in the data folder.
    std::filesystem::path google_earth_copy() const;
    const std::optional<std::filesystem::path>& last_output() const { return m_last_output; }

    QCheckBox* labels_box() const { return m_labels; }
    QCheckBox* fill_box() const { return m_fill; }
    QCheckBox* symbols_box() const { return m_symbols; }
    QCheckBox* tiles_box() const { return m_tiles; }
    QCheckBox* text_box() const { return m_text; }
    QSlider* opacity_slider() const { return m_opacity; }
    QPushButton* export_button() const { return m_export; }
    QPushButton* open_button() const { return m_open; }

  private:
    // A save dialog; an empty path when cancelled.
    std::filesystem::path ask_target(const QString& title, const QString& suffix, const QStringList& filters);
    // The map view's progress bar while an export runs.
    void start_stepping();
    void stop_stepping();

    App& m_app;
    CrsPanel& m_panel;
    QCheckBox* m_labels = nullptr;
    QCheckBox* m_fill = nullptr;
    QCheckBox* m_symbols = nullptr;
    QCheckBox* m_tiles = nullptr;
    QCheckBox* m_text = nullptr;
    QSlider* m_opacity = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_open = nullptr;
    QTimer* m_step = nullptr;

    std::optional<std::filesystem::path> m_last_output;
    std::optional<ExportKey> m_ge_key;  // what the Google Earth copy was last written from
};

}  // namespace dovivi::desktop
