#include "desktop/ui/legal.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "core/platform/errlog.hpp"
#include "core/platform/files.hpp"
#include "core/platform/platform.hpp"
#include "core/store/settings.hpp"
#include "desktop/ui/ui_theme.hpp"

namespace dovivi::ui {

namespace fs = std::filesystem;

namespace {

// The environment is read again on each call, so nothing is cached between the dialogs; the
// fallback applies when the variable yields no value.
std::string setting(const char* variable, const char* fallback) {
    return platform::env(variable).value_or(fallback);
}

// fromStdString decodes UTF-8, so the Vietnamese text and paths passed here must already be UTF-8.
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// One line per wheel notch, as the reader expects of a long text.
class TermsText : public QTextEdit {
  public:
    using QTextEdit::QTextEdit;

  protected:
    // Qt reports 120 per notch and positive when rolling away from the user, hence the minus: a
    // delta of -240 gives 2 and moves the text two line heights down. The event is accepted in
    // every case, so the base class never adds its own scrolling and the parent does not receive
    // it.
    void wheelEvent(QWheelEvent* e) override {
        const int lines = -e->angleDelta().y() / 120;
        if (lines != 0)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + lines * fontMetrics().lineSpacing());
        e->accept();
    }
};

// The accepting form counts closing by the title bar as declining.
class TermsDialog : public QDialog {
  public:
    TermsDialog(QWidget* parent, bool require_accept) : QDialog(parent), m_require_accept(require_accept) {}
    // Must be true before the accepting form is closed; closeEvent and reject both take false as a
    // refusal.
    bool accepted_terms = false;

  protected:
    void closeEvent(QCloseEvent* e) override {
        // For a visible dialog the base handler calls the virtual reject(), so in the accepting
        // form decline() has usually run by the time this returns. The test after it then ends at
        // m_declined.
        QDialog::closeEvent(e);
        if (m_require_accept && !accepted_terms) decline();
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Escape closes the reading form; the accepting form needs an answer.
        if (e->key() == Qt::Key_Escape && m_require_accept) return;
        QDialog::keyPressEvent(e);
    }
    // Replaces the base behaviour only while an answer is owed; after acceptance, and in the
    // reading form, the dialog is dismissed in the normal way.
    void reject() override {
        if (m_require_accept && !accepted_terms) {
            decline();
            return;
        }
        QDialog::reject();
    }

  public:
    void decline() {
        // One click on the title bar gets here twice, through reject() and again from closeEvent;
        // the flag makes sure the main window is asked to close only once.
        if (m_declined) return;
        m_declined = true;
        QWidget* main = parentWidget();
        // The modal form leaves the screen before the main window handles its close, so it no
        // longer covers or blocks whatever that close may show. Without a parent, hiding is all
        // that happens.
        hide();
        if (main != nullptr) main->close();
    }

  private:
    bool m_require_accept;
    bool m_declined = false;
};

// A new top-level window over the main one, on the card colour, with the main window's icons.
template <class D = QDialog, class... Args>
D* _dialog(QWidget* main, const QString& title, Args&&... args) {
    auto* d = new D(main, std::forward<Args>(args)...);
    // The dialog frees itself on close, so a pointer returned by show_terms or show_about must not
    // be used after that.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(title);
    if (main != nullptr && !main->windowIcon().isNull()) d->setWindowIcon(main->windowIcon());
    return d;
}

// After layout: centred horizontally on the main window, a quarter of the free height down.
void _center(QWidget* main, QWidget* dialog) {
    // The size has to be settled before it is measured below, and the callers do this before
    // show() so that the window does not jump. Without a main window the position is left to the
    // system.
    dialog->adjustSize();
    if (main == nullptr) return;
    const QRect m = main->frameGeometry();
    const QSize d = dialog->frameSize();
    // For a main window at (100, 50) sized 1200 x 800 and a dialog of 600 x 400, this gives x =
    // 100 + 600 / 2 = 400 and y = 50 + 400 / 4 = 150. A dialog larger than the main window would
    // give negative offsets; max() pins it to the main window's top left corner instead.
    dialog->move(m.left() + std::max(0, (m.width() - d.width()) / 2),
                 m.top() + std::max(0, (m.height() - d.height()) / 4));
}

QFrame* card_frame(QDialog* d, int padding) {
    auto* outer = new QVBoxLayout(d);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(d);
    set_variant(frame, "Card");
    frame->setStyleSheet(QStringLiteral("QFrame[variant=\"Card\"] { border-radius: 0; }"));
    outer->addWidget(frame);
    // Callers cast frame->layout() to QVBoxLayout without a check, so this layout must keep that
    // type.
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(padding, padding, padding, padding);
    col->setSpacing(0);
    return frame;
}

QLabel* label(QWidget* parent, const QString& text, const char* variant) {
    auto* l = new QLabel(text, parent);
    set_variant(l, variant);
    return l;
}

QLabel* wrapped(QWidget* parent, const QString& text, const char* variant, int width) {
    auto* l = label(parent, text, variant);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A wrapping label has no natural width of its own; fixing it lets the layout work out the
    // height the text needs.
    l->setFixedWidth(width);
    return l;
}

QPushButton* button(QWidget* parent, const QString& text, const char* variant = nullptr) {
    auto* b = new QPushButton(text, parent);
    if (variant != nullptr) set_variant(b, variant);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

std::string app_edition() {
    return setting("DOVIVI_EDITION", "Bản cộng đồng");
}
std::string copyright() {
    return setting("DOVIVI_COPYRIGHT", "© 2025 KAROVA. Bảo lưu mọi quyền.");
}
std::string website() {
    return setting("DOVIVI_WEBSITE", "https://karova.vn");
}
// Only the displayed text. The button opens support_url(), a separate setting, so a change of
// contact has to be made in both.
std::string support() {
    return setting("DOVIVI_SUPPORT", "Zalo KAROVA (zalo.me/karova)");
}
std::string support_url() {
    return setting("DOVIVI_SUPPORT_URL", "https://zalo.me/karova");
}

bool terms_accepted() {
    const SettingsJson settings = load_settings();
    const auto it = settings.find("terms_accepted");
    // A missing entry, a value that is not a string and an older version all count as not
    // accepted, so changing TERMS_VERSION makes everyone be asked again. The type is tested before
    // get, which must not be called on another type.
    return it != settings.end() && it->is_string() && it->get<std::string>() == TERMS_VERSION;
}

// Returns at once, while the form may still be open: the caller goes on running and must not take
// the return as consent.
void ensure_terms(QWidget* main, const desktop::ProgramFiles& files) {
    if (!terms_accepted()) show_terms(main, files, true);
}

QString _read(const fs::path& path) {
    try {
        return qs(read_file(path));
    } catch (...) {
        // The message takes the place of the text, so the dialog still opens and shows which path
        // could not be read.
        return QStringLiteral("Không tìm thấy file:\n") + qs(platform::path_to_utf8(path));
    }
}

void _open_file(const fs::path& path) {
    // With an error code the check reports failure as false instead of throwing, so a click on a
    // missing file does nothing.
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) platform::shell_open(path);
}

QString _host_of(const std::string& url) {
    const QUrl u(qs(url));
    QString host = u.host();
    if (host.startsWith(QStringLiteral("www."))) host = host.mid(4);
    // An address written without a scheme has no host for QUrl, and the whole string is then
    // shown, so the button is not left without a caption.
    return host.isEmpty() ? qs(url) : host;
}

QDialog* show_terms(QWidget* main, const desktop::ProgramFiles& files, bool require_accept) {
    auto* d = _dialog<TermsDialog>(main, QStringLiteral("Điều khoản sử dụng – ") + QString::fromUtf8(APP_NAME),
                                   require_accept);
    QFrame* frame = card_frame(d, px(18));
    auto* col = static_cast<QVBoxLayout*>(frame->layout());

    col->addWidget(label(frame, qs(copyright()), "CardMuted"));
    col->addSpacing(10);

    auto* text = new TermsText(frame);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setFont(font(10));
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setStyleSheet(QStringLiteral("QTextEdit { background: %1; color: %2; border: none; padding: %3px %4px; }")
                            .arg(QLatin1String(C.field), QLatin1String(C.fg))
                            .arg(px(10))
                            .arg(px(12)));
    // Leaves the style sheet's padding as the only inner margin, which the minimum size below
    // counts on.
    text->document()->setDocumentMargin(0);
    text->setPlainText(_read(files.terms()));
    // The first line is the title.
    QTextCursor title(text->document()->firstBlock());
    // Has to follow setPlainText, which replaces the content together with its formatting.
    title.select(QTextCursor::BlockUnderCursor);
    QTextCharFormat bold;
    bold.setFont(font(12, true));
    title.mergeCharFormat(bold);
    const QFontMetrics fm(font(10));
    // Room for 86 digits by 24 lines of the body font, plus the padding on both sides; px(12) and
    // px(10) repeat the values in the style sheet and must change with them.
    text->setMinimumSize(fm.horizontalAdvance(QLatin1Char('0')) * 86 + 2 * px(12) + 12,
                         fm.lineSpacing() * 24 + 2 * px(10));
    col->addWidget(text, 1);

    // Stays null in the reading form, so it may be used only under require_accept.
    QCheckBox* agree = nullptr;
    if (require_accept) {
        col->addSpacing(10);
        agree = new QCheckBox(QStringLiteral("Tôi đã đọc, hiểu và đồng ý với Điều khoản sử dụng"), frame);
        set_variant(agree, "Card");
        col->addWidget(agree);
    }

    col->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    auto* licenses = button(frame, QStringLiteral("Giấy phép thư viện mã nguồn mở"));
    // The path is copied into the handler because files is a reference that may be gone by the
    // time of the click.
    QObject::connect(licenses, &QPushButton::clicked, d, [path = files.licenses()] { _open_file(path); });
    row->addWidget(licenses);
    row->addStretch(1);
    if (require_accept) {
        // "&&": a single ampersand would mark a keyboard mnemonic instead of showing itself.
        auto* decline = button(frame, QStringLiteral("Không đồng ý && thoát"));
        auto* accept = button(frame, QStringLiteral("✔  Đồng ý"), "Accent");
        // Matches the unticked box at the start; from then on toggled switches the button both
        // ways, so clearing the box disables it again.
        accept->setEnabled(false);
        QObject::connect(agree, &QCheckBox::toggled, accept, &QPushButton::setEnabled);
        QObject::connect(decline, &QPushButton::clicked, d, [d] { d->decline(); });
        QObject::connect(accept, &QPushButton::clicked, d, [d] {
            save_setting("terms_accepted", TERMS_VERSION);
            // Set before close(), which runs through closeEvent and reject(); in the other order,
            // agreeing would be handled as declining and close the main window.
            d->accepted_terms = true;
            d->close();
        });
        row->addWidget(decline);
        row->addSpacing(8);
        row->addWidget(accept);
        // Enter triggers the default button, but only while it is enabled, so it cannot accept
        // before the box is ticked.
        accept->setDefault(true);
    } else {
        auto* close = button(frame, QStringLiteral("Đóng"), "Accent");
        QObject::connect(close, &QPushButton::clicked, d, &QDialog::close);
        row->addWidget(close);
    }
    col->addLayout(row);

    _center(main, d);
    if (require_accept) {
        // Modality takes effect when a window is shown, so it must be set before show().
        d->setWindowModality(Qt::ApplicationModal);
        d->show();
        d->raise();
        d->activateWindow();
        agree->setFocus();
    } else {
        d->show();
    }
    return d;
}

QDialog* show_about(QWidget* main, const desktop::ProgramFiles& files) {
    auto* d = _dialog(main, QStringLiteral("Giới thiệu ") + QString::fromUtf8(APP_NAME));
    QFrame* frame = card_frame(d, px(22));
    auto* col = static_cast<QVBoxLayout*>(frame->layout());
    // One width for all the wrapped paragraphs, so that they line up.
    const int wrap = px(460);

    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    const QImage logo(qs(platform::path_to_utf8(files.icon_png())));
    // An icon that cannot be loaded gives a null image; the name and version then simply start at
    // the left edge.
    if (!logo.isNull()) {
        auto* l = new QLabel(frame);
        const qreal dpr = d->devicePixelRatioF();
        // Scaled to physical pixels and then tagged with the ratio to stay sharp: if px(64) is 64
        // and the ratio 1.5, the image is at most 96 pixels a side and is drawn at 64.
        QImage scaled = logo.scaled(QSize(px(64), px(64)) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        l->setPixmap(QPixmap::fromImage(scaled));
        l->setAlignment(Qt::AlignTop);
        top->addWidget(l, 0, Qt::AlignTop);
        top->addSpacing(px(14));
    }
    auto* ident = new QVBoxLayout();
    ident->setSpacing(0);
    auto* name = new QLabel(frame);
    name->setTextFormat(Qt::RichText);
    name->setFont(font(18, true));
    name->setText(QStringLiteral("<span style=\"color:%1\">ZT</span><span style=\"color:%2\">&nbsp;Rivovu</span>")
                      .arg(QLatin1String(C.brand2), QLatin1String(C.fg)));
    ident->addWidget(name);
    auto* tagline = label(frame, QStringLiteral("Đọc bản đồ quy hoạch DWG, DGN · by KAROVA"), "CardMuted");
    tagline->setFont(font(10));
    ident->addWidget(tagline);
    ident->addSpacing(4);
    auto* version =
        label(frame,
              QStringLiteral("Phiên bản ") + QString::fromUtf8(APP_VERSION) + QStringLiteral(" – ") + qs(app_edition()),
              "Card");
    version->setFont(font(10));
    ident->addWidget(version);
    top->addLayout(ident, 1);
    col->addLayout(top);

    col->addSpacing(10);
    col->addWidget(wrapped(frame, qs(copyright()), "CardMuted", wrap));

    col->addSpacing(14);
    col->addWidget(label(frame, QStringLiteral("Miễn trừ trách nhiệm"), "CardTitle"));
    col->addSpacing(2);
    col->addWidget(wrapped(frame, QString::fromUtf8(DISCLAIMER), "CardMuted", wrap));
    col->addSpacing(10);
    col->addWidget(
        wrapped(frame,
                QStringLiteral("Ảnh vệ tinh © Esri, Maxar, Earthstar Geographics. Google Maps, Google Earth "
                               "là sản phẩm của Google. Phần mềm dùng thư viện mã nguồn mở (xem giấy phép)."),
                "CardMuted", wrap));

    col->addSpacing(14);
    // A single ampersand is enough here: a label without a buddy shows it as it is, unlike a
    // button.
    col->addWidget(label(frame, QStringLiteral("Hỗ trợ & báo lỗi"), "CardTitle"));
    col->addSpacing(2);
    col->addWidget(wrapped(frame,
                           qs(support()) + QStringLiteral(". Khi gặp lỗi, bấm \"Mở thư mục báo lỗi\" rồi gửi file "
                                                          "loi.log qua Zalo."),
                           "CardMuted", wrap));

    col->addSpacing(8);
    auto* help_row = new QHBoxLayout();
    help_row->setSpacing(8);
    auto* zalo = button(frame, QStringLiteral("💬  Nhắn Zalo hỗ trợ"));
    QObject::connect(zalo, &QPushButton::clicked, d, [] { platform::open_url(support_url()); });
    auto* folder = button(frame, QStringLiteral("📂  Mở thư mục báo lỗi"));
    QObject::connect(folder, &QPushButton::clicked, d, [] { errlog::open_folder(); });
    std::error_code ec;
    // Checked once while the window is built, so the note does not follow a log written later. An
    // error during the check counts as no log.
    const bool has_log = fs::exists(errlog::log_path(), ec);
    auto* note =
        label(frame, has_log ? QStringLiteral("(có file loi.log)") : QStringLiteral("(chưa có lỗi nào được ghi)"),
              "CardMuted");
    note->setObjectName(QStringLiteral("log_note"));
    help_row->addWidget(zalo);
    help_row->addWidget(folder);
    help_row->addWidget(note);
    help_row->addStretch(1);
    col->addLayout(help_row);

    col->addSpacing(18);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* terms = button(frame, QStringLiteral("Điều khoản sử dụng"));
    // The terms open over the main window, not over this one, so they stay when this window
    // closes. files is copied for the later click, and false selects the reading form, whose
    // closing leaves the program running.
    QObject::connect(terms, &QPushButton::clicked, d, [main, files] { show_terms(main, files, false); });
    auto* licenses = button(frame, QStringLiteral("Giấy phép thư viện"));
    QObject::connect(licenses, &QPushButton::clicked, d, [path = files.licenses()] { _open_file(path); });
    auto* site = button(frame, QStringLiteral("🌐  ") + _host_of(website()));
    QObject::connect(site, &QPushButton::clicked, d, [] { platform::open_url(website()); });
    auto* close = button(frame, QStringLiteral("Đóng"), "Accent");
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::close);
    row->addWidget(terms);
    row->addWidget(licenses);
    row->addWidget(site);
    row->addStretch(1);
    row->addWidget(close);
    col->addLayout(row);

    // Ties the window to the size its layout asks for, so the user cannot resize it.
    d->layout()->setSizeConstraint(QLayout::SetFixedSize);
    _center(main, d);
    d->show();
    close->setFocus();
    return d;
}

}  // namespace dovivi::ui
