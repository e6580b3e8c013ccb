// https goes through TLS with the peer verified: against the system's
// certificates by default, or a bundle the caller names.
// cpp-httplib's pkg-config flags switch its TLS support on.
#include <httplib.h>

#include "web/ykHTTP.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

class HttpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                       QStringLiteral("-keyout"), Key(), QStringLiteral("-out"), Cert()});
        ASSERT_TRUE(openssl.waitForFinished(60000));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

        FServer = std::make_unique<httplib::SSLServer>(QFile::encodeName(Cert()).constData(),
                                                       QFile::encodeName(Key()).constData());
        ASSERT_TRUE(FServer->is_valid());
        FServer->Get("/hello", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("你好", "text/plain; charset=utf-8");
        });
        // Onward to another address, given in the query.
        FServer->Get("/moved", [](const httplib::Request &req, httplib::Response &res) {
            res.set_redirect(req.get_param_value("to"));
        });
        FPort = FServer->bind_to_any_port("127.0.0.1");
        ASSERT_GT(FPort, 0);
        FThread = std::thread([this] { FServer->listen_after_bind(); });
        while (!FServer->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void TearDown() override
    {
        if (FServer)
            FServer->stop();
        if (FThread.joinable())
            FThread.join();
    }

    QString Cert() const { return FDir.filePath(QStringLiteral("cert.pem")); }
    QString Key() const { return FDir.filePath(QStringLiteral("key.pem")); }
    QString Url() const { return QStringLiteral("https://127.0.0.1:%1/hello").arg(FPort); }

    QTemporaryDir FDir;
    std::unique_ptr<httplib::SSLServer> FServer;
    std::thread FThread;
    int FPort = 0;
};

} // namespace

TEST_F(HttpsTest, UntrustedCertificateIsRefusedAndANamedBundleIsTrusted)
{
    TxHTTP http;
    // A self-made certificate is in no system store: nothing arrives.
    EXPECT_EQ(http.Get(Url()), QString());
    EXPECT_EQ(http.LastStatus(), 0);
    EXPECT_FALSE(http.LastError().isEmpty());

    http.SetCaBundle(Cert());
    EXPECT_EQ(http.Get(Url()), QStringLiteral("你好")) << http.LastError().toStdString();
    EXPECT_EQ(http.LastStatus(), 200);

    // Back to the system's certificates, not to no verification at all.
    http.SetCaBundle(QString());
    EXPECT_EQ(http.Get(Url()), QString());
}

TEST_F(HttpsTest, ARedirectMayNotLeaveEncryption)
{
    // The plain address serves the same text, so only the rule stops it.
    httplib::Server plain;
    plain.Get("/hello", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("你好", "text/plain; charset=utf-8");
    });
    const QString secure = Url();
    plain.Get("/up", [secure](const httplib::Request &, httplib::Response &res) {
        res.set_redirect(secure.toStdString());
    });
    const int plainPort = plain.bind_to_any_port("127.0.0.1");
    ASSERT_GT(plainPort, 0);
    std::thread serving([&plain] { plain.listen_after_bind(); });
    while (!plain.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    TxHTTP http;
    http.SetCaBundle(Cert());
    const QString toPlain = QStringLiteral("http://127.0.0.1:%1/hello").arg(plainPort);
    EXPECT_EQ(http.Get(QStringLiteral("https://127.0.0.1:%1/moved?to=%2").arg(FPort).arg(toPlain)), QString());
    EXPECT_EQ(http.LastStatus(), 302);
    EXPECT_TRUE(http.LastError().contains(QLatin1String("http"))) << http.LastError().toStdString();
    // Staying on https is followed, and so is a plain request moving up.
    EXPECT_EQ(http.Get(QStringLiteral("https://127.0.0.1:%1/moved?to=%2").arg(FPort).arg(Url())), QStringLiteral("你好"));
    EXPECT_EQ(http.Get(QStringLiteral("http://127.0.0.1:%1/up").arg(plainPort)), QStringLiteral("你好"));

    plain.stop();
    serving.join();
}
