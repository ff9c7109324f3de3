#include "desktop/viewer/viewer.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "desktop/ui/ui_theme.hpp"

namespace dovivi::desktop {
namespace {

class MapViewTest : public testing::Test {
  protected:
    void SetUp() override {
        m_root = std::make_unique<QWidget>();
        ui::apply_theme(m_root.get());
        m_view = new MapView(
            m_root.get(), [] { return Converter("vn2000_3", 105.0); }, [this] { ++m_opens; });
        m_root->resize(1100, 700);
        m_view->resize(1100, 700);
        m_root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_root.get()));
    }

    static FeatureList two_layers() {
        auto f = std::make_shared<std::vector<Feature>>();
        f->emplace_back(Kind::polygon, "RANH", Ring{{0, 0}, {10, 0}, {10, 10}, {0, 0}});
        f->emplace_back(Kind::line, "DUONG", Ring{{0, 0}, {5, 5}});
        return f;
    }

    std::unique_ptr<QWidget> m_root;
    MapView* m_view = nullptr;
    int m_opens = 0;
};

TEST_F(MapViewTest, SidePanelHasItsThreeTabsInOrder) {
    ASSERT_EQ(m_view->tabs()->count(), 3);
    EXPECT_EQ(m_view->tabs()->tabText(0), QStringLiteral("Lớp"));
    EXPECT_EQ(m_view->tabs()->tabText(1), QStringLiteral("Tìm kiếm"));
    EXPECT_EQ(m_view->tabs()->tabText(2), QStringLiteral("Thông tin"));
    EXPECT_EQ(m_view->tabs()->parentWidget()->width(), ui::px(350));
}

TEST_F(MapViewTest, LoadingShowsTheRunningProgressBarAndTheCancelButtonWhenCancellable) {
    EXPECT_FALSE(m_view->progress()->isVisible());
    m_view->set_loading(QStringLiteral("Đang đọc a.dxf…"));
    EXPECT_TRUE(m_view->progress()->isVisible());
    EXPECT_EQ(m_view->progress()->maximum(), 0);  // running, no fraction yet
    EXPECT_FALSE(m_view->btn_cancel()->isVisible());
    m_view->set_loading(std::nullopt);
    EXPECT_FALSE(m_view->progress()->isVisible());

    int cancels = 0;
    m_view->on_cancel = [&] { ++cancels; };
    m_view->set_loading(QStringLiteral("Đang đọc a.dxf…"));
    ASSERT_TRUE(m_view->btn_cancel()->isVisible());
    QTest::mouseClick(m_view->btn_cancel(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    m_view->set_loading(QString());
    EXPECT_FALSE(m_view->btn_cancel()->isVisible());
}

TEST_F(MapViewTest, ClickOnTheEmptyMapOpensTheChooserExceptWhileLoading) {
    QTest::mouseClick(m_view->canvas(), Qt::LeftButton);
    EXPECT_EQ(m_opens, 1);
    m_view->set_loading(QStringLiteral("Đang đọc…"));
    QTest::mouseClick(m_view->canvas(), Qt::LeftButton);
    EXPECT_EQ(m_opens, 1);
    m_view->set_loading(std::nullopt);
    m_view->load(two_layers(), {"DUONG", "RANH"});
    QTest::mouseClick(m_view->canvas(), Qt::LeftButton);
    EXPECT_EQ(m_opens, 1);
}

TEST_F(MapViewTest, LoadShowsAllLayersUnlessGivenTheVisibleOnes) {
    m_view->load(two_layers(), {"DUONG", "RANH"});
    EXPECT_TRUE(m_view->has_data());
    EXPECT_EQ(m_view->get_visible(), (std::set<std::string>{"DUONG", "RANH"}));
    m_view->load(two_layers(), {"DUONG", "RANH"}, std::set<std::string>{"RANH"});
    EXPECT_EQ(m_view->get_visible(), (std::set<std::string>{"RANH"}));
}

TEST_F(MapViewTest, FocusSearchSelectsTheSearchTabAndItsText) {
    auto* entry = m_view->tabs()->widget(1)->findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    entry->setText(QStringLiteral("thửa 12"));
    m_view->focus_search();
    EXPECT_EQ(m_view->tabs()->currentIndex(), 1);
    EXPECT_EQ(entry->selectedText(), QStringLiteral("thửa 12"));
}

TEST_F(MapViewTest, MessagesTakeTheirKindsColour) {
    m_view->set_message(QStringLiteral("Đã mở"), "ok", false);
    EXPECT_EQ(m_view->lbl_msg()->text(), QStringLiteral("Đã mở"));
    m_view->lbl_msg()->ensurePolished();
    EXPECT_EQ(m_view->lbl_msg()->palette().color(QPalette::WindowText), QColor(ui::C.ok));
}

}  // namespace
}  // namespace dovivi::desktop
