#pragma once
// The manual shift of the open drawing and everything that changes it: the card "Nắn vị trí
// theo ảnh vệ tinh" (the shift line, automatic alignment, two-point calibration, reset), the
// alignment the user asks for (on a worker, holding the busy state, cancellable) and the silent
// background check after a drawing is opened or its province chosen (on a worker, never busy,
// one at a time). Window thread only; the workers get copies and post back.

#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>

#include "core/app/crs_decision.hpp"
#include "core/imagery/autoalign.hpp"
#include "core/model/features.hpp"

class QLabel;
class QPushButton;

namespace dovivi {
class Feedback;
}

namespace dovivi::desktop {

class App;
class CrsPanel;

// What a converter's placement depends on: a result estimated under one of these is only
// valid while it stays the same.
struct Placement {
    std::string code;
    std::string meridian;
    bool swap_xy = false;
    double dx = 0.0;
    double dy = 0.0;

    static Placement of(const CrsState& s);
    friend bool operator==(const Placement&, const Placement&) = default;
};

class ShiftControl : public QObject {
    Q_OBJECT

  public:
    // Builds the card as the next card of the window's export tab and takes the map view's
    // calibration and alignment callbacks.
    ShiftControl(App& app, CrsPanel& panel);

    // Two picked points in drawing coordinates: p1 on the drawing, p2 where the imagery shows it.
    void _on_calibrate(Point p1, Point p2);
    // Estimates the drawing's offset against satellite imagery on a worker, then asks before
    // applying it. Nothing while busy or without a drawing.
    void auto_align();
    // The silent check: estimates on a worker without making the window busy; one at a time
    // (a request meanwhile runs once the running check ends).
    void _bg_align_check();
    // The background check's result for the drawing at path, estimated under placement;
    // metres_per_unit converts its drawing units for the messages.
    void _bg_align_done(const std::filesystem::path& path, const Placement& placement, const Alignment& estimate,
                        double metres_per_unit = 1.0);
    // A requested estimate (auto false) or a large offset the background check found (auto
    // true): reports it and asks before applying it.
    void _auto_aligned(const Alignment& estimate, bool auto_ = false, double metres_per_unit = 1.0);
    // Back to no shift.
    void reset_shift();
    // The shift line for the current shift.
    void _update_shift_label();

    // _bg_align_check after ms, unless another drawing is loaded meanwhile.
    void schedule_bg_check(int ms);
    // A new load starts: a running background check stops early (its result would be dropped).
    void drawing_changing();

    // A requested alignment is running.
    bool aligning() const { return static_cast<bool>(m_feedback); }
    // Stops the requested alignment.
    void cancel();
    bool bg_running() const { return _bg_running; }

    QLabel* shift_line() const { return m_line; }
    QPushButton* auto_button() const { return m_auto; }
    QPushButton* calibrate_button() const { return m_calibrate; }
    QPushButton* reset_button() const { return m_reset; }

  private:
    // Refreshes the line, remembers the choice and redraws the map.
    void shift_changed();
    // Drawing units per metre of the open drawing under converter conv (1 for plane grids).
    double units_per_metre(const Converter& conv) const;
    void end_alignment();
    void bg_finished();

    App& m_app;
    CrsPanel& m_panel;
    QLabel* m_line = nullptr;
    QPushButton* m_auto = nullptr;
    QPushButton* m_calibrate = nullptr;
    QPushButton* m_reset = nullptr;

    std::shared_ptr<Feedback> m_feedback;     // the requested alignment's, while it runs
    std::shared_ptr<Feedback> m_bg_feedback;  // the background check's, while it runs
    unsigned m_align_run = 0;                 // numbers requested alignments; a cancelled one's posts are dropped
    bool _bg_running = false;
    bool m_bg_again = false;  // a check was asked for while one ran
};

}  // namespace dovivi::desktop
