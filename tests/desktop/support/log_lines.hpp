#pragma once
// The window's log panel as the tests read it: its lines, and whether one of them is
// "{HH:MM:SS}  {pattern}" (a regular expression).

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringList>

#include "desktop/app/main_window.hpp"

namespace dovivi::testing {

inline QStringList log_lines(const desktop::App& app) {
    return app.log_panel()->toPlainText().split(QLatin1Char('\n'));
}

inline bool any_log_line(const desktop::App& app, const QString& pattern) {
    const QRegularExpression re(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  ") + pattern + QLatin1Char('$'));
    for (const QString& l : log_lines(app))
        if (re.match(l).hasMatch()) return true;
    return false;
}

}  // namespace dovivi::testing
