/*
 * Wraps the Linux calls for machine facts, private files and SIGINT behind Qt types, turning
 * failures into return values and, where the signature has one, an error text. The file functions
 * work on descriptors and sync what they write before reporting success. The interrupt functions
 * share one socket pair: arming fills it, the signal handler writes to one end, and the event loop
 * reads the other.
 */
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {

namespace {

QString errno_text(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// write() until every byte is out; false (errno set) on the first real error.
bool write_all(int fd, const char* data, std::size_t size)
{
    // A write may take only part of the data: of 10 bytes the first call may accept 6, so `done`
    // becomes 6 and the next call asks for the remaining 4.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// The handler writes to [0] and the event loop reads from [1]; -1 means not armed.
int g_interrupt_fds[2] = { -1, -1 };

void on_interrupt(int)
{
    const char byte = 1;
    if (g_interrupt_fds[0] >= 0)
        (void)!::write(g_interrupt_fds[0], &byte, 1);
}

}

qint64 physical_memory_bytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return 0;
    // Widened before multiplying: 4194304 pages of 4096 bytes give 17179869184, more than 32 bits
    // hold.
    return qint64(pages) * qint64(page_size);
}

void release_free_heap()
{
    ::malloc_trim(0);
}

QString running_executable_path()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QString();
    // readlink() adds no terminating zero, so the length has to be passed along.
    return QString::fromLocal8Bit(buf, int(n));
}

QByteArray machine_id(const QString& path_override)
{
    QStringList candidates;
    if (!path_override.isEmpty())
        candidates << path_override;
    else
        candidates << QStringLiteral("/etc/machine-id") << QStringLiteral("/var/lib/dbus/machine-id");
    // The first file that opens decides the result, even when it is empty.
    for (const QString& path : candidates) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll().trimmed();
    }
    return QByteArray();
}

quint32 user_id()
{
    return quint32(::getuid());
}

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) != 0;
}

bool ensure_private_dir(const QString& dir, QString* error)
{
    const QString parent = QFileInfo(dir).absolutePath();
    if (!QDir().mkpath(parent)) {
        *error = QStringLiteral("cannot create %1").arg(parent);
        return false;
    }
    const QByteArray path = QFile::encodeName(dir);
    // An existing entry is no error yet; the lstat() below decides whether it is acceptable. That
    // call does not follow links, so a link to a folder fails the S_ISDIR test.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = errno_text(errno);
        return false;
    }
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        *error = QStringLiteral("%1 is not a private folder").arg(dir);
        return false;
    }
    if ((st.st_mode & 0777) != 0700)
        ::chmod(path.constData(), 0700);
    return true;
}

PrivateRead read_private_file(const QString& path, void* data, std::size_t size, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errno_text(errno);
        return PrivateRead::CannotOpen;
    }
    struct stat st
    {
    };
    // Checks the open descriptor rather than the path, so the file examined is the file read even
    // if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
    // Mode 0644 has 044 in common with 077 and is tightened; 0600 and 0400 have nothing in common
    // with it and stay as they are.
    if (ok && (st.st_mode & 077))
        ::fchmod(fd, 0600);
    if (ok)
        ok = ::read(fd, data, size) == ssize_t(size);
    ::close(fd);
    return ok ? PrivateRead::Read : PrivateRead::Refused;
}

ExclusiveCreate create_exclusive_file(const QString& path, const void* data, std::size_t size, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the existence test and the creation one step, so of two processes racing for
    // the path only one gets Created.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return ExclusiveCreate::AlreadyExists;
        *error = errno_text(errno);
        return ExclusiveCreate::Failed;
    }
    const bool ok = write_all(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    // Read errno before close() and unlink(), which may overwrite it.
    if (!ok)
        *error = errno_text(errno);
    ::close(fd);
    if (!ok) {
        ::unlink(name.constData());
        return ExclusiveCreate::Failed;
    }
    return ExclusiveCreate::Created;
}

bool replace_file(const QString& target, const QString& tmp, const QByteArray& bytes, QString* error)
{
    const QByteArray tmp_path = QFile::encodeName(tmp);
    // O_TRUNC drops whatever an earlier attempt left in `tmp`.
    const int fd = ::open(tmp_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(tmp, errno_text(errno));
        return false;
    }
    bool ok = write_all(fd, bytes.constData(), std::size_t(bytes.size())) && ::fsync(fd) == 0;
    if (!ok)
        *error = QStringLiteral("%1: %2").arg(tmp, errno_text(errno));
    // close() can still report a write error; `ok` keeps an earlier message from being
    // overwritten.
    if (::close(fd) != 0 && ok) {
        *error = QStringLiteral("%1: %2").arg(tmp, errno_text(errno));
        ok = false;
    }
    // rename() works only within one filesystem, so `tmp` belongs on the same one as `target`,
    // usually beside it.
    if (ok && ::rename(tmp_path.constData(), QFile::encodeName(target).constData()) != 0) {
        *error = QStringLiteral("%1 -> %2: %3").arg(tmp, target, errno_text(errno));
        ok = false;
    }
    if (!ok) {
        struct stat st;
        if (::lstat(tmp_path.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
            ::unlink(tmp_path.constData());
    }
    return ok;
}

bool copy_file_times(const QString& from, const QString& to)
{
    struct stat st;
    if (::stat(QFile::encodeName(from).constData(), &st) != 0)
        return false;
    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    return ::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0) == 0;
}

int arm_interrupt_pipe()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_interrupt_fds) != 0) {
        // Restores the unarmed state; SIGINT keeps its previous handling because no handler is
        // installed yet.
        g_interrupt_fds[0] = g_interrupt_fds[1] = -1;
        return -1;
    }
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets interrupted calls such as read() resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    return g_interrupt_fds[1];
}

// Call it once `fd` is readable, as the read blocks on an empty socket. Each call takes one byte,
// so after two quick interrupts the descriptor stays readable for a second call.
void consume_interrupt(int fd)
{
    char byte;
    (void)!::read(fd, &byte, 1);
}

}
