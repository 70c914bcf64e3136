// A peer that floods the Wi-Fi receiver's heartbeat port (open to any address, read on the GUI
// thread) at a fixed rate, reconnecting whenever it is dropped. Prints for each phase the GUI
// thread's longest gap between two turns of its event loop (and its own CPU time in that gap),
// the most the receiving side held at once, the growth of the process's peak resident memory and
// what the peer got rid of: first with no peer (the baseline), then the receiver as it is, then a
// connection read as heartbeat connections were read before (everything at each check, every
// 2 s, with no bound on the socket's buffer). Arguments: seconds a phase (8), peer MiB/s (100).
#include "BenchSupport.h"

#include "Communication/Network/WifiReceiver.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

// Writes to 127.0.0.1:port at `bytesPerSecond` from its own thread until stopped; connects again
// whenever the host closes the connection.
class FloodPeer
{
public:
    FloodPeer(quint16 port, qint64 bytesPerSecond)
        : thread([this, port, bytesPerSecond] { run(port, bytesPerSecond); })
    {
    }
    ~FloodPeer()
    {
        stopping = true;
        thread.join();
    }
    qint64 sent() const { return sentBytes; }
    int connections() const { return connected; }

private:
    void run(quint16 port, qint64 bytesPerSecond)
    {
        const QByteArray chunk(64 * 1024, 'x');
        const auto start = std::chrono::steady_clock::now();
        int fd = -1;
        while (!stopping) {
            if (fd < 0) {
                fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_port = htons(port);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    ::close(fd);
                    fd = -1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                ++connected;
            }
            const double due = double(sentBytes) / double(bytesPerSecond);
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (due > now) {
                std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
                continue;
            }
            const ssize_t written = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (written > 0) {
                sentBytes += written;
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                ::close(fd); // dropped: come again
                fd = -1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (fd >= 0)
            ::close(fd);
    }

    std::atomic<bool> stopping {false};
    std::atomic<qint64> sentBytes {0};
    std::atomic<int> connected {0};
    std::thread thread;
};

struct Figures
{
    double longestMs = 0;
    double longestCpuMs = 0;
    qint64 mostHeld = 0;
    long peakGrowthKb = 0;
    qint64 sent = 0;
    int connections = 0;
    int drops = 0;
};

// Runs the event loop for `seconds` while `held` is looked at at every turn.
Figures measure(double seconds, const std::function<qint64()>& held, FloodPeer* peer)
{
    Figures figures;
    Bench::resetPeak();
    const long peakBefore = Bench::statusKb("VmHWM:");
    QTimer look;
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] { figures.mostHeld = qMax(figures.mostHeld, held()); });
    Bench::LoopWatch watch;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
    watch.start();
    look.start();
    end.start(int(seconds * 1000));
    QCoreApplication::exec();
    watch.stop();
    figures.longestMs = watch.longestMs();
    figures.longestCpuMs = watch.longestCpuMs();
    figures.peakGrowthKb = Bench::statusKb("VmHWM:") - peakBefore;
    if (peer) {
        figures.sent = peer->sent();
        figures.connections = peer->connections();
    }
    return figures;
}

void print(const char* what, const Figures& figures)
{
    std::printf("%-44s longest GUI gap %8.1f ms (its CPU %7.1f ms), held at most %10lld bytes, "
                "peak memory +%7ld kB; peer sent %6.0f MiB over %d connections, %d drops\n",
        what, figures.longestMs, figures.longestCpuMs, static_cast<long long>(figures.mostHeld),
        figures.peakGrowthKb, double(figures.sent) / (1 << 20), figures.connections, figures.drops);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    Bench::useHome(home.path());
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 8.0;
    const qint64 rate = qint64((argc > 2 ? QByteArray(argv[2]).toDouble() : 100.0) * (1 << 20));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nov.Network.warning=false"));
    Bench::selectSession(home.path());
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Network/WifiBridgeTcpPortData"), 0);
    helper->setSetting(QStringLiteral("Network/WifiBridgeTcpPortHeartBeat"), 0);
    helper->setSetting(QStringLiteral("Network/WifiHeartBeatInterval"), 2000);
    WifiReceiver::setListenAddress(QHostAddress::LocalHost);
    std::printf("Heartbeat port flooded at %.0f MiB/s for %.0f s a phase (checks every 2 s); load %s\n",
        double(rate) / (1 << 20), seconds, qPrintable(Bench::loadAverage()));

    {
        WifiReceiver receiver;
        int drops = 0;
        QObject::connect(&receiver, &WifiReceiver::hostDisconnected, [&drops] { ++drops; });
        const auto held = [&receiver] { return receiver.heartBeatBytesHeld(); };
        print("no peer (baseline)", measure(seconds, held, nullptr));
        FloodPeer peer(receiver.heartBeatPort(), rate);
        Figures flooded = measure(seconds, held, &peer);
        flooded.drops = drops;
        print("flooding peer, the receiver", flooded);
    }

    // The way heartbeat connections were read before: nothing until the check, then all at once.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QList<QTcpSocket*> sockets;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            sockets.append(socket);
    });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        for (QTcpSocket* socket : qAsConst(sockets)) {
            socket->write(WifiReceiver::kHeartBeatString);
            (void)socket->readAll().indexOf(WifiReceiver::kHeartBeatString);
        }
    });
    check.start(2000);
    const auto held = [&sockets] {
        qint64 bytes = 0;
        for (QTcpSocket* socket : qAsConst(sockets))
            bytes += socket->bytesAvailable();
        return bytes;
    };
    FloodPeer peer(server.serverPort(), rate);
    print("flooding peer, read at each check (before)", measure(seconds, held, &peer));
    return 0;
}
