/*
 * Runs connection attempts that cannot succeed and checks how soon they end and with which
 * message. Each test builds a LibsshClientFactory from a deadline and a lookup function, hands it
 * to an SFTPService and awaits what connect returns. The lookup is where the tests step in: one
 * blocks on a condition variable, one hands out a port that never answers, and one is the system's
 * own, used against a server that stays silent. Messages are compared word for word, so a change
 * of wording must be made here too.
 */
#include "Services/Libssh/LibsshClient.h"
#include "Remote/SFTPService.h"
#include "Support/Await.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <condition_variable>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A loopback port that never completes a TCP handshake: its one-place queue is already taken,
// so the kernel drops every further SYN and connecting waits until it gives up.
class DeadPort
{
public:
    // The address goes to bind with port 0, so the kernel picks a free one and getsockname reads
    // it back before the filler needs it. The filler connects only after listen; the kernel
    // completes that connection without an accept, and nobody ever takes it off the queue.
    DeadPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_address = address;
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(m_filler, reinterpret_cast<sockaddr *>(&address), length);
    }
    ~DeadPort()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    quint16 port() const { return ntohs(m_address.sin_port); }
    TcpConnection::Address address() const
    {
        // The port travels inside the address, in network order, which is why a lookup that hands
        // out this copy can ignore the port it is asked for.
        TcpConnection::Address copy;
        std::memcpy(&copy.storage, &m_address, sizeof m_address);
        copy.length = sizeof m_address;
        return copy;
    }

private:
    int m_listener = -1;
    int m_filler = -1;
    sockaddr_in m_address{};
};

// A name server that does not answer until the test ends.
struct StuckLookup
{
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    void release()
    {
        // Set under the mutex the lookup waits with, so the change cannot slip in between its
        // check of the flag and its sleep and be missed.
        std::lock_guard lock(mutex);
        done = true;
        released.notify_all();
    }
};

} // namespace

// The connection attempt as a whole: one deadline for the lookup, every address and the
// handshake, and a lookup that hangs never holds up Desconectar or the next connection.
class tst_ConnectDeadline : public QObject
{
    Q_OBJECT

private slots:
    void stuckLookupGivesWay_data();
    void stuckLookupGivesWay();
    void oneDeadlineForEveryAddress();
    void oneDeadlineForTheHandshake();

private:
    static ServerProfile profile(const QString &host, quint16 port)
    {
        ServerProfile p;
        p.host = host;
        p.port = port;
        p.username = QStringLiteral("ana");
        return p;
    }
    QTemporaryDir m_dir;
};

void tst_ConnectDeadline::stuckLookupGivesWay_data()
{
    QTest::addColumn<bool>("byDisconnect");
    QTest::newRow("disconnect") << true;
    QTest::newRow("another connect") << false;
}

void tst_ConnectDeadline::stuckLookupGivesWay()
{
    QFETCH(bool, byDisconnect);
    auto stuck = std::make_shared<StuckLookup>();
    // Locals go in reverse order, so the service and the factory are destroyed first, with the
    // lookup still stuck: a destructor that waited for the lookup would hang the test here. The
    // lookup holds its own shared pointer, so it may wake after the test has returned.
    const auto cleanup = qScopeGuard([&] { stuck->release(); });
    LibsshClientFactory factory(LibsshClient::connectTimeout,
                                [stuck](const QByteArray &host, quint16 port,
                                        std::vector<TcpConnection::Address> &addresses) {
                                    // Only this name hangs; the second connect of the test goes
                                    // through the system lookup.
                                    if (host == "atascado.example") {
                                        std::unique_lock lock(stuck->mutex);
                                        stuck->released.wait(lock, [&] { return stuck->done; });
                                        return EAI_AGAIN;
                                    }
                                    return TcpConnection::systemResolve(host, port, addresses);
                                });
    SFTPService service(factory, m_dir.filePath(QStringLiteral("known_hosts")));
    auto attempt = service.connect(profile(QStringLiteral("atascado.example"), 22), "x");
    // Time for the attempt to get into the lookup; it must still be pending, or the rest would
    // prove nothing.
    QTest::qWait(300);
    QVERIFY(!attempt.isFinished());

    if (byDisconnect) {
        auto closed = service.disconnect();
        QVERIFY(awaitFinished(closed, 3000));
    } else {
        // Nothing is expected to listen on port 1, so a prompt refusal shows that the new attempt
        // ran its course while the old lookup was still blocked.
        auto next = service.connect(profile(QStringLiteral("127.0.0.1"), 1), "x");
        QVERIFY(awaitFinished(next, 3000));
        QCOMPARE(next.result().error().description(),
                 QStringLiteral("127.0.0.1:1 ha rechazado la conexión. Comprueba el servidor y "
                                "el puerto."));
    }
    // The first attempt ends the same way in both rows, and before the lookup is released, which
    // happens only on leaving the test.
    QVERIFY(awaitFinished(attempt, 3000));
    QCOMPARE(attempt.result().error().description(),
             QStringLiteral("Se ha cerrado la conexión con el servidor."));
}

void tst_ConnectDeadline::oneDeadlineForEveryAddress()
{
    DeadPort dead;
    const TcpConnection::Address address = dead.address();
    // Three addresses for one name, none of which answers.
    LibsshClientFactory factory(1500ms, [address](const QByteArray &, quint16,
                                                  std::vector<TcpConnection::Address> &addresses) {
        // Three copies of the dead address, and 0 for success as getaddrinfo would return. With
        // 1500 ms for each address the attempt would take 4500 ms; with one deadline it ends near
        // 1500.
        addresses.assign(3, address);
        return 0;
    });
    SFTPService service(factory, m_dir.filePath(QStringLiteral("known_hosts")));
    QElapsedTimer clock;
    clock.start();
    auto attempt = service.connect(profile(QStringLiteral("tres.example"), dead.port()), "x");
    QVERIFY(awaitFinished(attempt, 10000));
    // Well under three times the deadline, which a deadline per address would take.
    QVERIFY2(clock.elapsed() < 3000, QByteArray::number(clock.elapsed()));
    QCOMPARE(attempt.result().error().description(),
             QStringLiteral("Se agotó el tiempo de espera al conectar con tres.example:%1.")
                 .arg(dead.port()));
}

void tst_ConnectDeadline::oneDeadlineForTheHandshake()
{
    // Takes the TCP connection and never says a word: libssh alone would wait 30 s.
    QTcpServer mute;
    // The kernel accepts the connection into the queue by itself, so the TCP part succeeds and
    // only the SSH handshake is left to run out of time.
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    LibsshClientFactory factory(1000ms, TcpConnection::systemResolve);
    SFTPService service(factory, m_dir.filePath(QStringLiteral("known_hosts")));
    QElapsedTimer clock;
    clock.start();
    auto attempt = service.connect(profile(QStringLiteral("127.0.0.1"), mute.serverPort()), "x");
    QVERIFY(awaitFinished(attempt, 10000));
    // The bound leaves slack over the 1000 ms deadline yet stays far below the 30 s that libssh
    // would take.
    QVERIFY2(clock.elapsed() < 5000, QByteArray::number(clock.elapsed()));
    QCOMPARE(attempt.result().error().description(),
             QStringLiteral("Se agotó el tiempo de espera al conectar con 127.0.0.1:%1.")
                 .arg(mute.serverPort()));
}

QTEST_GUILESS_MAIN(tst_ConnectDeadline)
#include "tst_ConnectDeadline.moc"
