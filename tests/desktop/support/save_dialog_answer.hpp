#pragma once
// Answers the file dialogs a window opens, for tests and benchmarks that drive the real
// dialogs. It polls from one-shot timers of its own, so that it also runs inside the dialogs'
// modal loops: the save dialog gets the given path (or is cancelled when the path is empty),
// and a "replace it?" question that follows gets Yes. Remembers what the save dialog proposed.

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <memory>

namespace dovivi::test {

class SaveDialogAnswer {
  public:
    explicit SaveDialogAnswer(QString path) : m_path(std::move(path)) { arm(); }
    ~SaveDialogAnswer() { *m_alive = false; }

    int seen = 0;
    QString title;
    QString proposed;  // the proposed file, with its folder

  private:
    void arm() {
        QTimer::singleShot(5, qApp, [this, alive = m_alive] {
            if (!*alive) return;
            poll();
            arm();
        });
    }
    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (auto* fd = qobject_cast<QFileDialog*>(w); fd && fd->isVisible() && fd != m_answered) {
            m_answered = fd;
            ++seen;
            title = fd->windowTitle();
            proposed = fd->selectedFiles().value(0);
            if (m_path.isEmpty()) return fd->reject();
            fd->selectFile(m_path);
            // Queued: a "replace it?" question opens inside accept and must find us polling.
            QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(w); box && box->button(QMessageBox::Yes)) {
            box->button(QMessageBox::Yes)->click();
        }
    }

    QString m_path;
    QPointer<QFileDialog> m_answered;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace dovivi::test
