/*
 * Checks the platform functions against real files and links on disk instead of mocks. Tests that
 * touch files start from their own make_temp_dir() folder, so they share no paths and can run in
 * any order. They look at two things: the result a call returns, and what is on disk afterwards,
 * such as contents, permission bits or the absence of a file. The helpers below read and write
 * whole files for that, and one constant states the owner-only mode expected of key files.
 */
#include "platform/platform.h"
#include "support/env.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A file that cannot be opened reads as empty, just like a file with no bytes, so existence is
// checked separately where it matters.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces any earlier contents, since WriteOnly truncates. The ASSERT leaves only this helper:
// the calling test is marked failed but runs on.
void write_text(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Mode 0600 as Qt reports it. Qt sets the User bits next to the Owner bits when the current user
// owns the file, so an exact comparison needs both sets.
constexpr QFile::Permissions kOwnerReadWrite
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

}

TEST(Platform, machineFactsAreReadable)
{
    EXPECT_GT(platform::physical_memory_bytes(), 0);
    const QFileInfo exe(platform::running_executable_path());
    EXPECT_TRUE(exe.isAbsolute());
    EXPECT_TRUE(exe.isExecutable());
    // Tied to the name of the built test program: renaming that target means changing this string
    // too.
    EXPECT_EQ(exe.fileName(), QStringLiteral("platform_test_platform"));
}

TEST(Platform, machineIdComesFromTheOverrideTrimmed)
{
    const QString path = test::make_temp_dir(QStringLiteral("mid")) + QStringLiteral("/machine-id");
    write_text(path, "abc123\n");
    // Seven bytes in the file, six in the id: the line feed is cut off. An override path that does
    // not exist gives an empty id.
    EXPECT_EQ(platform::machine_id(path), QByteArray("abc123"));
    EXPECT_EQ(platform::machine_id(path + QStringLiteral(".missing")), QByteArray());
}

TEST(Platform, exclusiveCreateRefusesAnExistingFileAndLinks)
{
    const QString dir = test::make_temp_dir(QStringLiteral("excl"));
    const QString path = dir + QStringLiteral("/key");
    QString error;
    ASSERT_EQ(platform::create_exclusive_file(path, "first", 5, &error), platform::ExclusiveCreate::Created)
        << error.toStdString();
    // Compared for equality, so one extra group or other bit fails the test as surely as a missing
    // owner bit.
    EXPECT_EQ(QFileInfo(path).permissions(), kOwnerReadWrite);
    EXPECT_EQ(read_all(path), QByteArray("first"));

    // The second contents differ from the first in bytes and length, so the read that follows
    // would show an overwrite, a truncation or an append.
    EXPECT_EQ(
        platform::create_exclusive_file(path, "second", 6, &error), platform::ExclusiveCreate::AlreadyExists);
    EXPECT_EQ(read_all(path), QByteArray("first"));

    // A dangling link counts as taken: nothing is created where it points.
    const QString link = dir + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/elsewhere"), link));
    EXPECT_EQ(
        platform::create_exclusive_file(link, "x", 1, &error), platform::ExclusiveCreate::AlreadyExists);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/elsewhere")));

    // A missing parent folder is reported apart from a taken name, and the parents are not created
    // on the way.
    EXPECT_EQ(platform::create_exclusive_file(dir + QStringLiteral("/no/such/key"), "x", 1, &error),
        platform::ExclusiveCreate::Failed);
    EXPECT_FALSE(error.isEmpty());
}

TEST(Platform, privateReadTightensModeAndRefusesShortOrLinkedFiles)
{
    const QString dir = test::make_temp_dir(QStringLiteral("priv"));
    const QString path = dir + QStringLiteral("/key");
    write_text(path, "12345678");
    // Starts at 0644 so that the read has group and other bits to remove; the check after it
    // expects 0600.
    QFile::setPermissions(path, kOwnerReadWrite | QFile::ReadGroup | QFile::ReadOther);

    char buf[8] = {};
    QString error;
    ASSERT_EQ(platform::read_private_file(path, buf, sizeof buf, &error), platform::PrivateRead::Read);
    EXPECT_EQ(QByteArray(buf, sizeof buf), QByteArray("12345678"));
    EXPECT_EQ(QFileInfo(path).permissions(), kOwnerReadWrite);

    // Asks for nine bytes of an eight-byte file: a short file is refused as a whole.
    char more[9] = {};
    EXPECT_EQ(platform::read_private_file(path, more, sizeof more, &error), platform::PrivateRead::Refused);

    const QString link = dir + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(path, link));
    // The link leads to a file that was just read successfully, so the link itself is the reason
    // for this result.
    EXPECT_EQ(platform::read_private_file(link, buf, sizeof buf, &error), platform::PrivateRead::CannotOpen);
    EXPECT_EQ(platform::read_private_file(dir + QStringLiteral("/missing"), buf, sizeof buf, &error),
        platform::PrivateRead::CannotOpen);
}

TEST(Platform, privateDirIsCreatedAndTightened)
{
    // Neither a nor b exists yet, so the call has to create the parent as well as the last folder.
    const QString dir = test::make_temp_dir(QStringLiteral("pdir")) + QStringLiteral("/a/b");
    QString error;
    ASSERT_TRUE(platform::ensure_private_dir(dir, &error)) << error.toStdString();
    const QFile::Permissions owner_only = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    EXPECT_EQ(QFileInfo(dir).permissions(), owner_only);

    // Loosened to 0750, to show that a folder which already exists is brought back to 0700 and not
    // merely accepted.
    QFile::setPermissions(dir, owner_only | QFile::ReadGroup | QFile::ExeGroup);
    ASSERT_TRUE(platform::ensure_private_dir(dir, &error));
    EXPECT_EQ(QFileInfo(dir).permissions(), owner_only);

    // The suffix extends the last path part, so the link a/b-link sits beside the folder, not in
    // it.
    const QString link = dir + QStringLiteral("-link");
    ASSERT_TRUE(QFile::link(dir, link));
    EXPECT_FALSE(platform::ensure_private_dir(link, &error));
}

TEST(Platform, replaceFileSwapsWholeFilesAndKeepsTimes)
{
    const QString dir = test::make_temp_dir(QStringLiteral("repl"));
    const QString target = dir + QStringLiteral("/settings.json");
    const QString tmp = dir + QStringLiteral("/settings.tmp");
    QString error;
    // The first call finds no target and the second finds one, which covers both creating and
    // replacing.
    ASSERT_TRUE(platform::replace_file(target, tmp, "old", &error)) << error.toStdString();
    ASSERT_TRUE(platform::replace_file(target, tmp, "new", &error));
    EXPECT_EQ(read_all(target), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(tmp));

    // A tmp that cannot be written leaves the target alone and names the file.
    EXPECT_FALSE(platform::replace_file(target, dir + QStringLiteral("/no/such.tmp"), "lost", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("such.tmp")));
    EXPECT_EQ(read_all(target), QByteArray("new"));

    // setFileTime() works on an open file, and ReadWrite opens it without truncating the contents.
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // A whole second far in the past: it survives file systems with coarse time stamps and cannot
    // be mistaken for the time at which the copy is written.
    const QDateTime past = QDateTime::fromSecsSinceEpoch(1500000000);
    ASSERT_TRUE(f.setFileTime(past, QFileDevice::FileModificationTime));
    f.close();
    const QString copy = dir + QStringLiteral("/copy");
    write_text(copy, "c");
    ASSERT_TRUE(platform::copy_file_times(target, copy));
    EXPECT_EQ(QFileInfo(copy).lastModified(), past);
    EXPECT_FALSE(platform::copy_file_times(dir + QStringLiteral("/missing"), copy));
}
