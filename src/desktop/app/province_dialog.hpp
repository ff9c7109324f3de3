#pragma once
// "Bản đồ thuộc tỉnh nào?": the question asked when a drawing's province could not be settled.
// Modal for the whole program, centred on its owner a third of the free height down.

#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

namespace dovivi::desktop {

class ProvinceDialog : public QDialog {
    Q_OBJECT

  public:
    // names: the list, in the order shown; preselect: the entry selected at first (none when
    // empty or not listed); note: an extra line under the explanation (none when empty).
    ProvinceDialog(QWidget* owner, const QStringList& names, const QString& preselect, const QString& note = {});

    QComboBox* list() const { return m_list; }
    QPushButton* choose_button() const { return m_choose; }
    QPushButton* later_button() const { return m_later; }
    // The extra line under the explanation; null when there is none.
    QLabel* note_label() const { return m_note; }
    // The selected name, empty when none.
    QString chosen() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QComboBox* m_list = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_later = nullptr;
    QLabel* m_note = nullptr;
};

namespace detail {

// Where a dialog of the given size goes over its owner's frame: centred horizontally, a third
// of the free height below the top edge, never at a negative position.
QPoint dialog_position(const QRect& owner, const QSize& dialog);

}  // namespace detail

}  // namespace dovivi::desktop
