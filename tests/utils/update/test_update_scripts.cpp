/*
 * Checks the updater's generated batch scripts and its manifest parsing. Script text is compared
 * as raw bytes with golden files, so a change in encoding, line endings or quoting shows up as a
 * failure. The zip script is built twice, once in memory and once through a file on disk, and both
 * results must equal the same golden bytes. Smaller cases then cover escaping, path normalisation
 * and the choice of asset.
 */
#include "utils/update/update_manifest.h"
#include "utils/update/update_scripts.h"

#include "support/env.h"
#include "support/settings_files.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::data_path;
using velmora::test::read_bytes;

namespace {
// Holds a non-ASCII folder, forward slashes and a "./" segment, so the golden match covers more
// than a plain ASCII path.
const QString kSetup
    = QStringLiteral("C:/Users/测试/AppData/Local/Temp/velmora_upd_dl_ab12/./setup_update.exe");
}

TEST(UpdateScripts, installerScriptsMatchTheGoldenFilesByteForByte)
{
    // The rows pin how a mode is read: empty or unknown text falls back to progress, case and
    // surrounding spaces do not matter, "wizard" and "normal" give the full script, and "none"
    // gives the very silent one.
    struct Case
    {
        const char* mode;
        const char* golden;
    } cases[] = {
        { "progress", "installer_progress.bat" },
        { "", "installer_progress.bat" },
        { "anything", "installer_progress.bat" },
        { "Full", "installer_full.bat" },
        { "wizard", "installer_full.bat" },
        { " normal ", "installer_full.bat" },
        { "verysilent", "installer_verysilent.bat" },
        { "none", "installer_verysilent.bat" },
    };
    for (const Case& c : cases) {
        const QByteArray expected
            = read_bytes(data_path(QStringLiteral("update/") + QString::fromLatin1(c.golden)));
        // Without this stop, an empty golden file would match an empty script and the row would
        // pass.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(installer_bat_bytes(kSetup, QString::fromLatin1(c.mode)), expected) << c.mode;
    }
}

TEST(UpdateScripts, zipScriptMatchesTheGoldenFileAndIsWrittenToATemporaryFile)
{
    const QString zip = QStringLiteral("C:\\Temp\\velmora_upd_dl_x\\update.zip");
    // The doubled separator in the middle must not change the script.
    const QString root = QStringLiteral("C:\\Temp\\\\velmora_upd_dl_x\\extract");
    const QString inner = portable_dist_folder_name(QStringLiteral(" 2.9.6 ")) + QLatin1Char('/');
    const QString exe
        = QStringLiteral("D:\\apps\\岚汐 V2.9.6\\") + portable_exe_basename(QStringLiteral("2.9.6"));
    const QByteArray expected = read_bytes(data_path(QStringLiteral("update/zip_portable.bat")));
    // "D:\apps\old\.." folds to "D:\apps", which the file-writing call below passes directly, so
    // both must yield the same bytes.
    EXPECT_EQ(zip_bat_bytes(zip, root, inner, QStringLiteral("D:\\apps\\old\\.."), exe), expected);

    const QString dir = test::make_temp_dir(QStringLiteral("bat"));
    const QString path = write_zip_bat(zip, root, inner, QStringLiteral("D:\\apps"), exe, dir);
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("velmora_upd_zip_")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".bat")));
    EXPECT_EQ(read_bytes(path), expected);
    const QString installer = write_installer_bat(kSetup, QStringLiteral("progress"), dir);
    EXPECT_TRUE(QFileInfo(installer).fileName().startsWith(QStringLiteral("velmora_upd_")));
    // The prefix checked above also fits zip script names, so this comparison is what shows that
    // two separate files were written.
    EXPECT_NE(installer, path);
}

TEST(UpdateScripts, percentAndQuotesAreEscapedAndUnencodablePathsRefused)
{
    const QByteArray text = zip_bat_bytes(QStringLiteral("C:\\it's 100%\\u.zip"), QStringLiteral("C:\\x"),
        QStringLiteral("a"), QStringLiteral("D:\\"), QStringLiteral("D:\\a\\a.exe"));
    // The single quote is doubled for the PowerShell literal and the percent sign for the batch
    // file around it.
    EXPECT_TRUE(text.contains("-LiteralPath 'C:\\it''s 100%%\\u.zip'"));
    EXPECT_THROW(installer_bat_bytes(QStringLiteral("C:\\a\"b\\setup.exe")), ScriptTextError);
    // Hangul is outside GBK.
    EXPECT_THROW(installer_bat_bytes(QStringLiteral("C:\\한국\\setup.exe")), ScriptTextError);
}

TEST(UpdateScripts, windowsPathsAreNormalised)
{
    // A ".." at the drive root has nothing to remove and is dropped, and a trailing separator goes
    // too.
    const std::pair<const char*, const char*> cases[] = {
        { "C:/a//b/./c", "C:\\a\\b\\c" },
        { "C:\\a\\..\\b", "C:\\b" },
        { "C:\\..\\a", "C:\\a" },
        { "D:\\apps\\", "D:\\apps" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_windows_path(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(UpdateManifest, assetChoiceAndInstallerModes)
{
    const auto manifest = parse_update_manifest(QByteArray("\xEF\xBB\xBF") + R"({
        "latest_version": " 2.9.6 ",
        "installer": {"url": "https://h/setup.exe", "sha256": "AB", "user_interface": "Full"},
        "zip": {"url": "https://h/p.zip", "sha256": " "}
    })");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->latest_version(), QStringLiteral("2.9.6"));
    EXPECT_EQ(manifest->installer_ui_mode(), QStringLiteral("full"));
    // An empty preference selects the installer.
    const UpdateAsset installer = pick_asset(*manifest, QStringLiteral(""));
    EXPECT_EQ(installer.url, QStringLiteral("https://h/setup.exe"));
    EXPECT_EQ(installer.kind_label, QStringLiteral("installer"));
    const UpdateAsset zip = pick_asset(*manifest, QStringLiteral(" ZIP "));
    // The zip entry has a URL but a blank checksum, so the URL comes back empty while the label
    // still says which kind was asked for.
    EXPECT_TRUE(zip.url.isEmpty());
    EXPECT_EQ(zip.kind_label, QStringLiteral("zip"));

    QString error;
    EXPECT_FALSE(parse_update_manifest("not json", &error));
    EXPECT_FALSE(error.isEmpty());
    // Valid JSON is not enough: an array at the top level is refused.
    EXPECT_FALSE(parse_update_manifest("[1, 2]"));
}
