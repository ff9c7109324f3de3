#pragma once
// The map view: the side panel with its tabs, the canvas and the status bar under the main
// window's header. This is its frame and its interface to the main window; the canvas only
// draws the empty screen, the loading screen and a plain outline of a loaded drawing.

#include <QFrame>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/model/features.hpp"
#include "core/platform/errlog.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace dovivi::desktop {

class MapCanvas;

// The loaded drawing as the window hands it around: shared, never changed after loading.
using FeatureList = std::shared_ptr<const std::vector<Feature>>;

class MapView : public QFrame {
    Q_OBJECT

  public:
    // A fresh converter for the current coordinate-system choice; may throw.
    using ConverterFactory = std::function<Converter()>;

    // on_open: the owner's file chooser, used when the empty map is clicked; on_google_earth:
    // shows the drawing in Google Earth. Either may be empty.
    MapView(QWidget* parent, ConverterFactory converter_factory, std::function<void()> on_open = {},
            std::function<void()> on_google_earth = {});
    ~MapView() override;

    // Set by the owner after construction: two picked calibration points (drawing units),
    // and a request for automatic alignment.
    std::function<void(Point, Point)> on_calibrate;
    std::function<void()> on_autoalign;
    // Set by the owner: stops the running load. While it is set, the loading state shows a
    // cancel button beside the progress bar.
    std::function<void()> on_cancel;

    // The side panel's tabs: "Lớp", "Tìm kiếm", "Thông tin" (indices 0–2); the owner appends
    // its own after them.
    QTabWidget* tabs() const { return m_tabs; }
    // The status bar's progress bar: hidden unless set_loading shows it or the owner does.
    QProgressBar* progress() const { return m_progress; }
    QLabel* lbl_msg() const { return m_lbl_msg; }
    QLabel* lbl_stats() const { return m_lbl_stats; }
    QLabel* lbl_coord() const { return m_lbl_coord; }
    QPushButton* btn_cancel() const { return m_btn_cancel; }
    QWidget* canvas() const;

    // Replaces the drawing: its features, its layer names in order, and the layers shown (all
    // when none are given). Fits the drawing into the canvas.
    void load(FeatureList features, std::vector<std::string> layers,
              std::optional<std::set<std::string>> visible = std::nullopt);

    // A text shows the loading screen with it and starts the progress bar (a running bar
    // until the owner gives it a range); no text or an empty one ends the loading state.
    void set_loading(const std::optional<QString>& text);

    // Shows text in the status line in the colour of kind ("info", "ok", "warn", "err"); with
    // record, kinds "warn" and "err" also go to the error log with the details.
    void set_message(const QString& text, std::string_view kind = "info", bool record = true,
                     const std::optional<errlog::FailureDetails>& details = std::nullopt);

    void redraw();
    // Selects the search tab and puts the keyboard focus into its entry.
    void focus_search();
    // Opens Google Maps at the centre of the view.
    void open_gmaps_view();
    // Starts picking two calibration points on the map.
    void start_calibrate();

    // The names of the layers shown.
    std::set<std::string> get_visible() const;
    bool has_data() const;
    const FeatureList& features() const { return m_features; }
    const std::vector<std::string>& layers() const { return m_layers; }
    const std::optional<QString>& loading() const { return m_loading; }

    ConverterFactory converter_factory;

  private:
    void fill_layer_list();

    std::function<void()> m_on_open;
    std::function<void()> m_on_google_earth;
    FeatureList m_features;
    std::vector<std::string> m_layers;
    std::set<std::string> m_visible;
    std::optional<QString> m_loading;

    QTabWidget* m_tabs = nullptr;
    QTreeWidget* m_ltree = nullptr;
    QLabel* m_search_hint = nullptr;
    MapCanvas* m_canvas = nullptr;
    QLabel* m_lbl_msg = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_btn_cancel = nullptr;
    QLabel* m_lbl_stats = nullptr;
    QLabel* m_lbl_coord = nullptr;
};

}  // namespace dovivi::desktop
