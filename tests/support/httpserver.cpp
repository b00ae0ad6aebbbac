/*
 * Runs a local HTTP/1.1 test server on a thread of its own. HttpServer owns that thread and the
 * route table, HttpServerCore lives on the thread with the listening socket, and each accepted
 * socket gets an HttpConnection that parses requests and streams responses. Every parsed request
 * goes to HttpServer::respond, which logs it under a mutex and calls the handler routed for its
 * path, or answers 404. A response can shape its transfer: fixed or generated body, length,
 * chunked or until-close framing, delay, stall, pieces at an interval or at a byte rate. start or
 * startTls must come before any request.
 */
#include "httpserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Gives the standard phrase for the codes the tests use; any other code gets "Status" unless the
// response sets its own reason.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// 1xx, 204 and 304 responses carry no body, so no length or framing header and no body bytes
// follow their head.
bool statusHasBody(int status)
{
    return status >= 200 && status != 204 && status != 304;
}

// The generated body repeats every 251 bytes; chunks are cut from a buffer
// that holds a little more than one chunk.
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kPeriod = 251;

// Built once, on first use. Byte i is i % 251, so a piece starting at offset o is read from o %
// 251. Being at most kChunk long, it ends inside the buffer: o = 300 starts at 49 and reads at
// most up to 49 + 65536, below the 65787 bytes held.
const QByteArray& patternBuffer()
{
    static const QByteArray buffer = [] {
        QByteArray data(kChunk + kPeriod, Qt::Uninitialized);
        for (qint64 i = 0; i < data.size(); ++i)
            data[i] = char(i % kPeriod);
        return data;
    }();
    return buffer;
}

// One client connection: reads requests one after the other and streams each
// response, with flow control, before it takes the next.
class HttpConnection : public QObject
{
public:
    // The connection takes the socket as its child, so deleting the connection after a disconnect
    // deletes the socket too. The call at the end reads bytes that arrived before the signals were
    // connected.
    HttpConnection(QTcpSocket* socket, HttpServer* server, QObject* parent)
        : QObject(parent)
        , m_socket(socket)
        , m_server(server)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { processInput(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        processInput();
    }

private:
    // Parses complete requests from the buffer one at a time. m_busy stops the loop until pump()
    // finishes the current response and schedules another pass, so pipelined requests are answered
    // in order.
    void processInput()
    {
        m_input.append(m_socket->readAll());
        while (!m_busy) {
            // Without the blank line the head is incomplete, so this waits for more bytes.
            const qsizetype end = m_input.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            HttpServer::Request request;
            const QList<QByteArray> lines = m_input.left(end).split('\n');
            // Counts the head and its blank line. A 40-byte head gives 44, and with Content-Length
            // 10 the request needs 54 buffered bytes.
            qsizetype consumed = end + 4;
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            // Splitting on '\n' leaves each '\r', which trimmed() removes. Lines with no colon, or
            // with one at the start, are dropped.
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            // A missing or non-numeric Content-Length counts as a body of 0 bytes.
            const qint64 bodyLength = request.header("Content-Length").toLongLong();
            // Nothing is removed until the whole body is buffered, so a partial request is parsed
            // again from its start when more bytes arrive.
            if (m_input.size() < consumed + bodyLength)
                return;
            consumed += bodyLength;
            m_input.remove(0, consumed);

            QByteArray path = request.target;
            if (!path.startsWith('/')) {
                // Absolute form, as proxies may send it.
                path = QUrl::fromEncoded(path).path(QUrl::FullyEncoded).toLatin1();
            }
            const qsizetype query = path.indexOf('?');
            request.path = query >= 0 ? path.left(query) : path;

            // Set before respond(), so a delayed send still holds the loop. The timer lambda
            // copies the request, because this one goes out of scope.
            m_busy = true;
            const HttpServer::Response response = m_server->respond(request);
            // Taken from the request first; send() may also set it from the response's own
            // Connection header or from until-close framing.
            m_closeAfter = request.header("Connection").toLower() == "close";
            if (response.delay > 0)
                QTimer::singleShot(response.delay, this, [this, response, request] { send(response, request); });
            else
                send(response, request);
        }
    }

    void send(const HttpServer::Response& response, const HttpServer::Request& request)
    {
        // HEAD gets the same head as GET, lengths included, but no body bytes.
        const bool hasBody = statusHasBody(response.status) && request.method != "HEAD";
        // The length actually sent is generatedLength bytes of pattern when that is set, else the
        // body's size.
        const qint64 length = response.generatedLength >= 0 ? response.generatedLength : response.body.size();

        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
            + (response.reason.isEmpty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
        for (const auto& header : response.headers) {
            head += header.first + ": " + header.second + "\r\n";
            if (header.first.toLower() == "connection" && header.second.toLower() == "close")
                m_closeAfter = true;
        }
        using Framing = HttpServer::Framing;
        // A declaredLength of 0 or more is announced in place of the real length, whatever the
        // framing. Until-close framing has no length, so the connection closes after the body.
        if (statusHasBody(response.status)) {
            if (response.declaredLength >= 0)
                head += "Content-Length: " + QByteArray::number(response.declaredLength) + "\r\n";
            else if (response.framing == Framing::ContentLength)
                head += "Content-Length: " + QByteArray::number(length) + "\r\n";
            if (response.framing == Framing::Chunked)
                head += "Transfer-Encoding: chunked\r\n";
            else if (response.framing == Framing::UntilClose)
                m_closeAfter = true;
        }
        if (m_closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);

        // Sets the transfer state for pump(). Without a body all lengths are 0, so pump() ends the
        // response at once.
        m_body = hasBody && response.generatedLength < 0 ? response.body : QByteArray();
        m_generated = hasBody && response.generatedLength >= 0;
        m_chunked = hasBody && response.framing == Framing::Chunked;
        m_length = hasBody ? length : 0;
        // A stall point below the length sends only part of the body. With length 1000 and
        // stallAfter 300, 300 bytes go out and the response never completes.
        m_limit = response.stallAfter >= 0 ? std::min(m_length, response.stallAfter) : m_length;
        m_sent = 0;
        m_pieceInterval = response.pieceInterval;
        // Pieces are capped at kChunk, so a generated piece always fits the pattern buffer.
        m_pieceSize = response.pieceSize > 0 ? std::min(response.pieceSize, kChunk) : kChunk;
        m_rate = response.bytesPerSecond;
        m_rateClock.start();
        pump();
    }

    // Runs after send() and on every bytesWritten. Without a rate it keeps fewer than four chunks
    // queued in the socket, so a slow reader holds the writer back. With a rate it times each
    // piece instead. m_pacing keeps bytesWritten from sending while a timer waits.
    void pump()
    {
        if (!m_busy || m_pacing)
            return;
        while (m_sent < m_limit && (m_rate > 0 || m_socket->bytesToWrite() < 4 * kChunk)) {
            if (m_rate > 0) {
                // The piece that begins at m_sent is due when its first byte is.
                const qint64 dueAt = m_sent * 1000 / m_rate;
                const qint64 now = m_rateClock.elapsed();
                if (dueAt > now) {
                    m_pacing = true;
                    QTimer::singleShot(int(dueAt - now), Qt::PreciseTimer, this, [this] {
                        m_pacing = false;
                        pump();
                    });
                    return;
                }
            }
            // Chunked framing wraps each piece in its size in hex and CRLFs, so 4096 bytes go out
            // as "1000\r\n", the data, then "\r\n".
            const qint64 size = std::min(m_pieceSize, m_limit - m_sent);
            if (m_chunked)
                m_socket->write(QByteArray::number(size, 16) + "\r\n");
            if (m_generated)
                m_socket->write(patternBuffer().constData() + m_sent % kPeriod, size);
            else
                m_socket->write(m_body.constData() + m_sent, size);
            if (m_chunked)
                m_socket->write("\r\n");
            m_sent += size;
            // The piece interval applies only without a rate, and never after the last piece.
            if (m_rate <= 0 && m_pieceInterval > 0 && m_sent < m_limit) {
                m_pacing = true;
                QTimer::singleShot(m_pieceInterval, this, [this] {
                    m_pacing = false;
                    pump();
                });
                return;
            }
        }
        // After a stall m_sent stays below m_length, so m_busy stays true and no further request
        // on this connection is answered.
        if (m_sent < m_length)
            return; // more to come, or stalled for good
        // The zero-length chunk ends a chunked body.
        if (m_chunked)
            m_socket->write("0\r\n\r\n");
        m_busy = false;
        m_body.clear();
        if (m_closeAfter) {
            m_socket->disconnectFromHost();
            return;
        }
        // Requests that came in while busy are already in m_input and bring no new readyRead, so
        // the buffer is parsed again from the event loop.
        QTimer::singleShot(0, this, [this] { processInput(); });
    }

    QTcpSocket* m_socket;
    HttpServer* m_server;
    QByteArray m_input;
    bool m_busy = false;
    bool m_closeAfter = false;
    QByteArray m_body;
    bool m_generated = false;
    bool m_chunked = false;
    qint64 m_length = 0;
    qint64 m_limit = 0;
    qint64 m_sent = 0;
    int m_pieceInterval = 0;
    qint64 m_pieceSize = kChunk;
    qint64 m_rate = 0;
    QElapsedTimer m_rateClock;
    bool m_pacing = false;
};

} // namespace

// Lives on the server's thread with the listening socket and the connections.
class HttpServerCore : public QObject
{
public:
    explicit HttpServerCore(HttpServer* owner)
        : m_owner(owner)
    {
    }

    quint16 listen(bool tls, const QSslCertificate& certificate, const QSslKey& key)
    {
        if (tls) {
            auto* server = new QSslServer(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(certificate);
            configuration.setPrivateKey(key);
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            server->setSslConfiguration(configuration);
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        // Connections are children of the core, so deleting the core closes them all.
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                new HttpConnection(socket, m_owner, this);
        });
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_server->serverPort();
    }

private:
    HttpServer* m_owner;
    QTcpServer* m_server = nullptr;
};

// Names compare without case. A missing header gives a null array, which conditional() tells apart
// from an empty value.
QByteArray HttpServer::Request::header(const QByteArray& name) const
{
    const QByteArray wanted = name.toLower();
    for (const auto& header : headers) {
        if (header.first.toLower() == wanted)
            return header.second;
    }
    return QByteArray();
}

HttpServer::HttpServer() = default;

// The core and its connections belong to the server thread, so they are deleted there. The call
// waits for that before the thread is stopped.
HttpServer::~HttpServer()
{
    if (!m_thread)
        return;
    HttpServerCore* core = m_core;
    QMetaObject::invokeMethod(core, [core] { delete core; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool HttpServer::start()
{
    return startServer(false, QSslCertificate(), QSslKey());
}

bool HttpServer::startTls(const QSslCertificate& certificate, const QSslKey& key)
{
    return startServer(true, certificate, key);
}

// A second start returns false and leaves the running server as it is. The listen call blocks
// until the core has bound, so the port is known on return.
bool HttpServer::startServer(bool tls, const QSslCertificate& certificate, const QSslKey& key)
{
    if (m_thread)
        return false;
    m_tls = tls;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("HttpServer"));
    m_core = new HttpServerCore(this);
    m_core->moveToThread(m_thread);
    m_thread->start();
    quint16 port = 0;
    HttpServerCore* core = m_core;
    QMetaObject::invokeMethod(
        core, [&] { port = core->listen(tls, certificate, key); }, Qt::BlockingQueuedConnection);
    m_port = port;
    return port != 0;
}

QUrl HttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), QString::number(m_port), path));
}

// Routes may change while the server runs. The mutex is shared with respond(), which runs on the
// server thread.
void HttpServer::route(const QString& path, Handler handler)
{
    QMutexLocker locker(&m_mutex);
    m_routes.insert(path, std::move(handler));
}

// The handler holds its own copy of the response, so every request to the path gets the same
// answer.
void HttpServer::route(const QString& path, const Response& response)
{
    route(path, [response](const Request&) { return response; });
}

QList<HttpServer::Request> HttpServer::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

QList<HttpServer::Request> HttpServer::requests(const QString& path) const
{
    QList<Request> matching;
    for (const Request& request : requests()) {
        if (request.path == path.toLatin1())
            matching.append(request);
    }
    return matching;
}

void HttpServer::clearRequests()
{
    QMutexLocker locker(&m_mutex);
    m_requests.clear();
}

// Every request is logged, including those answered 404. The handler is copied out under the lock
// and runs outside it, so it may itself call route() or requests().
HttpServer::Response HttpServer::respond(const Request& request)
{
    Handler handler;
    {
        QMutexLocker locker(&m_mutex);
        m_requests.append(request);
        handler = m_routes.value(QString::fromLatin1(request.path));
    }
    if (!handler) {
        Response notFound;
        notFound.status = 404;
        notFound.body = "not found";
        return notFound;
    }
    return handler(request);
}

HttpServer::Response HttpServer::ok(const QByteArray& body, const QByteArray& contentType)
{
    Response response;
    response.body = body;
    response.headers.append({"Content-Type", contentType});
    return response;
}

HttpServer::Response HttpServer::redirect(int status, const QByteArray& location)
{
    Response response;
    response.status = status;
    response.headers.append({"Location", location});
    return response;
}

// Answers 304 with no body when If-None-Match equals the ETag, or If-Modified-Since equals the
// Last-Modified text exactly. Both validators are sent either way.
HttpServer::Handler HttpServer::conditional(const QByteArray& body, const QByteArray& etag,
                                           const QByteArray& lastModified)
{
    return [=](const Request& request) {
        Response response;
        response.headers.append({"ETag", etag});
        response.headers.append({"Last-Modified", lastModified});
        const QByteArray noneMatch = request.header("If-None-Match");
        const QByteArray modifiedSince = request.header("If-Modified-Since");
        if ((!noneMatch.isNull() && noneMatch == etag) || (!modifiedSince.isNull() && modifiedSince == lastModified)) {
            response.status = 304;
            return response;
        }
        response.body = body;
        return response;
    };
}

// Compares the whole Authorization header: user "a" with password "b" expects "Basic YTpi". Any
// other value gets the 401 challenge.
HttpServer::Handler HttpServer::basicAuth(const QByteArray& user, const QByteArray& password, const QByteArray& realm,
                                         Handler inner)
{
    const QByteArray expected = "Basic " + (user + ':' + password).toBase64();
    return [=](const Request& request) {
        if (request.header("Authorization") == expected)
            return inner(request);
        Response challenge;
        challenge.status = 401;
        challenge.headers.append({"WWW-Authenticate", "Basic realm=\"" + realm + '"'});
        challenge.body = "authentication required";
        return challenge;
    };
}

// Gives the same bytes the server streams for a generated body, from the given offset, so a test
// can check a download or a range of it.
QByteArray HttpServer::generatedData(qint64 offset, qint64 length)
{
    QByteArray data(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        data[i] = char((offset + i) % kPeriod);
    return data;
}

// Has openssl write a key and a self-signed certificate into the directory, then loads both. On
// any failure it fills error and returns false.
bool HttpServer::makeSelfSignedCertificate(const QString& directory, QSslCertificate* certificate, QSslKey* key,
                                           QString* error)
{
    const QString certificatePath = directory + QStringLiteral("/server-cert.pem");
    const QString keyPath = directory + QStringLiteral("/server-key.pem");
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=movanta-test-server"), QStringLiteral("-keyout"), keyPath,
                   QStringLiteral("-out"), certificatePath});
    // Output is merged, so the error carries openssl's own messages.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll()) + openssl.errorString();
        return false;
    }
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the generated certificate or key");
        return false;
    }
    *certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
    *key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (certificate->isNull() || key->isNull()) {
        *error = QStringLiteral("the generated certificate or key does not load");
        return false;
    }
    return true;
}
