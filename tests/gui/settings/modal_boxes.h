#pragma once

// Answers every message box that runs modally while it lives, recording what
// each said: the button with the text given for the box's title is clicked,
// else the first button.

#include <QAbstractButton>
#include <QApplication>
#include <QMap>
#include <QMessageBox>
#include <QTimer>

namespace velmora::test {

class ModalBoxes
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QString informative;
    };

    ModalBoxes()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer_open_box(); });
        m_timer.start();
    }

    // The button to click in boxes titled `title`.
    void answer(const QString& title, const QString& button) { m_answers.insert(title, button); }
    const QList<Seen>& seen() const { return m_seen; }
    QStringList titles() const
    {
        QStringList out;
        for (const Seen& s : m_seen)
            out << s.title;
        return out;
    }

private:
    void answer_open_box()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        m_seen.append({ box->windowTitle(), box->text(), box->informativeText() });
        const QString wanted = m_answers.value(box->windowTitle());
        const QList<QAbstractButton*> buttons = box->buttons();
        for (QAbstractButton* b : buttons) {
            if (b->text() == wanted) {
                b->click();
                return;
            }
        }
        if (!buttons.isEmpty())
            buttons.first()->click();
        else
            box->done(0);
    }

    QTimer m_timer;
    QMap<QString, QString> m_answers;
    QList<Seen> m_seen;
};

} // namespace velmora::test
