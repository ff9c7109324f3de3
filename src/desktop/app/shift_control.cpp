/*
 * Moves the open drawing until it lines up with satellite imagery: by two picked points, by an
 * estimate the user asks for, or after a silent check in the background. The shift lives in the
 * CRS panel, in drawing units; the code here reads it, sets a new one and then calls
 * shift_changed. Estimates run on a worker with copies taken on the window thread and come back
 * through post_to, where a result is dropped if its run, drawing or placement is no longer the
 * current one. A requested estimate and a large background offset both end in _auto_aligned, which
 * asks before it moves anything.
 */
#include "desktop/app/shift_control.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "core/app/links.hpp"
#include "core/model/feedback.hpp"
#include "core/model/numfmt.hpp"
#include "desktop/app/crash.hpp"
#include "desktop/app/crs_panel.hpp"
#include "desktop/app/main_window.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/app/worker_failure.hpp"
#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {

using ui::px;

namespace {

constexpr double NO_SHIFT_M = 0.001;  // below this on both axes the line says there is none
constexpr double MIN_PICK = 0.01;     // two picks closer than this are one click
constexpr double FAR_PICK_M = 300.0;  // farther apart than a survey error: asked first
constexpr double MATCHES_M = 20.0;    // the background check calls a drawing in place below this
constexpr double NO_NEED_M = 3.0;     // a requested alignment leaves a drawing this close alone

QString fixed(double v, int decimals) {
    return qs(fmt_fixed(v, decimals));
}
QString grouped(double v, int decimals) {
    return qs(fmt_grouped(v, decimals));
}

// "đông 1,234.5 m, bắc 12.0 m": where the estimate moves the drawing.
struct Directions {
    QString ew;
    QString ns;
};
// The sign picks the word and the number is printed without it: mx = -120, my = 50 gives "tây
// 120.0 m" and "bắc 50.0 m". Zero counts as east or north.
Directions directions(double mx, double my) {
    return {QString::fromUtf8(mx < 0 ? "tây " : "đông ") + grouped(std::abs(mx), 1) + QStringLiteral(" m"),
            QString::fromUtf8(my < 0 ? "nam " : "bắc ") + grouped(std::abs(my), 1) + QStringLiteral(" m")};
}

}  // namespace

// A WGS84 state drops its meridian, so that a leftover choice there cannot make two equal
// placements differ. The shift is compared exactly, which works because both sides are copies of
// the panel's own numbers.
Placement Placement::of(const CrsState& s) {
    const std::string code(s.code());
    return {code, code == "wgs84" ? std::string() : s.meridian, s.swap_xy, s.dx, s.dy};
}

ShiftControl::ShiftControl(App& app, CrsPanel& panel) : QObject(&app), m_app(app), m_panel(panel) {
    QFrame* card = ui::card(app.export_cards(), QStringLiteral("Nắn vị trí theo ảnh vệ tinh"),
                            QStringLiteral("Khi đã đúng tỉnh mà bản vẽ vẫn nằm lệch so với ảnh (bản vẽ bị dời khi ghép "
                                           "tờ, đo đạc cũ...). Tự nắn tìm được cả độ lệch vài km."));
    auto* col = qobject_cast<QVBoxLayout*>(card->layout());

    m_line = new QLabel(card);
    ui::set_variant(m_line, "CardMuted");
    m_line->setWordWrap(true);
    m_line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_line->setMaximumWidth(px(300));
    col->addWidget(m_line);
    col->addSpacing(8);

    m_auto = new QPushButton(QStringLiteral("🎯  Tự nắn theo ảnh vệ tinh"), card);
    ui::set_variant(m_auto, "Accent");
    m_auto->setCursor(Qt::PointingHandCursor);
    col->addWidget(m_auto);
    col->addSpacing(6);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    m_calibrate = new QPushButton(QStringLiteral("📌  Nắn tay: chọn 2 điểm"), card);
    m_reset = new QPushButton(QStringLiteral("↺  Bỏ nắn"), card);
    for (QPushButton* b : {m_calibrate, m_reset}) b->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_calibrate, 1);
    row->addWidget(m_reset);
    col->addLayout(row);

    connect(m_auto, &QPushButton::clicked, this, [this] { auto_align(); });
    connect(m_calibrate, &QPushButton::clicked, this, [this] { m_app.map_view()->start_calibrate(); });
    connect(m_reset, &QPushButton::clicked, this, [this] { reset_shift(); });
    // These callbacks and the buttons lead to the same methods, so an alignment started from the
    // map passes the same guards as one started from the card.
    app.map_view()->on_calibrate = [this](Point p1, Point p2) { _on_calibrate(p1, p2); };
    app.map_view()->on_autoalign = [this] { auto_align(); };

    // Comes last because it writes to m_line and reads the panel's shift; the panel has to be
    // ready before this object is built.
    _update_shift_label();
}

// Divide a drawing-unit offset by this to get metres. Only a WGS84 drawing with a known extent
// needs a real factor; all else counts as metres already. With a factor of 0.00001, an offset of
// 0.0002 units reads as 20 m.
double ShiftControl::units_per_metre(const Converter& conv) const {
    const auto& ext = m_app.facts().robust_extent;
    if (!conv.is_wgs84() || !ext) return 1.0;
    return dovivi::detail::_units_per_metre(conv, *ext);
}

void ShiftControl::_update_shift_label() {
    const Point s = m_panel.shift();
    double k = 1.0;
    try {
        k = units_per_metre(m_panel.converter());
    } catch (const std::exception&) {
        k = 1.0;  // an unreadable meridian: a plane grid, whose units are metres anyway
    }
    // Metres serve the text only; the panel keeps the shift in drawing units. With k = 1, a shift
    // of (3, -4) reads "Đông 3.00 m, Nam 4.00 m (tổng 5.00 m)".
    const double mx = s.x / k, my = s.y / k;
    if (std::abs(mx) < NO_SHIFT_M && std::abs(my) < NO_SHIFT_M) {
        m_line->setText(QStringLiteral("Chưa nắn – dùng đúng tọa độ trong bản vẽ."));
        // Takes away the green an earlier shift left on the line.
        m_line->setStyleSheet(QString());
        return;
    }
    const QString ew =
        (mx >= 0 ? QStringLiteral("Đông ") : QStringLiteral("Tây ")) + fixed(std::abs(mx), 2) + QStringLiteral(" m");
    const QString ns =
        (my >= 0 ? QStringLiteral("Bắc ") : QStringLiteral("Nam ")) + fixed(std::abs(my), 2) + QStringLiteral(" m");
    m_line->setText(QStringLiteral("✔ Đã nắn: dịch ") + ew + QStringLiteral(", ") + ns + QStringLiteral(" (tổng ") +
                    fixed(std::hypot(mx, my), 2) + QStringLiteral(" m)."));
    m_line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(ui::C.ok)));
}

// Call this after the panel has the new shift: each of the three steps works from what the panel
// holds at that moment.
void ShiftControl::shift_changed() {
    _update_shift_label();
    m_panel._remember_crs();
    m_panel._crs_changed();
}

// The difference p2 - p1 is added to the shift in drawing units; d, the same distance in metres,
// only decides whether to ignore the picks, apply them or ask first.
void ShiftControl::_on_calibrate(Point p1, Point p2) {
    const double ddx = p2.x - p1.x, ddy = p2.y - p1.y;
    double k = 1.0;
    try {
        k = units_per_metre(m_panel.converter());
    } catch (const std::exception&) {
        k = 1.0;  // as in the shift line
    }
    const double d = std::hypot(ddx, ddy) / k;
    if (d < MIN_PICK) return;
    // Holds copies of the differences because the answer to the question may arrive after this
    // method has returned. The current shift is read when it runs, so the correction adds to
    // whatever shift is set by then.
    auto apply = [this, ddx, ddy, d] {
        const Point s = m_panel.shift();
        m_panel.set_shift({s.x + ddx, s.y + ddy});
        shift_changed();
        m_app.log(QStringLiteral("Đã nắn vị trí: dịch thêm ") + fixed(d, 2) +
                      QStringLiteral(" m. Bản đồ, Google Maps/Earth và KMZ đều dùng vị trí mới."),
                  "ok");
    };
    // Exactly 300 m is still applied at once; 300.1 m asks.
    if (d <= FAR_PICK_M) {
        apply();
        return;
    }
    m_app.ask(QStringLiteral("Hai điểm lệch nhau ") + grouped(std::round(d), 0) +
                  QStringLiteral(" m – quá xa so với sai số thông thường (vài mét đến vài chục mét).\nCó thể chọn sai "
                                 "tỉnh / kinh tuyến trục. Vẫn nắn theo hai điểm này?"),
              [apply](bool yes) {
                  if (yes) apply();
              });
}

// Checks everything that can be refused first, then makes the window busy, and only then starts
// the worker. From there one of three things ends the run: a result, a failure or cancel(), and
// each of them goes through end_alignment.
void ShiftControl::auto_align() {
    if (m_app.busy() || !m_app.has_features()) return;
    const CrsState state = m_panel._crs_state();
    std::optional<Converter> conv;
    try {
        conv = m_panel.converter();
        // Called only for the exception it may throw: the placed centre is not used. A drawing
        // that cannot be placed is thus reported before the window turns busy and the long
        // estimate starts.
        if (m_app.facts().extent) placed_centre(*m_app.facts().extent, *conv, m_panel.local());
    } catch (const std::exception& e) {
        m_app._error_box(QStringLiteral("Lỗi tọa độ: ") + QString::fromUtf8(e.what()));
        return;
    }
    // A WGS84 drawing needs no province, so it passes with an empty one.
    if (state.code() != "wgs84" && state.province.empty()) {
        m_app.show_box(QMessageBox::Information, QStringLiteral("Hãy chọn tỉnh trước, rồi mới tự nắn."));
        return;
    }

    const FeatureList features = m_app.features();
    // Placement and k belong to the state the estimate starts from. They travel with the job, so
    // the result can be compared with the choice shown later and its metres are worked out by the
    // same factor.
    const Placement placement = Placement::of(state);
    const double k = units_per_metre(*conv);
    m_app._set_busy(true);
    m_auto->setEnabled(false);
    m_app.log(QStringLiteral("Bắt đầu tự nắn theo ảnh vệ tinh (cần Internet, khoảng 15–90 giây)…"));
    // Shared by both threads: the window cancels through it and the worker hands it to the
    // estimate. While m_feedback holds it, aligning() is true.
    auto feedback = std::make_shared<Feedback>();
    m_feedback = feedback;
    m_app.set_cancellable(true);
    QProgressBar* bar = m_app.map_view()->progress();
    bar->setRange(0, 0);
    bar->show();
    m_app.map_view()->btn_cancel()->setToolTip(QStringLiteral("Dừng tự nắn (Esc)"));
    m_app.map_view()->btn_cancel()->show();

    // Gives each run its own number. The first run is 1; cancelling it raises the counter to 2 and
    // the next start to 3, so a late post from run 1 matches neither.
    const unsigned run = ++m_align_run;
    QPointer<ShiftControl> self(this);
    start_worker([self, run, features, conv = *conv, feedback, placement, k] {
        const ProgressFn progress = [self, run](const std::string& text) {
            post_to(self, [run, text = qs(text)](ShiftControl& s) {
                if (run == s.m_align_run) s.m_app.log(text);
            });
        };
        run_reporting(
            [&] {
                const Alignment a = estimate_shift(*features, conv, std::nullopt, progress, nullptr, feedback.get());
                post_to(self, [run, a, placement, k](ShiftControl& s) {
                    if (run != s.m_align_run) return;
                    if (Placement::of(s.m_panel._crs_state()) != placement) {
                        // Estimated for a placement the user has changed meanwhile: adding it now
                        // would move the drawing by the wrong amount.
                        s.end_alignment();
                        s.m_app.log(QStringLiteral("Hệ tọa độ hoặc độ nắn đã đổi trong lúc tự nắn – bỏ kết quả, hãy "
                                                   "tự nắn lại."),
                                    "warn", std::nullopt, false);
                        return;
                    }
                    // a.dx and a.dy stay in drawing units; k turns them into metres for thresholds
                    // and messages.
                    s._auto_aligned(a, false, k);
                });
            },
            [&](const QString& message, const errlog::FailureDetails& details) {
                post_to(self, [run, message, details](ShiftControl& s) {
                    if (run != s.m_align_run) return;
                    s.end_alignment();
                    s.m_app.fail(QStringLiteral("Tự nắn theo ảnh vệ tinh không thành công: ") + message, details);
                });
            });
        // A cancel came from the window, which has already gone back to idle.
    });
}

// Puts the window back to idle after a requested alignment. It clears the busy state even when
// m_feedback is empty, so the background check must not come through here: the busy state could
// belong to another operation.
void ShiftControl::end_alignment() {
    if (m_feedback) {
        m_feedback.reset();
        m_app.set_cancellable(false);
        m_app.map_view()->progress()->hide();
        m_app.map_view()->btn_cancel()->hide();
    }
    m_auto->setEnabled(true);
    m_app._set_busy(false);
}

// The window becomes idle at once, without waiting for the worker to notice. A second call finds
// no feedback and does nothing.
void ShiftControl::cancel() {
    if (!m_feedback) return;
    m_feedback->cancel();
    ++m_align_run;  // whatever the worker still posts is dropped
    end_alignment();
    m_app.log(QStringLiteral("Đã dừng tự nắn theo ảnh vệ tinh."));
}

void ShiftControl::_auto_aligned(const Alignment& a, bool auto_, double k) {
    // Done before any message, so that the window is idle again while the user reads it. The
    // background check never took the busy state and has nothing to give back.
    if (!auto_) end_alignment();
    const double mx = a.dx / k, my = a.dy / k;
    const double d = std::hypot(mx, my);
    // The background check only comes here with a certain estimate of at least 20 m, so this
    // branch and the next serve requested alignments.
    if (!a.ok) {
        m_app.log(QStringLiteral("Tự nắn không chắc chắn (điểm ") + fixed(a.score, 1) + QStringLiteral(", tỉ lệ ") +
                      fixed(a.ratio, 2) + QStringLiteral(")."),
                  "warn");
        m_app.show_box(
            QMessageBox::Warning,
            QStringLiteral("Không tìm được vị trí khớp chắc chắn với ảnh vệ tinh (ảnh mờ, khu vực ít ranh giới "
                           "rõ, hoặc bản vẽ khác xa thực địa).\n\nHãy dùng 'Nắn tay: chọn 2 điểm'."));
        return;
    }
    if (d < NO_NEED_M) {
        m_app.log(
            QStringLiteral("Bản vẽ đã khớp ảnh vệ tinh (lệch ") + fixed(d, 1) + QStringLiteral(" m) – không cần nắn."),
            "ok");
        m_app.show_box(QMessageBox::Information, QStringLiteral("Bản vẽ đã khớp với ảnh vệ tinh (lệch khoảng ") +
                                                     fixed(d, 1) + QStringLiteral(" m).\nKhông cần nắn."));
        return;
    }
    const Directions dir = directions(mx, my);
    // Both limits must hold for "cao": ratio 2.0 with score 9.5 is still "khá".
    const QString confidence = a.ratio >= 1.8 && a.score >= 10 ? QStringLiteral("cao") : QStringLiteral("khá");
    const QString text = (auto_ ? QStringLiteral("Kiểm tra tự động khi mở file:\n") : QString()) +
                         QStringLiteral("Phát hiện bản vẽ đang nằm lệch ") + grouped(std::round(d), 0) +
                         QStringLiteral(" m so với ảnh vệ tinh.\n\nCần dịch bản vẽ về phía ") + dir.ew +
                         QStringLiteral(", ") + dir.ns + QStringLiteral(".\nĐộ tin cậy: ") + confidence +
                         QStringLiteral(".\n\nÁp dụng? (Có thể bấm 'Bỏ nắn' để trở lại.)");
    QPointer<ShiftControl> self(this);
    // The question may outlive this object, hence the guarded pointer. The offset is added in
    // drawing units to the shift at the time of the answer; the metres in dir are for the log
    // line.
    m_app.ask(text, [self, a, dir](bool yes) {
        if (!yes || !self) return;
        const Point s = self->m_panel.shift();
        self->m_panel.set_shift({s.x + a.dx, s.y + a.dy});
        self->shift_changed();
        self->m_app.log(QStringLiteral("Đã tự nắn: dịch ") + dir.ew + QStringLiteral(", ") + dir.ns +
                            QStringLiteral(". Ảnh nền, Google Maps/Earth và KMZ dùng vị trí mới."),
                        "ok");
    });
}

void ShiftControl::reset_shift() {
    const Point s = m_panel.shift();
    // Compared with exact zero, not NO_SHIFT_M: a remainder too small for the shift line to show
    // is still removed.
    if (s.x == 0.0 && s.y == 0.0) return;
    m_panel.set_shift({0.0, 0.0});
    shift_changed();
    m_app.log(QStringLiteral("Đã bỏ nắn vị trí."));
}

void ShiftControl::schedule_bg_check(int ms) {
    // The generation is noted now and compared when the timer fires, so a check planned for one
    // drawing does not run on the next.
    QTimer::singleShot(ms, this, [this, generation = m_app.generation()] {
        if (generation == m_app.generation()) _bg_align_check();
    });
}

// This only asks the worker to stop. _bg_running stays set until the worker's last post arrives,
// and a check requested in between waits in m_bg_again.
void ShiftControl::drawing_changing() {
    if (m_bg_feedback) m_bg_feedback->cancel();
}

// Unlike auto_align, this returns silently when something is missing, and a check refused because
// the window is busy is not remembered.
void ShiftControl::_bg_align_check() {
    if (m_app.busy() || !m_app.has_features()) return;
    if (_bg_running) {
        // One flag, however many requests come in: they collapse into a single repeat.
        m_bg_again = true;
        return;
    }
    const CrsState state = m_panel._crs_state();
    if (state.code() != "wgs84" && state.province.empty()) return;
    const std::filesystem::path path = m_app.drawing_path();
    const FeatureList features = m_app.features();
    std::optional<Converter> conv;
    try {
        conv = m_panel.converter();
        if (m_app.facts().extent) placed_centre(*m_app.facts().extent, *conv, m_panel.local());
    } catch (const std::exception&) {
        return;  // the silent check says nothing; the user's own actions report the coordinate error
    }
    const Placement placement = Placement::of(state);
    const double k = units_per_metre(*conv);

    _bg_running = true;
    m_app.log(QStringLiteral("Đang tự kiểm tra bản vẽ có khớp ảnh vệ tinh không (chạy nền)…"));
    auto feedback = std::make_shared<Feedback>();
    m_bg_feedback = feedback;
    QPointer<ShiftControl> self(this);
    // Result, failure and cancel each post bg_finished before anything else. An ending without it
    // would leave _bg_running set and block every later check.
    start_worker([self, path, features, conv = *conv, feedback, placement, k] {
        run_reporting(
            [&] {
                const Alignment a = estimate_shift(*features, conv, std::nullopt, {}, nullptr, feedback.get());
                post_to(self, [path, placement, a, k](ShiftControl& s) {
                    s.bg_finished();
                    s._bg_align_done(path, placement, a, k);
                });
            },
            [&](const QString& message, const errlog::FailureDetails& details) {
                post_to(self, [message, details](ShiftControl& s) {
                    s.bg_finished();
                    s.m_app.log(QStringLiteral("Không tự kiểm tra được vị trí: ") + message, "warn", details);
                });
            },
            [&] { post_to(self, [](ShiftControl& s) { s.bg_finished(); }); });
    });
}

void ShiftControl::bg_finished() {
    _bg_running = false;
    m_bg_feedback.reset();
    if (!m_bg_again) return;
    m_bg_again = false;
    // The check asked for while this one ran: once the result below has been taken (or
    // dropped), for the drawing and choice shown now, if they still call for one.
    QTimer::singleShot(0, this, [this] {
        const CrsState s = m_panel._crs_state();
        if (!s.checked && s.dx == 0.0 && s.dy == 0.0 && s.code() != "wgs84") _bg_align_check();
    });
}

void ShiftControl::_bg_align_done(const std::filesystem::path& path, const Placement& placement, const Alignment& a,
                                  double k) {
    const Point s = m_panel.shift();
    // Another drawing or a shift set meanwhile makes the estimate worthless: it was made for this
    // path with no shift.
    if (path != m_app.drawing_path() || s.x != 0.0 || s.y != 0.0) return;
    // Estimated under another meridian or axis order than the one shown now: not this placement's.
    if (Placement::of(m_panel._crs_state()) != placement) return;
    // Marked even when the estimate turns out uncertain, so an inconclusive check is not repeated
    // by bg_finished.
    m_panel.set_align_checked(true);
    m_panel._remember_crs();
    const double d = std::hypot(a.dx, a.dy) / k;
    if (!a.ok) {
        m_app.log(QStringLiteral("Tự kiểm tra vị trí: chưa đủ chắc chắn để kết luận."));
        return;
    }
    // An offset of 12.4 m is only logged; from 20 m on the user is warned and asked.
    if (d < MATCHES_M) {
        m_app.log(
            QStringLiteral("Tự kiểm tra vị trí: bản vẽ khớp ảnh vệ tinh (lệch ") + fixed(d, 1) + QStringLiteral(" m)."),
            "ok");
        return;
    }
    m_app.log(
        QStringLiteral("⚠ Bản vẽ nằm lệch ") + grouped(std::round(d), 0) + QStringLiteral(" m so với ảnh vệ tinh!"),
        "warn");
    _auto_aligned(a, true, k);
}

}  // namespace dovivi::desktop
