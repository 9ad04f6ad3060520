/*
 * Exercises an update from archive to running program: unpacking a zip, checking its digest and
 * signature, staging it beside the installation and swapping it in. The archives are built in
 * memory by ZipWriter, so each refusal can be provoked by one specific entry. The handoff test
 * starts the built program itself and then watches the file system for the result, since the swap
 * happens in another process.
 */
#include "utils/update/package_check.h"
#include "utils/update/update_handoff.h"
#include "utils/update/zip_extract.h"

#include "support/env.h"
#include "support/settings_files.h"
#include "support/update_fixtures.h"
#include "support/wait.h"
#include "support/zip_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <sodium.h>

using namespace velmora;
using velmora::test::kStubProgram;
using velmora::test::make_temp_dir;
using velmora::test::read_bytes;
using velmora::test::write_file;
using velmora::test::ZipWriter;
using Keys = velmora::test::SigningKeys;

namespace {

QString write_zip(const QString& dir, const ZipWriter& zip)
{
    const QString path = QDir(dir).filePath(QStringLiteral("update.zip"));
    write_file(path, zip.bytes());
    return path;
}

}

TEST(ZipExtract, unpacksFilesFoldersModesAndInnerLinks)
{
    ZipWriter zip;
    zip.add_dir(QStringLiteral("岚汐 V2.9.6/"));
    zip.add_executable(QStringLiteral("岚汐 V2.9.6/岚汐 V2.9.6"), kStubProgram);
    zip.add_file(QStringLiteral("岚汐 V2.9.6/lib/libx.so.1.2"), QByteArray(300000, 'x'));
    // The "./" in the path must disappear on unpacking, because the file is looked up below
    // without it. Mode 0644 has no execute bit, in contrast to the program above.
    zip.add_file(QStringLiteral("岚汐 V2.9.6/./readme.txt"), "hello", 0644, false);
    zip.add_symlink(QStringLiteral("岚汐 V2.9.6/lib/libx.so.1"), QStringLiteral("libx.so.1.2"));
    const QString dir = make_temp_dir(QStringLiteral("zip"));
    const QString out = make_temp_dir(QStringLiteral("out"));
    const ZipExtractResult r = extract_zip_safely(write_zip(dir, zip), out);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QDir root(out + QStringLiteral("/岚汐 V2.9.6"));
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("岚汐 V2.9.6"))).isExecutable());
    EXPECT_FALSE(QFileInfo(root.filePath(QStringLiteral("readme.txt"))).isExecutable());
    EXPECT_EQ(read_bytes(root.filePath(QStringLiteral("readme.txt"))), QByteArray("hello"));
    // Comparing all 300000 bytes shows that content of that size is written out completely.
    EXPECT_EQ(read_bytes(root.filePath(QStringLiteral("lib/libx.so.1.2"))), QByteArray(300000, 'x'));
    // symLinkTarget() gives an absolute path, so the relative target stored in the archive is
    // compared in its resolved form.
    EXPECT_EQ(QFileInfo(root.filePath(QStringLiteral("lib/libx.so.1"))).symLinkTarget(),
        root.filePath(QStringLiteral("lib/libx.so.1.2")));
}

TEST(ZipExtract, refusesEntriesThatLeaveTheFolder)
{
    // Each case adds one kind of entry that must make the whole archive fail. For example,
    // a/../../evil goes down one level and up two, ending beside the output folder.
    struct Case
    {
        const char* what;
        std::function<void(ZipWriter&)> add;
    } cases[] = {
        { "parent climb", [](ZipWriter& z) { z.add_file(QStringLiteral("a/../../evil"), "x"); } },
        { "absolute", [](ZipWriter& z) { z.add_file(QStringLiteral("/tmp/evil"), "x"); } },
        { "drive letter", [](ZipWriter& z) { z.add_file(QStringLiteral("C:/evil"), "x"); } },
        { "backslash", [](ZipWriter& z) { z.add_file(QStringLiteral("a\\..\\..\\evil"), "x"); } },
        { "link out",
            [](ZipWriter& z) { z.add_symlink(QStringLiteral("a/out"), QStringLiteral("../../..")); } },
        { "absolute link",
            [](ZipWriter& z) { z.add_symlink(QStringLiteral("a/etc"), QStringLiteral("/etc")); } },
        { "write through a link",
            [](ZipWriter& z) {
                // The link itself points inside the folder; the fault lies in the next entry,
                // whose path passes through it. Such a file would land wherever the link leads.
                z.add_symlink(QStringLiteral("a/l"), QStringLiteral("b"));
                z.add_file(QStringLiteral("a/l/x"), "x");
            } },
        { "duplicate",
            [](ZipWriter& z) {
                // Two entries with one path are refused, so neither content can quietly replace
                // the other.
                z.add_file(QStringLiteral("a/x"), "1");
                z.add_file(QStringLiteral("a/x"), "2");
            } },
    };
    for (const Case& c : cases) {
        ZipWriter zip;
        // A harmless entry comes first. If entries were written as they were read, this file would
        // already exist when the bad one is met, and the check for an empty folder would fail. All
        // paths therefore have to be checked before the first write.
        zip.add_file(QStringLiteral("a/ok.txt"), "fine");
        c.add(zip);
        const QString dir = make_temp_dir(QStringLiteral("slip"));
        const QString out = make_temp_dir(QStringLiteral("slipout"));
        const ZipExtractResult r = extract_zip_safely(write_zip(dir, zip), out);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.error.isEmpty()) << c.what;
        // Nothing is written anywhere when a path is refused.
        EXPECT_TRUE(QDir(out).isEmpty()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(QDir(dir).filePath(QStringLiteral("../evil")))) << c.what;
    }
}

TEST(ZipExtract, refusesACutOffOrDamagedArchive)
{
    ZipWriter zip;
    zip.add_file(QStringLiteral("a/big.bin"), QByteArray(500000, 'q'));
    const QByteArray bytes = zip.bytes();
    const QString dir = make_temp_dir(QStringLiteral("cut"));
    const QString path = QDir(dir).filePath(QStringLiteral("update.zip"));
    // Three kinds of damage: an archive cut in half, a short text that merely begins like a zip,
    // and eight bytes overwritten at offset 100. The last keeps the length unchanged, so a size
    // check alone would not notice it.
    for (const QByteArray& damaged : { bytes.left(bytes.size() / 2), QByteArray("PK not a zip"),
             QByteArray(bytes).replace(100, 8, "CORRUPT!") }) {
        write_file(path, damaged);
        const ZipExtractResult r = extract_zip_safely(path, make_temp_dir(QStringLiteral("cutout")));
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
    }
}

TEST(PackageCheck, digestAndSignatureAreBothRequired)
{
    const QString dir = make_temp_dir(QStringLiteral("sig"));
    const QString path = QDir(dir).filePath(QStringLiteral("update.zip"));
    // 3 * 1048576 + 17 = 3145745 bytes, deliberately no whole number of mebibytes, so reading in
    // blocks has to handle a short last one.
    const QByteArray package = QByteArray(3 * 1048576 + 17, 'p');
    write_file(path, package);
    const Keys maker;
    // A second key pair, for a signature that is valid in itself but made by the wrong key.
    const Keys other;
    // sha256 of the bytes, worked out independently of the code under test.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(
        digest, reinterpret_cast<const unsigned char*>(package.constData()), quint64(package.size()));
    const QString hex
        = QString::fromLatin1(QByteArray(reinterpret_cast<char*>(digest), sizeof digest).toHex());
    EXPECT_EQ(sha256_file(path), hex);
    // Upper-case digits and surrounding blanks are accepted in the expected digest.
    EXPECT_TRUE(verify_sha256(path, QStringLiteral(" ") + hex.toUpper() + QStringLiteral(" ")));
    // Changes just the first digit, to 1 if it was 0 and otherwise to 0, so the text is sure to
    // differ from the real digest.
    EXPECT_FALSE(verify_sha256(path, QString(hex).replace(0, 1, hex.at(0) == QLatin1Char('0') ? "1" : "0")));

    EXPECT_TRUE(verify_package_signature(path, QString::fromLatin1(maker.sign(package)), maker.pk));
    EXPECT_FALSE(verify_package_signature(path, QString::fromLatin1(other.sign(package)), maker.pk));
    EXPECT_FALSE(verify_package_signature(path, QString(), maker.pk));
    EXPECT_FALSE(verify_package_signature(path, QStringLiteral("bm90IGEgc2lnbmF0dXJl"), maker.pk));
    // An empty key must lead to refusal; it must not mean that the check is skipped.
    EXPECT_FALSE(verify_package_signature(path, QString::fromLatin1(maker.sign(package)), QByteArray()));
    // One byte is changed in the file while the signature is still made over the original bytes,
    // so the check must read the file as it now stands.
    QByteArray tampered = package;
    tampered[1000] = 'X';
    write_file(path, tampered);
    EXPECT_FALSE(verify_package_signature(path, QString::fromLatin1(maker.sign(package)), maker.pk));

    EXPECT_EQ(decode_public_key(QString::fromLatin1(maker.pk.toBase64())), maker.pk);
    EXPECT_TRUE(decode_public_key(QStringLiteral("c2hvcnQ=")).isEmpty());
}

TEST(UpdateHandoff, stagedPackageReplacesTheTargetAfterTheOldProcessEndsAndStartsTheNewVersion)
{
    const QString apps = make_temp_dir(QStringLiteral("apps"));
    const QString current = QDir(apps).filePath(QStringLiteral("岚汐 V2.9.5"));
    const QString target = QDir(apps).filePath(QStringLiteral("岚汐 V2.9.6"));
    QDir().mkpath(current);
    QDir().mkpath(target);
    write_file(current + QStringLiteral("/keep.txt"), "old version");
    // The target folder already exists with a leftover file. The later checks tell a full
    // replacement from a merge by whether this file is gone.
    write_file(target + QStringLiteral("/stale.txt"), "left from an earlier try");

    ZipWriter zip;
    zip.add_executable(QStringLiteral("岚汐 V2.9.6/岚汐 V2.9.6"), kStubProgram);
    zip.add_file(QStringLiteral("岚汐 V2.9.6/data/new.txt"), "new version");
    const QString download = make_temp_dir(QStringLiteral("dl"));
    QString error;
    const auto staged = stage_zip_update(
        write_zip(download, zip), apps, QStringLiteral("岚汐 V2.9.6"), QStringLiteral("岚汐 V2.9.6"), &error);
    ASSERT_TRUE(staged) << error.toStdString();
    // The staging folder is created directly in the folder that also holds the target.
    EXPECT_EQ(QFileInfo(staged->stage_dir).path(), apps);
    // Staging does not touch the installation.
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/stale.txt")));

    // The handoff waits for the old process to end before it swaps. An id of a process already
    // gone lets it proceed at once.
    const qint64 old_pid = test::ended_process_id();

    const QString program = QStringLiteral(VELMORA_BIN_DIR "/velmora");
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    ASSERT_TRUE(start_update_handoff(program, old_pid, *staged, &error)) << error.toStdString();
    // The marker shows that the new version was started, which comes after the swap, so the files
    // can be checked as soon as it exists.
    const QString marker = QDir(apps).filePath(QStringLiteral("marker"));
    ASSERT_TRUE(test::run_until([&] { return QFileInfo::exists(marker); }, 30000));
    EXPECT_EQ(read_bytes(marker), QByteArray("started\n"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/stale.txt")));
    EXPECT_EQ(read_bytes(target + QStringLiteral("/data/new.txt")), QByteArray("new version"));
    // The folder of the running version has another name than the target and must survive the
    // update untouched.
    EXPECT_EQ(read_bytes(current + QStringLiteral("/keep.txt")), QByteArray("old version"));
    // Polled and not checked once, because the staging folder may still be there for a moment when
    // the marker appears.
    EXPECT_TRUE(test::run_until([&] { return !QFileInfo::exists(staged->stage_dir); }));
}

TEST(UpdateHandoff, refusesAPackageWithoutTheNewExecutableAndMismatchedArguments)
{
    const QString apps = make_temp_dir(QStringLiteral("apps2"));
    ZipWriter zip;
    // The path is the expected one but the entry has no execute permission, so finding the name
    // alone must not be enough.
    zip.add_file(QStringLiteral("岚汐 V2.9.6/岚汐 V2.9.6"), "not executable");
    QString error;
    EXPECT_FALSE(stage_zip_update(write_zip(make_temp_dir(QStringLiteral("dl2")), zip), apps,
        QStringLiteral("岚汐 V2.9.6"), QStringLiteral("岚汐 V2.9.6"), &error));
    EXPECT_FALSE(error.isEmpty());
    // The refused staging folder is gone again.
    EXPECT_TRUE(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // One path points outside the folder the other three share. The swap must refuse such a mix,
    // because it moves and removes what these paths name.
    StagedUpdate bogus { apps + QStringLiteral("/s"), QStringLiteral("/etc"), apps + QStringLiteral("/t"),
        apps + QStringLiteral("/t/x") };
    EXPECT_FALSE(swap_in_update(bogus, &error));
    // Arguments the handoff does not recognise end it with code 2.
    EXPECT_EQ(run_update_handoff({ QStringLiteral("--other") }), 2);
}
