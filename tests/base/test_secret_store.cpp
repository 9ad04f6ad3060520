/*
 * Exercises the encryption of stored secrets: single texts first, then blobs that cannot be read,
 * then whole settings maps. Decryption depends on the machine id as well as on the stored text, so
 * the tests swap in machine-id files and the fixture takes them out again. A blob that cannot be
 * read gives an empty text and a logged warning, which is compared word for word.
 */
#include "base/secret_store.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmora;

namespace {

// Expected for well-formed Base64 that does not decrypt: altered, too short, or written under
// another machine id.
const QString kForeign = QStringLiteral("敏感字段 DPAPI 解密失败（可能换用户/机器），已清空该密钥");
// Expected when the text after the prefix is not valid Base64.
const QString kDamaged = QStringLiteral("敏感字段密文损坏，已忽略该值");
// Expected when decryption works but the bytes are not text.
const QString kNotUtf8 = QStringLiteral("敏感字段解密结果非 UTF-8，已清空");

// Ends the id with a newline, as the system's own machine-id file does.
QString write_machine_id(const QString& id)
{
    const QString path = test::make_temp_dir(QStringLiteral("mid")) + QStringLiteral("/machine-id");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(id.toLatin1() + '\n');
    return path;
}

// Keeps the permission bits and drops the file type. If stat fails, the zeroed struct gives mode
// 0, which matches neither expected mode.
int mode_of(const QString& path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 0777);
}

class SecretStore : public ::testing::Test
{
protected:
    // An empty path selects the default again; otherwise the next test would encrypt under this
    // test's id.
    void TearDown() override { set_machine_id_path(QString()); }
};

}

TEST_F(SecretStore, roundTripWithFreshNonceAndPrivateKeyFile)
{
    const QString secret = QStringLiteral("令牌-abc 🌊 123");
    const QString a = encrypt_secret(secret);
    const QString b = encrypt_secret(secret);
    ASSERT_TRUE(a.startsWith(QStringLiteral("enc:v1:")));
    EXPECT_NE(a, b);
    // Skips the seven characters of the prefix. The secret counts in UTF-8 bytes, here 19, so the
    // blob has 24 + 16 + 19 = 59.
    const QByteArray blob = QByteArray::fromBase64(a.mid(7).toLatin1());
    EXPECT_EQ(blob.size(), 24 + 16 + secret.toUtf8().size());
    EXPECT_EQ(QString::fromLatin1(blob.toBase64()), a.mid(7)); // standard Base64 with padding
    EXPECT_EQ(decrypt_secret(a), secret);
    EXPECT_EQ(decrypt_secret(b), secret);

    EXPECT_EQ(secret_key_dir(), test::test_home() + QStringLiteral("/.local/share/velmora"));
    EXPECT_EQ(mode_of(secret_key_dir()), 0700);
    EXPECT_EQ(mode_of(secret_key_file()), 0600);
    EXPECT_EQ(QFileInfo(secret_key_file()).size(), 32);

    EXPECT_EQ(encrypt_secret(QString()), QString());
    EXPECT_EQ(decrypt_secret(QString()), QString());
    // Text without the prefix is returned unchanged, so a plain value in the settings still loads.
    EXPECT_EQ(decrypt_secret(QStringLiteral("plain-old")), QStringLiteral("plain-old"));
}

TEST_F(SecretStore, unreadableBlobsGiveEmptyTextWithTheirWarning)
{
    set_machine_id_path(write_machine_id(QStringLiteral("11111111111111111111111111111111")));
    const QString stored = encrypt_secret(QStringLiteral("token"));
    QByteArray tampered = QByteArray::fromBase64(stored.mid(7).toLatin1());
    // Flipping one bit keeps the length and the Base64 valid, so only the decryption itself can
    // notice.
    tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 1);
    // These bytes are never valid UTF-8. They are properly encrypted, so the failure comes after
    // decryption, in the conversion to text.
    const QString non_utf8
        = ENC_PREFIX + QString::fromLatin1(protect_bytes(QByteArray("\xff\xfe\x80", 3))->toBase64());

    struct Case
    {
        QString stored;
        QString warning;
    };
    // The first two are bad Base64: foreign characters, then a missing padding character. "QUJD"
    // is well formed but holds just three bytes, and a bare prefix holds none, so both fail in
    // decryption instead.
    const Case cases[] = {
        { QStringLiteral("enc:v1:!!!!"), kDamaged },
        { QStringLiteral("enc:v1:QUJ"), kDamaged },
        { ENC_PREFIX + QString::fromLatin1(tampered.toBase64()), kForeign },
        { QStringLiteral("enc:v1:QUJD"), kForeign },
        { QStringLiteral("enc:v1:"), kForeign },
        { non_utf8, kNotUtf8 },
    };
    for (const Case& c : cases) {
        // A new capture for each case makes the list comparison demand exactly one warning.
        test::LogCapture capture;
        EXPECT_EQ(decrypt_secret(c.stored), QString()) << c.stored.toStdString();
        EXPECT_EQ(capture.messages(LogLevel::Warning), QStringList { c.warning }) << c.stored.toStdString();
    }

    // The same user's folder on another machine.
    set_machine_id_path(write_machine_id(QStringLiteral("22222222222222222222222222222222")));
    test::LogCapture capture;
    EXPECT_EQ(decrypt_secret(stored), QString());
    EXPECT_TRUE(capture.contains(LogLevel::Warning, kForeign));
    // A failed read must not replace the key: with the first id back, the same blob opens again.
    set_machine_id_path(write_machine_id(QStringLiteral("11111111111111111111111111111111")));
    EXPECT_EQ(decrypt_secret(stored), QStringLiteral("token"));

    // A plain value that merely looks protected is kept as it is and reads back empty.
    EXPECT_EQ(encrypt_secret(QStringLiteral("enc:v1:QUJD")), QStringLiteral("enc:v1:QUJD"));
}

TEST_F(SecretStore, settingsMapsAreProtectedOnACopyAndRevealedInPlace)
{
    // The token under GUI_CONFIG and the app ids must stay plain, which shows that secrets are
    // picked by section and key together.
    const auto original = nlohmann::ordered_json::parse(R"({
        "config_version": "1",
        "WS_CONFIG": {"vedad_token": "tok", "vedad_cea_app_id": "id", "nerith_login_token": "", "eqsc_login_token": null},
        "TRANSLATION_CONFIG": {"baidu_app_id": "app", "baidu_secret": "密钥"},
        "GUI_CONFIG": {"vedad_token": "not a secret here"}
    })");
    const auto protectedCopy = protect_secrets_in_config_dict(original);
    EXPECT_EQ(original["WS_CONFIG"]["vedad_token"], "tok");
    const QString token
        = QString::fromStdString(protectedCopy["WS_CONFIG"]["vedad_token"].get<std::string>());
    EXPECT_TRUE(token.startsWith(ENC_PREFIX));
    EXPECT_TRUE(QString::fromStdString(protectedCopy["TRANSLATION_CONFIG"]["baidu_secret"].get<std::string>())
                    .startsWith(ENC_PREFIX));
    EXPECT_EQ(protectedCopy["WS_CONFIG"]["nerith_login_token"], "");
    // A null secret comes out as an empty string, without a prefix.
    EXPECT_EQ(protectedCopy["WS_CONFIG"]["eqsc_login_token"], "");
    EXPECT_EQ(protectedCopy["WS_CONFIG"]["vedad_cea_app_id"], "id");
    EXPECT_EQ(protectedCopy["GUI_CONFIG"]["vedad_token"], "not a secret here");
    EXPECT_FALSE(protectedCopy["WS_CONFIG"].contains("zivor_client_secret"));
    // Searching the whole dump finds a plain copy left anywhere in the map, since dump writes
    // non-ASCII text unescaped.
    EXPECT_FALSE(QString::fromStdString(protectedCopy.dump()).contains(QStringLiteral("密钥")));

    auto revealed = protectedCopy;
    reveal_secrets_in_config_dict(revealed);
    EXPECT_EQ(revealed["WS_CONFIG"]["vedad_token"], "tok");
    EXPECT_EQ(revealed["TRANSLATION_CONFIG"]["baidu_secret"], "密钥");
    EXPECT_EQ(revealed["WS_CONFIG"]["nerith_login_token"], "");

    // An array has no sections to look in; both functions must leave it as it is.
    const auto not_a_map = nlohmann::ordered_json::parse("[1, 2]");
    EXPECT_EQ(protect_secrets_in_config_dict(not_a_map), not_a_map);
    auto also_not = not_a_map;
    reveal_secrets_in_config_dict(also_not);
    EXPECT_EQ(also_not, not_a_map);
}
