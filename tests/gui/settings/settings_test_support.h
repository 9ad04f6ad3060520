#pragma once

// Helpers of the settings window tests: answering the modal boxes the window
// runs, and finding its controls by text.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace velmora::test {

struct SeenBox
{
    bool seen = false;
    QString title;
    QString text;
};

// Answers the next message box that runs modally by clicking the button with
// `button_text` (any button when empty, or when the box has none such).
inline std::shared_ptr<SeenBox> answer_next_box(const QString& button_text = {})
{
    auto seen = std::make_shared<SeenBox>();
    auto* timer = new QTimer;
    timer->setInterval(5);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, button_text, ticks] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // A box that never comes must not answer a later test's box.
            if (++*ticks > 2000) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        timer->stop();
        timer->deleteLater();
        for (QAbstractButton* b : box->buttons()) {
            if (button_text.isEmpty() || b->text() == button_text) {
                b->click();
                return;
            }
        }
        box->done(0);
    });
    timer->start();
    return seen;
}

inline QPushButton* button_with_text(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace velmora::test
