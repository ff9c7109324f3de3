/*
 * Drives the terms-of-use and about dialogs over a plain themed window, clicking as a user would,
 * and checks what each click leaves in the settings. The fixture gives every one of its tests its
 * own data folder and terms file, so acceptance starts out unrecorded. A test opens a dialog
 * through ensure_terms, show_terms or show_about, finds its controls by type, label or object
 * name, then reads the result back from disk through stored(). The dialogs are children of the
 * window, which is how open_dialog and TearDown find them.
 */
#include "desktop/ui/legal.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <fstream>

#include "core/platform/errlog.hpp"
#include "core/platform/files.hpp"
#include "core/store/settings.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "support/scoped_env.hpp"

namespace dovivi::ui {
namespace {

namespace fs = std::filesystem;

// The button whose label reads text (as shown: "&&" is one ampersand on screen).
QPushButton* button(QWidget* parent, const QString& text) {
    // Doubled ampersands are parked as character 1 while the single ones, which only mark shortcut
    // keys, are removed, and then come back as one: "A && &B" is matched as "A & B". Removing the
    // single ones first would lose the real ampersand too.
    for (QPushButton* b : parent->findChildren<QPushButton*>()) {
        QString shown = b->text();
        shown.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
            .remove(QLatin1Char('&'))
            .replace(QChar(1), QLatin1Char('&'));
        if (shown == text) return b;
    }
    return nullptr;
}

class LegalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        errlog::detail::reset_for_tests();
        m_files.dir = m_env.root() / "program";
        fs::create_directories(m_files.dir);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // any dialog reads it. Title and body are separate lines because their formatting is
        // compared later.
        std::ofstream(m_files.terms()) << "ĐIỀU KHOẢN SỬ DỤNG\nNội dung điều khoản.\n";
        m_main = std::make_unique<QWidget>();
        apply_theme(m_main.get());
        m_main->resize(1000, 700);
        m_main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main.get()));
    }
    void TearDown() override {
        // findChildren returns a list of its own, so deleting a dialog does not disturb the loop.
        for (QDialog* d : m_main->findChildren<QDialog*>()) delete d;
        m_main.reset();
    }
    // Visibility decides, since a dialog that was closed may still be a child of the window.
    QDialog* open_dialog() const {
        const auto dialogs = m_main->findChildren<QDialog*>();
        for (QDialog* d : dialogs)
            if (d->isVisible()) return d;
        return nullptr;
    }
    // Reads the settings afresh on each call. A missing key and a value that is not a string both
    // give nullopt, so the number 1.1 does not pass for "1.1".
    std::optional<std::string> stored() const {
        const SettingsJson s = load_settings();
        const auto it = s.find("terms_accepted");
        if (it == s.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }

    // Declared first and so destroyed last: the data folder outlives the other members.
    dovivi::testing::ScopedDataDir m_env;
    desktop::ProgramFiles m_files;
    std::unique_ptr<QWidget> m_main;
};

TEST_F(LegalTest, AcceptingNeedsTheTickAndStoresTheTermsVersion) {
    // The call returns while the dialog is still showing, modal or not, which lets the test go on
    // to operate it.
    ensure_terms(m_main.get(), m_files);
    QDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Điều khoản sử dụng – DI Dovivi"));
    EXPECT_TRUE(d->isModal());
    QPushButton* accept = button(d, QStringLiteral("✔  Đồng ý"));
    QCheckBox* tick = d->findChild<QCheckBox*>();
    ASSERT_NE(accept, nullptr);
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->text(), QStringLiteral("Tôi đã đọc, hiểu và đồng ý với Điều khoản sử dụng"));
    EXPECT_FALSE(accept->isEnabled());
    // Clicks near the left edge, on the box itself; the widget's centre could fall beyond the
    // label if the layout stretches it.
    QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2));
    EXPECT_TRUE(accept->isEnabled());
    QTest::mouseClick(tick, Qt::LeftButton, {}, QPoint(4, tick->height() / 2));
    EXPECT_FALSE(accept->isEnabled());
    tick->setChecked(true);
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_EQ(stored(), std::optional<std::string>("1.1"));
    EXPECT_FALSE(d->isVisible());
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_TRUE(terms_accepted());

    // Accepted: not asked again.
    ensure_terms(m_main.get(), m_files);
    EXPECT_EQ(open_dialog(), nullptr);
}

TEST_F(LegalTest, AnOlderOrDamagedAcceptanceAsksAgain) {
    struct Row {
        const char* settings;
        bool asks;
    };
    // An older version, a number instead of a string and JSON cut off in mid-value each count as
    // no acceptance. The last row also needs the dialogs of the earlier rows to be hidden by then.
    const Row rows[] = {
        {"{\"terms_accepted\": \"1.0\"}", true},
        {"{\"terms_accepted\": 1.1}", true},
        {"{\"terms_accepted\": ", true},
        {"{\"terms_accepted\": \"1.1\"}", false},
    };
    fs::create_directories(m_env.data());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.settings);
        // Truncating replaces the "1.1" that accepting in the previous row stored; with that left
        // in place no further row would ask.
        std::ofstream(m_env.data() / "settings.json", std::ios::trunc) << r.settings;
        ensure_terms(m_main.get(), m_files);
        QDialog* d = open_dialog();
        EXPECT_EQ(d != nullptr, r.asks);
        if (d != nullptr) {
            d->findChild<QCheckBox*>()->setChecked(true);
            QTest::mouseClick(button(d, QStringLiteral("✔  Đồng ý")), Qt::LeftButton);
            EXPECT_EQ(stored(), std::optional<std::string>("1.1"));
        }
    }
}

TEST_F(LegalTest, DecliningOrClosingTheAcceptingDialogClosesTheProgramWindow) {
    for (bool by_title_bar : {false, true}) {
        SCOPED_TRACE(by_title_bar ? "title bar" : "decline button");
        // The previous pass closed the window, so it has to be shown again before its closing can
        // be observed.
        m_main->show();
        QDialog* d = show_terms(m_main.get(), m_files, true);
        if (by_title_bar)
            d->close();
        else
            QTest::mouseClick(button(d, QStringLiteral("Không đồng ý & thoát")), Qt::LeftButton);
        EXPECT_FALSE(m_main->isVisible());
        EXPECT_FALSE(stored().has_value());
    }
}

TEST_F(LegalTest, TheTermsTextStartsWithItsTitleAndAMissingFileIsSaidInsteadOfIt) {
    QDialog* d = show_terms(m_main.get(), m_files, false);
    auto* text = d->findChild<QTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("ĐIỀU KHOẢN SỬ DỤNG\n")));
    const QTextCharFormat first = text->document()->firstBlock().begin().fragment().charFormat();
    EXPECT_TRUE(first.font().bold());
    EXPECT_EQ(first.font().pointSizeF(), 12.0);
    // The trailing newline of the file leaves an empty last block, so the body line is the one
    // before it.
    EXPECT_FALSE(text->document()->lastBlock().previous().begin().fragment().charFormat().font().bold());
    // The reading form: a close button, no tick, not modal.
    EXPECT_NE(button(d, QStringLiteral("Đóng")), nullptr);
    EXPECT_EQ(d->findChild<QCheckBox*>(), nullptr);
    EXPECT_FALSE(d->isModal());
    d->close();

    // The file is looked up at each show_terms call, so removing it now affects the second dialog.
    // Acceptance must still work and be stored without the text.
    fs::remove(m_files.terms());
    QDialog* missing = show_terms(m_main.get(), m_files, true);
    EXPECT_EQ(missing->findChild<QTextEdit*>()->toPlainText(),
              QStringLiteral("Không tìm thấy file:\n") + desktop::qpath(m_files.terms()));
    missing->findChild<QCheckBox*>()->setChecked(true);
    QTest::mouseClick(button(missing, QStringLiteral("✔  Đồng ý")), Qt::LeftButton);
    EXPECT_EQ(stored(), std::optional<std::string>("1.1"));
}

TEST_F(LegalTest, AboutShowsTheVersionAndWhetherTheErrorLogExists) {
    QDialog* d = show_about(m_main.get(), m_files);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Giới thiệu DI Dovivi"));
    auto note = [&](QDialog* dialog) { return dialog->findChild<QLabel*>(QStringLiteral("log_note"))->text(); };
    EXPECT_EQ(note(d), QStringLiteral("(chưa có lỗi nào được ghi)"));
    // One label has to begin with the version; what follows the dash is left open.
    bool version = false;
    for (QLabel* l : d->findChildren<QLabel*>())
        version = version || l->text().startsWith(QStringLiteral("Phiên bản 1.0.4 – "));
    EXPECT_TRUE(version);
    EXPECT_FALSE(d->isModal());
    d->close();

    // The first logged error creates the file. A second dialog is opened to see the note change
    // from "none recorded" to "present".
    errlog::write("err", "một lỗi");
    QDialog* again = show_about(m_main.get(), m_files);
    EXPECT_EQ(note(again), QStringLiteral("(có file loi.log)"));
}

TEST(Legal, ContactTextsFollowTheirEnvironmentVariables) {
    dovivi::testing::set_env("DOVIVI_WEBSITE", "https://www.vi-du.vn/gioi-thieu");
    EXPECT_EQ(website(), "https://www.vi-du.vn/gioi-thieu");
    EXPECT_EQ(_host_of(website()), QStringLiteral("vi-du.vn"));
    dovivi::testing::unset_env("DOVIVI_WEBSITE");
    EXPECT_FALSE(website().empty());
}

}  // namespace
}  // namespace dovivi::ui
