#pragma once

// The operating-system calls the program makes, one function per concern, so
// the rest of the code stays free of POSIX headers. Linux only for now; each
// function reports failure instead of throwing, and callers keep their own
// fallbacks (a default memory size, argv[0], a missing machine id).

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace velmora::platform {

// --- machine ------------------------------------------------------------------

// Installed physical memory in bytes; 0 when the system does not say.
qint64 physical_memory_bytes();

// Hands freed heap pages back to the system (glibc keeps them mapped).
void release_free_heap();

// The running program's own file from /proc/self/exe; "" when unreadable.
QString running_executable_path();

// This machine's id (/etc/machine-id, then the D-Bus copy), trimmed; "" when
// neither exists. A non-empty `path_override` is read instead of both.
QByteArray machine_id(const QString& path_override = QString());

quint32 user_id();

// Whether standard error goes to a terminal (rather than a file or a pipe).
bool stderr_is_terminal();

// --- files --------------------------------------------------------------------

// A folder only this user may enter: created 0700 (with its parents), refused
// when it is a link or another user's, its mode tightened to 0700 otherwise.
bool ensure_private_dir(const QString& dir, QString* error);

enum class PrivateRead
{
    Read,
    CannotOpen, // *error holds the system's reason
    Refused, // not a regular file of this user, or shorter than asked
};
// Reads exactly `size` bytes of a regular file owned by this user, never
// through a link; a looser mode is tightened to 0600 first.
PrivateRead read_private_file(const QString& path, void* data, std::size_t size, QString* error);

enum class ExclusiveCreate
{
    Created,
    AlreadyExists,
    Failed, // *error holds the system's reason; nothing is left behind
};
// Creates `path` with mode 0600 only if nothing (not even a link) is there,
// writes the bytes and syncs them to disk.
ExclusiveCreate create_exclusive_file(
    const QString& path, const void* data, std::size_t size, QString* error);

// Writes `bytes` to `tmp` (mode 0644), syncs it and renames it over `target`,
// so a reader sees the old or the new file and never half of one. A failed
// attempt removes `tmp`; *error names the file and the system's reason.
bool replace_file(const QString& target, const QString& tmp, const QByteArray& bytes, QString* error);

// Gives `to` the access and modification times of `from`.
bool copy_file_times(const QString& from, const QString& to);

// --- signals ------------------------------------------------------------------

// Turns SIGINT into one byte on a socket, so the event loop can end the
// program normally (nothing else is safe inside a signal handler). Returns the
// descriptor to watch, or -1 when the socket pair cannot be made.
int arm_interrupt_pipe();
// Takes the byte the handler wrote off `fd`.
void consume_interrupt(int fd);

}
