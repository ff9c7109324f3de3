/*
 * Writes the visible layers as KMZ or KML, saves the read drawing as a .ztd project and shows the
 * place in Google Maps or Google Earth. Both export paths first pass _prepare_export, which checks
 * the coordinates, asks its questions and hands on a PreparedExport; _run_export then writes the
 * file on a worker, and _exported finishes on the window thread. m_last_output is the file open_ge
 * opens, while m_ge_key tells whether the program's own Google Earth copy still matches the
 * current choices. Questions and dialogs let other events run, so the busy flag is tested again
 * after them.
 */
#include "desktop/app/export_workflow.hpp"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <system_error>

#include "core/app/links.hpp"
#include "core/app/open_drawing.hpp"
#include "core/export/kml_writer.hpp"
#include "core/model/cleaning.hpp"
#include "core/model/numfmt.hpp"
#include "core/platform/data_folder.hpp"
#include "core/store/project_file.hpp"
#include "desktop/app/crash.hpp"
#include "desktop/app/crs_panel.hpp"
#include "desktop/app/main_window.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/app/worker_failure.hpp"
#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {

namespace fs = std::filesystem;

namespace {

// More texts than this make Google Earth crawl; the user is asked first.
constexpr std::size_t MANY_TEXTS = 30000;
// The export tab's place among the side panel's tabs.
constexpr int EXPORT_TAB = 3;

// Counts in millions of bytes, so 2,340,000 bytes is 2.34 before rounding to one decimal. A size
// that cannot be read gives 0 instead of an exception, so a finished save is not reported as
// failed over its log line.
QString megabytes(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return qs(fmt_fixed(ec ? 0.0 : static_cast<double>(size) / 1'000'000.0, 1));
}

QString stem_of(const fs::path& p) {
    return qpath(p.stem());
}

// Compares in lower case, so "MAP.ZTD" counts as a project file too.
bool is_ztd(const fs::path& p) {
    return QString::fromStdString(platform::path_to_utf8(p.extension())).toLower() == QStringLiteral(".ztd");
}

// The features an export takes: the visible layers' ones, in the drawing's order, as a copy
// of its own (label assignment rewrites the polygons' labels; the window's list stays as loaded).
std::vector<Feature> visible_copy(const std::vector<Feature>& all, const std::set<std::string>& visible,
                                  bool every_layer) {
    // With every layer visible the whole list is copied at once, which spares a set lookup for
    // each feature.
    if (every_layer) return all;
    std::vector<Feature> out;
    for (const Feature& f : all)
        if (visible.count(f.layer) != 0) out.push_back(f);
    return out;
}

// What the export worker does, the command-line tool's export step for step.
std::size_t write_export(std::vector<Feature> chosen, const Converter& conv, const ExportOptions& o,
                         const std::string& title, const fs::path& out) {
    // Labels are assigned before filtering, so the assignment sees all the chosen features,
    // including those the filter then drops. With labels off the step is skipped and the count
    // reported is 0.
    const std::size_t assigned = o.labels ? assign_labels(chosen) : 0;
    const std::vector<Feature> kept = filter_for_export(chosen, o.symbols, o.symbols);
    // Destroys the unfiltered features now, so that their coordinates and strings are not held in
    // memory beside the filtered list while the KML is built.
    chosen = {};
    KmlOptions k;
    k.title = title;
    k.include_text = o.text;
    k.fill_polygons = o.fill;
    k.label_polygons = o.labels;
    // The slider holds a percentage and the writer takes a fraction: 35 becomes 0.35.
    k.fill_opacity = o.opacity / 100.0;
    k.tile_size = o.tiles ? 1000.0 : 0.0;
    if (conv.is_wgs84()) {
        // For a drawing in degrees the options are adapted to the latitude of the middle of the
        // kept features. The middle goes through the converter first, so c.y is a latitude
        // whatever the axis order of the drawing. With no extent the options stay as set above.
        if (auto ext = extent(kept)) {
            const Point c = conv((ext->xmin + ext->xmax) / 2.0, (ext->ymin + ext->ymax) / 2.0);
            k = kml_options_for_degrees(k, c.y);
        }
    }
    save(out, build_kml(kept, conv, k));
    return assigned;
}

}  // namespace

// Builds the export card inside the window's export tab. The workflow is a child of the window,
// and the checkboxes and slider made here are the only store of the export options: options()
// reads them afresh at each call.
ExportWorkflow::ExportWorkflow(App& app, CrsPanel& panel) : QObject(&app), m_app(app), m_panel(panel) {
    QFrame* card = ui::card(app.export_cards(), QStringLiteral("Xuất Google Earth (KMZ)"),
                            QStringLiteral("Xuất các lớp đang hiện trên bản đồ (bật/tắt ở thẻ Lớp)."));
    // The widgets below are added straight to this layout, so ui::card has to give the card a
    // QVBoxLayout.
    auto* col = qobject_cast<QVBoxLayout*>(card->layout());
    auto check = [&](const QString& text, bool on) {
        auto* b = new QCheckBox(text, card);
        ui::set_variant(b, "Card");
        b->setChecked(on);
        col->addWidget(b);
        return b;
    };
    m_labels = check(QStringLiteral("Gán số thửa, loại đất vào vùng"), true);
    m_fill = check(QStringLiteral("Tô màu vùng kín"), true);
    m_symbols = check(QStringLiteral("Bỏ ký hiệu nhỏ (cây, nhà, hatch)"), true);
    m_tiles = check(QStringLiteral("Chi tiết chỉ hiện khi zoom gần (nhẹ)"), true);
    m_text = check(QStringLiteral("Xuất cả chữ (nặng với bản đồ lớn)"), false);
    col->addSpacing(6);
    auto* caption = new QLabel(QStringLiteral("Độ đậm màu tô"), card);
    ui::set_variant(caption, "CardMuted");
    col->addWidget(caption);
    m_opacity = new QSlider(Qt::Horizontal, card);
    m_opacity->setRange(5, 100);
    m_opacity->setValue(35);
    col->addWidget(m_opacity);
    col->addSpacing(8);
    m_export = new QPushButton(QStringLiteral("🌏  Xuất KMZ…"), card);
    ui::set_variant(m_export, "Accent");
    col->addWidget(m_export);
    col->addSpacing(6);
    m_open = new QPushButton(QStringLiteral("🌏  Mở trong Google Earth"), card);
    col->addWidget(m_open);
    for (QPushButton* b : {m_export, m_open}) b->setCursor(Qt::PointingHandCursor);

    connect(m_export, &QPushButton::clicked, this, [this] { export_(); });
    connect(m_open, &QPushButton::clicked, this, [this] { open_ge(); });
}

ExportOptions ExportWorkflow::options() const {
    ExportOptions o;
    o.labels = m_labels->isChecked();
    o.fill = m_fill->isChecked();
    o.symbols = m_symbols->isChecked();
    o.tiles = m_tiles->isChecked();
    o.text = m_text->isChecked();
    o.opacity = m_opacity->value();
    return o;
}

// Collects what the written file depends on, so that two equal keys mean an existing copy can be
// opened again. Moving the opacity from 35 to 40 or hiding one layer makes the keys differ. The
// province is left out; mode, meridian, swap and shift stand for the coordinate choice. A new
// option that changes the output must be added here, or an outdated copy would be reopened.
ExportKey ExportWorkflow::export_key(const std::set<std::string>& visible) const {
    const CrsState s = m_panel._crs_state();
    const ExportOptions o = options();
    ExportKey k;
    k.path = m_app.drawing_path();
    // Only the address of the loaded list, used for comparison; the key does not keep the list
    // alive.
    k.drawing = m_app.features().get();
    k.layers.assign(visible.begin(), visible.end());  // a set of UTF-8 names is in code-point order
    k.mode = s.mode;
    k.meridian = s.meridian;
    k.swap_xy = s.swap_xy;
    k.dx = s.dx;
    k.dy = s.dy;
    k.text = o.text;
    k.fill = o.fill;
    k.labels = o.labels;
    k.symbols = o.symbols;
    k.tiles = o.tiles;
    k.opacity = o.opacity;
    return k;
}

// The name comes from the drawing's stem alone, so "a/map.dxf" and "b/map.dxf" share "map.kmz" in
// the data folder. The path held in the ExportKey keeps one from being taken for the other.
fs::path ExportWorkflow::google_earth_copy() const {
    return data_dir() / "google_earth" / platform::path_from_utf8(u8(stem_of(m_app.drawing_path())) + ".kmz");
}

void ExportWorkflow::preview() {
    if (!m_app.has_features() || !m_app.facts().extent) return;
    Point ll;
    try {
        // Both the converter, for a meridian that is no number, and the placing of the centre can
        // throw; either ends in the same error box and no page is opened. In the result y is the
        // latitude and x the longitude.
        ll = placed_centre(*m_app.facts().extent, m_panel.converter(), m_panel.local());
    } catch (const std::exception& e) {
        m_app._error_box(QStringLiteral("Lỗi tọa độ: ") + QString::fromUtf8(e.what()));
        return;
    }
    m_app.log(qs(centre_line(ll.y, ll.x)), in_vietnam(ll.y, ll.x) ? "info" : "warn");
    platform::open_url(google_maps_url(ll.y, ll.x));
}

// Runs the save dialog in the drawing's folder with the drawing's stem as suggested name, and
// returns an empty path when the user cancels. exec() spins its own event loop, so callers must
// test the busy flag again afterwards.
fs::path ExportWorkflow::ask_target(const QString& title, const QString& suffix, const QStringList& filters) {
    const fs::path drawing = m_app.drawing_path();
    QFileDialog dialog(&m_app, title, qpath(drawing.parent_path()));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(suffix);
    dialog.selectFile(stem_of(drawing) + QLatin1Char('.') + suffix);
    // The extension added to a bare name follows the chosen filter ("KML (*.kml)" → .kml).
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        // Takes the extension from the last bracket of the filter: "Dữ liệu quy hoạch (.ztd)
        // (*.ztd)" gives "ztd", since the star and the end anchor pass over the first bracket.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\*\\.(\\w+)\\)$")).match(filter);
        if (m.hasMatch()) dialog.setDefaultSuffix(m.captured(1));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return path_of(dialog.selectedFiles().front());
}

void ExportWorkflow::save_project() {
    if (m_app.busy() || !m_app.has_features()) return;
    const fs::path target = ask_target(QStringLiteral("Lưu dữ liệu đã đọc"), QStringLiteral("ztd"),
                                       {QStringLiteral("Dữ liệu quy hoạch (.ztd) (*.ztd)")});
    if (target.empty() || m_app.busy()) return;

    const fs::path drawing = m_app.drawing_path();
    const CrsState s = m_panel._crs_state();
    std::error_code ec;
    const fs::path absolute = fs::absolute(drawing, ec);
    ZtdRecord record = ZtdRecord::object();
    // A drawing that was itself opened from a .ztd gets an empty source, so a project file does
    // not name a project file as its origin. Otherwise the absolute path is stored, or the path as
    // it stands when it cannot be made absolute.
    record["source"] = is_ztd(drawing) ? std::string() : platform::path_to_utf8(ec ? drawing : absolute);
    record["mode"] = s.mode;
    record["province"] = s.province;
    record["meridian"] = s.meridian;
    record["swap_xy"] = s.swap_xy;
    record["dx"] = s.dx;
    record["dy"] = s.dy;

    // Set before the worker starts, so no second save or export can begin while this one is
    // writing.
    m_app._set_busy(true);
    m_app.log(QStringLiteral("Đang lưu dữ liệu…"));
    QPointer<App> app(&m_app);
    // The worker shares ownership of the feature list, which therefore outlives the loading of
    // another drawing. It holds the window only through a QPointer and changes it only through
    // post_to. The size is read on the worker, after save_ztd has returned.
    start_worker(
        [app, target, record, features = m_app.features()] {
            run_reporting(
                [&] {
                    save_ztd(target, *features, record);
                    post_to(app, [target, size = megabytes(target)](App& a) {
                        a._set_busy(false);
                        a.log(QStringLiteral("Đã lưu ") + qpath(target.filename()) + QStringLiteral(" (") + size +
                                  QStringLiteral(" MB)."),
                              "ok");
                    });
                },
                [&](const QString& message, const errlog::FailureDetails& details) {
                    post_to(app, [message, details](App& a) {
                        a.fail(QStringLiteral("Không lưu được file .ztd: ") + message, details);
                    });
                });
        },
        Writes::project);
}

// Runs the checks and then up to two questions: first the missing province, then the number of
// texts. The steps are chained as callbacks because the answers arrive later, and go is called
// only if nothing was refused. It returns without calling go when busy, without a drawing, with no
// visible feature or with unusable coordinates.
void ExportWorkflow::_prepare_export(std::function<void(PreparedExport)> go) {
    if (m_app.busy() || !m_app.has_features()) return;
    const std::set<std::string> visible = m_app.map_view()->get_visible();
    const DrawingFacts& facts = m_app.facts();
    if (facts.features_on(visible) == 0) {
        m_app.show_box(QMessageBox::Information, QStringLiteral("Không có lớp nào đang hiện. Bật lớp ở thẻ Lớp."));
        return;
    }
    std::optional<Converter> conv;
    try {
        conv = m_panel.converter();
        // The result is dropped; the call is made for the exception it throws, so bad coordinates
        // are reported before any question is asked and before a file is chosen.
        if (auto ext = facts.extent_on(visible)) placed_centre(*ext, *conv, m_panel.local());
    } catch (const std::exception& e) {
        m_app._error_box(QStringLiteral("Lỗi tọa độ: ") + QString::fromUtf8(e.what()));
        return;
    }

    QPointer<ExportWorkflow> self(this);
    // The last step, once every question has been answered yes.
    auto finish = [self, visible, conv = *conv, go] {
        // Tested again because answers can come much later: by then the workflow may be gone,
        // another task running or the drawing no longer loaded. Since go runs only past this test,
        // its callers may capture this.
        if (!self || self->m_app.busy() || !self->m_app.has_features()) return;
        PreparedExport p{self->m_app.features(), visible, conv, self->export_key(visible), self->options()};
        self->m_panel._remember_crs();
        go(std::move(p));
    };
    auto many_texts = [self, visible, finish] {
        if (!self) return;
        const std::size_t texts = self->options().text ? self->m_app.facts().texts_on(visible) : 0;
        // The limit itself passes: 30,000 texts go straight on and 30,001 bring up the question.
        // With text export off the count is taken as 0.
        if (texts <= MANY_TEXTS) {
            finish();
            return;
        }
        self->m_app.ask(QStringLiteral("Sẽ xuất ") + qs(group_thousands(texts)) +
                            QStringLiteral(" chữ – Google Earth có thể rất chậm.\nVẫn tiếp tục?"),
                        [finish](bool yes) {
                            if (yes) finish();
                        });
    };
    const CrsState s = m_panel._crs_state();
    // WGS84 needs no meridian and a chosen province has supplied one, so only a projected mode
    // without a province leads to the question.
    if (s.code() == "wgs84" || !s.province.empty()) {
        many_texts();
        return;
    }
    m_app.ask(QStringLiteral("Chưa chọn tỉnh – đang dùng kinh tuyến trục ") + qs(s.meridian) +
                  QStringLiteral(".\nSai kinh tuyến trục sẽ làm bản đồ lệch vị trí. Vẫn tiếp tục?"),
              [self, many_texts](bool yes) {
                  if (yes) {
                      many_texts();
                  } else if (self) {
                      // After a no, the tab with the coordinate-system card comes to the front, so
                      // the province can be chosen there.
                      self->m_app.map_view()->tabs()->setCurrentIndex(EXPORT_TAB);
                  }
              });
}

void ExportWorkflow::export_() {
    _prepare_export([this](PreparedExport p) {
        const fs::path target = ask_target(QStringLiteral("Xuất KMZ"), QStringLiteral("kmz"),
                                           {QStringLiteral("Google Earth KMZ (*.kmz)"), QStringLiteral("KML (*.kml)")});
        if (target.empty() || m_app.busy()) return;
        _run_export(std::move(p), target, false);
    });
}

// Exports to the fixed copy in the data folder without asking for a name, or reopens that copy
// when its key equals the current one and the file still exists. The key lives in memory only, so
// the first call after a start writes the file anew.
void ExportWorkflow::open_google_earth() {
    _prepare_export([this](PreparedExport p) {
        fs::path target = google_earth_copy();
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (const fs::path abs = fs::absolute(target, ec); !ec) target = abs;
        if (m_ge_key && *m_ge_key == p.key && fs::is_regular_file(target, ec)) {
            // Must be set before open_ge, which opens m_last_output and would come back to this
            // method if it found no file there.
            m_last_output = target;
            m_app.log(QStringLiteral("Mở lại bản Google Earth đã xuất (không có thay đổi)."), "ok");
            open_ge();
            return;
        }
        _run_export(std::move(p), target, true);
    });
}

void ExportWorkflow::_run_export(PreparedExport p, const fs::path& out, bool auto_open) {
    m_app._set_busy(true);
    m_app.map_view()->set_message(
        auto_open ? QStringLiteral("Đang tạo KMZ cho Google Earth…") : QStringLiteral("Đang xuất KMZ…"), "info", false);
    start_stepping();

    // Worked out here, like the title, because the window's facts and path belong to the window
    // thread; the worker receives finished values.
    const bool every_layer = std::all_of(m_app.facts().layers.begin(), m_app.facts().layers.end(),
                                         [&](const auto& entry) { return p.visible.count(entry.first) != 0; });
    const std::string title = platform::path_to_utf8(m_app.drawing_path().filename());
    QPointer<ExportWorkflow> self(this);
    start_worker(
        [self, p = std::move(p), out, auto_open, every_layer, title] {
            run_reporting(
                [&] {
                    // The copy is made on the worker, so duplicating a large drawing does not hold
                    // up the window.
                    const std::size_t labels = write_export(visible_copy(*p.features, p.visible, every_layer),
                                                            p.converter, p.options, title, out);
                    post_to(self, [out, labels, key = p.key, auto_open](ExportWorkflow& w) {
                        w._exported(out, labels, key, auto_open);
                    });
                },
                [&](const QString& message, const errlog::FailureDetails& details) {
                    post_to(self, [message, details](ExportWorkflow& w) {
                        w.stop_stepping();
                        w.m_app.fail(QStringLiteral("Không xuất được KMZ: ") + message, details);
                    });
                });
        },
        Writes::export_file);
}

// The running indicator moves a step every 12 ms on a timer of its own: the style's busy
// animation keeps the event loop spinning and takes the worker's processor time.
void ExportWorkflow::start_stepping() {
    QProgressBar* bar = m_app.map_view()->progress();
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->show();
    if (m_step == nullptr) {
        m_step = new QTimer(this);
        m_step->setInterval(12);
        connect(m_step, &QTimer::timeout, this, [this] {
            QProgressBar* b = m_app.map_view()->progress();
            // The modulus 101 keeps the value within 0 to 100: it climbs 0, 2, … 100, then 102
            // wraps to 1 and the next sweep takes the odd values up to 99 before returning to 0.
            // One sweep lasts about 0.6 seconds.
            b->setValue((b->value() + 2) % 101);
        });
    }
    m_step->start();
}

void ExportWorkflow::stop_stepping() {
    if (m_step != nullptr) m_step->stop();
    QProgressBar* bar = m_app.map_view()->progress();
    bar->hide();
    bar->setValue(0);
}

// Clears the busy state before anything is opened, because open_ge may fall back to a new export,
// and _prepare_export returns at once while the window is busy.
void ExportWorkflow::_exported(const fs::path& out, std::size_t labels, const ExportKey& key, bool auto_open) {
    stop_stepping();
    m_app._set_busy(false);
    m_last_output = out;
    m_open->setEnabled(true);
    // Only the copy's own export stands for it; a file of the user's choice is another file.
    if (auto_open) m_ge_key = key;
    const QString size = megabytes(out);
    if (auto_open) {
        m_app.log(QStringLiteral("Đã tạo bản Google Earth (") + size + QStringLiteral(" MB) – đang mở…"), "ok");
        open_ge();
        return;
    }
    m_app.log(QStringLiteral("Đã xuất ") + qpath(out.filename()) + QStringLiteral(" (") + size +
                  QStringLiteral(" MB, gán ") + qs(group_thousands(labels)) + QStringLiteral(" nhãn)."),
              "ok");
    QPointer<ExportWorkflow> self(this);
    m_app.ask(QStringLiteral("Đã xuất KMZ. Mở bằng Google Earth ngay?"), [self](bool yes) {
        if (yes && self) self->open_ge();
    });
}

// Opens the last written file. If nothing has been exported yet, or the file has since been
// deleted or moved, it goes through open_google_earth, which comes back here once the copy exists.
void ExportWorkflow::open_ge() {
    std::error_code ec;
    if (!m_last_output || !fs::is_regular_file(*m_last_output, ec)) {
        open_google_earth();
        return;
    }
    // A false result is taken to mean that no program handles the file, and the download page is
    // offered instead.
    if (platform::shell_open(*m_last_output)) return;
    m_app.ask(QStringLiteral("Máy chưa cài Google Earth Pro.\n\nMở trang tải Google Earth Pro?"), [](bool yes) {
        if (yes) platform::open_url(google_earth_download_url());
    });
}

}  // namespace dovivi::desktop
