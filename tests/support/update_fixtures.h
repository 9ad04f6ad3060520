#pragma once

// Shared pieces of the update tests: a signing key pair standing in for the
// maker's, a stub "new version" program and the id of an ended process.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <sodium.h>

namespace velmora::test {

struct SigningKeys
{
    QByteArray pk = QByteArray(crypto_sign_PUBLICKEYBYTES, 0);
    QByteArray sk = QByteArray(crypto_sign_SECRETKEYBYTES, 0);
    SigningKeys()
    {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(
            reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    }
    // Base64 of the detached signature of `data`.
    QByteArray sign(const QByteArray& data) const
    {
        QByteArray sig(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
            reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
            reinterpret_cast<const unsigned char*>(sk.constData()));
        return sig.toBase64();
    }
};

// A stand-in for the new version: it leaves a marker beside its folder.
inline const QByteArray kStubProgram = "#!/bin/sh\nd=$(dirname \"$0\")\necho started > \"$d/../marker\"\n";

// The id of a process that has already ended (the "old program" of a hand-off).
inline qint64 ended_process_id()
{
    QProcess old;
    old.start(QStringLiteral("/bin/true"), QStringList());
    EXPECT_TRUE(old.waitForStarted());
    const qint64 pid = old.processId();
    EXPECT_TRUE(old.waitForFinished());
    return pid;
}

}
