#include "desktop/ui/ui_theme.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QWidget>

namespace dovivi::ui {
namespace {

QRgb hex(const char* h) {
    return QColor(QString::fromLatin1(h)).rgba();
}

TEST(Px, ScalesDesignPixelsAndRoundsHalvesToEven) {
    struct Row {
        double dpi;
        double n;
        int expected;
    };
    // Expected values: n·dpi/96 by hand; 26 at 120 dpi is 32.5, whose even neighbour is 32.
    const Row rows[] = {
        {96, 18, 18}, {96, 1, 1},   {120, 18, 22}, {120, 10, 12}, {120, 26, 32},
        {120, 2, 2},  {72, 18, 18}, {144, 3, 4},   {144, 5, 8},   {192, 350, 700},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dpi << " dpi, px(" << r.n << ")");
        EXPECT_EQ(detail::scale_px(r.n, detail::scale_for_dpi(r.dpi)), r.expected);
    }
    EXPECT_DOUBLE_EQ(detail::scale_for_dpi(72), 1.0);
    EXPECT_DOUBLE_EQ(detail::scale_for_dpi(120), 1.25);
}

TEST(Px, FollowsTheScaleFactor) {
    detail::set_scale(1.25);
    EXPECT_EQ(px(18), 22);
    detail::set_scale(1.0);
    EXPECT_EQ(px(18), 18);
}

TEST(IndicatorImage, CheckBoxOffIsTheRoundedBoxWithATransparentGap) {
    const QImage img = detail::indicator_image(detail::Mark::check, detail::MarkState::off, 18, 8);
    ASSERT_EQ(img.size(), QSize(26, 18));
    for (int y = 0; y < 18; ++y)
        for (int x = 18; x < 26; ++x) ASSERT_EQ(qAlpha(img.pixel(x, y)), 0) << x << "," << y;
    // Corners lie outside the rounding (radius 3.96).
    for (QPoint corner : {QPoint(0, 0), QPoint(17, 0), QPoint(0, 17), QPoint(17, 17)})
        EXPECT_EQ(qAlpha(img.pixel(corner)), 0);
    // The border is 1.62 wide: samples at x + 0.5 = 0.5 and 1.5 are border, 2.5 is inside.
    EXPECT_EQ(img.pixel(0, 9), hex("#5b6475"));
    EXPECT_EQ(img.pixel(1, 9), hex("#5b6475"));
    EXPECT_EQ(img.pixel(2, 9), hex("#12151a"));
    EXPECT_EQ(img.pixel(9, 9), hex("#12151a"));
}

TEST(IndicatorImage, HoverChangesOnlyTheBorder) {
    const QImage off = detail::indicator_image(detail::Mark::check, detail::MarkState::off, 18, 8);
    const QImage hover = detail::indicator_image(detail::Mark::check, detail::MarkState::hover, 18, 8);
    EXPECT_EQ(hover.pixel(0, 9), hex("#7a8496"));
    EXPECT_EQ(hover.pixel(9, 9), off.pixel(9, 9));
}

TEST(IndicatorImage, CheckedBoxShowsAWhiteMarkOnAccent) {
    const QImage img = detail::indicator_image(detail::Mark::check, detail::MarkState::on, 18, 8);
    // The mark's corner at (0.42n, 0.70n) = (7.56, 12.6) and a point on its long stroke.
    EXPECT_EQ(img.pixel(7, 12), hex("#ffffff"));
    EXPECT_EQ(img.pixel(10, 9), hex("#ffffff"));
    // Away from the mark: accent fill and accent border.
    EXPECT_EQ(img.pixel(4, 4), hex("#2c6cd0"));
    EXPECT_EQ(img.pixel(0, 9), hex("#2c6cd0"));
    EXPECT_EQ(img.pixel(13, 14), hex("#2c6cd0"));
}

TEST(IndicatorImage, RadioOnHasADotOfRadiusPointTwoN) {
    const QImage img = detail::indicator_image(detail::Mark::radio, detail::MarkState::on, 18, 8);
    ASSERT_EQ(img.size(), QSize(26, 18));
    // Samples 3.5 and 4.5 from the centre (9, 9): inside the 3.6 dot, then accent.
    EXPECT_EQ(img.pixel(12, 9), hex("#ffffff"));
    EXPECT_EQ(img.pixel(13, 9), hex("#2c6cd0"));
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    // The top row's best sample lies 8.51 from the centre, just past c − 0.5 = 8.5.
    EXPECT_EQ(qAlpha(img.pixel(9, 0)), 0);
    const QImage off = detail::indicator_image(detail::Mark::radio, detail::MarkState::off, 18, 8);
    EXPECT_EQ(off.pixel(9, 9), hex("#12151a"));
    EXPECT_EQ(off.pixel(9, 1), hex("#5b6475"));  // 7.52 from the centre: beyond 8.5 − 1.62, the ring
}

class ThemeTest : public testing::Test {
  protected:
    void SetUp() override {
        m_root = std::make_unique<QWidget>();
        apply_theme(m_root.get());
    }
    std::unique_ptr<QWidget> m_root;
};

TEST_F(ThemeTest, CheckBoxesDrawTheIndicatorImagesThroughTheStyleSheet) {
    auto* box = new QCheckBox(QStringLiteral("Đọc lại từ file gốc"), m_root.get());
    box->setChecked(true);
    box->adjustSize();
    const QImage shot = box->grab().toImage();
    EXPECT_EQ(QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth), px(18));
    // Somewhere in the left 18 columns the accent fill of the "on" image shows.
    bool accent = false;
    for (int y = 0; y < shot.height() && !accent; ++y)
        for (int x = 0; x < px(18) && !accent; ++x) accent = shot.pixel(x, y) == hex("#2c6cd0");
    EXPECT_TRUE(accent);
}

TEST_F(ThemeTest, VariantsRestyleLabelsAtOnce) {
    auto* label = new QLabel(QStringLiteral("Chưa mở file"), m_root.get());
    set_variant(label, "Muted");
    label->ensurePolished();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(C.muted));
    EXPECT_EQ(label->font().pointSizeF(), 9.0);
    set_variant(label, "Title");
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(C.fg));
    EXPECT_EQ(label->font().pointSizeF(), 13.0);
    EXPECT_TRUE(label->font().bold());
}

TEST_F(ThemeTest, CardWithTitleAndSubtitleHasAHeadingThenTheCallersControls) {
    auto* column = new QWidget(m_root.get());
    QFrame* c = card(column, QStringLiteral("Tệp"), QStringLiteral("Một dòng giải thích."));
    ASSERT_NE(c->layout(), nullptr);
    const auto labels = c->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->property("variant").toString(), QStringLiteral("CardTitle"));
    EXPECT_EQ(labels[1]->property("variant").toString(), QStringLiteral("CardMuted"));
    EXPECT_TRUE(labels[1]->wordWrap());
    // Title, 1 of space, subtitle, the 8-high strip that closes the heading.
    ASSERT_EQ(c->layout()->count(), 4);
    EXPECT_EQ(c->layout()->itemAt(3)->spacerItem()->sizeHint().height(), 8);
    EXPECT_EQ(c->property("variant").toString(), QStringLiteral("Card"));
}

TEST_F(ThemeTest, CardWithoutTitleHasNoHeading) {
    auto* column = new QWidget(m_root.get());
    QFrame* first = card(column);
    QFrame* second = card(column);
    EXPECT_TRUE(first->findChildren<QLabel*>().isEmpty());
    EXPECT_EQ(first->layout()->count(), 0);
    // Both stacked in the parent's column, each below 10 of space.
    auto* col = qobject_cast<QBoxLayout*>(column->layout());
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->count(), 4);
    EXPECT_NE(second, first);
}

TEST_F(ThemeTest, FontFamiliesCoverVietnameseAndColourEmoji) {
    const QStringList families = font_families();
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(families.front(), QStringLiteral("Segoe UI"));
    bool vietnamese = false;
    for (const QString& f : families)
        vietnamese = vietnamese || QFontDatabase::writingSystems(f).contains(QFontDatabase::Vietnamese);
    EXPECT_TRUE(vietnamese);
    // Colour emoji where the system has them (Linux, Windows 10 and 11); where it has none (Wine),
    // the symbols in black and white from the font that travels with the program.
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(QStringLiteral("Noto Color Emoji")) || installed.contains(QStringLiteral("Segoe UI Emoji")))
        EXPECT_TRUE(families.contains(QStringLiteral("Noto Color Emoji")) ||
                    families.contains(QStringLiteral("Segoe UI Emoji")));
    else
        EXPECT_TRUE(families.contains(QStringLiteral("Symbola"))) << families.join(u',').toStdString();
}

}  // namespace
}  // namespace dovivi::ui
