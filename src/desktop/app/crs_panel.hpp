#pragma once
// The window's coordinate-system state and everything that sets it: the card "Hệ tọa độ" (mode,
// province or zone, central meridian, axis swap, the guess line), the header's province list
// that mirrors the card's, the decision applied after a load, the province dialog, and the
// remembering of every choice per drawing in settings.json. The shift and the "checked" flag
// live here too, so that one record holds the whole choice; the shift control changes them.
// Window thread only.

#include <QObject>
#include <QString>
#include <string_view>

#include "core/app/crs_decision.hpp"
#include "core/geo/vn2000.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dovivi::desktop {

class App;

class CrsPanel : public QObject {
    Q_OBJECT

  public:
    // Builds the card as the next card of the window's export tab; header_list is the header's
    // province list, which from now on copies the card's.
    CrsPanel(App& app, QComboBox* header_list);

    // The current choice as a record: the widgets' texts, the shift and the checked flag.
    CrsState _crs_state() const;
    // A fresh converter for the current choice; throws parse_degrees' ValueError when the
    // meridian field holds no number (not read in "WGS84 (độ)").
    Converter converter() const;

    // Applies a stored or project record: mode, province (dropped when not listed for the mode),
    // meridian, swap, shift and checked flag. A record whose mode is not one of the three labels
    // changes nothing. Remembers nothing and redraws nothing.
    void _set_crs(const CrsRecord& record);
    // Applies the decision the load worker made: its record, its guess line, and remembers the
    // state when it says so. True when the province counts as settled.
    bool apply_decision(const CrsDecision& decision);
    // True when the last load's drawing has local coordinates, to which no meridian applies,
    // and the user has not named a mode, province or meridian for it since.
    bool local() const { return m_local; }

    // Fills the province lists for the selected mode and clears the province.
    void _on_mode();
    // A province or zone picked in either list: its meridian, the log and guess lines, the
    // choice remembered, the map redrawn and, for an unshifted drawing, the background
    // alignment check 500 ms later.
    void _on_province(const QString& name);
    // Return in the meridian field, or the field losing focus.
    void _on_meridian_typed();
    // Stores the current choice for the open drawing (nothing while no drawing is loaded).
    void _remember_crs();
    // Asks the map to rebuild for the new converter.
    void _crs_changed();
    // The province dialog ("Bản đồ thuộc tỉnh nào?"); returns at once.
    void _ask_province();

    // The shift and the checked flag; setting them only stores them (the shift control
    // refreshes, remembers and redraws).
    Point shift() const { return m_shift; }
    void set_shift(Point shift) { m_shift = shift; }
    bool align_checked() const { return m_checked; }
    void set_align_checked(bool checked) { m_checked = checked; }

    // The guess line with the colour of kind ("ok" or "warn").
    void set_guess(const QString& text, std::string_view kind);

    QComboBox* mode_list() const { return m_mode; }
    QComboBox* province_list() const { return m_province; }
    QLineEdit* meridian_field() const { return m_meridian; }
    QCheckBox* swap_box() const { return m_swap; }
    QLabel* guess_line() const { return m_guess; }
    QPushButton* preview_button() const { return m_preview; }

  private:
    // Selects name in both lists (no entry for an empty or unlisted name), without handlers.
    void select_province(const QString& name);
    // The user's own change of mode, swap or province in the header list.
    void on_mode_picked();
    void on_swap_toggled();

    App& m_app;
    // What the last load's decision puts forward in the province dialog.
    dovivi::ProvinceDialog m_hint;
    QComboBox* m_header = nullptr;
    QComboBox* m_mode = nullptr;
    QComboBox* m_province = nullptr;
    QLineEdit* m_meridian = nullptr;
    QCheckBox* m_swap = nullptr;
    QLabel* m_guess = nullptr;
    QPushButton* m_preview = nullptr;
    Point m_shift{};
    bool m_checked = false;
    bool m_local = false;
};

}  // namespace dovivi::desktop
