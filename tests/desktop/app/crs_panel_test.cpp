#include "desktop/app/crs_panel.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "core/readers/dxf_writer.hpp"
#include "core/store/project_file.hpp"
#include "core/store/settings.hpp"
#include "desktop/app/province_dialog.hpp"
#include "desktop/app/shift_control.hpp"
#include "desktop/support/window_fixture.hpp"
#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {
namespace {

namespace fs = std::filesystem;
using testing::answer_box;
using testing::take_boxes;

const fs::path SAMPLE = fs::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf";

// Six parcels in VN-2000 metres near (550 000, 2 300 000), with a text when one is given.
fs::path write_parcels(const fs::path& dir, const std::string& name, const std::string& text = {}) {
    dxf::Writer w;
    w.layer("THUA", 7);
    dxf::Props props;
    props.layer = "THUA";
    for (int i = 0; i < 6; ++i) {
        const double x = 550000 + i * 40.0, y = 2300000;
        const Point square[] = {{x, y}, {x + 30, y}, {x + 30, y + 30}, {x, y + 30}};
        w.lwpolyline(square, true, props);
    }
    if (!text.empty()) w.text({550010, 2300050}, 3.0, text, props);
    const fs::path p = dir / name;
    w.save(p);
    return p;
}

ProvinceDialog* shown_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ProvinceDialog*>(w); d != nullptr && d->isVisible()) return d;
    return nullptr;
}

// The province dialog once it shows, or null.
ProvinceDialog* wait_dialog(int timeout_ms = 3000) {
    (void)QTest::qWaitFor([] { return shown_dialog() != nullptr; }, timeout_ms);
    return shown_dialog();
}

QStringList items(QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

// Picks an entry the way the user does: the list's activated signal.
void pick(QComboBox* list, const QString& text) {
    const int i = list->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    list->setCurrentIndex(i);
    emit list->activated(i);
}

// Types into the meridian field and presses Return (the text is put in whole: QTest types
// only ASCII keys).
void type_meridian(CrsPanel* panel, const QString& text) {
    panel->meridian_field()->setFocus();
    panel->meridian_field()->setText(text);
    QTest::keyClick(panel->meridian_field(), Qt::Key_Return);
}

class CrsPanelTest : public testing::WindowTest {
  protected:
    CrsPanel* panel() const { return m_app->crs_panel(); }
};

TEST_F(CrsPanelTest, TheCardStartsWithTheSortedProvincesSharedWithTheHeader) {
    EXPECT_EQ(panel()->mode_list()->currentText(), QStringLiteral("VN-2000 múi 3°"));
    EXPECT_EQ(items(panel()->mode_list()),
              (QStringList{QStringLiteral("VN-2000 múi 3°"), QStringLiteral("VN-2000 múi 6°"),
                           QStringLiteral("WGS84 (độ)")}));
    const QStringList provinces = items(panel()->province_list());
    ASSERT_EQ(provinces.size(), 63);
    EXPECT_EQ(provinces, items(m_app->province_list()));
    EXPECT_EQ(provinces.back().left(1), QStringLiteral("Đ"));  // "Đ" sorts after every Latin letter
    EXPECT_EQ(panel()->province_list()->currentIndex(), -1);
    EXPECT_EQ(panel()->meridian_field()->text(), QStringLiteral("105°00'"));
    EXPECT_FALSE(panel()->swap_box()->isChecked());
    EXPECT_TRUE(panel()->guess_line()->text().isEmpty());
    EXPECT_EQ(panel()->preview_button()->text(), QStringLiteral("🗺  Kiểm tra vị trí trên Google Maps"));
}

TEST_F(CrsPanelTest, ADrawingThatNamesItsProvinceSettlesWithoutAsking) {
    load(SAMPLE);
    EXPECT_EQ(panel()->mode_list()->currentText(), QStringLiteral("VN-2000 múi 3°"));
    EXPECT_EQ(panel()->province_list()->currentText(), QStringLiteral("Nghệ An"));
    EXPECT_EQ(m_app->province_list()->currentText(), QStringLiteral("Nghệ An"));
    EXPECT_EQ(panel()->meridian_field()->text(), QStringLiteral("104°45'"));
    EXPECT_EQ(
        panel()->guess_line()->text(),
        QStringLiteral("✔ Tự nhận tỉnh từ chữ trong bản vẽ: Nghệ An (kinh tuyến trục 104°45'). Sai thì chọn lại."));
    EXPECT_TRUE(panel()->guess_line()->styleSheet().contains(QLatin1String(ui::C.ok)));
    EXPECT_TRUE(has_line(QStringLiteral("Tự nhận tỉnh Nghệ An (thấy 1 lần chữ \"tỉnh Nghệ An\" trong bản vẽ).")));
    // The decision's line comes before the summary.
    const QString all = m_app->log_panel()->toPlainText();
    EXPECT_LT(all.indexOf(QStringLiteral("Tự nhận tỉnh Nghệ An")), all.indexOf(QStringLiteral("Đã mở từ")));

    // Remembered for the drawing, and no question.
    const RememberedCrs r = remembered_crs(SAMPLE);
    ASSERT_TRUE(r.for_file);
    EXPECT_EQ((*r.for_file)["province"], "Nghệ An");
    QTest::qWait(400);
    EXPECT_EQ(shown_dialog(), nullptr);
    EXPECT_TRUE(take_boxes().isEmpty());
}

TEST_F(CrsPanelTest, ADrawingWithoutAClueAsksAndTheChoiceIsRestoredOnTheNextOpen) {
    const fs::path plain = write_parcels(m_env.root(), "khong_ten.dxf");
    load(plain);
    EXPECT_TRUE(has_line(QStringLiteral("Chưa biết tỉnh – hãy chọn tỉnh, nếu không bản đồ sẽ lệch vị trí.")));
    EXPECT_TRUE(panel()->guess_line()->text().endsWith(QStringLiteral(" → Chọn tỉnh ở trên.")));
    // Not straight away: 150 ms after the load, once its log lines are written.
    EXPECT_EQ(shown_dialog(), nullptr);
    ProvinceDialog* dialog = wait_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Bản đồ thuộc tỉnh nào?"));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(items(dialog->list()), items(panel()->province_list()));
    // No name in the texts: the provinces whose boxes hold the drawing's place are put
    // forward, the first preselected.
    EXPECT_EQ(dialog->list()->currentText(), QStringLiteral("Hà Nội"));
    ASSERT_NE(dialog->note_label(), nullptr);
    EXPECT_EQ(
        dialog->note_label()->text(),
        QStringLiteral("Bản vẽ không ghi tên tỉnh. Theo tọa độ, bản vẽ có thể thuộc: Hà Nội, Hưng Yên hoặc Sơn La."));
    EXPECT_EQ(dialog->choose_button()->text(), QStringLiteral("✔  Chọn"));
    EXPECT_EQ(dialog->later_button()->text(), QStringLiteral("Để sau"));

    dialog->list()->setCurrentIndex(dialog->list()->findText(QStringLiteral("Hà Nội")));
    dialog->choose_button()->click();
    EXPECT_EQ(panel()->province_list()->currentText(), QStringLiteral("Hà Nội"));
    EXPECT_EQ(m_app->province_list()->currentText(), QStringLiteral("Hà Nội"));
    EXPECT_EQ(panel()->meridian_field()->text(), QStringLiteral("105°00'"));
    EXPECT_TRUE(has_line(QStringLiteral("Kinh tuyến trục Hà Nội: 105°00'")));
    EXPECT_EQ(panel()->guess_line()->text(), QStringLiteral("✔ Hà Nội · kinh tuyến trục 105°00'"));
    // The background check follows 500 ms later; six parcels are too few lines to compare.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return has_line(QStringLiteral("Không tự kiểm tra được vị trí: Bản vẽ quá ít nét để so với ảnh vệ tinh."));
        },
        5000))
        << log_text();
    EXPECT_FALSE(m_app->busy());

    // Another drawing without a clue: the last province, a warning and the dialog; "Để sau"
    // keeps that unsure choice.
    const fs::path other = write_parcels(m_env.root(), "khac.dxf");
    load(other);
    EXPECT_TRUE(has_line(QStringLiteral("Tạm dùng tỉnh lần trước: Hà Nội. Kiểm tra lại nếu bản đồ lệch.")));
    dialog = wait_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->list()->currentText(), QStringLiteral("Hà Nội"));
    dialog->later_button()->click();
    EXPECT_EQ(panel()->province_list()->currentText(), QStringLiteral("Hà Nội"));
    EXPECT_FALSE(remembered_crs(other).for_file.has_value());

    // Reopening the first drawing restores its choice, without asking.
    load(plain);
    EXPECT_EQ(panel()->province_list()->currentText(), QStringLiteral("Hà Nội"));
    EXPECT_EQ(panel()->guess_line()->text(),
              QStringLiteral("✔ Dùng lại hệ tọa độ đã chọn cho file này: Hà Nội · 105°00'"));
    QTest::qWait(400);
    EXPECT_EQ(shown_dialog(), nullptr);
}

TEST_F(CrsPanelTest, AMergedProvinceWhoseOldMembersDifferIsAskedWithTheirNamesAndAPreselection) {
    // Parcels near Việt Trì in old Phú Thọ's zone, naming only the province formed in 2025
    // (old Phú Thọ, Vĩnh Phúc and Hòa Bình, three meridians). Both Phú Thọ's and Vĩnh Phúc's
    // boxes hold the place, and the imagery cannot tell: no tile server answers here.
    const Converter conv("vn2000_3", parse_degrees(*province_meridian("Phú Thọ")));
    const Point c = conv.inverse(105.40, 21.32);
    std::vector<Feature> fs;
    for (int i = 0; i < 60; ++i) {
        const double x = c.x + 60.0 * (i % 10), y = c.y + 60.0 * (i / 10);
        fs.emplace_back(Kind::polygon, "QH", Ring{{x, y}, {x + 50, y}, {x + 50, y + 40}, {x, y + 40}, {x, y}});
    }
    Feature t(Kind::text, "CHU", {c});
    t.text = "QUY HOẠCH TỈNH PHÚ THỌ";
    fs.push_back(std::move(t));
    const fs::path path = m_env.root() / "viet_tri.ztd";
    save_ztd(path, fs);

    load(path);
    ProvinceDialog* dialog = wait_dialog();
    ASSERT_NE(dialog, nullptr) << log_text();
    EXPECT_EQ(dialog->list()->currentText(), QStringLiteral("Phú Thọ"));
    ASSERT_NE(dialog->note_label(), nullptr);
    EXPECT_EQ(dialog->note_label()->text(),
              QStringLiteral("Bản vẽ ghi tỉnh Phú Thọ (từ 1/7/2025) gồm Phú Thọ cũ (104°45'), Vĩnh Phúc cũ (105°00') "
                             "và Hòa Bình cũ (106°00'). Mỗi tỉnh cũ có kinh tuyến trục riêng – hãy chọn tỉnh cũ chứa "
                             "bản vẽ."));
    // Return takes the preselected one.
    QTest::keyClick(dialog->list(), Qt::Key_Return);
    EXPECT_EQ(m_app->crs().province, "Phú Thọ");
    EXPECT_EQ(m_app->crs().meridian, "104°45'");
    EXPECT_EQ(remembered_crs(path).for_file.value()["province"], "Phú Thọ");
}

TEST_F(CrsPanelTest, ARememberedChoiceWinsOverTheProvinceTheTextsName) {
    load(SAMPLE);
    pick(m_app->province_list(), QStringLiteral("Thanh Hóa"));  // the header's list, like the card's
    EXPECT_EQ(panel()->province_list()->currentText(), QStringLiteral("Thanh Hóa"));
    EXPECT_EQ(panel()->meridian_field()->text(), QStringLiteral("105°00'"));
    load(SAMPLE);
    EXPECT_EQ(panel()->province_list()->currentText(), QStringLiteral("Thanh Hóa"));
    EXPECT_TRUE(panel()->guess_line()->text().startsWith(QStringLiteral("✔ Dùng lại hệ tọa độ đã chọn")));
}

TEST_F(CrsPanelTest, ModesMeridiansAndSwapFollowTheirRules) {
    load(SAMPLE);
    ASSERT_EQ(panel()->province_list()->currentText(), QStringLiteral("Nghệ An"));

    // Degrees: both lists empty and disabled; the meridian field is not read.
    pick(panel()->mode_list(), QStringLiteral("WGS84 (độ)"));
    EXPECT_EQ(panel()->province_list()->count(), 0);
    EXPECT_FALSE(panel()->province_list()->isEnabled());
    EXPECT_FALSE(m_app->province_list()->isEnabled());
    panel()->meridian_field()->setText(QStringLiteral("không phải số"));
    EXPECT_NO_THROW(m_app->converter());
    EXPECT_TRUE(m_app->converter().is_wgs84());

    // 6° zones in table order.
    pick(panel()->mode_list(), QStringLiteral("VN-2000 múi 6°"));
    EXPECT_EQ(items(m_app->province_list()),
              (QStringList{QStringLiteral("Múi 47 (99°)"), QStringLiteral("Múi 48 (105°)"),
                           QStringLiteral("Múi 49 (111°)"), QStringLiteral("Múi 50 (117°)")}));
    EXPECT_TRUE(m_app->province_list()->isEnabled());
    // An unreadable meridian makes the converter fail with the reader's message.
    EXPECT_THROW(m_app->converter(), Error);

    pick(panel()->mode_list(), QStringLiteral("VN-2000 múi 3°"));
    pick(panel()->province_list(), QStringLiteral("Hà Nội"));
    struct Typed {
        const char* text;
        const char* province_after;
    };
    // Another value clears the province; the same value written otherwise keeps it; text
    // without a number changes nothing.
    const Typed rows[] = {{"105°", "Hà Nội"}, {"không số", "Hà Nội"}, {"105 30", ""}};
    for (const Typed& r : rows) {
        SCOPED_TRACE(r.text);
        type_meridian(panel(), QString::fromUtf8(r.text));
        EXPECT_EQ(m_app->crs().province, r.province_after);
    }
    EXPECT_EQ(m_app->crs().meridian, "105 30");
    EXPECT_EQ(remembered_crs(SAMPLE).for_file.value()["meridian"], "105 30");

    // The swap is remembered at every toggle.
    panel()->swap_box()->click();
    EXPECT_TRUE(m_app->crs().swap_xy);
    EXPECT_EQ(remembered_crs(SAMPLE).for_file.value()["swap_xy"], true);
}

TEST_F(CrsPanelTest, ARecordShowsInTheCardAndItsShiftInTheShiftLine) {
    panel()->_set_crs(CrsRecord{{"mode", "VN-2000 múi 6°"},
                                {"province", "Múi 48 (105°)"},
                                {"meridian", "99"},
                                {"swap_xy", true},
                                {"dx", 12.5},
                                {"dy", "-3"},
                                {"checked", true}});
    EXPECT_EQ(panel()->mode_list()->currentText(), QStringLiteral("VN-2000 múi 6°"));
    EXPECT_EQ(m_app->province_list()->currentText(), QStringLiteral("Múi 48 (105°)"));
    EXPECT_EQ(panel()->meridian_field()->text(), QStringLiteral("105"));  // the zone's meridian wins
    EXPECT_TRUE(panel()->swap_box()->isChecked());
    EXPECT_EQ(m_app->shift(), (Point{12.5, -3.0}));
    EXPECT_TRUE(panel()->align_checked());
    EXPECT_EQ(m_app->shift_control()->shift_line()->text(),
              QStringLiteral("✔ Đã nắn: dịch Đông 12.50 m, Nam 3.00 m (tổng 12.85 m)."));

    // A mode that is no label changes nothing; an unlisted province is dropped; a shift that is
    // no number is none.
    const CrsState before = m_app->crs();
    panel()->_set_crs(CrsRecord{{"mode", "UTM"}, {"province", "Hà Nội"}});
    EXPECT_EQ(m_app->crs(), before);
    panel()->_set_crs(CrsRecord{{"mode", "VN-2000 múi 3°"}, {"province", "Tỉnh Không Có"}, {"dx", "abc"}});
    EXPECT_EQ(m_app->crs().province, "");
    EXPECT_EQ(m_app->province_list()->currentIndex(), -1);
    EXPECT_EQ(m_app->shift(), (Point{0.0, 0.0}));
    EXPECT_EQ(m_app->shift_control()->shift_line()->text(),
              QStringLiteral("Chưa nắn – dùng đúng tọa độ trong bản vẽ."));
}

TEST(ProvinceDialogPlacement, CentredAThirdOfTheFreeHeightDownNeverNegative) {
    EXPECT_EQ(detail::dialog_position({100, 50, 1000, 700}, {400, 100}), QPoint(400, 250));
    EXPECT_EQ(detail::dialog_position({0, 0, 300, 200}, {401, 301}), QPoint(0, 0));
    EXPECT_EQ(detail::dialog_position({500, 400, 300, 200}, {401, 301}), QPoint(449, 366));
}

}  // namespace
}  // namespace dovivi::desktop
