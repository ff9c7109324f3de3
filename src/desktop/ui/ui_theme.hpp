#pragma once
// The one dark look every window shares: the palette, the font family, the named widget
// styles (selected in the style sheet by the widget's "variant" property), the drawn check and
// radio marks, the titled card, and px, the scaling of design pixels (96 dots per inch) to the
// screen. Window thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <string_view>

class QFrame;
class QStyle;
class QWidget;

namespace dovivi::ui {

// The palette: every colour of the interface, as #rrggbb.
struct Palette {
    const char* bg = "#16191f";            // window background
    const char* panel = "#1e222a";         // side panels, toolbars, default widget background
    const char* card = "#262b35";          // cards, dialogs, buttons, selected tabs
    const char* field = "#12151a";         // entry fields, lists, tables, troughs
    const char* hover = "#2f3542";         // background under the pointer
    const char* border = "#343b48";        // borders, separators
    const char* fg = "#e6e9ef";            // normal text
    const char* muted = "#8b93a3";         // secondary and disabled text
    const char* accent = "#2c6cd0";        // primary action, focus, selection
    const char* accent_hover = "#4a86e0";  // primary action under the pointer
    const char* accent_dim = "#1a3a6e";    // disabled primary action, toggled tool, selected row
    const char* brand2 = "#f7a928";        // the orange of the product mark
    const char* ok = "#22c55e";
    const char* warn = "#f59e0b";
    const char* err = "#ef4444";
};
inline constexpr Palette C{};

// The interface's font family. Where it is not installed (Linux), font_families() names the
// installed stand-ins that Qt falls back to.
inline constexpr const char* FONT = "Segoe UI";

// FONT, then the installed families that cover Vietnamese, then a colour emoji family, so that
// every label renders with full diacritics and emoji in colour.
QStringList font_families();

// FONT at a size in points (10 is the interface default), with the fallbacks above.
QFont font(double points = 10, bool bold = false);

// The colour of a message kind in the status line: "ok", "warn", "err", anything else fg.
QColor kind_color(std::string_view kind);

// The display scale factor: 1.0 until apply_theme runs, then max(1, logical dpi / 96).
double scale();

// n design pixels on this display: n·scale() rounded to the nearest integer, halves to even.
int px(double n);

// Before the QApplication exists: the Windows taskbar identity and DPI awareness (through the
// platform layer), and Qt's high-DPI rounding left unrounded so fractional scales stay crisp.
void enable_hidpi();

// Fixes scale() from the root window's screen, installs the style (flat base theme, drawn
// indicators, palette, fonts, named variants) on the whole application and paints the root
// window's background; returns the style object, owned by the application. Call once, first.
QStyle* apply_theme(QWidget* root);

// Marks a widget with one of the named styles ("Accent", "Tool", "ToolOn", "Bg", "Card",
// "CardTitle", "CardMuted", "Muted", "Header", "File", "Title", "Warn"); an empty name returns
// it to the default. Restyles at once, so toggles take effect immediately.
void set_variant(QWidget* w, const char* variant);

// A titled group placed below the parent's previous content (the parent gets a vertical
// layout when it has none): a Card frame, 10 from the sides and the content above, with an
// optional bold title and a wrapped muted subtitle. The caller adds the card's controls to the
// returned frame's vertical layout, below the heading.
QFrame* card(QWidget* parent, const QString& title = {}, const QString& subtitle = {});

namespace detail {

// max(1, dpi / 96): screens below 96 dots per inch do not shrink the interface.
double scale_for_dpi(double dpi);
// Replaces the scale factor (tests only; apply_theme sets it in the program).
void set_scale(double s);
// n·s rounded to the nearest integer, halves to even.
int scale_px(double n, double s);

enum class Mark { check, radio };
enum class MarkState { off, hover, on };

// One indicator image: n device pixels square for the mark plus a transparent gap of gap
// columns at its right. Each pixel is one sample at its centre, with no blending.
QImage indicator_image(Mark mark, MarkState state, int n, int gap);

// The application style sheet with the palette filled in.
QString style_sheet();

}  // namespace detail

}  // namespace dovivi::ui
