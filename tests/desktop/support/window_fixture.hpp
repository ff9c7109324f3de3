#pragma once
// The real main window for the workflow tests: its own data folder, no network (tiles come
// from a loopback address nothing listens on unless a test serves them), a stand-in for the
// desktop's opener that records what it was asked to open, and helpers that answer the boxes
// and dialogs the window shows, the way a user would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/errlog.hpp"
#include "desktop/app/main_window.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/support/log_lines.hpp"
#include "support/scoped_env.hpp"

namespace dovivi::testing {

namespace fs = std::filesystem;

// The visible message boxes, top-level ones and those inside dialogs.
inline QList<QMessageBox*> visible_boxes() {
    QList<QMessageBox*> out;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) out << box;
    return out;
}

// Gives the window back its activation after a box closed (the offscreen platform does not).
inline void reactivate(const QList<QPointer<QWidget>>& parents) {
    QCoreApplication::processEvents();
    for (const QPointer<QWidget>& p : parents)
        if (p) QApplication::setActiveWindow(p);
}

// The texts of the visible boxes, which are closed.
inline QStringList take_boxes() {
    QStringList texts;
    QList<QPointer<QWidget>> parents;
    for (QMessageBox* box : visible_boxes()) {
        texts << box->text();
        if (box->parentWidget() != nullptr) parents << box->parentWidget()->window();
        box->close();
    }
    reactivate(parents);
    return texts;
}

// Waits for one box to show, answers it with the button and returns its text (empty when none
// showed within the time).
inline QString answer_box(QMessageBox::StandardButton button, int timeout_ms = 10000) {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            const auto boxes = visible_boxes();
            box = boxes.isEmpty() ? nullptr : boxes.front();
            return box != nullptr;
        },
        timeout_ms);
    if (box == nullptr) return {};
    const QString text = box->text();
    QList<QPointer<QWidget>> parents;
    if (box->parentWidget() != nullptr) parents << box->parentWidget()->window();
    QAbstractButton* b = box->button(button);
    if (b != nullptr)
        b->click();
    else
        box->close();
    reactivate(parents);
    return text;
}

// Arranges for the next file dialog to take path (or to be cancelled when path is empty); the
// dialog's title lands in *title; with overwrite, the dialog's question about replacing an
// existing file is answered yes. Call before the action that opens the dialog.
inline void answer_file_dialog(const fs::path& path, QString* title = nullptr, bool overwrite = false) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, path, title, overwrite, ticks] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (d == nullptr || !d->isVisible()) continue;
            if (title != nullptr) *title = d->windowTitle();
            if (path.empty()) {
                poll->stop();
                poll->deleteLater();
                d->reject();
                return;
            }
            // The dialog applies the name it proposed once it has read its folder: ours is put
            // in after a few ticks, again until the dialog shows it, and only then accepted.
            const QString wanted = desktop::qpath(path);
            if (++*ticks % 5 != 0) return;
            if (d->selectedFiles().value(0) != wanted) {
                // Typed into the name field, as a user does: selectFile leaves the field alone
                // while it has the focus.
                if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->setText(wanted);
                else
                    d->selectFile(wanted);
                return;
            }
            if (overwrite) {
                // The dialog asks inside accept(), in a loop of its own.
                QTimer::singleShot(50, d, [d] {
                    for (QMessageBox* box : visible_boxes())
                        if (box->parentWidget() == d) box->button(QMessageBox::Yes)->click();
                });
            }
            // Queued, as the dialog's own save button does, outside this timer's call. One dialog
            // only: a poll still running when the next dialog opens would answer that one too.
            QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
            poll->stop();
            poll->deleteLater();
            return;
        }
    });
    poll->start();
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        errlog::detail::reset_for_tests();
        // Nothing listens on the discard port of loopback: a tile request fails at once.
        m_tiles.emplace("DOVIVI_TILE_SERVER", std::string("http://127.0.0.1:9"));
        m_maps.emplace("DOVIVI_MAPS_SERVER", std::string("http://maps.test"));
        m_earth.emplace("DOVIVI_EARTH_SERVER", std::string("http://earth.test"));
        fs::create_directories(m_env.root() / "bin");
        {
            std::ofstream script(m_env.root() / "bin" / "xdg-open");
            script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
        }
        fs::permissions(m_env.root() / "bin" / "xdg-open", fs::perms::owner_all);
        const std::string old_path = get_env("PATH").value_or("/usr/bin:/bin");
        m_path.emplace("PATH", (m_env.root() / "bin").string() + ":" + old_path);

        desktop::ProgramFiles files;
        files.dir = m_env.root() / "program";
        fs::create_directories(files.dir);
        m_app = std::make_unique<desktop::App>(files);
        m_app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app.get()));
        QApplication::setActiveWindow(m_app.get());
    }
    void TearDown() override {
        take_boxes();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) d->reject();
        m_app.reset();
        // Workers that outlive a test must not post into the next one.
        EXPECT_TRUE(QTest::qWaitFor([] { return desktop::running_workers() == 0; }, 60000));
        QCoreApplication::processEvents();
    }

    // Loads and waits until the window is idle again.
    void load(const fs::path& path) {
        m_app->load_file(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->busy(); }, 60000));
    }
    // Waits until the window is idle (a save, export or alignment has ended).
    void wait_idle(int timeout_ms = 60000) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->busy(); }, timeout_ms));
    }

    QStringList log_lines() const { return testing::log_lines(*m_app); }
    // A log line "{HH:MM:SS}  {pattern}" (a regular expression) is there.
    bool any_line(const QString& pattern) const { return testing::any_log_line(*m_app, pattern); }
    // The same for a literal text.
    bool has_line(const QString& text) const { return any_line(QRegularExpression::escape(text)); }
    std::string log_text() const { return m_app->log_panel()->toPlainText().toStdString(); }

    // What the stand-in opener was asked to open, one entry per call.
    fs::path opened_file() const { return m_env.root() / "opened.txt"; }
    QStringList opened() const {
        std::ifstream in(opened_file());
        QStringList out;
        for (std::string line; std::getline(in, line);) out << QString::fromStdString(line);
        return out;
    }
    // Waits until the opener has been asked n times.
    bool wait_opened(int n, int timeout_ms = 10000) const {
        return QTest::qWaitFor([&] { return opened().size() >= n; }, timeout_ms);
    }

    ScopedDataDir m_env;
    std::optional<ScopedEnv> m_tiles, m_maps, m_earth, m_path;
    std::unique_ptr<desktop::App> m_app;
};

}  // namespace dovivi::testing
