#include "desktop/app/main_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/app/links.hpp"
#include "core/app/loading.hpp"
#include "core/app/open_drawing.hpp"
#include "core/geo/crs_guess.hpp"
#include "core/imagery/basemap.hpp"
#include "core/model/error.hpp"
#include "core/model/feedback.hpp"
#include "core/platform/files.hpp"
#include "core/store/settings.hpp"
#include "desktop/app/crash.hpp"
#include "desktop/app/crs_panel.hpp"
#include "desktop/app/export_workflow.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/app/shift_control.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/printing/printing.hpp"
#include "desktop/ui/legal.hpp"
#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {

namespace fs = std::filesystem;
using ui::C;
using ui::px;

namespace {

// After a load: the province dialog when the province is not settled, else the background
// alignment check.
constexpr int ASK_PROVINCE_MS = 150;
constexpr int BG_CHECK_MS = 800;

// How often the window reads the running load's progress. Reading is one atomic load, so the
// bar can move smoothly without the worker posting anything.
constexpr int PROGRESS_POLL_MS = 50;

// Where the details of a failure are, for the error boxes: the log, or, when the entry could
// not be written there (a full disk, no permission), that it could not, so that nobody looks
// for it in vain.
QString details_note(bool logged) {
    const QString log = qpath(errlog::log_path());
    if (logged) return QStringLiteral("Chi tiết lỗi đã lưu tại:\n") + log;
    return QStringLiteral("Không ghi được chi tiết lỗi vào file nhật ký (ổ đĩa đầy hoặc không có quyền ghi):\n") + log;
}

// A label that shortens its text with an ellipsis in the middle instead of pushing the header's
// buttons off the window; its full text stays in the tooltip.
class ElidedLabel : public QLabel {
  public:
    using QLabel::QLabel;
    void set_full_text(const QString& text) {
        m_full = text;
        setToolTip(text);
        setText(text);
        updateGeometry();
        update();
    }
    QSize minimumSizeHint() const override {
        return {std::min(QLabel::sizeHint().width(), fontMetrics().horizontalAdvance(QStringLiteral("M…M")) * 3),
                QLabel::minimumSizeHint().height()};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QRect r = contentsRect();
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(m_full, Qt::ElideMiddle, r.width()));
    }

  private:
    QString m_full;
};

QFrame* rule(QWidget* parent, int w, int h) {
    auto* r = new QFrame(parent);
    ui::set_variant(r, "Rule");
    r->setFixedSize(w, h);
    return r;
}

QPushButton* header_button(QWidget* parent, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The emoji alone, for the compact header: "🌏  Google Earth" → "🌏".
QString icon_part(const QString& label) {
    return label.section(QStringLiteral("  "), 0, 0);
}

}  // namespace

App::App(ProgramFiles files, QWidget* parent) : QWidget(parent), m_files(std::move(files)) {
    ui::apply_theme(this);
    setWindowTitle(QString::fromUtf8(APP_NAME));
    load_icons();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    build_header(column);
    auto* under_header = new QFrame(this);
    ui::set_variant(under_header, "Rule");
    under_header->setFixedHeight(1);
    column->addWidget(under_header);

    m_map = new MapView(
        this, [this] { return converter_safe(); }, [this] { choose_file(); }, [this] { open_google_earth(); });
    m_map->on_cancel = [this] { cancel_running(); };
    install_print_dialog(m_map, {[this] { return m_path; }, [this] { return std::optional<CrsState>(crs()); },
                                 [this] { return m_crs_panel->local(); }});
    column->addWidget(m_map, 1);
    build_export_tab();
    // The export tab's first three cards, in order.
    m_crs_panel = new CrsPanel(*this, m_province);
    m_shift = new ShiftControl(*this, *m_crs_panel);
    m_export = new ExportWorkflow(*this, *m_crs_panel);
    bind_keys();

    m_progress_timer = new QTimer(this);
    m_progress_timer->setInterval(PROGRESS_POLL_MS);
    connect(m_progress_timer, &QTimer::timeout, this, [this] {
        if (!m_feedback) return;
        const double f = m_feedback->fraction();
        if (f <= 0.0) return;
        QProgressBar* bar = m_map->progress();
        if (bar->maximum() != 1000) bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::lround(std::clamp(f, 0.0, 1.0) * 1000)));
    });

    _set_busy(false);
    place_on_screen();
    if (GuardedApplication* app = GuardedApplication::instance())
        app->on_failure = [this](std::exception_ptr failure) { _on_callback_failure(failure); };
}

App::~App() {
    if (GuardedApplication* app = GuardedApplication::instance()) app->on_failure = nullptr;
    // A load still running finds no window to post to; it only needs to stop soon.
    if (m_feedback) m_feedback->cancel();
    if (m_cursor_busy) QApplication::restoreOverrideCursor();
}

void App::load_icons() {
    // Each icon on its own: a missing or unreadable file changes nothing.
    const QIcon ico(qpath(m_files.app_ico()));
    if (!ico.availableSizes().isEmpty()) QApplication::setWindowIcon(ico);
    const QImage logo(qpath(m_files.icon_png()));
    if (logo.isNull()) return;
    QIcon icon;
    for (int side : {64, 32, 16})
        icon.addPixmap(QPixmap::fromImage(logo.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // High-DPI taskbars and title bars pick the larger original over an upscaled 64.
    if (logo.width() > 64) icon.addPixmap(QPixmap::fromImage(logo));
    setWindowIcon(icon);
}

void App::place_on_screen() {
    setMinimumSize(1000, 640);
    QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (s == nullptr) return;
    const QRect g = detail::window_geometry(s->geometry().size());
    resize(g.size());
    move(s->geometry().topLeft() + g.topLeft());
}

void App::build_header(QVBoxLayout* column) {
    auto* header = new QFrame(this);
    m_header = header;
    ui::set_variant(header, "Header");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(0);

    // Brand block: logo, then the product mark in three labels without space between them.
    const QImage logo(qpath(m_files.icon_png()));
    if (!logo.isNull()) {
        auto* l = new QLabel(header);
        const qreal dpr = devicePixelRatioF();
        QImage scaled = logo.scaled(QSize(px(28), px(28)) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        l->setPixmap(QPixmap::fromImage(scaled));
        row->addWidget(l);
        row->addSpacing(px(8));
    }
    auto brand = [&](const QString& text, double pt, bool bold, const char* colour) {
        auto* l = new QLabel(text, header);
        l->setFont(ui::font(pt, bold));
        l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
        return l;
    };
    row->addWidget(brand(QStringLiteral("ZT"), 14, true, C.brand2));
    row->addWidget(brand(QStringLiteral(" Rivovu"), 14, true, C.fg));
    auto* by = brand(QStringLiteral("  by KAROVA"), 9, false, C.muted);
    by->setContentsMargins(0, 0, 0, px(3));
    row->addWidget(by, 0, Qt::AlignBottom);

    row->addSpacing(14);
    row->addWidget(rule(header, 1, 22));
    row->addSpacing(14);
    auto* file = new ElidedLabel(header);
    ui::set_variant(file, "File");
    file->set_full_text(QStringLiteral("Chưa mở file"));
    m_file_label = file;
    row->addWidget(file);
    row->addSpacing(14);
    row->addWidget(rule(header, 1, 22));
    row->addSpacing(14);
    auto* province_label = new QLabel(QStringLiteral("📍 Tỉnh"), header);
    ui::set_variant(province_label, "File");
    row->addWidget(province_label);
    row->addSpacing(6);
    m_province = new QComboBox(header);
    m_province->setMinimumContentsLength(18);
    m_province->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_province->setMaxVisibleItems(20);
    // Its entries, selection and enabled state follow the coordinate-system card's list.
    row->addWidget(m_province);
    row->addSpacing(14);
    row->addStretch(1);

    m_btn_about = header_button(header, QStringLiteral("ⓘ"));
    m_btn_about->setToolTip(QStringLiteral("Giới thiệu"));
    m_btn_about->setMinimumWidth(m_btn_about->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 12);
    m_btn_guide = header_button(header, QStringLiteral("❓  Hướng dẫn"));
    m_btn_gmaps = header_button(header, QStringLiteral("🗺  Google Maps"));
    m_btn_gearth = header_button(header, QStringLiteral("🌏  Google Earth"));
    m_btn_open = header_button(header, QStringLiteral("📂  Mở file"));
    m_btn_save = header_button(header, QStringLiteral("💾  Lưu .ztd"));
    m_btn_export = header_button(header, QStringLiteral("🌏  Xuất KMZ"));
    ui::set_variant(m_btn_export, "Accent");
    for (QPushButton* b : {m_btn_guide, m_btn_gmaps, m_btn_gearth, m_btn_open, m_btn_save, m_btn_export})
        b->setProperty("full_text", b->text());

    for (QPushButton* b : {m_btn_about, m_btn_guide, m_btn_gmaps, m_btn_gearth}) {
        row->addWidget(b);
        row->addSpacing(6);
    }
    row->addSpacing(6);
    row->addWidget(rule(header, 1, 24));
    row->addSpacing(12);
    row->addWidget(m_btn_open);
    row->addSpacing(6);
    row->addWidget(m_btn_save);
    row->addSpacing(6);
    row->addWidget(m_btn_export);

    connect(m_btn_about, &QPushButton::clicked, this, [this] { show_about(); });
    connect(m_btn_guide, &QPushButton::clicked, this, [this] { open_guide(); });
    connect(m_btn_gmaps, &QPushButton::clicked, this, [this] { m_map->open_gmaps_view(); });
    connect(m_btn_gearth, &QPushButton::clicked, this, [this] { open_google_earth(); });
    connect(m_btn_open, &QPushButton::clicked, this, [this] { choose_file(); });
    connect(m_btn_save, &QPushButton::clicked, this, [this] { save_project(); });
    connect(m_btn_export, &QPushButton::clicked, this, [this] { export_kmz(); });
    column->addWidget(header);
}

void App::build_export_tab() {
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget();
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_export_cards = new QWidget(content);
    auto* cards_col = new QVBoxLayout(m_export_cards);
    cards_col->setContentsMargins(0, 0, 0, 0);
    cards_col->setSpacing(0);
    col->addWidget(m_export_cards);

    QFrame* files = ui::card(content, QStringLiteral("Tệp"));
    auto* files_col = qobject_cast<QVBoxLayout*>(files->layout());
    m_reread = new QCheckBox(QStringLiteral("Đọc lại từ file gốc (bỏ qua bộ nhớ đệm)"), files);
    ui::set_variant(m_reread, "Card");
    files_col->addWidget(m_reread);
    files_col->addSpacing(6);
    auto* reload_btn = new QPushButton(QStringLiteral("↻  Đọc lại file"), files);
    reload_btn->setCursor(Qt::PointingHandCursor);
    connect(reload_btn, &QPushButton::clicked, this, [this] { reload(); });
    files_col->addWidget(reload_btn, 0, Qt::AlignLeft);

    QFrame* journal = ui::card(content, QStringLiteral("Nhật ký"));
    m_log = new QPlainTextEdit(journal);
    m_log->setFont(ui::font(9));
    m_log->setWordWrapMode(QTextOption::WordWrap);
    m_log->setFrameShape(QFrame::NoFrame);
    m_log->document()->setDocumentMargin(0);
    m_log->setMaximumBlockCount(5000);  // a long session keeps its latest lines, not all of them
    m_log->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; padding: 6px 8px; }")
                             .arg(QLatin1String(C.field), QLatin1String(C.muted)));
    m_log->setFixedHeight(9 * m_log->fontMetrics().lineSpacing() + 12 + 4);
    journal->layout()->addWidget(m_log);

    col->addSpacing(12);
    col->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    m_map->tabs()->addTab(scroll, QStringLiteral("Xuất KMZ"));
}

void App::bind_keys() {
    auto bind = [this](const QKeySequence& key, auto action) {
        auto* s = new QShortcut(key, this);
        s->setContext(Qt::ApplicationShortcut);
        connect(s, &QShortcut::activated, this, action);
        return s;
    };
    bind(QKeySequence(QStringLiteral("Ctrl+O")), [this] { choose_file(); });
    bind(QKeySequence(QStringLiteral("Ctrl+S")), [this] { save_project(); });
    bind(QKeySequence(QStringLiteral("Ctrl+E")), [this] { export_kmz(); });
    bind(QKeySequence(QStringLiteral("Ctrl+F")), [this] { m_map->focus_search(); });
    bind(QKeySequence(QStringLiteral("Ctrl+G")), [this] { open_google_earth(); });
    bind(QKeySequence(QStringLiteral("Ctrl+M")), [this] { m_map->open_gmaps_view(); });
    bind(QKeySequence(Qt::Key_F1), [this] { open_guide(); });
    // Escape stops a load; at any other time it belongs to the map and the dialogs.
    m_esc = bind(QKeySequence(Qt::Key_Escape), [this] { cancel_running(); });
    m_esc->setEnabled(false);
}

std::vector<QPushButton*> App::header_buttons() const {
    return {m_btn_open, m_btn_save, m_btn_export, m_btn_gmaps, m_btn_gearth};
}

void App::log(const QString& message, std::string_view kind, const std::optional<errlog::FailureDetails>& details,
              bool record) {
    m_log->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + message);
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
    m_map->set_message(message.section(QLatin1Char('\n'), 0, 0), kind, false);
    if (record && (kind == "err" || kind == "warn"))
        errlog::write(kind, message.toStdString(), details, platform::path_to_utf8(m_path));
}

void App::show_box(int icon, const QString& text) {
    auto* box =
        new QMessageBox(static_cast<QMessageBox::Icon>(icon), QString::fromUtf8(APP_NAME), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void App::ask(const QString& text, std::function<void(bool)> answer) {
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromUtf8(APP_NAME), text,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, [box, answer = std::move(answer)] {
        // A box closed without a choice counts as "no".
        answer(box->clickedButton() == box->button(QMessageBox::Yes));
    });
    box->open();
}

void App::_error_box(const QString& message, const std::optional<errlog::FailureDetails>& details) {
    const bool logged = errlog::write("err", message.toStdString(), details, platform::path_to_utf8(m_path));
    show_box(QMessageBox::Critical, message + QStringLiteral("\n\n") + details_note(logged) +
                                        QStringLiteral("\nCần hỗ trợ: ") + qs(ui::support()));
}

void App::_on_callback_failure(const std::exception_ptr& failure) {
    const bool logged = _log_crash(failure, platform::path_to_utf8(m_path));
    const QString text = QStringLiteral("Đã xảy ra lỗi: ") + qs(errlog::details_of(failure).message) +
                         QStringLiteral("\n\n") + details_note(logged) +
                         (logged ? QStringLiteral("\nVui lòng gửi file này qua ") + qs(ui::support()) +
                                       QStringLiteral(" để được hỗ trợ.")
                                 : QStringLiteral("\nCần hỗ trợ: ") + qs(ui::support()));
    // Shown once the failed handler is fully unwound, so the box never runs inside it.
    QTimer::singleShot(0, this, [this, text] { show_box(QMessageBox::Critical, text); });
}

void App::_set_busy(bool busy) {
    m_busy = busy;
    for (QPushButton* b : header_buttons()) b->setEnabled(!busy);
    if (!busy && !(m_features && !m_features->empty()))
        for (QPushButton* b : header_buttons()) b->setEnabled(b == m_btn_open);
    if (busy && !m_cursor_busy) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_cursor_busy = true;
    } else if (!busy && m_cursor_busy) {
        QApplication::restoreOverrideCursor();
        m_cursor_busy = false;
    }
}

void App::open_guide() {
    std::error_code ec;
    if (!fs::is_regular_file(m_files.guide(), ec)) {
        show_box(QMessageBox::Information, QStringLiteral("Không tìm thấy file hướng dẫn HUONG_DAN.html."));
        return;
    }
    // The system's default action for an .html file is the browser; no command line is built.
    platform::shell_open(m_files.guide());
}

void App::choose_file() {
    if (m_busy) return;
    QStringList filters;
    for (const FileType& t : FILETYPES) {
        QString patterns = QString::fromUtf8(t.patterns.data(), static_cast<qsizetype>(t.patterns.size()));
#ifndef _WIN32
        // Linux file systems tell letter case apart; drawings from Windows often end in ".DWG".
        if (patterns != QStringLiteral("*.*")) patterns += QLatin1Char(' ') + patterns.toUpper();
#endif
        filters << QString::fromUtf8(t.label.data(), static_cast<qsizetype>(t.label.size())) + QStringLiteral(" (") +
                       patterns + QLatin1Char(')');
    }
    const QString start = m_path.empty() ? QString() : qpath(m_path.parent_path());
    const QString chosen =
        QFileDialog::getOpenFileName(this, QStringLiteral("Mở bản đồ"), start, filters.join(QStringLiteral(";;")),
                                     nullptr, QFileDialog::HideNameFilterDetails);
    if (!chosen.isEmpty()) load_file(platform::path_from_utf8(chosen.toStdString()));
}

void App::reload() {
    if (!m_path.empty()) load_file(m_path);
}

void App::load_file(const fs::path& path) {
    if (m_busy) return;
    // A folder, a FIFO or a device cannot be read as a drawing: say so at once, as for a file
    // that is not there, instead of starting a load (a FIFO would never end it).
    try {
        check_readable_file(path);
    } catch (const Error& e) {
        std::error_code ec;
        const bool missing = !fs::exists(fs::symlink_status(path, ec));
        show_box(QMessageBox::Warning, missing ? QStringLiteral("Không tìm thấy file:\n") + qpath(path)
                                               : QStringLiteral("Không mở được file: ") + QString::fromUtf8(e.what()));
        return;
    }
    m_previous_path = m_path;
    m_shift->drawing_changing();
    show_path(path);
    const QString name = qpath(path.filename());

    _set_busy(true);
    m_esc->setEnabled(true);
    m_map->set_loading(QStringLiteral("Đang đọc ") + name + QStringLiteral("…"));
    log(QStringLiteral("Đang đọc ") + qpath(path));

    // Everything the worker needs, copied here; it never reads the window.
    OpenRequest request;
    request.path = path;
    request.use_cache = !m_reread->isChecked();
    request.current = m_crs_panel->_crs_state();
    request.remembered = remembered_crs(path);

    const unsigned generation = ++m_generation;
    QPointer<App> self(this);
    // The step messages go to the status line; the bar reads the fraction by itself.
    auto feedback = std::make_shared<Feedback>(
        [self, generation, last = std::string()](double, const std::string& message) mutable {
            if (message.empty() || message == last) return;
            last = message;
            post_to(self, [generation, text = qs(message)](App& app) {
                if (generation == app.m_generation) app.m_map->set_message(text, "info", false);
            });
        });
    m_feedback = feedback;
    m_progress_timer->start();

    start_worker([self, request = std::move(request), feedback, generation] {
        const LoadLog log_line = [self, generation](const std::string& text) {
            post_to(self, [generation, text = qs(text)](App& app) {
                if (generation == app.m_generation) app.log(text);
            });
        };
        try {
            auto drawing = std::make_shared<LoadedDrawing>();
            drawing->opened = open_drawing(request, log_line, feedback.get());
            // A name standing for old provinces with different meridians: the imagery may still
            // tell which one (its step texts reach the status line through the feedback).
            if (drawing->opened.decision.settling.imagery_pending) {
                Basemap imagery("Vệ tinh");
                settle_by_imagery(drawing->opened, request, imagery, {}, feedback.get());
            }
            // The map's scene is built here too: the window thread only swaps it in.
            drawing->features = std::make_shared<const std::vector<Feature>>(std::move(drawing->opened.features));
            drawing->scene = MapView::prepare(drawing->features, drawing->opened.layers);
            drawing->facts = DrawingFacts::of(*drawing->features);
            post_to(self, [generation, drawing](App& app) { app._loaded(generation, drawing); });
        } catch (const Cancelled&) {
            // Cancelled from the window, which has already gone back to the previous drawing.
        } catch (const std::exception& e) {
            post_to(self, [generation,
                           message = QStringLiteral("Không mở được file: ") + QString::fromUtf8(error_text(e).c_str()),
                           details = errlog::details_of(e)](App& app) { app._failed(generation, message, details); });
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            _log_crash(failure);
            post_to(self,
                    [generation, message = QStringLiteral("Không mở được file: ") + qs(crash_message(failure)),
                     details = errlog::details_of(failure)](App& app) { app._failed(generation, message, details); });
        }
    });
}

void App::show_path(const fs::path& path) {
    m_path = path;
    if (path.empty()) {
        static_cast<ElidedLabel*>(m_file_label)->set_full_text(QStringLiteral("Chưa mở file"));
        setWindowTitle(QString::fromUtf8(APP_NAME));
        return;
    }
    const QString name = qpath(path.filename());
    static_cast<ElidedLabel*>(m_file_label)->set_full_text(name);
    setWindowTitle(name + QStringLiteral(" – ") + QString::fromUtf8(APP_NAME));
}

void App::end_load(unsigned generation) {
    (void)generation;
    m_progress_timer->stop();
    m_feedback.reset();
    m_esc->setEnabled(false);
    m_map->set_loading(std::nullopt);
}

namespace {

// Freeing a large drawing takes as long as building it; a worker does it, not the window.
template <class T>
void dispose(std::shared_ptr<T> data) {
    if (data) start_worker([data = std::move(data)]() mutable { data.reset(); });
}

}  // namespace

void App::_loaded(unsigned generation, std::shared_ptr<LoadedDrawing> drawing) {
    if (generation != m_generation) {
        dispose(std::move(drawing));
        return;
    }
    end_load(generation);
    // The previous drawing and its scene are freed on a worker once the map lets go of them.
    auto previous =
        std::make_shared<std::pair<FeatureList, std::shared_ptr<const Scene>>>(std::move(m_features), m_map->scene());
    m_features = drawing->features;
    m_drawing_path = m_path;
    m_layers = drawing->opened.layers;
    m_facts = std::move(drawing->facts);
    const bool settled = m_crs_panel->apply_decision(drawing->opened.decision);

    m_map->load(std::move(drawing->scene));
    _set_busy(false);
    // Set for this drawing only: another load meanwhile makes them do nothing.
    if (!settled) {
        QTimer::singleShot(ASK_PROVINCE_MS, this, [this, generation] {
            if (generation == m_generation) m_crs_panel->_ask_province();
        });
    } else {
        const CrsState s = m_crs_panel->_crs_state();
        if (!s.checked && s.code() != "wgs84" && s.dx == 0.0 && s.dy == 0.0) m_shift->schedule_bg_check(BG_CHECK_MS);
    }
    for (const CrsLine& line : drawing->opened.window_log()) log(qs(line.text), line.kind);
    dispose(std::move(previous));
    dispose(std::move(drawing));
}

void App::_failed(unsigned generation, const QString& message, const std::optional<errlog::FailureDetails>& details) {
    if (generation != m_generation) return;
    end_load(generation);
    fail(message, details);
}

void App::fail(const QString& message, const std::optional<errlog::FailureDetails>& details) {
    _set_busy(false);
    // A window waiting for a write to close on stays open to show why the write failed.
    if (m_close_timer != nullptr && m_close_timer->isActive()) m_close_timer->stop();
    m_asked_to_close = false;
    log(QStringLiteral("Lỗi: ") + message, "err", std::nullopt, false);
    _error_box(message, details);
}

void App::cancel_load() {
    if (!m_busy || !m_feedback) return;
    m_feedback->cancel();
    ++m_generation;  // whatever the worker still posts is dropped
    end_load(m_generation);
    _set_busy(false);
    const QString name = qpath(m_path.filename());
    // Unlike a failure, a cancel was the user's choice: the window goes back to naming the
    // drawing it still shows.
    show_path(m_previous_path);
    log(QStringLiteral("Đã dừng đọc file ") + name + QStringLiteral("; bản đồ đang mở vẫn giữ nguyên."));
}

void App::cancel_running() {
    if (m_feedback) {
        cancel_load();
    } else if (m_shift->aligning()) {
        m_shift->cancel();
    }
}

void App::set_cancellable(bool on) {
    m_esc->setEnabled(on);
}

void App::save_project() {
    m_export->save_project();
}

void App::export_kmz() {
    m_export->export_();
}

void App::open_google_earth() {
    m_export->open_google_earth();
}

void App::show_about() {
    ui::show_about(this, m_files);
}

CrsState App::crs() const {
    return m_crs_panel->_crs_state();
}

Point App::shift() const {
    return m_crs_panel->shift();
}

Converter App::converter() const {
    return m_crs_panel->converter();
}

Converter App::converter_safe() const {
    if (m_crs_panel->local() && has_features()) throw Error(LOCAL_NOT_PLACED);
    return m_crs_panel->converter();
}

namespace {

QString writing_text(Writes w) {
    switch (w) {
        case Writes::project:
            return QStringLiteral("Đang lưu file .ztd…");
        case Writes::export_file:
            return QStringLiteral("Đang xuất KMZ…");
        case Writes::pdf:
            return QStringLiteral("Đang tạo PDF…");
        case Writes::nothing:
            break;
    }
    return QStringLiteral("Đang lưu…");
}

// How often a window waiting to close looks whether the write has ended.
constexpr int CLOSE_POLL_MS = 50;

}  // namespace

void App::closeEvent(QCloseEvent* event) {
    const Writes writing = running_writes();
    if (writing == Writes::nothing) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_asked_to_close) return;
    m_asked_to_close = true;
    ask(writing_text(writing) + QStringLiteral(" Đợi xong rồi đóng?"), [this](bool wait) {
        if (!wait) {
            m_asked_to_close = false;
            log(QStringLiteral("Chưa đóng cửa sổ: file vẫn đang được ghi."));
            return;
        }
        log(QStringLiteral("Sẽ đóng cửa sổ khi ghi file xong…"));
        close_when_written();
    });
}

void App::close_when_written() {
    if (m_close_timer == nullptr) {
        m_close_timer = new QTimer(this);
        m_close_timer->setInterval(CLOSE_POLL_MS);
        connect(m_close_timer, &QTimer::timeout, this, [this] {
            if (running_writes() != Writes::nothing) return;
            m_close_timer->stop();
            // Queued behind what the writer posted before it ended: a failure it reports is
            // shown, and keeps the window open, before this closes it.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_asked_to_close) return;
                    m_asked_to_close = false;
                    close();
                },
                Qt::QueuedConnection);
        });
    }
    m_close_timer->start();
}

void App::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update_header_compactness();
}

// On narrow screens the secondary buttons show only their emoji (the full label stays in the
// tooltip), so the header never pushes a button off the window.
void App::update_header_compactness() {
    const std::array<QPushButton*, 3> secondary = {m_btn_guide, m_btn_gmaps, m_btn_gearth};
    auto set_compact = [&](bool compact) {
        for (QPushButton* b : secondary) {
            const QString full = b->property("full_text").toString();
            b->setText(compact ? icon_part(full) : full);
            b->setToolTip(compact ? full.section(QStringLiteral("  "), 1) : QString());
        }
        m_header_compact = compact;
    };
    set_compact(false);
    const int needed = m_header->layout()->minimumSize().width();
    if (needed > width()) set_compact(true);
}

namespace detail {

QRect window_geometry(QSize screen) {
    const int w = static_cast<int>(std::floor(0.86 * screen.width()));
    const int h = static_cast<int>(std::floor(0.86 * screen.height()));
    const int x = (screen.width() - w) / 2;
    const int y = std::max(0, (screen.height() - h) / 3);
    return {x, y, w, h};
}

}  // namespace detail

}  // namespace dovivi::desktop
