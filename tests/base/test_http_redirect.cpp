// What a request may still carry after each redirect hop.
#include "base/http_redirect.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

const HttpHeaderList kSignedIn { { "Authorization", "Bearer at_secret" }, { "Accept", "application/json" } };

bool carries_authorization(const RedirectChain& chain)
{
    for (const auto& h : chain.headers())
        if (h.first.toLower() == "authorization")
            return true;
    return false;
}

}

TEST(RedirectChain, credentialsStayWithTheServerTheyWereMeantFor)
{
    struct Case
    {
        const char* from;
        int status;
        const char* location;
        const char* next; // empty: refused
        bool keeps_credentials;
        QByteArray method;
    };
    const Case cases[] = {
        { "https://a.example/x?key=k1", 302, "/y?key=k1", "https://a.example/y?key=k1", true, "POST" },
        { "https://a.example/x", 307, "https://A.example:443/y", "https://a.example:443/y", true, "POST" },
        { "https://a.example/x?key=k1", 302, "https://b.example/y?key=k1&v=1&echo=at_secret",
            "https://b.example/y?v=1", false, "POST" },
        { "https://a.example/x", 308, "https://a.example:8443/y", "https://a.example:8443/y", false, "POST" },
        { "http://127.0.0.1/x", 302, "https://127.0.0.1/y", "https://127.0.0.1/y", false, "POST" },
        { "https://a.example/x", 302, "https://user:pw@b.example/y?token=t", "https://b.example/y", false,
            "POST" },
        { "https://a.example/x", 303, "/y", "https://a.example/y", true, "GET" },
        { "https://a.example/x", 302, "http://a.example/y", "", false, "" },
        { "https://a.example/x", 302, "file:///etc/passwd", "", false, "" },
        { "https://a.example/x", 302, "ftp://a.example/y", "", false, "" },
        { "https://a.example/x", 302, "", "", false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
        RedirectChain chain(QUrl(QString::fromLatin1(c.from)), "POST", kSignedIn);
        const bool followed = chain.follow(c.status, c.location);
        if (!*c.next) {
            EXPECT_FALSE(followed);
            EXPECT_FALSE(chain.error().isEmpty());
            continue;
        }
        ASSERT_TRUE(followed) << chain.error().toStdString();
        EXPECT_EQ(chain.url().toString(QUrl::FullyEncoded), QString::fromLatin1(c.next));
        EXPECT_EQ(carries_authorization(chain), c.keeps_credentials);
        EXPECT_EQ(chain.on_first_origin(), c.keeps_credentials);
        EXPECT_EQ(chain.method(), c.method);
        EXPECT_EQ(chain.headers().last(), qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    }
}

TEST(RedirectChain, aTripBackToTheFirstServerDoesNotRestoreTheCredentialsAndHopsAreBounded)
{
    RedirectChain chain(QUrl(QStringLiteral("https://a.example/x?token=t1")), "GET", kSignedIn);
    ASSERT_TRUE(chain.follow(302, "https://b.example/y"));
    ASSERT_TRUE(chain.follow(302, "https://a.example/x?token=t1&v=2"));
    EXPECT_EQ(chain.url().toString(QUrl::FullyEncoded), QStringLiteral("https://a.example/x?v=2"));
    EXPECT_FALSE(carries_authorization(chain));
    EXPECT_FALSE(chain.on_first_origin());

    for (int hop = chain.hops(); hop < RedirectChain::kMaxRedirects; ++hop)
        ASSERT_TRUE(chain.follow(302, "/again"));
    EXPECT_FALSE(chain.follow(302, "/again"));
    EXPECT_EQ(chain.error(), QStringLiteral("重定向次数过多"));

    for (int status : { 301, 302, 303, 307, 308 })
        EXPECT_TRUE(RedirectChain::is_redirect(status)) << status;
    for (int status : { 200, 300, 304, 305, 400 })
        EXPECT_FALSE(RedirectChain::is_redirect(status)) << status;
}
