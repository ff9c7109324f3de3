/*
 * Runs the coordinate-system card and keeps its province list in step with the one in the header.
 * The widgets hold the mode, province, meridian and axis swap, while the shift and the checked
 * flag are members; _crs_state gathers them all whenever a converter or a record to save is
 * needed. A user's choice updates the widgets and flags first, then saves the record, then redraws
 * the map. Stored records and automatic decisions enter through _set_crs, which blocks the mode,
 * swap and province list signals so that loading is not taken for a user's choice.
 */
#include "desktop/app/crs_panel.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/geo/crs_guess.hpp"
#include "core/store/settings.hpp"
#include "desktop/app/export_workflow.hpp"
#include "desktop/app/main_window.hpp"
#include "desktop/app/province_dialog.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/app/shift_control.hpp"
#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {

using ui::px;

namespace {

// Compared with the mode list's text and also used to select an entry, so it must equal the label
// in MODES exactly.
constexpr std::string_view MODE_3 = "VN-2000 múi 3°";

// The province names in code-point order, which is the byte order of their UTF-8 (names
// beginning with "Đ" come after all others).
QStringList sorted_provinces() {
    std::vector<std::string> names;
    for (const MeridianEntry& e : PROVINCE_MERIDIANS) names.emplace_back(e.name);
    std::sort(names.begin(), names.end());
    QStringList out;
    for (const std::string& n : names) out << qs(n);
    return out;
}

// Keeps the table's own order, unlike the sorted provinces.
QStringList zone_names() {
    QStringList out;
    for (const MeridianEntry& e : ZONE6_MERIDIANS) out << qs(e.name);
    return out;
}

// A province's meridian text, then a zone's; no value for a name in neither table.
std::optional<std::string> listed_meridian(const std::string& name) {
    if (auto m = province_meridian(name)) return std::string(*m);
    if (auto z = zone6_meridian(name)) return std::string(*z);
    return std::nullopt;
}

// The checks run from outside in, so the value is read as a string after it is known to be one.
bool valid_mode(const CrsRecord& record) {
    if (!record.is_object()) return false;
    auto it = record.find("mode");
    return it != record.end() && it->is_string() && mode_code(it->get<std::string>()).has_value();
}

// Replaces the entries and leaves none selected: Qt selects the first item added to an empty list,
// so the index is reset afterwards. Callers that want a selection make it after this call.
void fill(QComboBox* list, const QStringList& items, bool enabled) {
    const QSignalBlocker quiet(list);
    list->clear();
    list->addItems(items);
    list->setCurrentIndex(-1);
    list->setEnabled(enabled);
}

QLabel* card_label(QWidget* parent, const QString& text, const char* variant) {
    auto* l = new QLabel(text, parent);
    ui::set_variant(l, variant);
    return l;
}

}  // namespace

CrsPanel::CrsPanel(App& app, QComboBox* header_list) : QObject(&app), m_app(app), m_header(header_list) {
    QFrame* card =
        ui::card(app.export_cards(), QStringLiteral("Hệ tọa độ"),
                 QStringLiteral("Chọn tỉnh để tự điền kinh tuyến trục (bản đồ VN-2000 cấp tỉnh dùng múi 3°)."));
    auto* col = qobject_cast<QVBoxLayout*>(card->layout());

    m_mode = new QComboBox(card);
    for (const ModeEntry& m : MODES) m_mode->addItem(qs(m.label));
    col->addWidget(m_mode);
    col->addSpacing(8);

    col->addWidget(card_label(card, QStringLiteral("Tỉnh / múi"), "CardMuted"));
    col->addSpacing(2);
    m_province = new QComboBox(card);
    m_province->setMaxVisibleItems(20);
    m_province->setMinimumContentsLength(12);
    m_province->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    col->addWidget(m_province);
    col->addSpacing(8);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    row->addWidget(card_label(card, QStringLiteral("Kinh tuyến trục"), "Card"));
    row->addStretch(1);
    m_meridian = new QLineEdit(QStringLiteral("105°00'"), card);
    // Ten characters of text plus the field's padding and border.
    m_meridian->setFixedWidth(m_meridian->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 16 + 2);
    row->addWidget(m_meridian);
    col->addLayout(row);
    col->addSpacing(6);

    m_swap = new QCheckBox(QStringLiteral("Đảo X/Y"), card);
    ui::set_variant(m_swap, "Card");
    col->addWidget(m_swap);
    col->addSpacing(4);

    m_guess = card_label(card, QString(), "Card");
    m_guess->setWordWrap(true);
    m_guess->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_guess->setMaximumWidth(px(300));
    m_guess->setFont(ui::font(9));
    col->addWidget(m_guess);
    col->addSpacing(8);

    m_preview = new QPushButton(QStringLiteral("🗺  Kiểm tra vị trí trên Google Maps"), card);
    m_preview->setCursor(Qt::PointingHandCursor);
    col->addWidget(m_preview);

    // activated fires for choices made by the user, not for changes made in code, whereas toggled
    // on the check box fires for both; that is why _set_crs has to block the check box while it
    // loads a record.
    connect(m_mode, &QComboBox::activated, this, [this] { on_mode_picked(); });
    // Either list can be used: the chosen name is first selected in both, then its meridian is
    // applied once.
    for (QComboBox* list : {m_province, m_header}) {
        connect(list, &QComboBox::activated, this, [this, list](int index) {
            const QString name = list->itemText(index);
            select_province(name);
            _on_province(name);
        });
    }
    connect(m_meridian, &QLineEdit::editingFinished, this, [this] { _on_meridian_typed(); });
    connect(m_swap, &QCheckBox::toggled, this, [this] { on_swap_toggled(); });
    connect(m_preview, &QPushButton::clicked, this, [this] { m_app.export_workflow()->preview(); });

    // Fills both province lists for the initial mode without saving or redrawing.
    _on_mode();
}

// The meridian is copied as typed, without parsing, so a half-typed or unreadable text can still
// be part of the state. No selected province becomes an empty string.
CrsState CrsPanel::_crs_state() const {
    CrsState s;
    s.mode = u8(m_mode->currentText());
    s.province = m_province->currentIndex() < 0 ? std::string() : u8(m_province->currentText());
    s.meridian = u8(m_meridian->text());
    s.swap_xy = m_swap->isChecked();
    s.dx = m_shift.x;
    s.dy = m_shift.y;
    s.checked = m_checked;
    return s;
}

// Built afresh from the widgets on each call, so a converter obtained earlier does not follow
// later changes.
Converter CrsPanel::converter() const {
    return _crs_state().converter();
}

// Refilling clears the selected province in both lists, so a caller that wants to keep one must
// select it again. An unknown label is treated as the first mode.
void CrsPanel::_on_mode() {
    const std::string_view code = mode_code(u8(m_mode->currentText())).value_or(MODES[0].code);
    QStringList items;
    if (code == "vn2000_3")
        items = sorted_provinces();
    else if (code == "vn2000_6")
        items = zone_names();
    const bool enabled = code != "wgs84";
    fill(m_province, items, enabled);
    fill(m_header, items, enabled);
}

void CrsPanel::on_mode_picked() {
    m_local = false;  // the user names a system: the drawing is placed by it from now on
    _on_mode();
    // A choice like any other: kept for the drawing and shown at once.
    _remember_crs();
    _crs_changed();
}

// A name missing from a list clears that list's selection, because findText returns -1 for it; an
// empty name does so on purpose.
void CrsPanel::select_province(const QString& name) {
    for (QComboBox* list : {m_province, m_header}) {
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(name.isEmpty() ? -1 : list->findText(name));
    }
}

// Applies a name already selected in the lists: takes over its listed meridian, saves and redraws.
// A name in neither table changes nothing.
void CrsPanel::_on_province(const QString& name) {
    const std::optional<std::string> meridian = listed_meridian(u8(name));
    if (!meridian) return;
    const QString m = qs(*meridian);
    m_local = false;
    m_meridian->setText(m);
    m_app.log(QStringLiteral("Kinh tuyến trục ") + name + QStringLiteral(": ") + m);
    set_guess(QStringLiteral("✔ ") + name + QStringLiteral(" · kinh tuyến trục ") + m, "ok");
    // Cleared before saving because the record includes this flag; a new meridian makes an earlier
    // check of the position obsolete.
    m_checked = false;
    _remember_crs();
    _crs_changed();
    // The background check is scheduled just for a loaded drawing that has no shift yet.
    if (m_app.has_features() && m_shift.x == 0.0 && m_shift.y == 0.0) m_app.shift_control()->schedule_bg_check(500);
}

void CrsPanel::_on_meridian_typed() {
    double typed = 0.0;
    try {
        typed = parse_degrees(u8(m_meridian->text()));
    } catch (const std::exception&) {
        return;  // unreadable: the converter reports it when it is next needed
    }
    m_local = false;
    const std::string province = _crs_state().province;
    if (!province.empty()) {
        const std::optional<std::string> listed = listed_meridian(province);
        // Compares parsed degrees rather than text, so another spelling of the same angle keeps
        // the province. With 105.75 listed and 105.5 typed, the difference of 0.25 clears the
        // selection in both lists.
        if (listed && std::abs(parse_degrees(*listed) - typed) > 1e-9) select_province({});
    }
    _remember_crs();
    _crs_changed();
}

// Leaves m_local as it is, unlike the mode, province and meridian handlers.
void CrsPanel::on_swap_toggled() {
    _remember_crs();
    _crs_changed();
}

// Records are stored under the drawing's path, so without a loaded drawing there is nothing to
// save.
void CrsPanel::_remember_crs() {
    if (!m_app.has_features()) return;
    remember_crs(m_app.drawing_path(), _crs_state().to_record());
}

void CrsPanel::_crs_changed() {
    try {
        m_app.map_view()->redraw();
    } catch (const std::exception&) {
        // A frame that cannot be drawn now is drawn by the next redraw; the choice stands.
    }
}

// Applies a record to a copy of the current state and then shows the result. A record without a
// known mode is ignored entirely. It neither saves nor redraws; that is left to the caller.
void CrsPanel::_set_crs(const CrsRecord& record) {
    if (!valid_mode(record)) return;
    CrsState s = _crs_state();
    dovivi::_set_crs(s, record);
    {
        const QSignalBlocker quiet_mode(m_mode);
        // Without this, setChecked would trigger on_swap_toggled and save a record that still
        // holds the old shift and checked flag.
        const QSignalBlocker quiet_swap(m_swap);
        m_mode->setCurrentText(qs(s.mode));
        // Must come before select_province: the lists have to hold the new mode's names, and
        // refilling them clears the selection.
        _on_mode();
        select_province(qs(s.province));
        m_meridian->setText(qs(s.meridian));
        m_swap->setChecked(s.swap_xy);
    }
    m_shift = {s.dx, s.dy};
    m_checked = s.checked;
    if (ShiftControl* shift = m_app.shift_control()) shift->_update_shift_label();
}

// Takes over an automatic decision. The hint is kept for a later _ask_province, and the record is
// applied before saving because _remember_crs reads the widgets. The return value passes on
// whether the decision settled the matter.
bool CrsPanel::apply_decision(const CrsDecision& decision) {
    m_hint = decision.dialog;
    m_local = decision.local;
    if (decision.record) _set_crs(*decision.record);
    if (!decision.guess.text.empty()) set_guess(qs(decision.guess.text), decision.guess.kind);
    if (decision.remember) _remember_crs();
    return decision.settled;
}

void CrsPanel::set_guess(const QString& text, std::string_view kind) {
    m_guess->setText(text);
    m_guess->setStyleSheet(QStringLiteral("color: %1;").arg(ui::kind_color(kind).name()));
}

void CrsPanel::_ask_province() {
    const CrsState s = _crs_state();
    // The province the drawing's place or its merged unit's name points to, else the current
    // one; the dialog lists the 3° provinces, so a zone selected in 6° mode is no preselection.
    QString preselect = qs(m_hint.preselect);
    if (preselect.isEmpty() && s.mode == MODE_3) preselect = qs(s.province);
    // Shown without waiting for an answer: show() returns at once, the choice arrives through
    // accepted, and the dialog deletes itself when closed.
    auto* dialog = new ProvinceDialog(&m_app, sorted_provinces(), preselect, qs(m_hint.note));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const QString name = dialog->chosen();
        if (name.isEmpty()) return;
        // In another mode the lists do not hold the provinces, so the mode is switched and the
        // lists refilled before the name is selected. Signals stay blocked meanwhile, and
        // _on_province then saves mode and province together.
        if (u8(m_mode->currentText()) != MODE_3) {
            const QSignalBlocker quiet(m_mode);
            m_mode->setCurrentText(qs(MODE_3));
            _on_mode();
        }
        select_province(name);
        _on_province(name);
    });
    dialog->show();
}

}  // namespace dovivi::desktop
