// The HTTP client against the development server over loopback, and the
// development server's own side of the maker's protocol.
#include "tools/DevServer/DevServer.h"
#include "util/AnsiText.h"
#include "util/DocumentBounds.h"
#include "web/ykHTTP.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Given to the server in SetUpTestSuite and used again by logonBody, so both sides compute the
// token from the same key.
const QByteArray kLogonKey = "k3y!Test9";
const QByteArray kZhong = "\xE4\xB8\xAD";           // 中 in UTF-8
const QByteArray kWenGbk = "\xD6\xD0\xCE\xC4";       // 中文 in GBK
const QByteArray kHangulUtf8 = "\xED\x95\x9C";       // 한, which GBK cannot hold
// Written to the served folder and also used as the expected answer, so the two cannot drift
// apart.
const QString kUpdateXml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Update ForceVersion=\"1.0.0.1\"/>\n");

// A failed ASSERT in here records the failure and leaves this function, but the calling test goes
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates missing parent folders, so callers can name a path such as update/update.xml in an
    // empty root.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened gives the same empty result as an empty file; tests that must tell
// them apart use QFile::exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every byte escaped, so the query carries exactly these bytes.
QString pct(const QByteArray &bytes)
{
    QString out;
    // The loop variable is unsigned so that bytes from 0x80 up do not turn negative. Padding keeps
    // two digits: 0x0A gives "a" and then "%0a".
    for (unsigned char c : bytes)
        out += QLatin1Char('%') + QString::number(c, 16).rightJustified(2, QLatin1Char('0'));
    return out;
}

// The header lines the server saw, from an echo answer.
QStringList echoHeaders(const QString &echo)
{
    // An echo answer is the request line, the headers, an empty line and the body. Section 0 is
    // what stands before the first empty line, and mid(1) drops the request line.
    return echo.section(QStringLiteral("\r\n\r\n"), 0, 0).split(QStringLiteral("\r\n")).mid(1);
}

QString echoBody(const QString &echo)
{
    // Runs from the first empty line to the end, so a body with empty lines of its own stays
    // whole.
    return echo.section(QStringLiteral("\r\n\r\n"), 1);
}

// A port that nothing listens on: taken from the system, then released.
quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free port. It has to be read before close, as a server that
    // is not listening reports 0.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Takes one request byte for byte, for what the server library hides:
// header order, headers without a value, a multipart body.
class RawCapture
{
public:
    // The socket is already listening when the constructor returns, so a client may connect at
    // once. Failures are reported with ADD_FAILURE because fatal assertions cannot be used in a
    // constructor.
    RawCapture()
    {
        FSock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Binding to port 0 leaves the choice to the system. The chain calls getsockname only
        // after bind and listen have succeeded, and it overwrites the address with the port really
        // chosen.
        if (bind(FSock, reinterpret_cast<sockaddr *>(&a), len) != 0 || listen(FSock, 1) != 0 ||
            getsockname(FSock, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            ADD_FAILURE() << "cannot listen";
        FPort = ntohs(a.sin_port);
        // Serve needs its own thread because the test's thread blocks in the client until the
        // answer comes. It is started last in the body, when the other members, FRequest included,
        // are already constructed.
        FThread = std::thread([this] { Serve(); });
    }
    ~RawCapture()
    {
        // Wakes a thread still waiting in accept when no client ever came; without it the join
        // would not return. The descriptor is closed after the join, so Serve never works on a
        // closed one.
        shutdown(FSock, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        close(FSock);
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/raw?x=1").arg(FPort); }
    // What arrived; call after the client has its answer.
    QByteArray Request()
    {
        // Serve writes FRequest from the other thread, so waiting for its end is what allows
        // reading without a lock. Later calls find the thread joined and return the same bytes.
        if (FThread.joinable())
            FThread.join();
        return FRequest;
    }
    QStringList HeaderLines()
    {
        // Cuts at the empty line and drops the request line, so what remains is the header lines
        // exactly as sent.
        const QByteArray head = Request().left(Request().indexOf("\r\n\r\n"));
        return QString::fromLatin1(head).split(QStringLiteral("\r\n")).mid(1);
    }
    // The 4 skips the two line breaks that end the headers.
    QByteArray Body() { return Request().mid(Request().indexOf("\r\n\r\n") + 4); }

private:
    // Handles a single connection: reads until the headers and the announced body are in, sends a
    // fixed answer and closes. A test that sends two requests needs two RawCapture objects.
    void Serve()
    {
        const int conn = accept(FSock, nullptr, nullptr);
        if (conn < 0)
            return;
        char buf[65536];
        // Stays -1 until the end of the headers has been seen, then holds the full size of the
        // request. With 100 bytes before the empty line and a Content-Length of 3 it becomes 100 +
        // 4 + 3 = 107.
        qsizetype need = -1;
        while (need < 0 || FRequest.size() < need) {
            const ssize_t n = recv(conn, buf, sizeof buf, 0);
            // Zero means the client closed the connection, a negative value an error. What arrived
            // so far is kept, and the answer is still attempted.
            if (n <= 0)
                break;
            FRequest.append(buf, qsizetype(n));
            // Searches everything received so far, since the end mark may be split between two
            // reads.
            const qsizetype end = FRequest.indexOf("\r\n\r\n");
            if (need < 0 && end >= 0) {
                qsizetype length = 0;
                // Splitting at the line feed leaves a carriage return on each line, which trimmed
                // removes. The name with its colon is 15 characters long. Without this header the
                // length stays 0, so a GET is complete at the empty line.
                for (const QByteArray &line : FRequest.left(end).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                need = end + 4 + length;
            }
        }
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                              "Connection: close\r\n\r\nok";
        // The terminating null of the array is not sent. MSG_NOSIGNAL makes a client that has gone
        // away an ordinary error instead of a signal that would end the test program.
        send(conn, answer, sizeof answer - 1, MSG_NOSIGNAL);
        close(conn);
    }

    int FSock = -1;
    quint16 FPort = 0;
    std::thread FThread;
    QByteArray FRequest;
};

// Whether lines holds these, in this order (others may come between).
bool inOrder(const QStringList &lines, const QStringList &wanted)
{
    qsizetype at = 0;
    for (const QString &w : wanted) {
        // Compares whole lines, starting at the position after the previous match. In A, B, C the
        // wanted A, C match at 0 and 2, while C, A fails because nothing follows C.
        at = lines.indexOf(w, at);
        if (at < 0)
            return false;
        // Without this step a line wanted twice would be satisfied by a single occurrence.
        ++at;
    }
    return true;
}

// Shares one running server and one folder among the tests of the suite, as starting them per test
// is not needed. Clients are made in the tests themselves, so cookies, headers and timeouts do not
// carry over from one test to another.
class HttpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A proxy from the environment must not take loopback requests.
        qputenv("no_proxy", "127.0.0.1,localhost");
        Root = new QTemporaryDir;
        writeFile(Root->filePath(QStringLiteral("update/update.xml")), kUpdateXml.toUtf8());
        // The literal is split after 7F because the E of ELF would otherwise be read as a further
        // hex digit. The length is given because the data contains a null byte.
        writeFile(Root->filePath(QStringLiteral("files/Brivane.bin")), QByteArray("\x7F" "ELF\0\1\2", 7));
        writeFile(Root->filePath(QStringLiteral("files/Brivane.bin.sig")), QByteArray(64, '\xA5'));
        Server = new TDevServer;
        // Folder and key are set before Start, so the first request already meets a fully
        // configured server.
        Server->SetRoot(Root->path());
        Server->SetLogonKey(kLogonKey);
        ASSERT_TRUE(Server->Start());
    }
    static void TearDownTestSuite()
    {
        // The server goes first, since it serves files out of the folder that the second delete
        // removes.
        delete Server;
        delete Root;
    }

    // Joins without adding a slash, so the argument has to begin with one.
    static QString url(const QString &pathAndQuery) { return Server->Url() + pathAndQuery; }

    static inline TDevServer *Server = nullptr;
    static inline QTemporaryDir *Root = nullptr;
};

TEST_F(HttpTest, OtherSchemesAreRefusedBeforeAnyNetworkActivity)
{
    // Points at the running server, so a client that ignored the scheme would find something to
    // talk to and the test would notice.
    const QString here = QStringLiteral("127.0.0.1:%1/test/echo").arg(Server->Port());
    // Covers foreign schemes, a local file, an address without a scheme and an http address
    // without a host. Get, Post and Download must treat them alike.
    for (const QString &bad : {QStringLiteral("ftp://") + here, QStringLiteral("file:///etc/hostname"),
                               QStringLiteral("gopher://") + here, here, QStringLiteral("http:///nohost")}) {
        SCOPED_TRACE(bad.toStdString());
        TxHTTP http;
        // Stays false unless a transfer reports progress, which is how the test sees that none was
        // begun.
        bool progressed = false;
        http.SetOnProgress([&](TxHTTP *, qint64, qint64) { progressed = true; });
        try {
            http.Get(bad);
            ADD_FAILURE() << "no exception";
        } catch (const ExHTTPException &e) {
            // The message repeats the address exactly as it was given.
            EXPECT_EQ(e.message(), QStringLiteral("Invalid url: ") + bad);
        }
        EXPECT_THROW(http.Post(bad, QStringLiteral("a=1")), ExHTTPException);
        QTemporaryDir dir;
        EXPECT_THROW(http.Download(bad, dir.filePath(QStringLiteral("x"))), ExHTTPException);
        // The refusal has to come before the target file is created.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));
        EXPECT_FALSE(progressed);
    }
    TxHTTP http;
    // The scheme is matched without regard to letter case, so this one must not be refused.
    EXPECT_EQ(http.Get(QStringLiteral("HTTP://127.0.0.1:%1/test/body?data=ok").arg(Server->Port())),
              QStringLiteral("ok"));
}

TEST_F(HttpTest, ErrorStatusBodiesComeBackLikeSuccessAndEmptyBodiesAsEmptyText)
{
    struct Case {
        int status;
        const char *data;
    };
    // A 404 or 500 is a completed exchange: the body is returned and LastError stays empty, so
    // callers must look at LastStatus to tell it from success. The 204 has no body by definition
    // of HTTP.
    for (const Case &c : {Case{404, "not here"}, Case{500, "server broke"}, Case{200, ""}, Case{204, ""},
                          Case{500, ""}}) {
        SCOPED_TRACE(c.status);
        TxHTTP http;
        EXPECT_EQ(http.Get(url(QStringLiteral("/test/body?type=text/html&status=%1&data=%2").arg(c.status).arg(
                      QLatin1String(c.data)))),
                  QLatin1String(c.data));
        EXPECT_EQ(http.LastStatus(), c.status);
        EXPECT_TRUE(http.LastError().isEmpty());
    }
}

TEST_F(HttpTest, RefusedAndTimedOutRequestsGiveEmptyTextWithoutException)
{
    TxHTTP http;
    // Far below the delay of 4000 that the slow request asks for further down, so the client gives
    // up first.
    http.SetTimeOut(300);
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
    EXPECT_EQ(http.Get(refused), QString());
    // Status 0 means that no HTTP answer came at all; the reason is in LastError.
    EXPECT_EQ(http.LastStatus(), 0);
    EXPECT_FALSE(http.LastError().isEmpty());
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    // The overload that writes to a stream follows the same rule: no exception, and nothing
    // written.
    EXPECT_NO_THROW(http.Post(refused, QStringLiteral("a=1"), stream));
    EXPECT_TRUE(stream.data().isEmpty());

    EXPECT_EQ(http.Get(url(QStringLiteral("/test/slow?delay=4000&data=late"))), QString());
    EXPECT_FALSE(http.LastError().isEmpty());
    // The same client goes on working after a failure.
    EXPECT_EQ(http.Get(url(QStringLiteral("/test/body?type=text/plain&data=fine"))), QStringLiteral("fine"));
}

TEST_F(HttpTest, GzipIsInflatedButDeflateIsLeftAsSent)
{
    TxHTTP http;
    // The Chinese character shows that the inflated bytes, not the compressed ones, are examined
    // for their encoding.
    const QByteArray json = "{\"name\":\"" + kZhong + "\"}";
    EXPECT_EQ(http.Get(url("/test/body?type=application/json&encoding=gzip&data=" + pct(json))),
              QStringLiteral("{\"name\":\"中\"}"));

    // The octet-stream type keeps text conversion out of the way, so the stream receives the bytes
    // as they were sent. The plus sign in the query stands for a space.
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    http.Get(url(QStringLiteral("/test/body?type=application/octet-stream&encoding=deflate&data=plain+words")), stream);
    const QByteArray sent = stream.data();
    EXPECT_NE(sent, QByteArray("plain words"));
    QByteArray inflated(64, '\0');
    // Goes in as the capacity of the buffer, 64, and comes out as the number of bytes inflated, 11
    // for "plain words".
    uLongf size = uLongf(inflated.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &size,
                         reinterpret_cast<const Bytef *>(sent.constData()), uLong(sent.size())),
              Z_OK);
    EXPECT_EQ(inflated.left(qsizetype(size)), QByteArray("plain words"));

    // Advertised although only one of the two is undone.
    EXPECT_TRUE(echoHeaders(http.Get(url(QStringLiteral("/test/echo"))))
                    .contains(QStringLiteral("Accept-Encoding: gzip, deflate")));
    // Takes the whole header away, deflate included, not just the word gzip.
    http.Headers().SetAcceptGZip(false);
    EXPECT_FALSE(http.Get(url(QStringLiteral("/test/echo"))).contains(QStringLiteral("Accept-Encoding")));
}

TEST_F(HttpTest, TextBodiesAreReadAsUtf8OrGbkByTheContentTypeAndTheFirst2048Bytes)
{
    // Fills the examined prefix exactly, so whatever is appended to it lies outside and cannot
    // reveal the encoding.
    const QByteArray ascii2048(2048, 'a');
    const QByteArray xmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        const char *name;
        QString type;
        QByteArray body;
        QString expected;
    };
    // Without a declaration the prefix decides. A purely ASCII prefix tells nothing, so later
    // bytes are read by AnsiToQString, even if they are UTF-8. In the fourth row 2045 + 3 = 2048,
    // so the character just fits into the prefix. A charset in the header, an XML declaration or a
    // meta tag makes the whole body UTF-8, however late the first other character comes. The
    // byte-order mark is not part of the result, and bytes of a type that is not text are not
    // tested for UTF-8.
    const QList<Case> cases = {
        {"multi-byte UTF-8 in the prefix", QStringLiteral("text/plain"), kZhong + kHangulUtf8,
         QStringLiteral("中한")},
        {"GBK", QStringLiteral("text/html"), kWenGbk, QStringLiteral("中文")},
        {"ASCII prefix, UTF-8 after it", QStringLiteral("text/plain"), ascii2048 + kZhong,
         AnsiToQString(ascii2048 + kZhong)},
        {"UTF-8 ending inside the prefix", QStringLiteral("text/plain"), ascii2048.left(2045) + kZhong,
         QString::fromLatin1(ascii2048.left(2045)) + QStringLiteral("中")},
        {"charset in the Content-Type", QStringLiteral("text/plain; Charset=UTF-8"), ascii2048 + kHangulUtf8,
         QString::fromLatin1(ascii2048) + QStringLiteral("한")},
        {"XML declaration", QStringLiteral("application/xml"), xmlHead + ascii2048 + kZhong,
         QString::fromLatin1(xmlHead + ascii2048) + QStringLiteral("中")},
        {"meta charset", QStringLiteral("text/html"), "<meta charset=UTF-8>" + ascii2048 + kZhong,
         QStringLiteral("<meta charset=UTF-8>") + QString::fromLatin1(ascii2048) + QStringLiteral("中")},
        {"byte-order mark", QStringLiteral("text/plain"), "\xEF\xBB\xBF" + kZhong, QStringLiteral("中")},
        {"UTF-8 bytes not of a text type", QStringLiteral("application/octet-stream"), kZhong + kZhong,
         AnsiToQString(kZhong + kZhong)},
    };
    TxHTTP http;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both values go into a single arg call on purpose. The slash of a type is escaped as %2f,
        // and a second, chained arg would take its %2 for a place marker.
        EXPECT_EQ(http.Get(url(QStringLiteral("/test/body?type=%1&data=%2").arg(pct(c.type.toUtf8()), pct(c.body)))),
                  c.expected);
    }
}

TEST_F(HttpTest, StreamsGetTheBodyAtTheirPositionTextInGbkAndOtherBytesUnchanged)
{
    TxHTTP http;
    struct Case {
        const char *type;
        QByteArray body;
        QByteArray stored;
    };
    // Bytes of a type that is not text pass unchanged. UTF-8 text is converted, so the three bytes
    // of the character become D6 D0 before the exclamation mark; text that is GBK already is
    // stored as it came.
    for (const Case &c : {Case{"application/octet-stream", kZhong + "\xFF\x00" + kZhong, kZhong + "\xFF\x00" + kZhong},
                          Case{"text/plain", kZhong + "!", QByteArray("\xD6\xD0!")},
                          Case{"text/plain", kWenGbk, kWenGbk}}) {
        SCOPED_TRACE(c.type);
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        // Leaves the stream at position 5. The body must follow there, without clearing the stream
        // or going back to its start.
        stream.write("kept:");
        http.Get(url(QStringLiteral("/test/body?type=%1&data=").arg(QLatin1String(c.type)) + pct(c.body)), stream);
        EXPECT_EQ(stream.data(), "kept:" + c.stored);
    }
}

TEST_F(HttpTest, GetWithAFormJoinsItToTheQuery)
{
    TxPostData form;
    form.AddParam(QStringLiteral("b"), 2);
    TxHTTP http;
    struct Case {
        const char *path;
        const char *line;
    };
    // The form is joined with a question mark if the address has no query yet, and with an
    // ampersand if it has one.
    for (const Case &c : {Case{"/test/echo", "GET /test/echo?b=2 HTTP/1.1"},
                          Case{"/test/echo?a=1", "GET /test/echo?a=1&b=2 HTTP/1.1"}}) {
        // The first line of an echo answer is the request line the server received.
        EXPECT_EQ(http.Get(url(QLatin1String(c.path)), form).section(QStringLiteral("\r\n"), 0, 0),
                  QLatin1String(c.line));
    }
}

TEST_F(HttpTest, GetNeverSendsAContentTypeAndPostAlwaysDoes)
{
    TxHTTP http;
    const QStringList get = echoHeaders(http.Get(url(QStringLiteral("/test/echo"))));
    // The filter matches part of a line in any letter case, so the header would be found under any
    // spelling.
    EXPECT_TRUE(get.filter(QStringLiteral("Content-Type"), Qt::CaseInsensitive).isEmpty());
    EXPECT_TRUE(get.contains(QStringLiteral("Pragma: no-cache")));
    EXPECT_TRUE(get.contains(QStringLiteral("Cache-Control: no-cache")));

    TxPostData form;
    form.AddParam(QStringLiteral("who"), QStringLiteral("张 三"));
    const QString post = http.Post(url(QStringLiteral("/test/echo")), form);
    EXPECT_TRUE(echoHeaders(post).contains(QStringLiteral("Content-Type: application/x-www-form-urlencoded")));
    EXPECT_TRUE(echoHeaders(post).filter(QStringLiteral("Pragma")).isEmpty());
    // Form values are sent as UTF-8 with each byte escaped, and the space between the two
    // characters becomes a plus sign.
    EXPECT_EQ(echoBody(post), QStringLiteral("who=%E5%BC%A0+%E4%B8%89"));

    // An emptied content type falls back to the form type.
    http.Headers().AddItem(QStringLiteral("Content-Type"), QString());
    EXPECT_TRUE(echoHeaders(http.Post(url(QStringLiteral("/test/echo")), QStringLiteral("x")))
                    .contains(QStringLiteral("Content-Type: application/x-www-form-urlencoded")));
    // The name is matched without regard to case and goes out in its usual spelling. The value
    // stays set for the Get that follows, which still must not send it.
    http.Headers().AddItem(QStringLiteral("content-type"), QStringLiteral("text/xml"));
    EXPECT_TRUE(echoHeaders(http.Post(url(QStringLiteral("/test/echo")), QStringLiteral("<a/>")))
                    .contains(QStringLiteral("Content-Type: text/xml")));
    EXPECT_TRUE(echoHeaders(http.Get(url(QStringLiteral("/test/echo"))))
                    .filter(QStringLiteral("Content-Type"), Qt::CaseInsensitive)
                    .isEmpty());
}

TEST_F(HttpTest, HeaderListRendersItsDefaultsAndEditsInOrder)
{
    TxHttpHeaders headers;
    const QString defaults = QStringLiteral("Accept-Encoding: gzip, deflate\r\n"
                                            "Accept-Language: zh-CN,en-US;q=0.5\r\n"
                                            "Accept-Charset: iso-8859-1,*,utf-8\r\n");
    // The argument decides whether the content type is put in front; the remaining lines are the
    // same for both values.
    EXPECT_EQ(headers.GetHeadText(false), defaults);
    EXPECT_EQ(headers.GetHeadText(true),
              QStringLiteral("Content-Type: application/x-www-form-urlencoded\r\n") + defaults);

    headers.AddItem(QStringLiteral("content-type"), QStringLiteral("text/xml"));
    headers.AddItem(QStringLiteral("X-Empty"), QString());
    headers.AddItem(QStringLiteral("Accept-Language"), QStringLiteral("en"));
    headers.AddItem(QStringLiteral("REFERER"), QStringLiteral("http://example.test/"));
    headers.AddItem(QStringLiteral("Accept"), QStringLiteral("*/*"));
    headers.AddItem(QStringLiteral("Accept-Charset"), QString());
    headers.SetAcceptGZip(false);
    // The lines do not follow the order of the calls: X-Empty was added before Accept-Language but
    // comes after it, and Accept-Charset moves behind X-Empty. An item with an empty value keeps
    // its line, whereas switching gzip off removes Accept-Encoding entirely. Accept is missing
    // from this text and has to be read through its own getter.
    EXPECT_EQ(headers.GetHeadText(true), QStringLiteral("Content-Type: text/xml\r\n"
                                                        "Accept-Language: en\r\n"
                                                        "X-Empty: \r\n"
                                                        "Accept-Charset: \r\n"
                                                        "Referer: http://example.test/\r\n"));
    EXPECT_EQ(headers.Accept(), QStringLiteral("*/*"));

    struct Case {
        const char *given;
        const char *line;
    };
    // A bare value gets the header name put in front. A value that already carries the name is
    // kept as written, including its letter case. ContentType therefore returns a whole header
    // line, not just the type.
    for (const Case &c : {Case{"text/plain", "Content-Type: text/plain"},
                          Case{"content-type: text/plain", "content-type: text/plain"}}) {
        headers.SetContentType(QLatin1String(c.given));
        EXPECT_EQ(headers.ContentType(), QLatin1String(c.line));
    }

    // Clear goes back to the defaults instead of leaving the list empty, and that brings
    // Accept-Encoding back although gzip was switched off above.
    headers.Clear();
    EXPECT_EQ(headers.GetHeadText(false), defaults);
    EXPECT_TRUE(headers.Referer().isEmpty());
}

TEST_F(HttpTest, HeadersGoOutInTheListedOrder)
{
    TxHTTP http;
    // Read before the change below, so the later check compares what is sent with the first value.
    const QString agent = http.Headers().Agent();
    // The agent is fixed when the client is made.
    http.Headers().SetAgent(QStringLiteral("Other/1.0"));
    http.Headers().AddItem(QStringLiteral("X-Empty"), QString());
    http.Headers().AddItem(QStringLiteral("Referer"), QStringLiteral("http://example.test/page"));
    http.SetKeepLive(false);
    {
        // Raw capture is needed because an echo answer does not show the original order or a
        // header without a value. The block ends this capture before the second one is made.
        RawCapture raw;
        EXPECT_EQ(http.Get(raw.Url()), QStringLiteral("ok"));
        EXPECT_TRUE(raw.Request().startsWith("GET /raw?x=1 HTTP/1.1\r\n"));
        const QStringList lines = raw.HeaderLines();
        // The empty header really goes out, and without the space after the colon that GetHeadText
        // puts there.
        EXPECT_TRUE(inOrder(lines, {QStringLiteral("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"),
                                    QStringLiteral("Accept-Encoding: gzip, deflate"),
                                    QStringLiteral("Accept-Language: zh-CN,en-US;q=0.5"),
                                    QStringLiteral("Accept-Charset: iso-8859-1,*,utf-8"), QStringLiteral("X-Empty:"),
                                    QStringLiteral("Referer: http://example.test/page")}))
            << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("User-Agent: ") + agent));
        EXPECT_TRUE(lines.contains(QStringLiteral("Connection: close")));
        EXPECT_TRUE(lines.filter(QStringLiteral("Content-Type"), Qt::CaseInsensitive).isEmpty());
    }
    http.SetKeepLive(true);
    RawCapture raw;
    // The second request uses the same client, so the changed keep-alive setting must take effect
    // on a client that has already been used.
    http.Post(raw.Url(), QStringLiteral("a=1"));
    EXPECT_TRUE(raw.Request().startsWith("POST /raw?x=1 HTTP/1.1\r\n"));
    EXPECT_TRUE(inOrder(raw.HeaderLines(), {QStringLiteral("Content-Type: application/x-www-form-urlencoded"),
                                            QStringLiteral("Accept-Encoding: gzip, deflate")}));
    EXPECT_TRUE(raw.HeaderLines().contains(QStringLiteral("Connection: Keep-Alive")));
    EXPECT_EQ(raw.Body(), QByteArray("a=1"));
}

TEST_F(HttpTest, CookiesAreKeptAndSentUnlessDisabled)
{
    TxHTTP http;
    // The server's answer sets the cookie; the echo that follows shows the client returning it.
    http.Get(url(QStringLiteral("/test/cookie?name=session&value=one")));
    EXPECT_TRUE(echoHeaders(http.Get(url(QStringLiteral("/test/echo")))).contains(QStringLiteral("Cookie: session=one")));

    // Disabling works in both directions: the stored cookie is not sent, and the one set by the
    // next answer is not stored.
    http.SetDisableCookie(true);
    EXPECT_TRUE(echoHeaders(http.Get(url(QStringLiteral("/test/echo")))).filter(QStringLiteral("Cookie")).isEmpty());
    http.Get(url(QStringLiteral("/test/cookie?name=other&value=two")));

    http.SetDisableCookie(false);
    // Compares the whole line, so a second cookie stored in the meantime would make it differ. It
    // also shows that disabling did not throw the first one away.
    EXPECT_TRUE(echoHeaders(http.Get(url(QStringLiteral("/test/echo")))).contains(QStringLiteral("Cookie: session=one")));

    // Cookies belong to one client object; a new one starts with none.
    TxHTTP fresh;
    EXPECT_TRUE(echoHeaders(fresh.Get(url(QStringLiteral("/test/echo")))).filter(QStringLiteral("Cookie")).isEmpty());
}

TEST_F(HttpTest, PostDataRendersItsItemsEncodedOrAsGiven)
{
    struct Case {
        const char *name;
        QString value;
        bool encode;
        QString param;
    };
    // The flag decides whether Data holds the value as given or escaped. Escaping turns a comma
    // into %2C, a space into a plus sign and a tilde into %7E, while the characters of the last
    // row stay as they are. ValueText gives the unescaped value in each case.
    const QList<Case> cases = {
        {"fields", QStringLiteral("a, b"), false, QStringLiteral("a, b")},
        {"fields", QStringLiteral("a, b"), true, QStringLiteral("a%2C+b")},
        {"name", QStringLiteral("中~"), true, QStringLiteral("%E4%B8%AD%7E")},
        {"safe", QStringLiteral("A-z_0.9*@$!'()"), true, QStringLiteral("A-z_0.9*@$!'()")},
    };
    for (const Case &c : cases) {
        TxPostData data;
        data.AddParam(QLatin1String(c.name), c.value, c.encode);
        EXPECT_EQ(data.Data(), QLatin1String(c.name) + QLatin1Char('=') + c.param);
        EXPECT_EQ(data.ValueText(), QLatin1String(c.name) + QLatin1Char('=') + c.value);
    }

    TxPostData data;
    EXPECT_EQ(data.Data(), QString());
    data.AddParam(QStringLiteral("q"), QStringLiteral("x y"));
    data.AddParam(QStringLiteral("n"), 42);
    // 2 to the power of 40 does not fit into 32 bits, so a narrower parameter would lose it.
    data.AddParam(QStringLiteral("big"), qint64(1) << 40);
    // A repeated name adds a second item and does not replace the first, and the order of the
    // calls is kept.
    data.AddParam(QStringLiteral("q"), QStringLiteral("again"));
    EXPECT_EQ(data.Data(), QStringLiteral("q=x+y&n=42&big=1099511627776&q=again"));
    // Text separates the items by line breaks but holds the same escaped values as Data; ValueText
    // differs in showing the space as a space.
    EXPECT_EQ(data.Text(), QStringLiteral("q=x+y\r\nn=42\r\nbig=1099511627776\r\nq=again"));
    EXPECT_EQ(data.ValueText(), QStringLiteral("q=x y\r\nn=42\r\nbig=1099511627776\r\nq=again"));

    // Lines may end in CR LF or LF. The first equals sign separates name and value, so "a=1=2"
    // gives the value "1=2", and a line without one becomes a name with an empty value. Values are
    // taken as they stand: the space in "x y" is not escaped.
    data.SetText(QStringLiteral("a=1=2\r\nb=x y\nc"));
    EXPECT_EQ(data.Data(), QStringLiteral("a=1=2&b=x y&c="));
    data.Clear();
    EXPECT_TRUE(data.IsEmpty());
}

TEST_F(HttpTest, MultipartBodyHoldsFieldsAndFilesBetweenBoundaries)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("photo.JPG"));
    // A null byte and a line break in the content show that the file is copied as bytes. The
    // explicit length keeps what follows the null.
    writeFile(file, QByteArray("\xFF\xD8\x00\r\n", 5));
    TxMultiPartFormData form;
    form.AddParam(QStringLiteral("title"), QStringLiteral("标题"));
    form.AddFileParam(QStringLiteral("pic"), file);
    // Taken once and expected in the headers of the later Post as well, so the boundary has to
    // stay the same for the life of the form.
    const QByteArray b = form.Boundary().toLatin1();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^bound\\d{15}$")).match(form.Boundary()).hasMatch());
    // Each part opens with two dashes and the boundary, and the last line has two more dashes to
    // end the body. The file content is a QByteArray of length 5, since a plain literal would stop
    // at its null byte. The type follows from the extension in spite of its capitals.
    const QByteArray expected = "--" + b + "\r\n"
                                "Content-Disposition: form-data; name=\"title\"\r\n"
                                "Content-Type: text/plain; charset=UTF-8\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\n"
                                "\xE6\xA0\x87\xE9\xA2\x98\r\n"
                                "--" + b + "\r\n"
                                "Content-Disposition: form-data; name=\"pic\"; filename=\"photo.JPG\"\r\n"
                                "Content-Type: image/jpeg\r\n"
                                "Content-Transfer-Encoding: binary\r\n\r\n"
                                + QByteArray("\xFF\xD8\x00\r\n", 5) + "\r\n"
                                "--" + b + "--\r\n";
    QBuffer body;
    body.open(QIODevice::ReadWrite);
    // Read writes the body to the device and returns the number of bytes written.
    EXPECT_EQ(form.Read(body), expected.size());
    EXPECT_EQ(body.data(), expected);

    TxHTTP http;
    const QString echo = http.Post(url(QStringLiteral("/test/echo")), form);
    // Posting a form changes the client's own content type, because the receiver can split the
    // body only if the header names the boundary.
    EXPECT_EQ(http.Headers().ContentType(), form.ContentType());
    EXPECT_TRUE(echoHeaders(echo).contains(QStringLiteral("Content-Type: multipart/form-data; boundary=") + form.Boundary()));

    form.AddFileParam(QStringLiteral("gone"), dir.filePath(QStringLiteral("missing.txt")));
    // AddFileParam accepted the missing file; the failure shows when the body is built. Unlike a
    // network error, it comes as an exception and not through LastError.
    EXPECT_THROW(http.Post(url(QStringLiteral("/test/echo")), form), EInOutError);
}

TEST_F(HttpTest, MultipartBodyReachesTheServerWhole)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.bin"));
    // A line break followed by two dashes looks like the start of a boundary, and the null byte
    // would cut off a body handled as text.
    writeFile(file, QByteArray("\x00\xFF\r\n--", 6));
    TxMultiPartFormData form;
    form.AddParam(QStringLiteral("k"), QStringLiteral("值"));
    form.AddFileParam(QStringLiteral("f"), file);
    QBuffer body;
    body.open(QIODevice::ReadWrite);
    // Read runs here and the form is posted afterwards, so building the body twice has to give the
    // same bytes.
    form.Read(body);
    TxHTTP http;
    RawCapture raw;
    http.Post(raw.Url(), form);
    EXPECT_EQ(raw.Body(), body.data());
    EXPECT_TRUE(raw.HeaderLines().contains(form.ContentType()));
}

TEST_F(HttpTest, MimeTypesFollowTheExtension)
{
    struct Case {
        const char *file;
        const char *type;
    };
    // Letter case does not matter, and just the extension of the last path component counts, so
    // dir.png/noext has none. Unknown extensions get the octet-stream type; tiff is one of them
    // although tif is known.
    for (const Case &c : {Case{"a.bmp", "image/bmp"}, Case{"a.JPEG", "image/jpeg"}, Case{"a.jpe", "image/jpeg"},
                          Case{"a.png", "image/x-png"}, Case{"a.svg", "image/svg-xml"}, Case{"a.tif", "image/x-tiff"},
                          Case{"/x/b.Html", "text/html"}, Case{"a.zip", "application/x-zip-compressed"},
                          Case{"a.tiff", "application/octet-stream"}, Case{"noext", "application/octet-stream"},
                          Case{"dir.png/noext", "application/octet-stream"}})
        EXPECT_EQ(GetMimeType(QLatin1String(c.file)), QLatin1String(c.type)) << c.file;
}

TEST_F(HttpTest, DownloadStreamsACompleteFileAndReportsProgress)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("big.bin"));
    // That is 3145745 bytes, too many to arrive in one piece and not a multiple of a round block
    // size, so a short last block is covered too.
    const qint64 size = 3 * 1024 * 1024 + 17;
    TxHTTP http;
    QList<QPair<qint64, qint64>> reports;
    http.SetOnProgress([&](TxHTTP *sender, qint64 total, qint64 readed) {
        EXPECT_EQ(sender, &http);
        reports.append({total, readed});
    });
    const TDownloadResult r = http.Download(url(QStringLiteral("/test/large?size=%1").arg(size)), target);
    EXPECT_TRUE(r.Complete) << r.Error.toStdString();
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Bytes, size);
    EXPECT_EQ(r.ContentLength, size);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(readFile(target) == TDevServer::PatternBytes(0, size));
    ASSERT_FALSE(reports.isEmpty());
    // The first report comes with the total known and nothing read, the last with both numbers
    // equal, and the count must not go back in between.
    EXPECT_EQ(reports.first(), qMakePair(size, qint64(0)));
    EXPECT_EQ(reports.last(), qMakePair(size, size));
    for (qsizetype i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].second, reports[i - 1].second);
    // Finding the target alone shows that no temporary file stays behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("big.bin")});

    // A gzip answer is stored inflated, a text one in its own encoding.
    const QString small = dir.filePath(QStringLiteral("small.txt"));
    // Detaches the callback, so the small downloads no longer add to reports.
    http.SetOnProgress(nullptr);
    for (const QString &encoding : {QStringLiteral("gzip"), QStringLiteral("identity")}) {
        // The body mixes GBK and UTF-8 bytes, so a conversion to either encoding would show in the
        // file. The second round also has to replace the file left by the first.
        const TDownloadResult z = http.Download(
            url(QStringLiteral("/test/body?type=text/plain&encoding=%1&data=%2").arg(encoding, pct(kWenGbk + kZhong))),
            small);
        EXPECT_TRUE(z.Complete) << z.Error.toStdString();
        EXPECT_EQ(readFile(small), kWenGbk + kZhong);
    }
}

// A 3 MB gzip reply once inflated to 3 GB in memory. Past the cap a body
// is refused with a reason, whether it goes to text, a device or a file;
// at the cap it arrives whole.
TEST_F(HttpTest, GzipBodiesInflatingPastTheCapAreRefused)
{
    struct Case {
        const char *name;
        qint64 size;
        bool whole;
    };
    const Case cases[] = {
        {"at the cap", kMaxInflatedBytes, true},
        {"one byte past it", kMaxInflatedBytes + 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/test/body?type=text/plain&encoding=gzip&pad=%1").arg(c.size);
        TxHTTP http;
        const QString text = http.Get(url(path));
        EXPECT_EQ(text.size(), c.whole ? c.size : 0);
        EXPECT_EQ(http.LastError(), c.whole ? QString() : InflatedTooLargeMessage());

        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        http.Get(url(QString(path).replace(QStringLiteral("text/plain"), QStringLiteral("application/octet-stream"))),
                 stream);
        EXPECT_EQ(http.LastError(), c.whole ? QString() : InflatedTooLargeMessage());
        if (c.whole) {
            EXPECT_EQ(stream.size(), c.size);
        }

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("file.bin"));
        const TDownloadResult r = http.Download(url(path), target);
        EXPECT_EQ(r.Complete, c.whole);
        EXPECT_EQ(r.Error, c.whole ? QString() : InflatedTooLargeMessage());
        EXPECT_EQ(QFileInfo(target).size(), c.whole ? c.size : 0);
    }
}

TEST_F(HttpTest, PlainBodiesPastTheCapAreNotTakenIntoMemory)
{
    for (const qint64 size : {kMaxInflatedBytes, kMaxInflatedBytes + 1}) {
        SCOPED_TRACE(size);
        TxHTTP http;
        const QString text = http.Get(url(QStringLiteral("/test/body?type=text/plain&pad=%1").arg(size)));
        const bool whole = size <= kMaxInflatedBytes;
        EXPECT_EQ(text.size(), whole ? size : 0);
        EXPECT_EQ(http.LastError(), whole ? QString() : QStringLiteral("回复超过 64 MB，已拒绝。"));
    }
}

TEST_F(HttpTest, RawBytesComeOnlyWholeWithinTheirBoundAndWithASuccessStatus)
{
    const QByteArray elf("\x7F" "ELF\0\1\2", 7);
    struct Case {
        const char *name;
        QString path;
        qint64 maxBytes;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"as sent, not decoded", QStringLiteral("/files/Brivane.bin"), 7, elf},
        {"a text body left as its bytes", QStringLiteral("/update/update.xml"), 4096, kUpdateXml.toUtf8()},
        {"one byte past the bound", QStringLiteral("/files/Brivane.bin"), 6, {}},
        {"error page", QStringLiteral("/test/body?status=404&type=text/html&data=nope"), 4096, {}},
        {"cut short", QStringLiteral("/test/truncated?size=200000&send=70000"), 300000, {}},
        {"broken gzip", QStringLiteral("/test/body?type=application/octet-stream&label=gzip&data=not+gzip"), 4096, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TxHTTP http;
        EXPECT_EQ(http.GetBytes(url(c.path), c.maxBytes), c.bytes);
        EXPECT_EQ(http.LastError().isEmpty(), !c.bytes.isEmpty()) << http.LastError().toStdString();
    }
}

TEST_F(HttpTest, IncompleteDownloadsLeaveTheTargetAsItWas)
{
    struct Case {
        const char *name;
        QString path;
        bool before; // the target existed
        int status;
    };
    // Two rows announce 200000 bytes and send 70000, so the status is 200 although the file is
    // incomplete; callers have to check Complete. The error page arrives whole but must not be
    // taken for the file. The last row labels plain words as gzip, so inflating fails.
    const QList<Case> cases = {
        {"cut short", QStringLiteral("/test/truncated?size=200000&send=70000"), true, 200},
        {"cut short, no old file", QStringLiteral("/test/truncated?size=200000&send=70000"), false, 200},
        {"error page", QStringLiteral("/test/body?status=404&type=text/html&data=nope"), true, 404},
        {"broken gzip", QStringLiteral("/test/body?type=application/octet-stream&label=gzip&data=not+gzip"), true, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("file.bin"));
        if (c.before)
            writeFile(target, "old contents");
        TxHTTP http;
        const TDownloadResult r = http.Download(url(c.path), target);
        EXPECT_FALSE(r.Complete);
        EXPECT_FALSE(r.Error.isEmpty());
        EXPECT_EQ(r.Status, c.status);
        // If there was no file before, a failed download must not leave one, not even a partial
        // one.
        EXPECT_EQ(QFile::exists(target), c.before);
        if (c.before) {
            EXPECT_EQ(readFile(target), QByteArray("old contents"));
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), c.before ? 1 : 0);
    }
}

TEST_F(HttpTest, StreamGetKeepsWhatArrivedOfATruncatedBody)
{
    TxHTTP http;
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    // A stream differs from a download target here: the 20000 bytes that came stay in it, and
    // LastError is the sign that the body is incomplete.
    http.Get(url(QStringLiteral("/test/truncated?size=50000&send=20000")), stream);
    EXPECT_EQ(stream.data(), TDevServer::PatternBytes(0, 20000));
    EXPECT_FALSE(http.LastError().isEmpty());
}

// ------------------------------------------------------- the development server

TEST_F(HttpTest, DevServerServesTheFolderAsItLies)
{
    TxHTTP http;
    EXPECT_EQ(http.Get(url(QStringLiteral("/update/update.xml"))), kUpdateXml);
    // The binary goes through a stream so that text decoding cannot alter it, and it is compared
    // with what is on disk.
    for (const QString &name : {QStringLiteral("files/Brivane.bin"), QStringLiteral("files/Brivane.bin.sig")}) {
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        http.Get(url(QLatin1Char('/') + name), stream);
        EXPECT_EQ(stream.data(), readFile(Root->filePath(name))) << name.toStdString();
    }
    // A missing file, paths that climb out of the folder, written plainly or escaped, and a folder
    // itself get the same answer: 404 with an empty body.
    for (const char *missing : {"/update/none.xml", "/files/../../etc/passwd", "/files/%2e%2e/%2e%2e/etc/hostname",
                                "/files"}) {
        EXPECT_EQ(http.Get(url(QLatin1String(missing))), QString()) << missing;
        EXPECT_EQ(http.LastStatus(), 404) << missing;
    }
}

// Builds a logon form whose token is the base64 text of an HMAC-SHA1 over machine code and
// timestamp. Key and time are parameters, so a test can spoil one and keep the rest valid.
QString logonBody(const QByteArray &key, qint64 timestamp)
{
    const QByteArray machine = "AB12-CD34-EF56-7890";
    // The same digits go into the hash and into the Timestamp field; if they differed, the token
    // would not match.
    const QByteArray stamp = QByteArray::number(timestamp);
    TxPostData form;
    form.AddParam(QStringLiteral("MachineCode"), QString::fromLatin1(machine));
    form.AddParam(QStringLiteral("ComputerName"), QStringLiteral("办公室电脑"));
    form.AddParam(QStringLiteral("AppVersion"), QStringLiteral("1.0.0.1"));
    form.AddParam(QStringLiteral("Timestamp"), QString::fromLatin1(stamp));
    // Base64 text can contain plus, slash and equals signs. AddParam escapes by default, otherwise
    // a plus would arrive as a space.
    form.AddParam(QStringLiteral("Token"),
                  QString::fromLatin1(
                      QMessageAuthenticationCode::hash(machine + stamp, key, QCryptographicHash::Sha1).toBase64()));
    return form.Data();
}

TEST_F(HttpTest, DevServerAcceptsALogonOnlyWithTheKeyAndAFreshTimestamp)
{
    // Taken once, so the rows are measured from the same moment. An age of 240 seconds must pass
    // and 600 must not, before or after now; the distance between them leaves room for a slow run.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Case {
        const char *name;
        QByteArray key;
        qint64 timestamp;
        bool accepted;
    };
    const QList<Case> cases = {
        {"right key, now", kLogonKey, now, true},
        {"right key, four minutes old", kLogonKey, now - 240, true},
        {"wrong key", "wrongkey9", now, false},
        {"ten minutes old", kLogonKey, now - 600, false},
        {"ten minutes ahead", kLogonKey, now + 600, false},
    };
    TxHTTP http;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString body = http.Post(url(QStringLiteral("/Api/Logon")), logonBody(c.key, c.timestamp));
        const QJsonObject answer = QJsonDocument::fromJson(body.toUtf8()).object();
        // The default is the opposite of the expected value, so an answer that lacks the field or
        // is not JSON fails instead of passing by chance.
        EXPECT_EQ(answer.value(QStringLiteral("Result")).toBool(!c.accepted), c.accepted) << body.toStdString();
        // A message is present exactly when the logon is refused.
        EXPECT_EQ(answer.value(QStringLiteral("Message")).toString().isEmpty(), c.accepted);
        EXPECT_FALSE(answer.value(QStringLiteral("PreUpdate")).toBool(true));
    }
    // Sends the machine code alone; without the other fields the answer must still be JSON with a
    // false result.
    const QString missing = http.Post(url(QStringLiteral("/Api/Logon")), QStringLiteral("MachineCode=X"));
    EXPECT_FALSE(QJsonDocument::fromJson(missing.toUtf8()).object().value(QStringLiteral("Result")).toBool(true));
}

TEST_F(HttpTest, DevServerPadsTheLogonAnswerWhenAskedTo)
{
    TxHTTP http;
    const QString bare = http.Post(url(QStringLiteral("/Api/Logon")), logonBody(kLogonKey, QDateTime::currentSecsSinceEpoch()));
    // Compared as text, so the order of the names and the absence of spaces are fixed as well.
    EXPECT_EQ(bare, QStringLiteral("{\"Result\":true,\"Message\":\"\",\"PreUpdate\":false}"));
    const QString padded = http.Post(url(QStringLiteral("/Api/Logon?callback=jsonp123")),
                                     logonBody(kLogonKey, QDateTime::currentSecsSinceEpoch()));
    // The callback name and parentheses enclose the unchanged answer, so the bare text can serve
    // as the expected middle part.
    EXPECT_EQ(padded, QStringLiteral("jsonp123(") + bare + QLatin1Char(')'));
    const QString refused =
        http.Post(url(QStringLiteral("/Api/Logon?callback=cb")), logonBody("wrongkey9", QDateTime::currentSecsSinceEpoch()));
    // A refusal is wrapped in the same way. The comparison stops where the message begins, so its
    // wording is left open.
    EXPECT_TRUE(refused.startsWith(QStringLiteral("cb({\"Result\":false,\"Message\":\""))) << refused.toStdString();
}

} // namespace
