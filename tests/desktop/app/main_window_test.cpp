#include "desktop/app/main_window.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "core/model/error.hpp"
#include "core/platform/errlog.hpp"
#include "core/platform/files.hpp"
#include "core/readers/dxf_writer.hpp"
#include "desktop/app/entry.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/support/log_lines.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "support/file_size_limit.hpp"
#include "support/scoped_env.hpp"

namespace dovivi::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path DATA = DOVIVI_TEST_DATA;

// The visible message boxes' texts; the boxes are closed and their parent window is active
// again (the offscreen platform does not hand activation back by itself).
QStringList take_boxes() {
    QStringList texts;
    QList<QPointer<QWidget>> parents;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || !box->isVisible()) continue;
        texts << box->text();
        if (box->parentWidget() != nullptr) parents << box->parentWidget()->window();
        box->close();
    }
    QCoreApplication::processEvents();
    for (const QPointer<QWidget>& p : parents)
        if (p) QApplication::setActiveWindow(p);
    return texts;
}

std::string read_log() {
    std::error_code ec;
    return fs::exists(errlog::log_path(), ec) ? read_file(errlog::log_path()) : std::string();
}

int count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// A grid of n separate squares on one layer: nothing is dropped as junk or as a duplicate.
fs::path write_grid(const fs::path& dir, int n) {
    dxf::Writer w;
    w.layer("THUA", 7);
    dxf::Props props;
    props.layer = "THUA";
    for (int i = 0; i < n; ++i) {
        const double x = 600000 + (i % 50) * 30.0, y = 2070000 + (i / 50) * 30.0;
        const Point square[] = {{x, y}, {x + 20, y}, {x + 20, y + 20}, {x, y + 20}};
        w.lwpolyline(square, true, props);
    }
    const fs::path p = dir / "grid.dxf";
    w.save(p);
    return p;
}

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        errlog::detail::reset_for_tests();
        m_files.dir = m_env.root() / "program";  // no icon, no guide
        fs::create_directories(m_files.dir);
        m_app = std::make_unique<App>(m_files);
        m_app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app.get()));
        QApplication::setActiveWindow(m_app.get());
    }
    void TearDown() override {
        take_boxes();
        m_app.reset();
        // Workers that outlive a test must not post into the next one.
        EXPECT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, 20000));
        QCoreApplication::processEvents();
    }

    // Loads and waits until the window is idle again.
    void load(const fs::path& path) {
        m_app->load_file(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->busy(); }, 60000));
    }
    QStringList log_lines() const { return testing::log_lines(*m_app); }
    bool any_line(const QString& pattern) const { return testing::any_log_line(*m_app, pattern); }

    testing::ScopedDataDir m_env;
    ProgramFiles m_files;
    std::unique_ptr<App> m_app;
};

TEST_F(AppTest, OpensADrawingOnAWorkerAndReportsWhatItRead) {
    const fs::path path = DATA / "app" / "two_parcels.dxf";
    m_app->load_file(path);
    // Straight after the call the window is busy and shows the loading screen.
    EXPECT_TRUE(m_app->busy());
    EXPECT_TRUE(m_app->map_view()->loading().has_value());
    EXPECT_EQ(*m_app->map_view()->loading(), QStringLiteral("Đang đọc two_parcels.dxf…"));
    EXPECT_EQ(m_app->windowTitle(), QStringLiteral("two_parcels.dxf – DI Dovivi"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->busy(); }, 60000));

    ASSERT_TRUE(m_app->features());
    EXPECT_EQ(m_app->features()->size(), 4u);
    EXPECT_TRUE(m_app->map_view()->has_data());
    EXPECT_FALSE(m_app->map_view()->loading().has_value());
    EXPECT_EQ(m_app->file_label()->toolTip(), QStringLiteral("two_parcels.dxf"));
    EXPECT_TRUE(any_line(QStringLiteral("Đang đọc ") + QRegularExpression::escape(qpath(path))));
    EXPECT_TRUE(
        any_line(QStringLiteral("Đã mở từ file gốc trong \\d+\\.\\d giây — 2 vùng, 0 đường, 2 chữ, \\d+ lớp\\.")))
        << m_app->log_panel()->toPlainText().toStdString();
    EXPECT_FALSE(m_app->log_panel()->toPlainText().contains(QStringLiteral("Đã bỏ")));
    EXPECT_EQ(m_app->province_list()->currentText(), QString::fromStdString(m_app->crs().province));
    for (QPushButton* b : m_app->header_buttons()) EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(take_boxes().isEmpty());
}

TEST_F(AppTest, SummaryGroupsThousandsAndNamesWhereTheFeaturesCameFrom) {
    const fs::path grid = write_grid(m_env.root(), 1234);
    struct Step {
        bool reread;
        const char* source;
    };
    // The first open fills the source cache, the second answers from it, the re-read option
    // goes back to the drawing.
    const Step steps[] = {{false, "file gốc"}, {false, "bộ nhớ đệm"}, {true, "file gốc"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.source);
        m_app->reread_option()->setChecked(s.reread);
        m_app->log_panel()->clear();
        load(grid);
        EXPECT_TRUE(any_line(QStringLiteral("Đã mở từ ") + QString::fromUtf8(s.source) +
                             QStringLiteral(" trong \\d+\\.\\d giây — 1,234 vùng, 0 đường, 0 chữ, 1 lớp\\.")))
            << m_app->log_panel()->toPlainText().toStdString();
    }
}

// The start of the bundled sample opens with what it holds, but the window never calls it a
// plain success: the log says what was lost and the summary and status line are warnings.
TEST_F(AppTest, ACutDrawingOpensWithAWarningOfWhatWasLost) {
    std::ifstream in(fs::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf", std::ios::binary);
    std::string start(3000, '\0');
    in.read(start.data(), 3000);
    const fs::path cut = m_env.root() / "cut.dxf";
    std::ofstream(cut, std::ios::binary) << start;
    load(cut);
    ASSERT_TRUE(m_app->features());
    EXPECT_FALSE(m_app->features()->empty());
    const std::string text = m_app->log_panel()->toPlainText().toStdString();
    EXPECT_TRUE(
        any_line(QStringLiteral("File bị cắt cụt: chỉ đọc được đến dòng \\d+, giữa mục \\w+; phần sau đó "
                                "của bản vẽ đã mất\\.")))
        << text;
    // The status line alone says what was lost.
    EXPECT_TRUE(m_app->map_view()->lbl_msg()->text().contains(
        QRegularExpression(QStringLiteral("^Đã mở từ file gốc .* Bản vẽ chưa đầy đủ: File bị cắt cụt: chỉ đọc được "
                                          "đến dòng \\d+, giữa mục \\w+; phần sau đó của bản vẽ đã mất\\.$"))))
        << m_app->map_view()->lbl_msg()->text().toStdString();
    EXPECT_FALSE(m_app->map_view()->lbl_msg()->styleSheet().contains(ui::kind_color("ok").name()));
    EXPECT_NE(read_log().find("File bị cắt cụt"), std::string::npos);
}

TEST_F(AppTest, AFailedLoadShowsTheErrorOnceAndKeepsThePreviousDrawing) {
    const fs::path good = DATA / "app" / "two_parcels.dxf";
    load(good);
    const FeatureList before = m_app->features();

    const fs::path bad = DATA / "app" / "no_entities.dxf";
    load(bad);
    const QString message =
        QStringLiteral("Không mở được file: Không đọc được đối tượng nào trong file (file rỗng hoặc bị hỏng).");
    EXPECT_TRUE(any_line(QStringLiteral("Lỗi: ") + QRegularExpression::escape(message)));
    const QStringList boxes = take_boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(message + QStringLiteral("\n\nChi tiết lỗi đã lưu tại:\n")));
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("loi.log\nCần hỗ trợ: ")));
    // Recorded once, with kind "err" and the file as context.
    const std::string log = read_log();
    EXPECT_EQ(count(log, "] LỖI: " + message.toStdString()), 1) << log;
    EXPECT_NE(log.find("    File đang mở: " + bad.string()), std::string::npos);

    // The map keeps the drawing; the title and label name the file that failed.
    EXPECT_EQ(m_app->features(), before);
    EXPECT_EQ(&m_app->map_view()->scene()->features(), before.get());
    EXPECT_EQ(m_app->windowTitle(), QStringLiteral("no_entities.dxf – DI Dovivi"));
    for (QPushButton* b : m_app->header_buttons()) EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
}

TEST_F(AppTest, AFailedFirstLoadLeavesOnlyOpenEnabled) {
    const fs::path damaged = m_env.root() / "hong.dxf";
    { std::ofstream(damaged) << "không phải DXF\n"; }
    load(damaged);
    const QStringList boxes = take_boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Không mở được file: ")));
    for (QPushButton* b : m_app->header_buttons()) EXPECT_EQ(b->isEnabled(), b == m_app->header_buttons()[0]);
    EXPECT_FALSE(m_app->features());
}

// What the open dialog or the command line may name that is no drawing file: the window says
// why at once and starts no load (a FIFO would never end one).
TEST_F(AppTest, AMissingFileAFolderOrAFifoIsAWarningAndChangesNothing) {
    fs::create_directory(m_env.root() / "thu_muc.dxf");
    struct Row {
        fs::path path;
        QString box;
    };
    std::vector<Row> rows = {
        {m_env.root() / "khong_co.dxf", QStringLiteral("Không tìm thấy file:\n%1")},
        {m_env.root() / "thu_muc.dxf",
         QStringLiteral("Không mở được file: Không đọc được file %1: đây là một thư mục, không phải file.")},
    };
#ifndef _WIN32  // Windows has no FIFOs
    const fs::path fifo = m_env.root() / "ong.dxf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    rows.push_back({fifo, QStringLiteral("Không mở được file: Không đọc được file %1: không phải file thông thường "
                                         "(FIFO, thiết bị…).")});
#endif
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path.string());
        m_app->load_file(r.path);
        EXPECT_FALSE(m_app->busy());
        EXPECT_EQ(take_boxes(), QStringList{r.box.arg(qpath(r.path))});
        EXPECT_EQ(m_app->windowTitle(), QStringLiteral("DI Dovivi"));
    }
}

// With the log's place taken (a FIFO) or the disk full, the error box does not send the user
// to a log that lacks the details, and the window never waits on the FIFO.
TEST_F(AppTest, AnErrorBoxSaysWhenItsDetailsCouldNotBeLogged) {
    const fs::path log = errlog::log_path();
    const QString lost = QStringLiteral(
        "\n\nKhông ghi được chi tiết lỗi vào file nhật ký (ổ đĩa đầy hoặc không có quyền ghi):\n%1\nCần hỗ trợ: ");
    struct Row {
        const char* why;
        std::function<void()> block;
    };
    std::vector<Row> rows = {{"a folder in the log's place", [&] { fs::create_directory(log); }}};
#ifndef _WIN32  // Windows has neither FIFOs nor a file size limit to stand in for a full disk
    std::optional<testing::FileSizeLimit> full;
    rows.push_back({"a FIFO in the log's place", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }});
    rows.push_back({"a full disk", [&] { full.emplace(0); }});
#endif
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        fs::remove(log);
        r.block();
        const QString message = QStringLiteral("Lỗi thử %1").arg(++n);
        m_app->_error_box(message);
#ifndef _WIN32
        full.reset();
#endif
        const QStringList boxes = take_boxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(message + lost.arg(qpath(log)))) << boxes[0].toStdString();
    }
#ifndef _WIN32
    EXPECT_TRUE(fs::is_regular_file(log));
    EXPECT_EQ(read_log(), "");
#endif
    fs::remove(log);

    // Once the log takes entries again, the box points to it.
    m_app->_error_box(QStringLiteral("Lỗi thử 3"));
    const QStringList boxes = take_boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Lỗi thử 3\n\nChi tiết lỗi đã lưu tại:\n")));
    EXPECT_NE(read_log().find("] LỖI: Lỗi thử 3\n"), std::string::npos);
}

TEST_F(AppTest, BusyDisablesTheHeaderButtonsAndShowsTheBusyCursor) {
    m_app->_set_busy(true);
    for (QPushButton* b : m_app->header_buttons()) EXPECT_FALSE(b->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    m_app->_set_busy(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // No drawing yet: only "Mở file".
    const auto buttons = m_app->header_buttons();
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("📂  Mở file"));
    for (QPushButton* b : buttons) EXPECT_EQ(b->isEnabled(), b == buttons[0]);
}

TEST_F(AppTest, ShortcutsWorkFromTheWindowAndOpenNothingWhileBusy) {
    // Ctrl+F: the search tab.
    QTest::keyClick(m_app.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(m_app->map_view()->tabs()->currentIndex(), 1);
    // F1 without a guide next to the program: the information box.
    QTest::keyClick(m_app.get(), Qt::Key_F1);
    EXPECT_EQ(take_boxes(), QStringList{QStringLiteral("Không tìm thấy file hướng dẫn HUONG_DAN.html.")});

    // Ctrl+O: the open dialog, closed again as soon as it shows.
    QString title;
    auto close_dialog = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) {
                title = d->windowTitle();
                d->reject();
            }
        }
    };
    QTimer::singleShot(300, close_dialog);
    QTest::keyClick(m_app.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(title, QStringLiteral("Mở bản đồ"));

    // While busy neither Ctrl+O nor the button opens anything.
    title.clear();
    m_app->_set_busy(true);
    QTimer::singleShot(300, close_dialog);
    QTest::keyClick(m_app.get(), Qt::Key_O, Qt::ControlModifier);
    m_app->choose_file();
    QTest::qWait(400);
    EXPECT_TRUE(title.isEmpty());
    m_app->_set_busy(false);
}

TEST_F(AppTest, EscapeCancelsALoadAndKeepsThePreviousDrawingWithoutAnErrorBox) {
    load(DATA / "app" / "two_parcels.dxf");
    const FeatureList before = m_app->features();
    const fs::path grid = write_grid(m_env.root(), 3000);

    m_app->load_file(grid);
    ASSERT_TRUE(m_app->busy());
    QTest::keyClick(m_app.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_app->busy());
    EXPECT_FALSE(m_app->map_view()->loading().has_value());
    // Whatever the worker still sends afterwards is dropped.
    ASSERT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, 60000));
    QTest::qWait(50);
    EXPECT_EQ(m_app->features(), before);
    EXPECT_TRUE(take_boxes().isEmpty());
    EXPECT_TRUE(any_line(QStringLiteral("Đã dừng đọc file grid\\.dxf; bản đồ đang mở vẫn giữ nguyên\\.")));
    EXPECT_EQ(m_app->windowTitle(), QStringLiteral("two_parcels.dxf – DI Dovivi"));
    for (QPushButton* b : m_app->header_buttons()) EXPECT_TRUE(b->isEnabled());
}

TEST_F(AppTest, AFailureInsideACallbackIsRecordedAndTheWindowStaysUsable) {
    const fs::path path = DATA / "app" / "two_parcels.dxf";
    load(path);
    QTimer::singleShot(0, m_app.get(), [] { throw Error("Hỏng giữa chừng"); });
    QStringList boxes;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(boxes = take_boxes()).isEmpty(); }, 5000));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Đã xảy ra lỗi: Hỏng giữa chừng\n\nChi tiết lỗi đã lưu tại:\n")));
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("loi.log\nVui lòng gửi file này qua ")));
    EXPECT_TRUE(boxes[0].endsWith(QStringLiteral(" để được hỗ trợ.")));
    const std::string log = read_log();
    EXPECT_NE(log.find("] LỖI BẤT NGỜ: dovivi::Error: Hỏng giữa chừng\n    File đang mở: " + path.string()),
              std::string::npos)
        << log;

    // Still working: shortcuts and loads.
    QTest::keyClick(m_app.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(m_app->map_view()->tabs()->currentIndex(), 1);
    load(DATA / "app" / "no_entities.dxf");
    EXPECT_EQ(take_boxes().size(), 1);
    EXPECT_FALSE(m_app->busy());
}

TEST_F(AppTest, LogLinesCarryTheTimeAndEchoTheirFirstLineInTheStatusColour) {
    m_app->log(QStringLiteral("Cảnh báo thử\ndòng hai"), "warn");
    const QStringList lines = log_lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  Cảnh báo thử$"))
                    .match(lines[lines.size() - 2])
                    .hasMatch());
    EXPECT_EQ(lines.back(), QStringLiteral("dòng hai"));
    EXPECT_EQ(m_app->map_view()->lbl_msg()->text(), QStringLiteral("Cảnh báo thử"));
    EXPECT_NE(read_log().find("] CẢNH BÁO: Cảnh báo thử\ndòng hai\n"), std::string::npos);
    // Not recorded when asked not to, and never for info or ok.
    m_app->log(QStringLiteral("không ghi"), "err", std::nullopt, false);
    m_app->log(QStringLiteral("thông tin"), "ok");
    EXPECT_EQ(read_log().find("không ghi"), std::string::npos);
    EXPECT_EQ(read_log().find("thông tin"), std::string::npos);
}

TEST_F(AppTest, HeaderListsTheProvincesInCodePointOrderAndTheExportTabComesFourth) {
    QComboBox* provinces = m_app->province_list();
    ASSERT_EQ(provinces->count(), 63);
    EXPECT_FALSE(provinces->isEditable());
    for (int i = 1; i < provinces->count(); ++i)
        EXPECT_LT(provinces->itemText(i - 1).toStdString(), provinces->itemText(i).toStdString());
    QTabWidget* tabs = m_app->map_view()->tabs();
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("Xuất KMZ"));
    EXPECT_EQ(m_app->file_label()->toolTip(), QStringLiteral("Chưa mở file"));
}

TEST_F(AppTest, ADamagedSettingsFileDoesNotStopALoad) {
    fs::create_directories(m_env.data());
    { std::ofstream(m_env.data() / "settings.json") << "{\"files\": [không hợp lệ"; }
    load(DATA / "app" / "two_parcels.dxf");
    EXPECT_TRUE(m_app->features());
    EXPECT_TRUE(take_boxes().isEmpty());
}

TEST(WindowGeometry, TakesEightySixPercentCentredAThirdDown) {
    EXPECT_EQ(detail::window_geometry({3840, 2160}), QRect(269, 101, 3302, 1857));
    EXPECT_EQ(detail::window_geometry({1366, 768}), QRect(96, 36, 1174, 660));
}

// The window opens the file named first, whatever it is: the open workflow says why when it
// cannot (above), where skipping it would leave the window silent.
TEST(CommandLine, OpensTheFirstNameGivenAndTakesNamesBeginningWithADashAfterTwo) {
    const std::string good = (DATA / "app" / "two_parcels.dxf").string();
    EXPECT_EQ(desktop::detail::file_argument({good, "x"}), fs::path(good));
    EXPECT_EQ(desktop::detail::file_argument({"khong_co.dxf", good}), fs::absolute("khong_co.dxf"));
    EXPECT_EQ(desktop::detail::file_argument({"--", "-s.dxf"}), fs::absolute("-s.dxf"));
    EXPECT_FALSE(desktop::detail::file_argument({"-s.dxf"}).has_value());
    EXPECT_FALSE(desktop::detail::file_argument({"--"}).has_value());
    EXPECT_FALSE(desktop::detail::file_argument({}).has_value());
}

}  // namespace
}  // namespace dovivi::desktop
