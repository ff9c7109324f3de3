/*
 * Lays out the open drawing as a PDF page and either saves it where the user chooses or sends it
 * to the printer. Input is checked on the window thread, where _snapshot freezes every setting
 * into PrintOptions; the worker started by _run builds the page from that copy alone. Its result
 * returns through post_to to _done or _failed, and is applied only while m_job is still the job
 * that produced it. Printing adds a second worker for the spooler and ends in _printed. Closing
 * the dialog cancels the job and lets go of it without waiting.
 */
#include "desktop/printing/printing.hpp"

#include <cairo.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/model/error.hpp"
#include "core/model/feedback.hpp"
#include "core/platform/data_folder.hpp"
#include "core/platform/errlog.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/private_dir.hpp"
#include "core/render/fonts.hpp"
#include "desktop/app/crash.hpp"
#include "desktop/app/worker.hpp"
#include "desktop/ui/ui_theme.hpp"
#include "desktop/viewer/viewer.hpp"

namespace dovivi::desktop {

namespace fs = std::filesystem;
using ui::px;

namespace {

constexpr const char* TEXT_RUNNING = "Đang tạo PDF… (có nền ảnh sẽ lâu hơn)";
constexpr const char* TEXT_BUSY = "Đang tạo một PDF khác – chờ nó xong rồi bấm lại (không nhận hai lệnh cùng lúc).";
// _printed looks for exactly this text at the end of the status line and cuts it off, so print_now
// must append it unchanged.
constexpr const char* TEXT_PRINTING = "Đang gửi tới máy in…";
constexpr const char* TEXT_PRINTED = "Đã gửi tới máy in.";
constexpr const char* TEXT_HAND_PRINT = "Đã mở file PDF – nhấn Ctrl+P để in.";
constexpr const char* TEXT_NOT_OPENED = "Không mở được file PDF bằng chương trình xem PDF của máy.";
// A file name longer than this gains nothing and nears the 255-byte limit of file systems.
constexpr qsizetype MAX_FILE_NAME_CHARS = 100;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QString thousands(double n) {
    return qs(printing::_thousands(n));
}

// Returns at once: open() does not wait for the user, and the box deletes itself when closed.
// Don't keep the pointer beyond that.
QMessageBox* message_box(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

QLabel* label(QWidget* parent, const QString& text, const char* variant) {
    auto* l = new QLabel(text, parent);
    ui::set_variant(l, variant);
    return l;
}

// The characters of text that the page's title font has no glyph for, each once, in order.
// The page draws with cairo's plain text calls, which fall back to no other font: these come
// out as empty boxes (emoji, and the invisible selectors that follow them).
QString missing_glyphs(const QString& text) {
    // Nothing is drawn: the single pixel exists only because cairo needs a surface before it can
    // resolve a font.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, text_font_family(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
    QString out;
    for (char32_t cp : text.toUcs4()) {
        const QString one = QString::fromUcs4(&cp, 1);
        // Control characters are left out, and a character already found is not tested again.
        if (cp < 0x20 || out.contains(one)) continue;
        const QByteArray utf8 = one.toUtf8();
        // Left null so that cairo allocates the array itself; cairo_glyph_free below gives it
        // back.
        cairo_glyph_t* glyphs = nullptr;
        int count = 0;
        if (cairo_scaled_font_text_to_glyphs(font, 0, 0, utf8.constData(), int(utf8.size()), &glyphs, &count, nullptr,
                                             nullptr, nullptr) != CAIRO_STATUS_SUCCESS)
            continue;  // no font at all: the page itself will say so
        // Glyph index 0 is the font's "missing" glyph, the one that prints as an empty box.
        if (count == 0 || glyphs[0].index == 0) out += one;
        cairo_glyph_free(glyphs);
    }
    // The scaled font is borrowed from the context: it is not released separately and must not be
    // used after this line.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return out;
}

}  // namespace

// What a running job shares with its workers. Results come back through post_to, which drops
// them when the dialog is gone, and are applied only while the job is still the dialog's own.
struct PrintDialog::Job {
    Feedback feedback;
};

fs::path print_file_path() {
    // Nobody else may put a file of their own here between writing the page and printing it,
    // and a link planted in the folder's place must not turn the job onto another folder.
    const fs::path dir = data_dir() / PRINT_FOLDER;
    // Adds what was being prepared to the message; the caller gets an exception either way and
    // must not print without the folder.
    try {
        platform::make_private_dir(dir);
    } catch (const Error& e) {
        throw Error(std::string("Không chuẩn bị được thư mục in: ") + e.what());
    }
    return dir / PRINT_FILE;
}

// Makes a title usable as a file name, without extension. " Thửa 12/5: A. " is trimmed, both
// forbidden characters become "_" and the final dot goes, leaving "Thửa 12_5_ A". A title of dots
// only, like an empty one, gives "ban_do".
QString file_name_for(const QString& title) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString out;
    qsizetype chars = 0;
    // Walks code points rather than UTF-16 units, so the length limit cannot cut an emoji in half.
    for (char32_t cp : title.trimmed().toUcs4()) {
        if (chars == MAX_FILE_NAME_CHARS) break;
        // The test for cp < 0x80 has to come before the cast: U+1002F narrowed to 16 bits would
        // look like "/".
        if (cp < 0x20 || cp == 0x7f || (cp < 0x80 && forbidden.contains(QChar(char16_t(cp)))))
            out += QLatin1Char('_');
        else
            out += QString::fromUcs4(&cp, 1);
        ++chars;
    }
    // Windows drops trailing dots and blanks, and "." or ".." name folders.
    while (!out.isEmpty() && (out.back() == QLatin1Char('.') || out.back().isSpace())) out.chop(1);
    return out.isEmpty() ? QStringLiteral("ban_do") : out;
}

void install_print_dialog(MapView* mv, PrintSource source) {
    mv->on_print = [mv, source] { PrintDialog::open(mv, source); };
}

// --- The dialog ------------------------------------------------------------------------------

PrintDialog::PrintDialog(MapView* mv, PrintSource source) : QDialog(mv), m_mv(mv), m_source(std::move(source)) {
    setWindowTitle(QStringLiteral("In / Xuất PDF"));
    setWindowModality(Qt::ApplicationModal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSizeConstraint(QLayout::SetFixedSize);  // not resizable; follows the custom entry
    auto* body = new QFrame(this);
    ui::set_variant(body, "Panel");
    outer->addWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 12);
    column->setSpacing(0);

    // Card "Khổ giấy & tỷ lệ".
    QFrame* paper_card = ui::card(body, QStringLiteral("Khổ giấy & tỷ lệ"));
    auto* pl = static_cast<QVBoxLayout*>(paper_card->layout());
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    m_paper = new QComboBox(paper_card);
    for (const printing::Paper& p : printing::PAPERS) m_paper->addItem(QString::fromUtf8(p.name.data(), p.name.size()));
    // In a list that cannot be edited, setCurrentText selects a matching entry and otherwise
    // changes nothing. "A3" here and "1:2000" below must therefore stay spelled as in PAPERS and
    // SCALES.
    m_paper->setCurrentText(QStringLiteral("A3"));
    m_paper->setMinimumContentsLength(6);
    m_paper->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_landscape = new QRadioButton(QStringLiteral("Ngang"), paper_card);
    m_portrait = new QRadioButton(QStringLiteral("Dọc"), paper_card);
    ui::set_variant(m_landscape, "Card");
    ui::set_variant(m_portrait, "Card");
    m_landscape->setChecked(true);
    row->addWidget(m_paper);
    row->addSpacing(12);
    row->addWidget(m_landscape);
    row->addSpacing(12);
    row->addWidget(m_portrait);
    row->addStretch(1);
    pl->addLayout(row);
    pl->addSpacing(10);
    pl->addWidget(label(paper_card, QStringLiteral("Tỷ lệ in"), "CardMuted"));
    pl->addSpacing(2);
    m_scale = new QComboBox(paper_card);
    for (std::string_view s : printing::SCALES) m_scale->addItem(QString::fromUtf8(s.data(), s.size()));
    m_scale->setCurrentText(QStringLiteral("1:2000"));
    pl->addWidget(m_scale);
    // The custom entry sits in a box of its own so that hiding it also hides the gap above it.
    auto* custom_box = new QWidget(paper_card);
    auto* cl = new QVBoxLayout(custom_box);
    cl->setContentsMargins(0, 6, 0, 0);
    m_custom = new QLineEdit(QStringLiteral("1500"), custom_box);
    cl->addWidget(m_custom);
    custom_box->hide();
    pl->addWidget(custom_box);
    pl->addSpacing(6);
    m_cover = label(paper_card, {}, "CardMuted");
    m_cover->setWordWrap(true);
    m_cover->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_cover->setFixedWidth(px(300));
    pl->addWidget(m_cover);

    // Card "Nội dung".
    QFrame* content = ui::card(body, QStringLiteral("Nội dung"));
    auto* ctl = static_cast<QVBoxLayout*>(content->layout());
    ctl->addWidget(label(content, QStringLiteral("Tiêu đề"), "CardMuted"));
    ctl->addSpacing(2);
    // The source's callbacks are optional, so each is tested before it is called. Without a path
    // the title starts as "Bản đồ", otherwise as the file name without its extension.
    const fs::path src = m_source.path ? m_source.path() : fs::path();
    m_title = new QLineEdit(src.empty() ? QStringLiteral("Bản đồ") : qs(platform::path_to_utf8(src.stem())), content);
    ctl->addWidget(m_title);
    ctl->addSpacing(8);
    // The background starts ticked only if the map shows one now; _snapshot looks again, since the
    // tick alone does not provide a basemap.
    const bool shown = m_mv->basemap() != nullptr;
    const QString base_name = shown ? m_mv->var_base() : QStringLiteral("đang tắt");
    auto check = [&](const QString& text, bool on) {
        auto* c = new QCheckBox(text, content);
        ui::set_variant(c, "Card");
        c->setChecked(on);
        ctl->addWidget(c);
        return c;
    };
    m_chk_base = check(QStringLiteral("Nền bản đồ (") + base_name + QStringLiteral(")"), shown);
    m_chk_grid = check(QStringLiteral("Lưới tọa độ VN-2000"), true);
    m_chk_frame = check(QStringLiteral("Khung thông tin, mũi tên Bắc, thước tỷ lệ"), true);
    m_chk_text = check(QStringLiteral("In chữ (số thửa, ký hiệu)"), m_mv->var_text());
    m_chk_light = check(QStringLiteral("Nền giấy trắng (nét tối)"), true);

    // The two buttons share the width.
    column->addSpacing(12);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(10, 0, 10, 0);
    buttons->setSpacing(8);
    m_btn_pdf = new QPushButton(QStringLiteral("📄  Xuất PDF…"), body);
    ui::set_variant(m_btn_pdf, "Accent");
    m_btn_print = new QPushButton(QStringLiteral("🖨  In"), body);
    // Push buttons in a dialog react to Enter by default. Without these two lines, Enter after
    // typing a scale or title could start a job.
    m_btn_pdf->setAutoDefault(false);
    m_btn_print->setAutoDefault(false);
    buttons->addWidget(m_btn_pdf, 1);
    buttons->addWidget(m_btn_print, 1);
    column->addLayout(buttons);

    column->addSpacing(8);
    auto* status_row = new QHBoxLayout();
    status_row->setContentsMargins(12, 0, 12, 0);
    m_status = label(body, {}, "Muted");
    m_status->setWordWrap(true);
    // As wide as the cards (the cover line, their padding 12 and margins 10, less this row's
    // own 12), so that long messages wrap instead of widening the dialog.
    m_status->setFixedWidth(px(300) + 2 * 10);
    status_row->addWidget(m_status);
    column->addLayout(status_row);

    // Connected after the starting values are set, so building the dialog triggers no updates.
    // _update_cover reads nearly all of these widgets, and the single call below fills the line
    // once they exist.
    connect(m_paper, &QComboBox::currentIndexChanged, this, [this] { _update_cover(); });
    // One button of the pair is enough: they exclude each other, so choosing either one toggles
    // this one.
    connect(m_landscape, &QRadioButton::toggled, this, [this] { _update_cover(); });
    connect(m_scale, &QComboBox::currentIndexChanged, this, [this] { _on_scale(); });
    connect(m_custom, &QLineEdit::textChanged, this, [this] { _update_cover(); });
    // The frame switch changes the frame's size, and with it the area on the ground.
    connect(m_chk_frame, &QCheckBox::toggled, this, [this] { _update_cover(); });
    connect(m_btn_pdf, &QPushButton::clicked, this, [this] { save_pdf(); });
    connect(m_btn_print, &QPushButton::clicked, this, [this] { print_now(); });

    _update_cover();
}

// Covers a dialog destroyed without being closed, for example together with the map view that owns
// it. After a normal close there is no job left and this does nothing.
PrintDialog::~PrintDialog() {
    _cancel_job();
}

// Does not block: the caller gets the dialog while it is still open, and the pointer dies when it
// is closed.
PrintDialog* PrintDialog::open(MapView* mv, PrintSource source) {
    auto* d = new PrintDialog(mv, std::move(source));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->show();
    d->raise();
    d->activateWindow();
    return d;
}

printing::PageLayout PrintDialog::_layout() const {
    return printing::_layout(m_paper->currentText().toStdString(), m_portrait->isChecked(), m_chk_frame->isChecked());
}

// Returns N of the scale 1:N, always within MAX_DENOMINATOR, or throws a ValueError whose text is
// shown to the user as it stands. The typed entry counts only while the "Tùy" choice is selected.
double PrintDialog::_denominator(const printing::Rect& frame) const {
    const std::string choice = m_scale->currentText().toStdString();
    double n = 0.0;
    if (choice.starts_with("Tùy")) {
        const QString text = m_custom->text();
        const std::optional<double> v = printing::_read_custom(text.toStdString());
        if (!v)
            throw ValueError(text.trimmed().isEmpty()
                                 ? "Chưa nhập tỷ lệ tùy chọn: hãy nhập mẫu số, ví dụ 1500 hoặc 1:1500."
                                 : "Không đọc được tỷ lệ “" + text.trimmed().toStdString() +
                                       "”: hãy nhập mẫu số, ví dụ 1500 hoặc 1:1500.");
        // 1:0.5 would enlarge the ground and 1:0 or a negative one means nothing: refused
        // rather than quietly printed at 1:1.
        if (*v < 1.0)
            throw ValueError("Tỷ lệ phải là số dương từ 1 trở lên (ví dụ 1:1500), không phải “" +
                             text.trimmed().toStdString() + "”.");
        n = *v;
    } else {
        n = printing::_denominator(choice, {}, m_mv->view_box(), frame);
    }
    // Checked after both branches, so it also limits a scale that was not typed.
    if (n > MAX_DENOMINATOR)
        throw ValueError("Tỷ lệ 1:" + printing::_thousands(n) + " quá nhỏ để in: mẫu số tối đa là " +
                         printing::_thousands(MAX_DENOMINATOR) + ".");
    return n;
}

// The reason the present input cannot be printed, or nothing. The denominator is computed only for
// the exception it may throw, so the refusal here and the one in the status line use the same
// words.
std::optional<QString> PrintDialog::_refusal() const {
    try {
        _denominator(_layout().frame);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    // Counted in code points, so an emoji made of two UTF-16 units is one character.
    const qsizetype chars = m_title->text().toUcs4().size();
    if (chars > MAX_TITLE_CHARS)
        return QStringLiteral("Tiêu đề quá dài (%1 ký tự): tối đa %2 ký tự.").arg(chars).arg(MAX_TITLE_CHARS);
    return std::nullopt;
}

void PrintDialog::_on_scale() {
    m_custom->parentWidget()->setVisible(m_scale->currentText().startsWith(QStringLiteral("Tùy")));
    _update_cover();
}

void PrintDialog::_update_cover() {
    try {
        const printing::PageLayout page = _layout();
        const double n = _denominator(page.frame);
        // Frame sizes are millimetres on paper, so size * n / 1000 is metres on the ground: 400 mm
        // at 1:2000 covers 800 m.
        m_cover->setText(
            QStringLiteral("Khổ %1 %2 · tỷ lệ 1:%3 · vùng in ≈ %4 × %5 m (tâm = tâm vùng đang xem)")
                .arg(m_paper->currentText(), m_portrait->isChecked() ? QStringLiteral("dọc") : QStringLiteral("ngang"),
                     thousands(n), thousands(page.frame.w * n / 1000), thousands(page.frame.h * n / 1000)));
        // Removes only an earlier warning. A "done" message stays, and while a job runs the status
        // line belongs to the job.
        if (m_status_warn && !running()) _set_status({});
    } catch (const std::exception& e) {
        // The cover line keeps what it said; the status line says why the input is refused.
        if (!running()) _set_status(QString::fromUtf8(e.what()), true);
    }
}

// Copies everything the page depends on, on the window thread, so that later changes in the dialog
// or on the map do not reach a running job. Throws when the input is refused or the converter
// fails.
printing::PrintOptions PrintDialog::_snapshot() const {
    if (std::optional<QString> refused = _refusal()) throw ValueError(refused->toStdString());
    printing::PrintOptions o;
    o.page = _layout();
    o.n = _denominator(o.page.frame);
    o.light = m_chk_light->isChecked();
    o.text = m_chk_text->isChecked();
    o.grid = m_chk_grid->isChecked();
    o.frame_on = m_chk_frame->isChecked();
    o.fill = m_mv->var_fill();
    o.title = m_title->text().toStdString();
    if (m_source.crs)
        if (std::optional<CrsState> crs = m_source.crs()) o.crs = crs->line(m_source.local && m_source.local());
    if (m_source.path) o.src = platform::path_to_utf8(m_source.path());
    o.cx = m_mv->cx();
    o.cy = m_mv->cy();
    o.scene = m_mv->scene();
    // Kept as a shared pointer that the page's callback holds too, so the basemap lives until the
    // job is done even if the map switches to another.
    std::shared_ptr<Basemap> basemap = m_mv->basemap();
    o.base = m_chk_base->isChecked() && basemap != nullptr;
    if (o.base) {
        o.credit = basemap->credit();
        // Only the background needs the converter: a meridian that cannot be read stops a
        // page with background, not one without.
        Converter conv = [&] {
            try {
                return m_mv->converter_factory();
            } catch (const std::exception& e) {
                throw Error(std::string("Lỗi tọa độ: ") + e.what());
            }
        }();
        // The worker waits for the tiles; the basemap's own lock guards its caches.
        o.basemap = [basemap, conv](const View& view, int ow, int oh) {
            return basemap->surface(view, conv, true, ow, oh);
        };
    }
    return o;
}

// Compares the printed area around the view's centre with the drawing's extent. A 400 mm frame at
// 1:1000 centred on x = 0 covers -200 to 200: a drawing from 300 to 500 lies outside, one from 150
// to 300 gets the "part only" note, one from -50 to 50 gets none.
QString PrintDialog::_coverage_note(const printing::PrintOptions& o) const {
    if (!o.scene || !o.scene->extent()) return {};
    const Box& e = *o.scene->extent();
    const double gw = o.page.frame.w * o.n / 1000, gh = o.page.frame.h * o.n / 1000;
    const double x0 = o.cx - gw / 2, x1 = o.cx + gw / 2, y0 = o.cy - gh / 2, y1 = o.cy + gh / 2;
    if (e.xmax < x0 || e.xmin > x1 || e.ymax < y0 || e.ymin > y1)
        return QStringLiteral("Vùng in nằm ngoài bản vẽ: trang không có nét nào của bản vẽ.");
    if (e.xmin >= x0 && e.xmax <= x1 && e.ymin >= y0 && e.ymax <= y1) return {};
    return QStringLiteral("Khổ giấy chỉ chứa một phần bản vẽ ở tỷ lệ này (cả bản vẽ ≈ %1 × %2 m).")
        .arg(thousands(e.xmax - e.xmin), thousands(e.ymax - e.ymin));
}

// A note, not a refusal: the page is still made and the user reads this beside the result.
QString PrintDialog::_title_note(const printing::PrintOptions& o) const {
    if (!o.frame_on) return {};  // no title on the page
    const QString missing = missing_glyphs(qs(o.title));
    if (missing.isEmpty()) return {};
    return QStringLiteral("Phông chữ của trang không có “%1” trong tiêu đề: các ký tự đó in thành ô trống.")
        .arg(missing);
}

// --- Jobs ------------------------------------------------------------------------------------

void PrintDialog::save_pdf() {
    if (running()) return _set_status(QString::fromUtf8(TEXT_BUSY), true);
    // Refused before the file dialog opens, so nobody picks a name for a page that cannot be made.
    if (std::optional<QString> refused = _refusal()) return _set_status(*refused, true);

    QFileDialog dlg(this, QStringLiteral("Xuất PDF"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setDefaultSuffix(QStringLiteral("pdf"));
    dlg.setNameFilter(QStringLiteral("PDF (*.pdf)"));
    const fs::path src = m_source.path ? m_source.path() : fs::path();
    std::error_code ec;
    // The error_code form does not throw: a folder that has vanished or cannot be read just means
    // starting in the home folder.
    const bool beside = !src.empty() && fs::is_directory(src.parent_path(), ec);
    dlg.setDirectory(beside ? qs(platform::path_to_utf8(src.parent_path())) : QDir::homePath());
    dlg.selectFile(file_name_for(m_title->text()) + QStringLiteral(".pdf"));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    const fs::path path = platform::path_from_utf8(dlg.selectedFiles().first().toStdString());

    // Runs from _done on the window thread with the job still set, so it has to end the job
    // itself.
    _run(path, [this](const fs::path& written) {
        if (!platform::shell_open(written)) _set_status(m_status->text() + QLatin1Char(' ') + TEXT_NOT_OPENED);
        _finish_job();
    });
}

void PrintDialog::print_now() {
    if (running()) return _set_status(QString::fromUtf8(TEXT_BUSY), true);
    if (std::optional<QString> refused = _refusal()) return _set_status(*refused, true);
    fs::path file;
    try {
        file = print_file_path();
    } catch (const std::exception& e) {
        // This failure happens before any worker exists, so it is logged here; _run's worker logs
        // its own.
        errlog::write("err", e.what(), errlog::details_of(e),
                      m_source.path ? platform::path_to_utf8(m_source.path()) : std::string());
        _failed(QString::fromUtf8(e.what()));
        return;
    }
    // The job is kept through the printing stage and released only in _printed, so the spooler's
    // answer can still be matched to it.
    _run(file, [this](const fs::path& written) {
        _set_status(m_status->text() + QLatin1Char(' ') + TEXT_PRINTING);
        // lp waits for the spooler, which may take a while: off the window thread.
        const QPointer<PrintDialog> self(this);
        try {
            // Started without a Writes kind: the PDF is already complete, and this worker only
            // waits for the print command.
            start_worker([self, job = m_job, written] {
                const bool ok = platform::shell_print(written);
                post_to(self, [job, written, ok](PrintDialog& d) {
                    if (d.m_job == job) d._printed(written, ok);
                });
            });
        } catch (const std::exception&) {
            _printed(written, false);  // no thread to wait for lp: print by hand
        }
    });
}

void PrintDialog::_run(const fs::path& path, std::function<void(const fs::path&)> after) {
    if (running()) return _set_status(QString::fromUtf8(TEXT_BUSY), true);
    _set_status(QString::fromUtf8(TEXT_RUNNING));
    _set_busy_cursor(true);
    // Paints the status now. The snapshot and the notes below still run on this thread, and an
    // ordinary update would wait until they are finished.
    m_status->repaint();

    printing::PrintOptions options;
    try {
        options = _snapshot();
    } catch (const std::exception& e) {
        // m_job is not set yet, so only the cursor needs to be put back.
        _set_busy_cursor(false);
        _set_status(QString::fromUtf8(e.what()), true);
        return;
    }
    // Both notes come from the same snapshot the page is built from. They are kept until the job
    // succeeds, because the status line is rewritten then.
    QString note = _coverage_note(options);
    if (const QString t = _title_note(options); !t.isEmpty())
        note += (note.isEmpty() ? QString() : QStringLiteral(" ")) + t;

    auto job = std::make_shared<Job>();
    m_job = job;
    const QPointer<PrintDialog> self(this);
    // Only this job's results are applied: a closed dialog may have started another since.
    auto post = [self, job](auto fn) {
        post_to(self, [job, fn = std::move(fn)](PrintDialog& d) {
            if (d.m_job == job) fn(d);
        });
    };
    try {
        start_worker(
            [job, path, options = std::move(options), after = std::move(after), note, post]() mutable {
                const printing::PrintOptions o = std::move(options);
                try {
                    const double n = printing::build_pdf(path, o, &job->feedback);
                    post([path, n, note, after](PrintDialog& d) { d._done(path, n, note, after); });
                } catch (const Cancelled&) {
                    // Only a closing dialog cancels, and it has let go of the job already.
                } catch (const std::exception& e) {
                    // Logged on the worker, so the failure is recorded even when the dialog has
                    // closed and the post below is dropped.
                    errlog::write("err", std::string("Không tạo được PDF: ") + e.what(), errlog::details_of(e), o.src);
                    post([msg = QString::fromUtf8(e.what())](PrintDialog& d) { d._failed(msg); });
                } catch (...) {
                    _log_crash(std::current_exception(), o.src);
                    post([](PrintDialog& d) { d._failed(QStringLiteral("Lỗi không xác định khi tạo PDF.")); });
                }
            },
            Writes::pdf);
    } catch (const std::exception& e) {
        // The thread could not be started, so no post will ever come: the job has to be ended
        // here.
        _failed(QString::fromUtf8(e.what()));
    }
}

void PrintDialog::_done(const fs::path& path, double n, const QString& note,
                        std::function<void(const fs::path&)> after) {
    // The cursor goes back now but m_job stays set: the callback at the end decides when the job
    // is over, and printing still needs it.
    _set_busy_cursor(false);
    std::error_code ec;
    // If the size cannot be read, the text is built with 0 instead of failing a page that was
    // written.
    const auto bytes = fs::file_size(path, ec);
    QString text = qs(printing::_done_text(n, ec ? 0 : bytes));
    if (!note.isEmpty()) text += QLatin1Char(' ') + note;
    _set_status(text);
    // Also shown on the map, where it can still be read after the dialog is closed.
    m_mv->set_message(
        QStringLiteral("Đã tạo PDF: %1 (1:%2)").arg(qs(platform::path_to_utf8(path.filename())), thousands(n)), "ok");
    after(path);
}

// Releases the job and clears the "running" text before the box opens, so the dialog is ready for
// another try. It also works when no job was started, as print_now relies on.
void PrintDialog::_failed(const QString& message) {
    m_job.reset();
    _set_busy_cursor(false);
    _set_status({});
    message_box(this, QMessageBox::Critical, QStringLiteral("In / PDF"), message);
}

void PrintDialog::_printed(const fs::path& path, bool ok) {
    QString text = m_status->text();
    // Leaves the result text from _done with its trailing space, so "X Đang gửi tới máy in…"
    // becomes "X " and then "X Đã gửi tới máy in.". The test keeps any other status text whole.
    if (text.endsWith(QString::fromUtf8(TEXT_PRINTING))) text.chop(QString::fromUtf8(TEXT_PRINTING).size());
    _finish_job();
    if (ok) return _set_status(text + QString::fromUtf8(TEXT_PRINTED));
    _set_status(text.trimmed());
    // The system could not print it: the user prints from the PDF viewer instead.
    platform::shell_open(path);
    message_box(this, QMessageBox::Information, QStringLiteral("In"), QString::fromUtf8(TEXT_HAND_PRINT));
}

// Both steps do nothing when repeated, so this may follow a _done that has already restored the
// cursor.
void PrintDialog::_finish_job() {
    m_job.reset();
    _set_busy_cursor(false);
}

// The worker is told to stop and then forgotten. Its own copy keeps the Job alive until it ends,
// and whatever it still posts no longer matches m_job.
void PrintDialog::_cancel_job() {
    if (!m_job) return;
    m_job->feedback.cancel();
    _finish_job();
}

void PrintDialog::_set_status(const QString& text, bool warn) {
    m_status->setText(text);
    // The style sheet is touched only when the warning state changes, not with each new text.
    if (warn != m_status_warn)
        m_status->setStyleSheet(warn ? QStringLiteral("color: %1;").arg(QLatin1String(ui::C.warn)) : QString());
    m_status_warn = warn;
}

void PrintDialog::_set_busy_cursor(bool on) {
    // Qt stacks override cursors, so every set needs exactly one restore. Ignoring a repeated
    // request keeps the two in balance.
    if (on == m_cursor) return;
    m_cursor = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// The window's close button arrives here and Esc arrives in reject(), so both cancel. If one leads
// to the other, the second _cancel_job finds no job.
void PrintDialog::closeEvent(QCloseEvent* event) {
    _cancel_job();
    QDialog::closeEvent(event);
}

void PrintDialog::reject() {
    _cancel_job();
    QDialog::reject();
}

}  // namespace dovivi::desktop
