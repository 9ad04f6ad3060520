// The desktop entry written by scripts/install-desktop-entry.sh must carry the
// identity the program sets at start-up, or notifications lose their name and icon.

#include "gui/alert/desktop_notify.h"
#include "gui/app_startup.h"

#include "support/env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Runs the install script with a temporary home and returns the entry's non-empty lines. The
// script prints the path of the file it wrote, which goes into entry_path; a failed run or an
// unreadable file gives an empty list.
QStringList entry_lines(const QString& program, QString* entry_path)
{
    const QString home = test::make_temp_dir();
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    // When set, this variable takes the place of ~/.local/share, and the entry would land outside
    // the temporary home.
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    script.setProcessEnvironment(env);
    script.start(
        QStringLiteral(VELMORA_SOURCE_RESOURCES "/../scripts/install-desktop-entry.sh"), { program });
    if (!script.waitForFinished(20000) || script.exitCode() != 0)
        return {};
    *entry_path = QString::fromUtf8(script.readAllStandardOutput()).trimmed();
    QFile f(*entry_path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}

TEST(DesktopEntry, NamesTheProgramsIdentityAndQuotesItsPath)
{
    // Sets the desktop file name that the check below reads back, so it has to run first.
    ensure_windows_app_id();
    // A folder name with every character the entry format reserves inside quotes.
    const QString folder = test::make_temp_dir() + QStringLiteral("/a\"b$c\\d`e f");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/velmora");
    // Any executable will do, as the test does not start it; only its path matters.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), program));

    QString path;
    const QStringList lines = entry_lines(program, &path);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(QFileInfo(path).fileName(), QGuiApplication::desktopFileName() + QStringLiteral(".desktop"));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/.local/share/applications/Orvane.Velmora.desktop")))
        << path.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Name=") + NOTIFY_APP_NAME));
    // Two layers of escaping meet here. Inside quotes a reserved character gets a backslash, then
    // each backslash is doubled for the file, so a quote is written as two backslashes and a
    // quote, and a backslash as four. The C++ literal doubles them once more. section() cuts off
    // the last folder name, which is spelled out by hand.
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=\"") + folder.section(QLatin1Char('/'), 0, -2)
        + QStringLiteral("/a\\\\\"b\\\\$c\\\\\\\\d\\\\`e f/velmora\"")))
        << lines.join(QLatin1Char('\n')).toStdString();
    // mid(5) drops "Icon=". Without such a line value(0) is empty, and the check fails on an empty
    // path.
    const QString icon_line = lines.filter(QStringLiteral("Icon=")).value(0);
    EXPECT_TRUE(QFile::exists(icon_line.mid(5))) << icon_line.toStdString();
}
