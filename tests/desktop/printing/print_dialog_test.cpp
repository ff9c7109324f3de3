#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "core/app/open_drawing.hpp"
#include "core/imagery/tile_server.hpp"
#include "core/platform/data_folder.hpp"
#include "core/platform/errlog.hpp"
#include "desktop/app/qt_text.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/printing/printing.hpp"
#include "desktop/support/save_dialog_answer.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/viewer.hpp"
#include "support/cli_run.hpp"
#include "support/file_size_limit.hpp"
#include "support/scoped_env.hpp"

// Readable failures for texts of the interface.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace dovivi::desktop {
namespace {

namespace fs = std::filesystem;
#ifndef _WIN32
using dovivi::testing::FileSizeLimit;
#endif
using dovivi::testing::ScopedEnv;
using test::SaveDialogAnswer;
using test::TempDir;

const fs::path SAMPLE = fs::path(DOVIVI_SOURCE_DIR) / "assets" / "sample.dxf";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

[[maybe_unused]] std::vector<std::string> lines_of(const fs::path& p) {  // a stand-in's record
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Standard output of a poppler tool run on a file; empty when the tool cannot be run here.
QString poppler(const QString& tool, const QStringList& args, const fs::path& pdf) {
    std::vector<std::string> words;
    for (const QString& a : args) words.push_back(a.toStdString());
    words.push_back("{0}");
    if (tool == QLatin1String("pdftotext")) words.push_back("-");
    const std::optional<std::string> out = testing::poppler(tool.toStdString(), pdf.parent_path(), words, {pdf});
    return out ? qs(*out) : QString();
}

class PrintDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test has a data folder of its own (print folder, tile cache) and a folder of
        // stand-in programs in front of PATH.
        m_data_env.emplace("LOCALAPPDATA", (m_dir.path() / "data").string());
        fs::create_directories(m_bin);
        m_path_env.emplace("PATH", m_bin.string() + ":" + testing::get_env("PATH").value_or("/usr/bin:/bin"));
        stand_in("xdg-open", m_opened, 0);

        OpenRequest request;
        request.path = SAMPLE;
        request.use_cache = false;
        OpenedDrawing d = open_drawing(request);
        m_crs = d.decision.state;

        m_root = std::make_unique<QWidget>();
        ui::apply_theme(m_root.get());
        m_mv = new MapView(m_root.get(), [crs = m_crs] { return crs.converter(); });
        m_root->resize(1200, 760);
        m_mv->resize(1200, 760);
        m_root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_root.get()));
        m_mv->load(std::make_shared<const std::vector<Feature>>(std::move(d.features)), d.layers);
        install_print_dialog(m_mv, source());
    }

    void TearDown() override {
        // Workers of closed dialogs are not waited for by the program; the test waits so that
        // none outlives the folders it writes to.
        EXPECT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, 30000));
        m_root.reset();
    }

    PrintSource source() {
        return {[] { return SAMPLE; }, [this] { return std::optional<CrsState>(m_crs); }, [this] { return m_local; }};
    }

    // A program of that name in the stand-in folder: records its arguments one per line into
    // record, keeps a copy of the file it was given beside it, and exits with code.
    void stand_in(const std::string& name, const fs::path& record, int code) {
        const fs::path p = m_bin / name;
        // The record appears whole, by a rename, once the copy is made: a test that waits for it
        // to exist never reads it half written. The tools by their full paths: a test may leave
        // nothing but the stand-ins on PATH.
        const std::string rec = "'" + record.string() + "'", part = "'" + record.string() + ".part'";
        write_file(p, "#!/bin/sh\n{ /bin/cat " + rec +
                          " 2>/dev/null; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " + part +
                          "\n/bin/cp \"$1\" '" + record.string() + ".copy'\n/bin/mv " + part + " " + rec + "\nexit " +
                          std::to_string(code) + "\n");
        fs::permissions(p, fs::perms::owner_all);
    }

    // Opens the dialog the way the map view's print button does.
    PrintDialog* open_dialog() {
        QTest::mouseClick(m_mv->btn_print(), Qt::LeftButton);
        for (PrintDialog* d : m_mv->findChildren<PrintDialog*>()) {
            if (!d->isVisible()) continue;  // closed, deleted later
            EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
            return d;
        }
        return nullptr;
    }

    static bool wait_idle(PrintDialog* d, int ms = 30000) {
        return QTest::qWaitFor([d] { return !d->running(); }, ms);
    }

    // Opens the dialog, presses "🖨  In" and waits for the job to end; the dialog, or nullptr.
    PrintDialog* print_in_new_dialog() {
        PrintDialog* d = open_dialog();
        if (d == nullptr) return nullptr;
        QTest::mouseClick(d->btn_print(), Qt::LeftButton);
        EXPECT_TRUE(wait_idle(d));
        return d;
    }

    static QMessageBox* message_box(QWidget* owner) {
        for (QMessageBox* b : owner->findChildren<QMessageBox*>())
            if (b->isVisible()) return b;
        return nullptr;
    }

    // Saves through the button and the save dialog, and waits for the job to end.
    void save(PrintDialog* d, const fs::path& path, SaveDialogAnswer** answer = nullptr) {
        auto* a = new SaveDialogAnswer(qpath(path));
        QTest::mouseClick(d->btn_pdf(), Qt::LeftButton);
        EXPECT_TRUE(wait_idle(d));
        if (answer != nullptr) {
            *answer = a;
        } else {
            delete a;
        }
    }

    TempDir m_dir;
    fs::path m_bin = m_dir.path() / "bin";
    fs::path m_opened = m_dir.path() / "opened.txt";
    fs::path m_printed = m_dir.path() / "printed.txt";
    std::optional<ScopedEnv> m_data_env;
    std::optional<ScopedEnv> m_path_env;
    CrsState m_crs;
    bool m_local = false;
    std::unique_ptr<QWidget> m_root;
    MapView* m_mv = nullptr;
};

TEST_F(PrintDialogTest, OpensFromThePrintButtonWithItsDefaults) {
    PrintDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("In / Xuất PDF"));
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(d->minimumSize(), d->maximumSize());  // not resizable

    QStringList papers, scales;
    for (int i = 0; i < d->paper()->count(); ++i) papers << d->paper()->itemText(i);
    for (int i = 0; i < d->scale_choice()->count(); ++i) scales << d->scale_choice()->itemText(i);
    EXPECT_EQ(papers, (QStringList{"A4", "A3", "A2", "A1", "A0"}));
    EXPECT_EQ(scales, (QStringList{"Vừa vùng đang xem", "1:200", "1:500", "1:1000", "1:2000", "1:5000", "1:10000",
                                   "Tùy chọn…"}));
    EXPECT_EQ(d->paper()->currentText(), QStringLiteral("A3"));
    EXPECT_TRUE(d->landscape()->isChecked());
    EXPECT_EQ(d->landscape()->text(), QStringLiteral("Ngang"));
    EXPECT_EQ(d->portrait()->text(), QStringLiteral("Dọc"));
    EXPECT_EQ(d->scale_choice()->currentText(), QStringLiteral("1:2000"));
    EXPECT_FALSE(d->custom()->isVisible());
    EXPECT_EQ(d->custom()->text(), QStringLiteral("1500"));
    // A3 landscape with the frame: a 400 × 243 mm map frame, 800 × 486 m at 1:2000.
    EXPECT_EQ(d->cover()->text(),
              QStringLiteral("Khổ A3 ngang · tỷ lệ 1:2,000 · vùng in ≈ 800 × 486 m (tâm = tâm vùng đang xem)"));
    EXPECT_EQ(d->title_entry()->text(), QStringLiteral("sample"));

    const std::vector<std::pair<QCheckBox*, std::pair<QString, bool>>> switches = {
        {d->chk_base(), {"Nền bản đồ (đang tắt)", false}},
        {d->chk_grid(), {"Lưới tọa độ VN-2000", true}},
        {d->chk_frame(), {"Khung thông tin, mũi tên Bắc, thước tỷ lệ", true}},
        {d->chk_text(), {"In chữ (số thửa, ký hiệu)", true}},
        {d->chk_light(), {"Nền giấy trắng (nét tối)", true}},
    };
    for (const auto& [box, expected] : switches) {
        SCOPED_TRACE(expected.first.toStdString());
        EXPECT_EQ(box->text(), expected.first);
        EXPECT_EQ(box->isChecked(), expected.second);
    }
    EXPECT_EQ(d->btn_pdf()->text(), QStringLiteral("📄  Xuất PDF…"));
    EXPECT_EQ(d->btn_pdf()->property("variant").toString(), QStringLiteral("Accent"));
    EXPECT_EQ(d->btn_print()->text(), QStringLiteral("🖨  In"));
    EXPECT_EQ(d->btn_pdf()->width(), d->btn_print()->width());
    EXPECT_TRUE(d->status()->text().isEmpty());
    d->close();
}

TEST_F(PrintDialogTest, SwitchesFollowTheMapViewAndTheOpenFile) {
    // A background shown, texts switched off in the toolbar, and no file open.
    test::TileServer server([](const test::TileRequest&, httplib::Response& res) { res.status = 404; });
    ScopedEnv tiles("DOVIVI_TILE_SERVER", server.url());
    m_mv->set_basemap(QStringLiteral("Vệ tinh"));
    QTest::mouseClick(m_mv->btn_text(), Qt::LeftButton);
    ASSERT_FALSE(m_mv->var_text());

    PrintDialog d(m_mv, {});
    EXPECT_EQ(d.chk_base()->text(), QStringLiteral("Nền bản đồ (Vệ tinh)"));
    EXPECT_TRUE(d.chk_base()->isChecked());
    EXPECT_FALSE(d.chk_text()->isChecked());
    EXPECT_EQ(d.title_entry()->text(), QStringLiteral("Bản đồ"));
}

TEST_F(PrintDialogTest, CoverLineFollowsPaperOrientationFrameAndScale) {
    PrintDialog d(m_mv, source());
    d.show();
    // Expected areas: the frame in mm (paper less 10 mm margins, less 16 + 18 mm of bands with
    // the frame on) times n / 1000, rounded to whole metres.
    struct Row {
        const char* paper;
        bool portrait;
        bool frame;
        const char* scale;
        const char* custom;
        bool custom_shown;
        const char* cover;
    };
    const Row rows[] = {
        {"A4", true, true, "1:500", "", false,
         "Khổ A4 dọc · tỷ lệ 1:500 · vùng in ≈ 95 × 122 m (tâm = tâm vùng đang xem)"},  // 190 × 243 mm
        {"A3", false, false, "1:1000", "", false,
         "Khổ A3 ngang · tỷ lệ 1:1,000 · vùng in ≈ 400 × 277 m (tâm = tâm vùng đang xem)"},  // frame off
        {"A0", false, true, "1:10000", "", false,
         "Khổ A0 ngang · tỷ lệ 1:10,000 · vùng in ≈ 11,690 × 7,870 m (tâm = tâm vùng đang xem)"},
        {"A3", false, true, "Tùy chọn…", "1:1500", true,
         "Khổ A3 ngang · tỷ lệ 1:1,500 · vùng in ≈ 600 × 365 m (tâm = tâm vùng đang xem)"},
        {"A3", false, true, "Tùy chọn…", " 2,5 ", true,  // 2.5, shown without decimals
         "Khổ A3 ngang · tỷ lệ 1:3 · vùng in ≈ 1 × 1 m (tâm = tâm vùng đang xem)"},
        {"A2", true, true, "Tùy chọn…", "25000", true,
         "Khổ A2 dọc · tỷ lệ 1:25,000 · vùng in ≈ 10,000 × 13,500 m (tâm = tâm vùng đang xem)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cover);
        d.paper()->setCurrentText(QString::fromUtf8(r.paper));
        (r.portrait ? d.portrait() : d.landscape())->setChecked(true);
        d.chk_frame()->setChecked(r.frame);
        d.scale_choice()->setCurrentText(QString::fromUtf8(r.scale));
        if (r.custom_shown) QTest::keyClicks(d.custom(), QString::fromUtf8(r.custom));
        EXPECT_EQ(d.custom()->isVisible(), r.custom_shown);
        EXPECT_EQ(d.cover()->text(), QString::fromUtf8(r.cover));
        d.custom()->clear();
    }

    // Fitting the view: the area the map view shows fills the frame along its tighter side.
    d.paper()->setCurrentText(QStringLiteral("A3"));
    d.landscape()->setChecked(true);
    d.chk_frame()->setChecked(true);
    m_mv->zoom_to({560000, 2070000, 560800, 2070500}, 1.0);
    const Box v = m_mv->view_box();
    const double n = std::max((v.xmax - v.xmin) * 1000 / 400, (v.ymax - v.ymin) * 1000 / 243);
    d.scale_choice()->setCurrentIndex(0);
    EXPECT_TRUE(d.cover()->text().startsWith(
        QStringLiteral("Khổ A3 ngang · tỷ lệ 1:%1 ").arg(QString::fromStdString(printing::_thousands(n)))))
        << d.cover()->text().toStdString();
}

TEST_F(PrintDialogTest, SavesTheSampleAsAnA3PageAtTheChosenScaleAndOpensIt) {
    PrintDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    d->title_entry()->setText(QStringLiteral("Quy hoạch thử nghiệm"));
    const fs::path out = m_dir.path() / fs::path(u8"bản đồ.pdf");
    SaveDialogAnswer* answer = nullptr;
    save(d, out, &answer);
    std::unique_ptr<SaveDialogAnswer> keep(answer);

    EXPECT_EQ(answer->seen, 1);
    EXPECT_EQ(answer->title, QStringLiteral("Xuất PDF"));
    // Proposed beside the drawing, named after the title.
    EXPECT_EQ(path_of(answer->proposed), SAMPLE.parent_path() / fs::path(std::u8string(u8"Quy hoạch thử nghiệm.pdf")));

    ASSERT_TRUE(fs::exists(out));
    const QString info = poppler("pdfinfo", {}, out);
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size: +1190.55 x 841.89 pts \\(A3\\)"))))
        << info.toStdString();
    const QString text = poppler("pdftotext", {QStringLiteral("-layout")}, out);
    for (const char* expected : {"QUY HOẠCH THỬ NGHIỆM", "Tỷ lệ 1:2,000",
                                 "Hệ tọa độ: VN-2000 múi 3°, Nghệ An, KTT 104°45'", "100 m", "Nguồn: sample.dxf"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();

    EXPECT_TRUE(d->status()->text().contains(
        QRegularExpression(QStringLiteral("^Đã tạo PDF tỷ lệ 1:2,000 \\(\\d+\\.\\d MB\\)\\.$"))))
        << d->status()->text().toStdString();
    EXPECT_EQ(m_mv->lbl_msg()->text(), QStringLiteral("Đã tạo PDF: bản đồ.pdf (1:2,000)"));
#ifndef _WIN32  // Windows opens it through the shell's "open", tested with the platform layer
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(m_opened); }, 5000));
    EXPECT_EQ(lines_of(m_opened), std::vector<std::string>{out.string()});
#endif
    EXPECT_TRUE(d->isVisible());  // the dialog stays open for the next page
    d->close();
}

// A drawing in local units names no meridian on its page, whatever the province list shows.
TEST_F(PrintDialogTest, ADrawingInLocalUnitsSaysSoOnThePage) {
    m_local = true;
    PrintDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    const fs::path out = m_dir.path() / "cuc_bo.pdf";
    save(d, out);
    ASSERT_TRUE(fs::exists(out));
    const QString text = poppler("pdftotext", {}, out);
    EXPECT_TRUE(text.contains(QStringLiteral("Hệ tọa độ: cục bộ, không có kinh tuyến trục"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("KTT"))) << text.toStdString();
    d->close();
}

// Printing through lp, and symbolic links in the data folder, are the POSIX side; Windows prints
// through the shell's "print" verb, tested with the platform layer.
#ifndef _WIN32
TEST_F(PrintDialogTest, PrintsThroughLpFromAFolderOnlyThisUserMayWrite) {
    stand_in("lp", m_printed, 0);
    PrintDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->btn_print(), Qt::LeftButton);
    ASSERT_TRUE(wait_idle(d));

    const fs::path file = data_dir() / "print" / "DIDovivi_in.pdf";
    EXPECT_EQ(lines_of(m_printed), std::vector<std::string>{file.string()});  // the file alone, as an argument
    EXPECT_EQ(read_file(fs::path(m_printed.string() + ".copy")).substr(0, 5), "%PDF-");
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(d->status()->text().endsWith(QStringLiteral("Đã gửi tới máy in.")))
        << d->status()->text().toStdString();
    EXPECT_EQ(message_box(d), nullptr);
    EXPECT_FALSE(fs::exists(m_opened));
    d->close();
}

// The print folder is made by the program for itself: a link in its place is not followed
// (the folder it leads to keeps its mode and gets no page), and a file in its place is named
// in Vietnamese; either failure is recorded in the error log.
TEST_F(PrintDialogTest, APrintFolderThatIsNotTheProgramsOwnIsRefusedAndLogged) {
    stand_in("lp", m_printed, 0);
    const fs::path print = data_dir() / "print";
    const fs::path elsewhere = m_dir.path() / "noi_khac";
    fs::create_directories(elsewhere);
    const auto open_mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(elsewhere, open_mode);
    const std::string head = "Không chuẩn bị được thư mục in: Không dùng được thư mục " + print.string() + ": ";
    const struct {
        const char* why;
        std::function<void()> plant;
        std::string message;
    } rows[] = {
        {"a link to another folder", [&] { fs::create_directory_symlink(elsewhere, print); },
         head + "đây là một liên kết tới nơi khác, không phải thư mục riêng của chương trình."},
        {"a file", [&] { write_file(print, "không phải thư mục"); },
         head + "đã có một file trùng tên (hoặc một phần của đường dẫn là file), không phải thư mục."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        fs::remove(print);
        r.plant();
        PrintDialog* d = print_in_new_dialog();
        ASSERT_NE(d, nullptr);
        QMessageBox* box = message_box(d);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("In / PDF"));
        EXPECT_EQ(box->text().toStdString(), r.message);
        box->accept();
        d->close();
        EXPECT_NE(read_file(data_dir() / "loi.log").find("] LỖI: " + r.message + "\n"), std::string::npos);
    }
    EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, open_mode);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(m_printed));
}

TEST_F(PrintDialogTest, OpensThePdfForPrintingByHandWhenPrintingFails) {
    struct Row {
        const char* why;
        bool lp_installed;
        int lp_exit;
    };
    for (const Row& r : {Row{"lp refuses the job", true, 1}, Row{"no lp on PATH", false, 0}}) {
        SCOPED_TRACE(r.why);
        fs::remove(m_bin / "lp");
        fs::remove(m_opened);
        // Only the stand-in folder on PATH, so that a real lp cannot answer instead.
        ScopedEnv path("PATH", m_bin.string());
        if (r.lp_installed) stand_in("lp", m_printed, r.lp_exit);
        PrintDialog* d = print_in_new_dialog();
        ASSERT_NE(d, nullptr);

        QMessageBox* box = message_box(d);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("In"));
        EXPECT_EQ(box->text(), QStringLiteral("Đã mở file PDF – nhấn Ctrl+P để in."));
        ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(m_opened); }, 5000));
        EXPECT_EQ(lines_of(m_opened), std::vector<std::string>{(data_dir() / "print" / "DIDovivi_in.pdf").string()});
        EXPECT_FALSE(d->status()->text().contains(QStringLiteral("máy in")));
        box->accept();
        d->close();
    }
}

#endif

TEST_F(PrintDialogTest, ASecondRequestWhileAJobRunsIsRefusedAndSaidSo) {
    stand_in("lp", m_printed, 0);
    PrintDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    SaveDialogAnswer answer(QString::fromStdString((m_dir.path() / "never.pdf").string()));
    // The clicks come before the event loop runs again, so the first job cannot have ended.
    QTest::mouseClick(d->btn_print(), Qt::LeftButton);
    ASSERT_TRUE(d->running());
    QTest::mouseClick(d->btn_print(), Qt::LeftButton);
    EXPECT_EQ(d->status()->text(),
              QStringLiteral("Đang tạo một PDF khác – chờ nó xong rồi bấm lại (không nhận hai lệnh cùng lúc)."));
    QTest::mouseClick(d->btn_pdf(), Qt::LeftButton);
    EXPECT_EQ(answer.seen, 0);  // refused before asking for a file name
    ASSERT_TRUE(wait_idle(d));

#ifndef _WIN32  // lp is the POSIX printer; Windows prints through the shell
    EXPECT_EQ(lines_of(m_printed).size(), 1u);
#endif
    EXPECT_FALSE(fs::exists(m_dir.path() / "never.pdf"));
    EXPECT_TRUE(d->status()->text().startsWith(QStringLiteral("Đã tạo PDF tỷ lệ 1:2,000")));
    // Once it has ended, the next job runs.
    QTest::mouseClick(d->btn_print(), Qt::LeftButton);
    ASSERT_TRUE(wait_idle(d));
#ifndef _WIN32  // lp is the POSIX printer; Windows prints through the shell
    EXPECT_EQ(lines_of(m_printed).size(), 2u);
#endif
    d->close();
}

TEST_F(PrintDialogTest, RefusesScalesAndTitlesItCannotPrintAndStaysUsable) {
    stand_in("lp", m_printed, 0);
    PrintDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    struct Row {
        QString custom;  // for "Tùy chọn…"; empty scale choice means keep 1:2000
        QString title;
        QString message;
    };
    const QString ok_title = QStringLiteral("sample");
    const Row rows[] = {
        {"abc", ok_title, "Không đọc được tỷ lệ “abc”: hãy nhập mẫu số, ví dụ 1500 hoặc 1:1500."},
        {"  ", ok_title, "Chưa nhập tỷ lệ tùy chọn: hãy nhập mẫu số, ví dụ 1500 hoặc 1:1500."},
        {"inf", ok_title, "Không đọc được tỷ lệ “inf”: hãy nhập mẫu số, ví dụ 1500 hoặc 1:1500."},
        {"0", ok_title, "Tỷ lệ phải là số dương từ 1 trở lên (ví dụ 1:1500), không phải “0”."},
        {"-500", ok_title, "Tỷ lệ phải là số dương từ 1 trở lên (ví dụ 1:1500), không phải “-500”."},
        {"1:0,5", ok_title, "Tỷ lệ phải là số dương từ 1 trở lên (ví dụ 1:1500), không phải “1:0,5”."},
        {"1:1e12", ok_title, "Tỷ lệ 1:1,000,000,000,000 quá nhỏ để in: mẫu số tối đa là 10,000,000."},
        {"1500", QString(5000, QLatin1Char('x')), "Tiêu đề quá dài (5000 ký tự): tối đa 200 ký tự."},
    };
    d->scale_choice()->setCurrentText(QStringLiteral("Tùy chọn…"));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message.toStdString());
        const QString cover = d->cover()->text();
        d->custom()->setText(r.custom);
        d->title_entry()->setText(r.title);
        QTest::mouseClick(d->btn_print(), Qt::LeftButton);
        EXPECT_FALSE(d->running());
        EXPECT_EQ(d->status()->text(), r.message);
        if (r.title == ok_title) {
            EXPECT_EQ(d->cover()->text(), cover);  // a refused scale leaves the line as it was
        }
        SaveDialogAnswer answer(QString::fromStdString((m_dir.path() / "never.pdf").string()));
        QTest::mouseClick(d->btn_pdf(), Qt::LeftButton);
        EXPECT_EQ(answer.seen, 0);
    }
    EXPECT_FALSE(fs::exists(m_printed));
    EXPECT_FALSE(fs::exists(data_dir() / "print" / "DIDovivi_in.pdf"));

    // A view zoomed out beyond any sensible scale is refused the same way when fitted.
    d->scale_choice()->setCurrentIndex(0);
    m_mv->zoom_to({0, 0, 1e12, 1e12}, 1.0);
    d->title_entry()->setText(ok_title);
    QTest::mouseClick(d->btn_print(), Qt::LeftButton);
    EXPECT_TRUE(d->status()->text().endsWith(QStringLiteral("quá nhỏ để in: mẫu số tối đa là 10,000,000.")));
    m_mv->zoom_extent();

    // Still usable: a long title with emoji, at a sound custom scale, prints.
    d->scale_choice()->setCurrentText(QStringLiteral("Tùy chọn…"));
    d->custom()->setText(QStringLiteral("1:1500"));
    d->title_entry()->setText(QStringLiteral("Bản đồ 🗺️ khu A – ") + QString(150, QLatin1Char('y')));
    EXPECT_TRUE(d->status()->text().isEmpty());  // a readable scale clears the refusal
    QTest::mouseClick(d->btn_print(), Qt::LeftButton);
    ASSERT_TRUE(wait_idle(d));
    EXPECT_TRUE(d->status()->text().startsWith(QStringLiteral("Đã tạo PDF tỷ lệ 1:1,500")));
    // The page's font has no emoji: the user is told, not left to find boxes on the sheet.
    EXPECT_TRUE(d->status()->text().contains(
        QStringLiteral(" Phông chữ của trang không có “🗺️” trong tiêu đề: các ký tự "
                       "đó in thành ô trống.")))
        << d->status()->text().toStdString();
#ifndef _WIN32  // lp is the POSIX printer; Windows prints through the shell
    EXPECT_EQ(lines_of(m_printed).size(), 1u);
#endif
    d->close();
}

TEST_F(PrintDialogTest, AFailedWriteShowsWhyAndLeavesTheOldFileInPlace) {
    PrintDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    const fs::path out = m_dir.path() / "out" / "plan.pdf";
    fs::create_directories(out.parent_path());
    write_file(out, "the previous page");

    struct Row {
        const char* why;
        std::function<void()> before, after;
        std::string message;
    };
    std::vector<Row> rows;
#ifndef _WIN32  // Windows has neither a file size limit to stand in for a full disk nor folder modes
    std::optional<FileSizeLimit> limit;
    rows.push_back({"the disk fills while writing", [&] { limit.emplace(4096); }, [&] { limit.reset(); },
                    "file vượt quá giới hạn kích thước cho phép."});
    if (::geteuid() != 0)  // root writes into read-only folders
        rows.push_back({"a read-only folder",
                        [&] { fs::permissions(out.parent_path(), fs::perms::owner_read | fs::perms::owner_exec); },
                        [&] { fs::permissions(out.parent_path(), fs::perms::owner_all); },
                        "không có quyền ghi vào thư mục này."});
#endif
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        r.before();
        save(d, out);
        r.after();
        QMessageBox* box = message_box(d);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("In / PDF"));
        EXPECT_EQ(box->text().toStdString(), "Không ghi được file " + out.string() + ": " + r.message);
        box->accept();
        EXPECT_EQ(read_file(out), "the previous page");
        EXPECT_TRUE(testing::temp_files_in(out.parent_path()).empty());
        EXPECT_TRUE(d->status()->text().isEmpty());
        EXPECT_FALSE(fs::exists(m_opened));
    }

    // The dialog goes on working: the same file is replaced by a whole page now.
    save(d, out);
    EXPECT_EQ(read_file(out).substr(0, 5), "%PDF-");
    d->close();
}

TEST_F(PrintDialogTest, SaysWhenThePageHoldsOnlyPartOfTheDrawingOrNoneOfIt) {
    // The sample spans 330 × 200 m. A4 portrait at 1:200 frames 38 × 48.6 m of it.
    PrintDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    struct Row {
        const char* why;
        const char* paper;
        bool portrait;
        const char* scale;
        std::optional<Box> view;  // where the map view looks, else the whole drawing
        QString note;
    };
    const Row rows[] = {
        {"the whole drawing fits", "A3", false, "1:2000", std::nullopt, ""},
        {"the paper is far smaller than the drawing", "A4", true, "1:200", std::nullopt,
         "Khổ giấy chỉ chứa một phần bản vẽ ở tỷ lệ này (cả bản vẽ ≈ 330 × 200 m)."},
        {"the view looks away from the drawing", "A4", true, "1:200", Box{600000, 2100000, 600100, 2100100},
         "Vùng in nằm ngoài bản vẽ: trang không có nét nào của bản vẽ."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        d->paper()->setCurrentText(QString::fromUtf8(r.paper));
        (r.portrait ? d->portrait() : d->landscape())->setChecked(true);
        d->scale_choice()->setCurrentText(QString::fromUtf8(r.scale));
        if (r.view)
            m_mv->zoom_to(*r.view, 1.0);
        else
            m_mv->zoom_extent();
        const fs::path out = m_dir.path() / "part.pdf";
        fs::remove(out);
        save(d, out);
        ASSERT_TRUE(fs::exists(out));  // a page is made all the same: the user may want just that part
        const QString status = d->status()->text();
        EXPECT_TRUE(
            status.contains(QRegularExpression(QStringLiteral("^Đã tạo PDF tỷ lệ 1:[0-9,]+ \\(\\d+\\.\\d MB\\)\\."))))
            << status.toStdString();
        if (r.note.isEmpty())
            EXPECT_TRUE(status.endsWith(QStringLiteral("MB)."))) << status.toStdString();
        else
            EXPECT_TRUE(status.endsWith(QLatin1Char(' ') + r.note)) << status.toStdString();
    }
    d->close();
}

TEST_F(PrintDialogTest, ClosingTheDialogCancelsTheRunningJob) {
    // The background's tiles are held back until the dialog has been closed, so the job is
    // certainly running then.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    test::TileServer server([&](const test::TileRequest&, httplib::Response& res) {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::seconds(20), [&] { return release; });
        res.status = 404;
    });
    ScopedEnv tiles("DOVIVI_TILE_SERVER", server.url());
    m_mv->set_basemap(QStringLiteral("Vệ tinh"));
    const fs::path out = m_dir.path() / "plan.pdf";
    write_file(out, "the previous page");

    QPointer<PrintDialog> d = open_dialog();
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->chk_base()->isChecked());
    {
        SaveDialogAnswer answer(qpath(out));
        QTest::mouseClick(d->btn_pdf(), Qt::LeftButton);
        ASSERT_EQ(answer.seen, 1);
    }
    ASSERT_TRUE(d->running());
    EXPECT_EQ(d->status()->text(), QStringLiteral("Đang tạo PDF… (có nền ảnh sẽ lâu hơn)"));
    EXPECT_EQ(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
              Qt::WaitCursor);
    d->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.isNull(); }, 5000));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, 30000));
    QTest::qWait(50);  // anything the worker might still have posted
    EXPECT_EQ(read_file(out), "the previous page");
    EXPECT_TRUE(testing::temp_files_in(m_dir.path()).empty());
    EXPECT_FALSE(m_mv->lbl_msg()->text().startsWith(QStringLiteral("Đã tạo PDF")));
    EXPECT_FALSE(fs::exists(m_opened));
}

// Screenshots of the dialog for a look, on a real X server:
//   Xvfb :97 -screen 0 1920x1080x24 &
//   DISPLAY=:97 QT_QPA_PLATFORM=xcb DOVIVI_SHOT_OUT=folder print_dialog_test
//   --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Shoot'
// writes dialog_default.png, dialog_custom.png, dialog_refused.png, dialog_running.png,
// dialog_done.png, dialog_error.png (the whole screen) and the page of the "done" shot, page.pdf.
TEST_F(PrintDialogTest, DISABLED_Shoot) {
    const QString out = qEnvironmentVariable("DOVIVI_SHOT_OUT");
    ASSERT_FALSE(out.isEmpty());
    const fs::path folder = out.toStdString();
    fs::create_directories(folder);
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    test::TileServer server([&](const test::TileRequest&, httplib::Response& res) {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::seconds(20), [&] { return !hold; });
        res.status = 404;
    });
    ScopedEnv tiles("DOVIVI_TILE_SERVER", server.url());
    m_root->move(0, 0);
    auto shoot = [&](const char* name) {
        QTest::qWait(300);
        QApplication::primaryScreen()->grabWindow(0, 0, 0, 1280, 800).save(qpath((folder / name)));
    };

    PrintDialog* d = open_dialog();
    ASSERT_NE(d, nullptr);
    shoot("dialog_default.png");
    d->scale_choice()->setCurrentText(QStringLiteral("Tùy chọn…"));
    shoot("dialog_custom.png");
    d->custom()->setText(QStringLiteral("1:0"));
    QTest::mouseClick(d->btn_print(), Qt::LeftButton);
    shoot("dialog_refused.png");
    d->custom()->setText(QStringLiteral("1500"));
    d->scale_choice()->setCurrentText(QStringLiteral("1:2000"));

    {
        SaveDialogAnswer answer(qpath((folder / "page.pdf")));
        QTest::mouseClick(d->btn_pdf(), Qt::LeftButton);
        ASSERT_TRUE(wait_idle(d));
    }
    shoot("dialog_done.png");

    d->close();
    {
        std::lock_guard<std::mutex> g(m);
        hold = true;
    }
    m_mv->set_basemap(QStringLiteral("Vệ tinh"));
    d = open_dialog();
    ASSERT_NE(d, nullptr);
    {
        SaveDialogAnswer answer(qpath((folder / "running.pdf")));
        QTest::mouseClick(d->btn_pdf(), Qt::LeftButton);
        shoot("dialog_running.png");
        d->close();
    }
    {
        std::lock_guard<std::mutex> g(m);
        hold = false;
    }
    cv.notify_all();
    m_mv->set_basemap(QStringLiteral("Không nền"));

    d = open_dialog();
    ASSERT_NE(d, nullptr);
    {
#ifndef _WIN32
        std::optional<FileSizeLimit> limit(4096);
#endif
        SaveDialogAnswer answer(qpath((folder / "full.pdf")));
        QTest::mouseClick(d->btn_pdf(), Qt::LeftButton);
        ASSERT_TRUE(wait_idle(d));
    }
    shoot("dialog_error.png");
}

TEST(PrintHelpers, FileNamesFromTitles) {
    // 300 emoji of two UTF-16 units each are cut to 100 whole characters.
    const QString emoji = QString::fromUcs4(U"\U0001F5FA", 1);
    const std::pair<QString, QString> rows[] = {
        {"Quy hoạch khu A", "Quy hoạch khu A"},
        {"  ", "ban_do"},
        {"Khu A/B: đợt 1?", "Khu A_B_ đợt 1_"},  // a slash would send the file into a folder
        {"..", "ban_do"},
        {"a\tb", "a_b"},
        {emoji.repeated(300), emoji.repeated(100)},
    };
    for (const auto& [title, expected] : rows) EXPECT_EQ(file_name_for(title), expected) << title.toStdString();
}

}  // namespace
}  // namespace dovivi::desktop
