/*
 * Asks for one name from a list in a fixed-size box that blocks the whole program while open. The
 * constructor builds everything and picks the starting entry; the two buttons only end the dialog
 * with accept or reject. The caller then reads chosen(), so the answer is the dialog's result
 * together with that text. Placement waits for showEvent, which hands the owner's frame and the
 * dialog's size to dialog_position.
 */
#include "desktop/app/province_dialog.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {

using ui::px;

ProvinceDialog::ProvinceDialog(QWidget* owner, const QStringList& names, const QString& preselect, const QString& note)
    : QDialog(owner) {
    setWindowTitle(QStringLiteral("Bản đồ thuộc tỉnh nào?"));
    setWindowModality(Qt::ApplicationModal);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(ui::C.panel));
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* frame = new QFrame(this);
    ui::set_variant(frame, "Card");
    outer->addWidget(frame);
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(px(18), px(18), px(18), px(18));
    col->setSpacing(0);

    auto* heading = new QLabel(QStringLiteral("Bản đồ này thuộc tỉnh nào?"), frame);
    ui::set_variant(heading, "CardTitle");
    heading->setFont(ui::font(12, true));
    col->addWidget(heading);
    col->addSpacing(6);
    auto* explain = new QLabel(QStringLiteral("Tọa độ VN-2000 phụ thuộc kinh tuyến trục của từng tỉnh.\nChọn sai tỉnh, "
                                              "bản đồ sẽ lệch vài chục km trên Google Maps / Earth / ảnh vệ tinh."),
                               frame);
    ui::set_variant(explain, "CardMuted");
    col->addWidget(explain);
    if (!note.isEmpty()) {
        col->addSpacing(6);
        m_note = new QLabel(note, frame);
        ui::set_variant(m_note, "Warn");
        m_note->setWordWrap(true);
        col->addWidget(m_note);
    }
    col->addSpacing(12);

    m_list = new QComboBox(frame);
    m_list->addItems(names);
    m_list->setMinimumContentsLength(34);
    // With this policy the width follows the 34 characters above, not the longest name, so a long
    // entry cannot widen the dialog.
    m_list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_list->setMaxVisibleItems(20);
    // Filling an empty combo box selects its first entry, so the index must be set even when there
    // is nothing to preselect. findText also gives -1 for a name not in the list, which clears the
    // selection.
    m_list->setCurrentIndex(preselect.isEmpty() ? -1 : m_list->findText(preselect));
    col->addWidget(m_list);
    col->addSpacing(14);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addStretch(1);
    m_choose = new QPushButton(QStringLiteral("✔  Chọn"), frame);
    ui::set_variant(m_choose, "Accent");
    m_choose->setDefault(true);
    m_choose->setAutoDefault(true);
    m_later = new QPushButton(QStringLiteral("Để sau"), frame);
    // Buttons in a dialog are auto-default unless told otherwise and take over Enter when focused.
    // Switched off here, Enter keeps meaning "Chọn".
    m_later->setAutoDefault(false);
    row->addWidget(m_choose);
    row->addSpacing(8);
    row->addWidget(m_later);
    col->addLayout(row);

    connect(m_choose, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);
    // Not resizable: the size its contents ask for.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    m_list->setFocus(Qt::OtherFocusReason);
}

// Accepting does not require a selection, so callers must expect an empty text after "Chọn" as
// well.
QString ProvinceDialog::chosen() const {
    return m_list->currentIndex() < 0 ? QString() : m_list->currentText();
}

void ProvinceDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* owner = parentWidget()) move(detail::dialog_position(owner->window()->frameGeometry(), size()));
    m_list->setFocus(Qt::OtherFocusReason);
}

namespace detail {

// C++ division truncates towards zero, hence floor_div: a 401-wide dialog over a 300-wide owner
// gives -101 / 2 = -51, not -50. With the owner's left at 20, x would be -31 and is raised to 0.
QPoint dialog_position(const QRect& owner, const QSize& dialog) {
    // Rounded down, also when the dialog is the larger one.
    auto floor_div = [](int a, int b) { return a / b - (a % b != 0 && a < 0 ? 1 : 0); };
    const int x = owner.left() + floor_div(owner.width() - dialog.width(), 2);
    const int y = owner.top() + floor_div(owner.height() - dialog.height(), 3);
    return {std::max(0, x), std::max(0, y)};
}

}  // namespace detail

}  // namespace dovivi::desktop
