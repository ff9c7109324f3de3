#pragma once
// The map view: the side panel with its tabs, the toolbar, the canvas and the status bar under
// the main window's header. It owns the scene of the open drawing (an immutable snapshot that a
// print worker may keep reading), the view state (centre and scale), the layer visibility and
// the background imagery, and it renders one cairo frame per redraw.
//
// Everything here runs on the window thread. Work that takes long for a big drawing (building
// the scene) is done by the caller's worker with MapView::prepare and handed to load().

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QTextCharFormat>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/geo/vn2000.hpp"
#include "core/imagery/basemap.hpp"
#include "core/model/features.hpp"
#include "core/platform/errlog.hpp"
#include "core/render/renderer.hpp"
#include "core/render/scene.hpp"
#include "core/render/shape_index.hpp"
#include "core/viewer/identify.hpp"
#include "core/viewer/measure.hpp"
#include "core/viewer/search.hpp"
#include "core/viewer/snapping.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace dovivi::desktop {

class MapCanvas;
struct FrameResult;

// The loaded drawing as the window hands it around: shared, never changed after loading.
using FeatureList = std::shared_ptr<const std::vector<Feature>>;

// Most shapes and texts drawn in one frame; smaller on screen than these are not drawn.
inline constexpr std::size_t MAX_SHAPES = 15000;
inline constexpr std::size_t MAX_TEXTS = 1500;
inline constexpr double MIN_PIXELS = 2.0;
inline constexpr double MIN_TEXT_PX = 4.0;
inline constexpr std::size_t MAX_RESULTS = 1000;
inline constexpr int SNAP_PIXELS = 10;
inline constexpr const char* MEASURE_COLOR = "#ff2d95";
inline constexpr const char* CHECK_ON = "☑";
inline constexpr const char* CHECK_OFF = "☐";
// Wait after the last request before a redraw, so bursts of events render once.
inline constexpr int REDRAW_DELAY_MS = 30;
// The background poll: first run, then the period.
inline constexpr int POLL_FIRST_MS = 300;
inline constexpr int POLL_EVERY_MS = 250;

// The canvas background of a theme: black for dark, white for light.
const char* canvas_bg(Theme theme);

// The background names of the toolbar's drop-down, in order; the first means none.
inline constexpr const char* NO_BASEMAP = "Không nền";
inline constexpr const char* BASEMAP_CHOICES[] = {"Không nền", "Vệ tinh", "Vệ tinh + nhãn", "Bản đồ đường"};

// The snap kinds of the snap menu, in menu order.
inline constexpr const char* SNAP_KINDS[] = {"end", "mid", "int", "perp", "near"};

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
    // Set by the owner: opens the print dialog on this view ("🖨  In / PDF" with a drawing).
    std::function<void()> on_print;

    ConverterFactory converter_factory;

    // --- Widgets other parts of the window reach -------------------------------------------
    // The side panel's tabs: "Lớp", "Tìm kiếm", "Thông tin" (indices 0–2); the owner appends
    // its own after them.
    QTabWidget* tabs() const { return m_tabs; }
    QWidget* canvas() const;
    // The measure bar above the canvas: hidden unless a measuring or picking tool is active.
    QLabel* lbl_measure() const { return m_lbl_measure; }
    QLabel* lbl_msg() const { return m_lbl_msg; }
    // The status bar's progress bar: hidden unless set_loading shows it or the owner does.
    QProgressBar* progress() const { return m_progress; }
    QLabel* lbl_stats() const { return m_lbl_stats; }
    QLabel* lbl_coord() const { return m_lbl_coord; }
    QPushButton* btn_cancel() const { return m_btn_cancel; }
    QPushButton* btn_dist() const { return m_btn_dist; }
    QPushButton* btn_area() const { return m_btn_area; }
    QToolButton* btn_snap() const { return m_btn_snap; }
    QMenu* snap_menu() const { return m_snap_menu; }
    QPushButton* btn_text() const { return m_btn_text; }
    QPushButton* btn_fill() const { return m_btn_fill; }
    QComboBox* base_choice() const { return m_base_choice; }
    QPushButton* btn_print() const { return m_btn_print; }
    QLineEdit* layer_filter() const { return m_lfilter; }
    QTreeWidget* ltree() const { return m_ltree; }
    QTextEdit* info() const { return m_info; }
    QPushButton* btn_gmaps() const { return m_btn_gmaps; }
    // The search tab's entries, count label and result list.
    QLineEdit* ent_coord() const { return m_ent_coord; }
    QLineEdit* ent_q() const { return m_ent_q; }
    QLabel* lbl_count() const { return m_lbl_count; }
    QTreeWidget* results_tree() const { return m_results; }

    // --- The drawing ---------------------------------------------------------------------
    // The scene of features and ordered layer names, with the layers shown (all when none
    // are given). Pure and thread-safe: the owner's load worker calls it for big drawings.
    static std::shared_ptr<const Scene> prepare(FeatureList features, std::vector<std::string> layers,
                                                std::optional<std::set<std::string>> visible = std::nullopt);
    // Replaces the drawing: prepares its scene here, then as load(scene).
    void load(FeatureList features, std::vector<std::string> layers,
              std::optional<std::set<std::string>> visible = std::nullopt);
    // Replaces the drawing with a prepared scene: resets selection, marker, measuring and
    // search, refills the layer list, empties the info text and fits the drawing.
    void load(std::shared_ptr<const Scene> scene);

    // The current snapshot; it never changes, a visibility change or a load replaces it.
    const std::shared_ptr<const Scene>& scene() const { return m_scene; }
    bool has_data() const { return m_scene->has_data(); }
    const std::vector<std::string>& layers() const { return m_scene->layers(); }
    // The names of the layers shown.
    std::set<std::string> get_visible() const { return m_scene->visible(); }
    // Shows exactly these layers (names not in layers() are kept but never match anything).
    void set_visible(std::set<std::string> visible);

    // --- View state and transforms ---------------------------------------------------------
    double cx() const { return m_cx; }
    double cy() const { return m_cy; }
    // Canvas pixels per drawing unit; positive and finite.
    double scale() const { return m_scale; }
    Theme theme() const { return m_theme; }
    // Base line width in canvas pixels.
    double lw() const { return m_lw; }
    const std::optional<QString>& loading() const { return m_loading; }
    std::optional<std::size_t> selected() const { return m_selected; }
    std::optional<Point> marker() const { return m_marker; }
    // The background imagery, or none; shared so that a print worker may keep it.
    std::shared_ptr<Basemap> basemap() const { return m_basemap; }

    // The canvas size, each side at least 10 pixels.
    std::pair<int, int> _wh() const;
    // Canvas pixels to drawing coordinates and back.
    Point to_world(double sx, double sy) const;
    Point to_screen(double x, double y) const;
    // The drawing rectangle the canvas covers.
    dovivi::Box view_box() const;
    // cx, cy, scale and the given size (the canvas size by default).
    View current_view(std::optional<int> w = std::nullopt, std::optional<int> h = std::nullopt) const;

    // Fits the drawing (margin 0.92); without data only asks for a redraw.
    void zoom_extent();
    // Centres box (x0, y0, x1, y1) and fits it with the margin.
    void zoom_to(const dovivi::Box& box, double margin = 0.92);
    // Multiplies the scale by factor keeping the drawing point under (sx, sy) in place; the
    // canvas centre by default. Nothing without data, and nothing when the scale would stop
    // being a positive finite number.
    void _zoom_at(double factor, std::optional<double> sx = std::nullopt, std::optional<double> sy = std::nullopt);

    // Redraws 30 ms after the last request; bursts collapse into one frame.
    void request_redraw();
    // Draws at once.
    void redraw();

    // --- Toolbar choices -----------------------------------------------------------------
    bool var_snap() const { return m_var_snap; }
    const std::map<std::string, bool>& snap_modes() const { return m_snap_modes; }
    bool var_text() const { return m_var_text; }
    bool var_fill() const { return m_var_fill; }
    QString var_base() const;
    QString var_lfilter() const;

    // --- Status bar ----------------------------------------------------------------------
    // Shows text in the status line in the colour of kind ("info", "ok", "warn", "err"); with
    // record, kinds "warn" and "err" also go to the error log with the details.
    void set_message(const QString& text, std::string_view kind = "info", bool record = true,
                     const std::optional<errlog::FailureDetails>& details = std::nullopt);
    // A text shows the loading screen with it and starts the progress bar (a running bar
    // until the owner gives it a range); no text or an empty one ends the loading state.
    void set_loading(const std::optional<QString>& text);
    // Selects the search tab and puts the keyboard focus into its entry, text selected.
    void focus_search();

    // --- Drawing choices -----------------------------------------------------------------
    // "Không nền" drops the background; another provider name builds its basemap (kept when
    // it is the current one). Unknown names are refused with a warning.
    void set_basemap(const QString& name);
    void toggle_theme();
    // With data, asks the owner to open the print dialog; without data nothing.
    void print_dialog();
    // The basemap poll: a finished download asks for a redraw; a finished batch is reported.
    void _poll_basemap();

    // --- Tools (measuring, picking, identify, search, map links) ---------------------------
    // Mode "dist", "area" or "calib"; the same mode again while unfinished switches it off.
    void start_measure(const QString& mode);
    void finish_measure();
    void clear_measure();
    // "dist", "area", "calib", or empty when no tool is set.
    QString measure_mode() const;
    const std::vector<Point>& measure_pts() const { return m_measure.points(); }
    bool measure_done() const { return m_measure.done(); }
    // A measuring or picking tool is active and unfinished.
    bool measuring() const { return m_measure.active(); }
    // The kind the pointer snapped to at its last motion, or none (no marker).
    std::optional<viewer::SnapKind> snap_kind() const { return m_snap_kind; }
    void search_text();
    void search_area();
    void search_coordinate();
    // Every result of the last search, also those beyond the listed rows.
    const std::vector<viewer::SearchResult>& results() const { return m_found.results; }
    // Opens Google Maps at a drawing point (zoom cut to an integer); warns outside Vietnam.
    void open_gmaps_at(double x, double y, double zoom = 18.0);
    // Opens Google Maps for the area in view.
    void open_gmaps_view();
    // Starts picking two calibration points on the map.
    void start_calibrate();
    // The right-click menu, built once; its commands act on menu_xy().
    QMenu* ctx_menu() const { return m_ctx_menu; }
    // The drawing point of the last right click, and of the last finding in the info text.
    std::optional<Point> menu_xy() const { return m_menu_xy; }
    std::optional<Point> click_xy() const { return m_click_xy; }
    // The character format of an info-text style: "h" heading, "v" value, "t" text.
    static QTextCharFormat info_style(std::string_view style);

    // --- Observation (tests and benchmarks) ------------------------------------------------
    enum class Screen { empty, loading, map };
    // What the last redraw put on the canvas.
    Screen screen() const { return m_screen; }
    // A frame is being drawn.
    bool rendering() const { return m_render_thread.joinable(); }
    // No redraw is waiting and none is being drawn: the last frame shows the current state.
    bool settled() const;
    // Frames rendered with cairo and shown since construction.
    std::size_t frames_rendered() const { return m_frames; }
    // The last frame (it shares the pixels the next redraw writes; copy to keep it).
    const QImage& frame() const { return m_frame_image; }
    RenderCounts last_counts() const { return m_counts; }
    // The picture's offset during and right after a pan, until the next frame.
    QPoint pan_offset() const { return m_pan; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class MapCanvas;

    void build_side_panel(QWidget* side);
    QWidget* build_layer_tab();
    QWidget* build_search_tab();
    QWidget* build_info_tab();
    QWidget* build_toolbar(QWidget* parent);
    QWidget* build_status_bar(QWidget* parent);
    QPushButton* _toggle(QWidget* parent, const QString& text, bool* variable, std::function<void()> action);

    void _fill_layer_tree();
    void _on_layer_click(QTreeWidgetItem* item);
    void _set_all_layers(bool on);
    void _set_scene(std::shared_ptr<const Scene> scene);
    void _set_view(double cx, double cy, double scale);
    void _reset_interaction();
    void _update_tool_buttons();
    void _update_snap_button();
    void _fit_toolbar();
    void _dispose_basemap();

    // Canvas input, routed from MapCanvas.
    void _on_press(QPoint pos);
    void _on_drag(QPoint pos);
    void _on_release(QPoint pos);
    void _on_double_click(QPoint pos);
    void _on_right_click(QPoint pos, QPoint global);
    void _on_motion(QPoint pos);
    void _on_wheel(int delta, QPoint pos);
    bool _on_key(int key);
    void _on_leave();

    // Tool hooks: what a click, a motion or a key does for the tools.
    void _build_tools();
    void _reset_tools();
    const ShapeIndex* _shape_index() const;
    viewer::SnapSettings _snap_settings() const;
    // The snap of a canvas pixel for the current tool: the raw point when it does not snap.
    viewer::SnapResult _snap(double sx, double sy);
    void _measure_click(double sx, double sy);
    void _calib_click(double sx, double sy);
    void _identify(double x, double y);
    void _context_menu(double x, double y, QPoint global);
    void _undo_point();
    // The bar's text for the placed points and an optional provisional point.
    void _update_measure_label(std::optional<Point> extra = std::nullopt);
    void _show_info(const std::vector<viewer::InfoRun>& runs, Point at, bool switch_tab = true);
    void _show_results(viewer::ResultList list);
    void _goto_result();
    void _place(const viewer::Placement& placement, Point at);
    void _copy(bool latlon);
    void _open_link(const viewer::MapsLink& link);
    // Overlays painted above the frame, in canvas coordinates of the current view.
    void _draw_measure(QPainter& p) const;
    void _draw_rubber(QPainter& p) const;

    // A frame is rendered by a worker from a copy of the state; the window thread shows the
    // last finished frame, placed for the current view, until the next one is in.
    void _start_frame();
    void _frame_done(const std::shared_ptr<FrameResult>& r);
    // Where the last frame lies on the canvas now, in canvas pixels.
    QRectF _frame_rect() const;
    void _restore_cursor();

    std::function<void()> m_on_open;
    std::function<void()> m_on_google_earth;

    std::shared_ptr<const Scene> m_scene;
    double m_cx = 0.0;
    double m_cy = 0.0;
    double m_scale = 1.0;
    Theme m_theme = Theme::dark;
    double m_lw = 1.0;
    std::optional<QString> m_loading;
    std::optional<std::size_t> m_selected;
    std::optional<Point> m_marker;
    std::shared_ptr<Basemap> m_basemap;

    // The left-button gesture: press position, last position, moved beyond the click slop.
    struct Drag {
        QPoint press;
        QPoint last;
        bool moved = false;
    };
    std::optional<Drag> m_drag;
    QPoint m_pan;
    int m_wheel_pending = 0;  // wheel angle not yet worth a zoom step

    bool m_var_snap = true;
    std::map<std::string, bool> m_snap_modes{
        {"end", true}, {"mid", true}, {"int", true}, {"perp", true}, {"near", false}};
    bool m_var_text = true;
    bool m_var_fill = false;

    viewer::Measurement m_measure;
    std::optional<Point> m_rubber;  // the pointer's (snapped) drawing point while a tool is active
    std::optional<viewer::SnapKind> m_snap_kind;
    // Built for the scene's text arrays on first need; a load drops it.
    std::shared_ptr<const viewer::TextIndex> m_text_ix;
    viewer::ResultList m_found;
    std::optional<Point> m_click_xy;
    std::optional<Point> m_menu_xy;
    QMenu* m_ctx_menu = nullptr;

    Surface m_frame_surface;  // the last frame's pixels, which m_frame_image wraps
    Surface m_spare;          // the frame before it, drawn over again when its size fits
    QImage m_frame_image;
    View m_frame_view;  // the view the last frame shows
    std::thread m_render_thread;
    bool m_redraw_again = false;  // a redraw was asked for while a frame was being drawn
    unsigned m_generation = 0;    // counts loads; frames of an older drawing are dropped
    RenderCounts m_counts;
    std::size_t m_frames = 0;
    Screen m_screen = Screen::empty;

    QTimer* m_redraw_timer = nullptr;
    QTimer* m_poll_timer = nullptr;

    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_lfilter = nullptr;
    QTreeWidget* m_ltree = nullptr;
    QLineEdit* m_ent_coord = nullptr;
    QLineEdit* m_ent_q = nullptr;
    QLabel* m_lbl_count = nullptr;
    QTreeWidget* m_results = nullptr;
    QTextEdit* m_info = nullptr;
    QPushButton* m_btn_gmaps = nullptr;
    QPushButton* m_btn_dist = nullptr;
    QPushButton* m_btn_area = nullptr;
    QToolButton* m_btn_snap = nullptr;
    QMenu* m_snap_menu = nullptr;
    QPushButton* m_btn_text = nullptr;
    QPushButton* m_btn_fill = nullptr;
    QComboBox* m_base_choice = nullptr;
    QPushButton* m_btn_print = nullptr;
    QFrame* m_toolbar = nullptr;
    // Toolbar controls with their full texts; a narrow toolbar shows only their signs.
    std::vector<std::pair<QWidget*, QString>> m_compactable;
    int m_toolbar_full = 0;  // width the full texts need, measured once
    bool m_toolbar_compact = false;
    QLabel* m_lbl_measure = nullptr;
    MapCanvas* m_canvas = nullptr;
    QLabel* m_lbl_msg = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_btn_cancel = nullptr;
    QLabel* m_lbl_stats = nullptr;
    QLabel* m_lbl_coord = nullptr;
};

namespace detail {

// Bands a frame of this many device rows is drawn in: one per core, each at least 64 rows, at most 8.
int band_count(int rows);

// The renderer's drawing of a scene into an ARGB32 frame, in that many bands of rows drawn side
// by side on their own threads, with the canvas-to-device scale dpr; the counts of render().
RenderCounts draw_bands(cairo_surface_t* frame, const Scene& scene, const View& view, const RenderOptions& o,
                        double dpr, int bands);

}  // namespace detail

}  // namespace dovivi::desktop
