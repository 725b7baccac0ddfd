#include "Services/Libssh/AgentFilter.h"
#include "Support/StallingAgent.h"

#include <QTemporaryDir>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

// An agent that keeps its answer (a confirmation never given, a token never touched) must not
// keep the login waiting for ever: every wait ends at the limit or when the login is
// interrupted, and the filter then hangs up on libssh, which returns.
class tst_AgentFilter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void waitsEnd_data();
    void identitiesWaitEnds();
    void identitiesWaitEnds_data() { waitsEnd_data(); }
    void relayedWaitEnds();
    void relayedWaitEnds_data() { waitsEnd_data(); }

private:
    QByteArray exchange(int fd, const QByteArray &body);
    std::unique_ptr<QTemporaryDir> m_folder;
};

namespace {

QByteArray message(const QByteArray &body)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char(body.size() >> shift));
    return bytes + body;
}

int connectTo(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Interrupted once `after` has passed since it was made; never when `after` is zero.
std::function<bool()> interruptedAfter(std::chrono::milliseconds after)
{
    const auto start = std::chrono::steady_clock::now();
    return [=] { return after > 0ms && std::chrono::steady_clock::now() - start >= after; };
}

} // namespace

void tst_AgentFilter::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void tst_AgentFilter::waitsEnd_data()
{
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("interruptAfterMs"); // 0: never
    QTest::addColumn<bool>("timedOut");
    QTest::newRow("the limit passes") << 300 << 0 << true;
    QTest::newRow("the login is interrupted") << 60000 << 300 << false;
}

void tst_AgentFilter::identitiesWaitEnds()
{
    QFETCH(int, limitMs);
    QFETCH(int, interruptAfterMs);
    QFETCH(bool, timedOut);
    StallingAgent agent(m_folder->filePath("agent.sock"), StallingAgent::Holds::everything);
    QList<bool> waiting;
    const AgentFilter::Waits waits{interruptedAfter(std::chrono::milliseconds(interruptAfterMs)),
                                   [&](bool now) { waiting << now; },
                                   std::chrono::milliseconds(limitMs)};

    const AgentFilter::Listing listing =
        AgentFilter::identities(m_folder->filePath("agent.sock"), waits);

    QCOMPARE(listing.timedOut, timedOut);
    QVERIFY(!listing.identities);
    // The wait was the agent's, told as such so that it does not count against the connection.
    QCOMPARE(waiting, (QList<bool>{true, false}));
    QVERIFY(QTest::qWaitFor([&] { return agent.abandoned() == 1; }, 5000));
}

void tst_AgentFilter::relayedWaitEnds()
{
    QFETCH(int, limitMs);
    QFETCH(int, interruptAfterMs);
    QFETCH(bool, timedOut);
    const QByteArray chosen = "clave-elegida", other = "otra-clave";
    StallingAgent agent(m_folder->filePath("agent.sock"), StallingAgent::Holds::signatures,
                        {other, chosen});
    AgentFilter filter(m_folder->filePath("agent.sock"),
                       {interruptedAfter(std::chrono::milliseconds(interruptAfterMs)), nullptr,
                        std::chrono::milliseconds(limitMs)});
    QVERIFY(filter.isListening());
    filter.allowOnly(chosen);
    // As libssh: the identities first, then a request to sign with the one it was given.
    const int client = connectTo(filter.socketPath());
    QVERIFY(client >= 0);
    const QByteArray listed = exchange(client, QByteArray(1, 11));
    QVERIFY(listed.contains(chosen));
    QVERIFY(!listed.contains(other));

    const QByteArray signature = exchange(client, QByteArray(1, 13) + chosen);

    // The filter hung up on the client instead of answering, and on the agent too.
    QVERIFY(signature.isEmpty());
    ::close(client);
    QCOMPARE(filter.timedOut(), timedOut);
    QCOMPARE(agent.held(), 1);
    QVERIFY(QTest::qWaitFor([&] { return agent.abandoned() == 1; }, 5000));
}

// Sends one request and reads the whole answer; empty when the other side hangs up.
QByteArray tst_AgentFilter::exchange(int fd, const QByteArray &body)
{
    const QByteArray request = message(body);
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return {};
    QByteArray answer;
    char buffer[4096];
    // A blocking read: the test would hang here if the filter kept the client waiting.
    while (answer.size() < 4 || answer.size() < 4 + qsizetype(quint8(answer[0]) << 24 |
                                                              quint8(answer[1]) << 16 |
                                                              quint8(answer[2]) << 8 |
                                                              quint8(answer[3]))) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        answer.append(buffer, n);
    }
    return answer;
}

QTEST_GUILESS_MAIN(tst_AgentFilter)
#include "tst_AgentFilter.moc"
