// The update check end to end against a local HTTPS server with the test
// certificate: what is offered, what is refused before anything runs, and
// the hand-off of a good package in a temporary tree.

#include "config/catalogue.h"
#include "config/config.h"
#include "gui/update_flow.h"

#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/settings_files.h"
#include "support/update_fixtures.h"
#include "support/wait.h"
#include "support/zip_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>

#include <sodium.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// One dialog as the update flow asked for it. The tests compare these entries instead of looking
// at real message boxes.
struct Shown
{
    QString kind; // info, warning, critical, question
    QString title;
    QString text;
};

// Answers the flow's dialogs without showing any. The log is a reference to the fixture's list, so
// entries outlive the prompter and add up over several runs until a test clears them. The answer
// and the cancel point are copied when the prompter is made.
class ScriptedPrompter : public UpdatePrompter
{
public:
    ScriptedPrompter(QList<Shown>& log, bool answer_yes, int cancel_at)
        : m_log(log)
        , m_yes(answer_yes)
        , m_cancel_at(cancel_at)
    {
    }
    void info(const QString& t, const QString& x) override { m_log << Shown { "info", t, x }; }
    void warning(const QString& t, const QString& x) override { m_log << Shown { "warning", t, x }; }
    void critical(const QString& t, const QString& x) override { m_log << Shown { "critical", t, x }; }
    bool ask_yes(const QString& t, const QString& x) override
    {
        m_log << Shown { "question", t, x };
        return m_yes;
    }
    void progress_begin() override { }
    // Returning false asks for the download to stop. With m_cancel_at at 10, a report of 9 goes on
    // and a report of 10 cancels; a negative value never cancels.
    bool progress_update(int percent) override { return m_cancel_at < 0 || percent < m_cancel_at; }
    void progress_end() override { }

private:
    QList<Shown>& m_log;
    bool m_yes;
    int m_cancel_at;
};

// Returns the 32-byte digest as 64 lower-case hex digits. publish() turns them into upper case, so
// the flow has to accept a digest whatever its letter case.
QByteArray sha256_hex(const QByteArray& data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(
        digest, reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()));
    return QByteArray(reinterpret_cast<char*>(digest), sizeof digest).toHex();
}

using Keys = SigningKeys;

// Builds a package with one top directory named after the new version, a stub program and a data
// file of 600000 bytes. Tests call this twice, once for the served and once for the described
// bytes, so it must give identical output each time or the digests would differ.
QByteArray good_package()
{
    ZipWriter zip;
    zip.add_executable(QStringLiteral("岚汐 V2.9.6/岚汐 V2.9.6"), kStubProgram);
    zip.add_file(QStringLiteral("岚汐 V2.9.6/data/new.txt"), QByteArray(600000, 'n'));
    return zip.bytes();
}

class UpdateFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // sodium_init returns 1 when the library was initialised before, which happens from the
        // second test on, and a negative value on failure. Checking for 0 alone would fail the
        // later tests.
        ASSERT_GE(sodium_init(), 0);
        trust_test_certificate();
        // The server listens before its address is asked for, because server.url() below goes into
        // the settings.
        ASSERT_TRUE(server.listen_tls());
        // The installation lies one level below this directory, and the new version is expected
        // beside it. Tests list this directory to find anything a refused update left behind.
        apps = make_temp_dir(QStringLiteral("apps"));
        install = QDir(apps).filePath(QStringLiteral("岚汐 V2.9.5"));
        QDir().mkpath(install);
        // The content is compared after an update attempt, so any write into the running
        // installation shows up.
        write_file(install + QStringLiteral("/keep.txt"), "running version");
        config = std::make_unique<Config>(make_temp_dir(QStringLiteral("cfg")));
        config->update([&](ConfigState& st) {
            st.gui_config.auto_update_manifest_url = server.url(QStringLiteral("/manifest.json"));
            st.gui_config.auto_update_timeout_seconds = 5;
        });
        // The default environment counts as packaged, since a development build is turned away
        // before the manifest is fetched.
        env.packaged_build = true;
        env.executable_path = install + QStringLiteral("/岚汐 V2.9.5");
        env.temp_dir = make_temp_dir(QStringLiteral("tmp"));
        env.public_key = maker.pk;
        // The fields are read each time a prompter is made, so a test can change answer_yes or
        // cancel_at after SetUp and the next run follows it.
        env.make_prompter
            = [this](QWidget*) { return std::make_unique<ScriptedPrompter>(shown, answer_yes, cancel_at); };
        // By default the hand-off is only recorded and reported as successful, so no process
        // starts. The test of a good package replaces this with the real one.
        env.start_handoff = [this](const StagedUpdate& staged, QString*) {
            handed_off << staged;
            return true;
        };
    }

    // Publishes `served` as the package with a manifest entry for `described`.
    void publish(const QString& version, const QByteArray& served, const QByteArray& described,
        const Keys& signer, bool with_signature = true)
    {
        // The digest and the signature are both made over `described`, while the server delivers
        // `served`. Passing different bytes gives a download that does not match its own manifest.
        QByteArray entry = "{\"url\": \"" + server.url(QStringLiteral("/pkg.zip")).toUtf8()
            + "\", \"sha256\": \"" + sha256_hex(described).toUpper() + "\"";
        // Without a signature the key is missing from the manifest altogether; it is not present
        // with an empty value.
        if (with_signature)
            entry += ", \"signature\": \"" + signer.sign(described) + "\"";
        entry += "}";
        HttpResponse manifest;
        manifest.body = "{\"latest_version\": \"" + version.toUtf8() + "\", \"zip\": " + entry + "}";
        server.route(QStringLiteral("/manifest.json"), QList<HttpResponse> { manifest });
        HttpResponse package;
        package.body = served;
        package.content_type = "application/zip";
        server.route(QStringLiteral("/pkg.zip"), QList<HttpResponse> { package });
    }

    QStringList texts(const QString& kind) const
    {
        QStringList out;
        for (const Shown& s : shown)
            if (s.kind == kind)
                out << s.text;
        return out;
    }

    // Runs the flow as the user's button does. The tests expect true only where a package was
    // handed off; a declined offer, a refusal and a failed download all give false.
    bool interactive() { return run_update_flow(*config, &parent_stub, false, env); }

    FakeHttpServer server;
    // The key whose public half SetUp puts into the environment. The other pair below is just as
    // valid for signing but is not the configured one.
    Keys maker;
    Keys stranger;
    QString apps;
    QString install;
    std::unique_ptr<Config> config;
    UpdateEnvironment env;
    QList<Shown> shown;
    QList<StagedUpdate> handed_off;
    bool answer_yes = true;
    int cancel_at = -1;
    QWidget parent_stub;
};

}

TEST_F(UpdateFlowTest, newerVersionIsOfferedAndADeclinedStartupOfferIsRemembered)
{
    publish(QStringLiteral("2.9.6"), good_package(), good_package(), maker);
    answer_yes = false;
    EXPECT_FALSE(interactive());
    ASSERT_EQ(texts("question").size(), 1);
    EXPECT_EQ(texts("question").first(),
        QStringLiteral(
            "发现新版本 v2.9.6（当前 v2.9.5）。\n是否下载并安装？\n\n安装完成后将自动启动新版本。"));
    EXPECT_TRUE(config->gui_config().last_dismissed_update_offer_version.isEmpty())
        << "interactive stores nothing";

    // The question count tells the cases apart: the first start-up check asks and stores the
    // refusal (2), the second stays silent (still 2), and the interactive run asks again (3).
    EXPECT_FALSE(run_startup_update_check(*config, env));
    EXPECT_EQ(config->gui_config().last_dismissed_update_offer_version, QStringLiteral("2.9.6"));
    EXPECT_EQ(texts("question").size(), 2);
    EXPECT_FALSE(run_startup_update_check(*config, env));
    EXPECT_EQ(texts("question").size(), 2) << "no second question at start-up for the same version";
    EXPECT_FALSE(interactive());
    EXPECT_EQ(texts("question").size(), 3) << "the button still offers it";
    // The package is fetched only after a yes, so four runs without one must leave its hit count
    // at zero.
    EXPECT_EQ(server.hits(QStringLiteral("/pkg.zip")), 0);
}

TEST_F(UpdateFlowTest, upToDateAndUnreadableManifestsAreReported)
{
    publish(QStringLiteral("2.9.5"), good_package(), good_package(), maker);
    EXPECT_FALSE(interactive());
    EXPECT_EQ(texts("info"),
        QStringList { QStringLiteral("当前版本 v2.9.5 已是最新（或高于服务器版本）。\n服务器最新：v2.9.5") });
    shown.clear();
    // The same manifest that gave a message in the interactive run must show nothing at start-up.
    EXPECT_FALSE(run_startup_update_check(*config, env));
    EXPECT_TRUE(shown.isEmpty());

    // The bodies fail at different depths: text that is not JSON, JSON that is not an object, and
    // an object whose version cannot be read. Each must give exactly one message and no offer.
    for (const QByteArray& body :
        { QByteArray("not json"), QByteArray("[]"), QByteArray("{\"latest_version\": \"x.y\"}") }) {
        shown.clear();
        HttpResponse r;
        r.body = body;
        server.route(QStringLiteral("/manifest.json"), QList<HttpResponse> { r });
        EXPECT_FALSE(interactive());
        EXPECT_EQ(shown.size(), 1) << body.constData();
        EXPECT_TRUE(texts("question").isEmpty()) << body.constData();
    }
    // The list is cleared at the start of each round, so this looks only at the last body, the one
    // with the version "x.y".
    EXPECT_EQ(texts("info").size(), 1) << "an unparsable version reads as nothing newer";
}

TEST_F(UpdateFlowTest, tamperedOrForeignSignedOrUnsignedPackagesAreRefused)
{
    QByteArray tampered = good_package();
    // XOR with a non-zero value always changes the byte, and the length stays the same, so the
    // package differs from the described one in content alone.
    tampered[200] = char(tampered[200] ^ 0x5a);
    // Each row names the bytes served, the bytes described and the signer, and then the message
    // and number of downloads expected. The unsigned row expects 0, because the manifest alone is
    // enough to refuse it; the other two need the package first.
    struct Case
    {
        const char* what;
        QByteArray served;
        QByteArray described;
        const Keys* signer;
        bool with_signature;
        QString message;
        int downloads;
    } cases[] = {
        { "tampered", tampered, good_package(), &maker, true,
            QStringLiteral("文件校验失败（SHA256 不一致），已中止更新。"), 1 },
        { "other key", good_package(), good_package(), &stranger, true,
            QStringLiteral("文件签名校验失败（签名无效或不是官方签名），已中止更新。"), 1 },
        { "unsigned", good_package(), good_package(), &maker, false,
            QStringLiteral("清单中缺少安装包签名，已中止更新。"), 0 },
    };
    for (const Case& c : cases) {
        shown.clear();
        // The server's count keeps growing over the rows, so the downloads of one row are the
        // difference from this value.
        const int before = server.hits(QStringLiteral("/pkg.zip"));
        publish(QStringLiteral("2.9.6"), c.served, c.described, *c.signer, c.with_signature);
        EXPECT_FALSE(interactive()) << c.what;
        EXPECT_EQ(texts("critical"), QStringList { c.message }) << c.what;
        EXPECT_EQ(server.hits(QStringLiteral("/pkg.zip")) - before, c.downloads) << c.what;
    }
    EXPECT_TRUE(handed_off.isEmpty());
    // Hidden entries are listed too, so a staging directory with a leading dot would also be
    // noticed.
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("岚汐 V2.9.5") })
        << "nothing staged beside the installation";

    shown.clear();
    // The package and its signature are correct here. Only the key to check them with is missing,
    // and the update must still be refused.
    env.public_key.clear();
    publish(QStringLiteral("2.9.6"), good_package(), good_package(), maker);
    EXPECT_FALSE(interactive());
    EXPECT_EQ(texts("critical"),
        QStringList { QStringLiteral("未配置更新签名公钥，无法校验安装包，已中止更新。") });
}

TEST_F(UpdateFlowTest, zipSlipArchiveIsRefusedAndTheInstallationUntouched)
{
    ZipWriter zip;
    zip.add_executable(QStringLiteral("岚汐 V2.9.6/岚汐 V2.9.6"), kStubProgram);
    // The first ".." leads back to the extraction root and the second leaves it. Extracted in a
    // directory directly below `apps`, the entry would land on keep.txt of the running
    // installation.
    zip.add_file(QStringLiteral("岚汐 V2.9.6/../../岚汐 V2.9.5/keep.txt"), "overwritten");
    const QByteArray slip = zip.bytes();
    // The same bytes are served and described, and the configured key signs them, so digest and
    // signature match and the refusal has to come from the unpacking step.
    publish(QStringLiteral("2.9.6"), slip, slip, maker);
    EXPECT_FALSE(interactive());
    ASSERT_EQ(texts("critical").size(), 1);
    // Only the start of the message is compared, because more text may follow it.
    EXPECT_TRUE(texts("critical").first().startsWith(QStringLiteral("更新包解压失败，已中止更新。")));
    EXPECT_EQ(read_bytes(install + QStringLiteral("/keep.txt")), QByteArray("running version"));
    EXPECT_TRUE(handed_off.isEmpty());
    EXPECT_EQ(QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("岚汐 V2.9.5") });
}

TEST_F(UpdateFlowTest, cutOffOrCancelledDownloadLeavesNoPackage)
{
    publish(QStringLiteral("2.9.6"), good_package(), good_package(), maker);
    HttpResponse cut;
    cut.body = good_package();
    // The connection ends after half the body, while the manifest still describes the whole
    // package.
    cut.cut_after = cut.body.size() / 2;
    server.route(QStringLiteral("/pkg.zip"), QList<HttpResponse> { cut });
    EXPECT_FALSE(interactive());
    EXPECT_EQ(texts("info"), QStringList { QStringLiteral("下载已取消或失败。") });

    shown.clear();
    // Publishing again puts the complete package back, so the second failure comes from the cancel
    // at 10 percent and not from the cut connection.
    publish(QStringLiteral("2.9.6"), good_package(), good_package(), maker);
    cancel_at = 10;
    EXPECT_FALSE(interactive());
    EXPECT_EQ(texts("info"), QStringList { QStringLiteral("下载已取消或失败。") });
    // Download directories may remain in the temporary directory; what must not remain in them is
    // the package file.
    for (const QString& dl : QDir(env.temp_dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_FALSE(QFileInfo::exists(env.temp_dir + QLatin1Char('/') + dl + QStringLiteral("/update.zip")));
    EXPECT_TRUE(handed_off.isEmpty());
}

TEST_F(UpdateFlowTest, goodPackageIsStagedAndTheHandOffStartsTheNewVersion)
{
    HttpResponse unsized;
    publish(QStringLiteral("2.9.6"), good_package(), good_package(), maker);
    unsized.body = good_package();
    // Without a length the downloader is not told the total size in advance, and the update must
    // work all the same.
    unsized.omit_length = true;
    server.route(QStringLiteral("/pkg.zip"), QList<HttpResponse> { unsized });

    // The test process goes on running, so the hand-off gets the id of a process that has already
    // ended as that of the old version.
    const qint64 old_pid = ended_process_id();
    // Still records the staged update, so its target can be checked, and then starts the real
    // program for the hand-off. The lambda refers to local variables and is therefore usable only
    // within this test.
    env.start_handoff = [&](const StagedUpdate& staged, QString* error) {
        handed_off << staged;
        return start_update_handoff(QStringLiteral(VELMORA_BIN_DIR "/velmora"), old_pid, staged, error);
    };

    EXPECT_TRUE(interactive());
    ASSERT_EQ(handed_off.size(), 1);
    EXPECT_EQ(texts("critical"), QStringList());
    ASSERT_EQ(shown.last().title, QStringLiteral("准备安装更新"));
    const QString target = QDir(apps).filePath(QStringLiteral("岚汐 V2.9.6"));
    EXPECT_EQ(handed_off.first().target_dir, target);
    const QString marker = QDir(apps).filePath(QStringLiteral("marker"));
    // The hand-off goes on in another process after interactive() has returned. The marker is the
    // sign to wait for; reading the target directory earlier could find it incomplete.
    ASSERT_TRUE(run_until([&] { return QFileInfo::exists(marker); }, 30000));
    EXPECT_EQ(read_bytes(target + QStringLiteral("/data/new.txt")), QByteArray(600000, 'n'));
    EXPECT_EQ(read_bytes(install + QStringLiteral("/keep.txt")), QByteArray("running version"));
    const QList<HttpRequest> requests = server.requests();
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(
        requests.first().headers.value("user-agent"), (QStringLiteral("Tremline/") + APP_VERSION).toUtf8());
}

TEST_F(UpdateFlowTest, developmentBuildDoesNotCheck)
{
    env.packaged_build = false;
    // Calls the interactive entry point directly and not the fixture's helper, which goes straight
    // to run_update_flow.
    EXPECT_FALSE(run_interactive_update_check(&parent_stub, *config, env));
    EXPECT_EQ(texts("info"),
        QStringList { QStringLiteral("当前为源码/解释器运行模式，不支持自动下载安装。\n请使用打包后的 exe "
                                     "或自行从发布页获取安装包。") });
    EXPECT_FALSE(run_startup_update_check(*config, env));
    // No request for the manifest shows that both checks stop before they use the network.
    EXPECT_EQ(server.hits(QStringLiteral("/manifest.json")), 0);
}
