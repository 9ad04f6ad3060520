/*
 * Builds a settings window on a real configuration in a fresh temporary folder, optionally seeded
 * with a settings file. The file is written first, the configuration reads that folder, and the
 * window works on the configuration by reference. Meanwhile a timer closes message boxes and keeps
 * their texts for the test to query.
 */
#pragma once

// A settings window on a configuration in its own folder, with the modal
// message boxes it opens answered and recorded.

#include "config/config.h"
#include "gui/settings/settings_window.h"
#include "support/env.h"
#include "support/settings_files.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::test {

struct SeenBox
{
    QString title;
    QString text;
};

// Closes every message box as soon as it shows and remembers what it said.
class MessageBoxCatcher : public QObject
{
public:
    MessageBoxCatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { sweep(); });
        m_timer.start();
    }
    QList<SeenBox> boxes;
    QStringList texts() const
    {
        QStringList out;
        for (const SeenBox& b : boxes)
            out << b.text;
        return out;
    }
    bool saw(const QString& fragment) const
    {
        for (const SeenBox& b : boxes)
            if (b.text.contains(fragment))
                return true;
        return false;
    }

private:
    // Runs from the timer, which also fires inside a box's own modal event loop, so a blocking
    // call returns with Ok whatever buttons the box has. Closing hides the box, and the visibility
    // check keeps it from being recorded twice.
    void sweep()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            boxes.push_back({ box->windowTitle(), box->text() });
            box->done(QMessageBox::Ok);
        }
    }
    QTimer m_timer;
};

// Fills in the version and the GUI section only where the test gave none.
inline QString write_settings(const QString& dir, const Json& file)
{
    Json f = file;
    if (!f.contains("config_version"))
        f["config_version"] = "2.9.5";
    if (!f.contains("GUI_CONFIG"))
        f["GUI_CONFIG"] = Json { { "performance_mode", "custom" } };
    write_file(settings_path(dir), QByteArray::fromStdString(f.dump(2)));
    return dir;
}

// Member order matters: the window is destroyed before the configuration it refers to, and the
// catcher outlives both. A null Json writes no file at all, while an empty object writes one with
// the defaults.
struct SettingsRig
{
    explicit SettingsRig(const Json& file = Json())
        : dir(file.is_null() ? make_temp_dir(QStringLiteral("sw"))
                             : write_settings(make_temp_dir(QStringLiteral("sw")), file))
        , config(std::make_unique<Config>(dir))
        , window(std::make_unique<SettingsWindow>(*config))
    {
    }
    // Null when no child has both this name and type.
    template <class T> T* find(const QString& name) const { return window->findChild<T*>(name); }

    MessageBoxCatcher boxes;
    QString dir;
    std::unique_ptr<Config> config;
    std::unique_ptr<SettingsWindow> window;
};

}
