// The ward server's REST endpoints against the stand-in ward server on loopback: pairing, token,
// token check, every list and tag endpoint, the answers that fail, a server that stops in the
// middle of a call, HTTPS only for credentials, and no credential in a log.
#include "DefaultSettings.h"
#include "LoopbackHttpServer.h"
#include "RestRig.h"
#include "Sanvik/Datalayer/Department.h"
#include "Sanvik/Datalayer/Medication.h"
#include "Sanvik/Datalayer/Nurse.h"
#include "Sanvik/Datalayer/Patient.h"
#include "Sanvik/Datalayer/Restinterfaces/DepartmentData.h"
#include "Sanvik/Datalayer/Restinterfaces/MedicationData.h"
#include "Sanvik/Datalayer/Restinterfaces/Monitoring.h"
#include "Sanvik/Datalayer/Restinterfaces/NurseAssignTag.h"
#include "Sanvik/Datalayer/Restinterfaces/Nurses.h"
#include "Sanvik/Datalayer/Restinterfaces/Pairing.h"
#include "Sanvik/Datalayer/Restinterfaces/PatientData.h"
#include "Sanvik/Datalayer/Restinterfaces/RoomAssignTag.h"
#include "Sanvik/Datalayer/Restinterfaces/RoomData.h"
#include "Sanvik/Datalayer/Restinterfaces/RoomSections.h"
#include "Sanvik/Datalayer/Restinterfaces/TestAuth.h"
#include "Sanvik/Datalayer/Restinterfaces/Token.h"
#include "Sanvik/Datalayer/Room.h"
#include "Sanvik/Datalayer/RoomSection.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSslConfiguration>

#include <functional>
#include <memory>

using namespace RestRig;
using Ward::WardServer;

namespace {

// Global because a Qt message handler is a plain function and carries no object with it.
QStringList g_log;
QtMessageHandler g_previous = nullptr;

// Passes each message on to the handler that was there before, so capturing does not hide output
// or take messages away from whoever else listens.
void captureAll(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_log.append(message);
    if (g_previous)
        g_previous(type, context, message);
}

// Every message, debug included, while it lives.
class LogCapture
{
public:
    // The log is cleared here and not in the destructor, so a test can read g_log after the
    // capture has ended. Only one capture may live at a time: a second would store captureAll as
    // its own predecessor, and the first message would then recurse without end.
    LogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        g_log.clear();
        g_previous = qInstallMessageHandler(captureAll);
    }
    // An empty rule string removes the filter set by the constructor, so debug output falls back
    // to the default.
    ~LogCapture()
    {
        qInstallMessageHandler(g_previous);
        QLoggingCategory::setFilterRules(QString());
    }
};

// Makes an endpoint (which may request at once) and reads its records.
using EndpointMaker = std::function<RestInterface*(QMutex*)>;
using RecordReader = std::function<QStringList(QObject*)>;

// The order of the texts is the order of the expected records in listEndpoints_data(). The cast is
// not checked, so this reader may only be given Patient records.
QStringList readPatient(QObject* o)
{
    auto* p = qobject_cast<Patient*>(o);
    return {p->getId(), p->getFirstname(), p->getLastname(), p->getRoomNumber(), p->getBedNumber()};
}

} // namespace

// QTest columns of these types need the declarations. They stand outside the unnamed namespace
// because the macro specialises a template of Qt's at global scope.
Q_DECLARE_METATYPE(EndpointMaker)
Q_DECLARE_METATYPE(RecordReader)
Q_DECLARE_METATYPE(WardServer::Fault)
Q_DECLARE_METATYPE(LoopbackHttpServer::Framing)

class TestHospitalRest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test, while init() and cleanup() run around every
    // single data row.
    void initTestCase();
    void init();
    void cleanup();

    void pairingStoresTheIdentityEnciphered_data();
    void pairingStoresTheIdentityEnciphered();
    void pairingWithAWrongPassphraseStoresNothing();
    void tokenRequestStoresTheTokenEnciphered();
    void tokenExpiry_data();
    void tokenExpiry();
    void pairingWithoutPasswordSendsAnEmptyPassword();
    void tokenBeforePairingSendsThePlaceholder();
    void tokenCheck();
    void withoutTokenTheHeaderIsABareBearer();
    void listEndpoints_data();
    void listEndpoints();
    void roomSectionsFollowTheRoomId();
    void tagAssignments();
    void monitoringItemReachesTheServer();
    void failingAnswers_data();
    void failingAnswers();
    void recordsLiveUntilTheSecondNextAnswer();
    void serverStopsMidCall_data();
    void serverStopsMidCall();
    void slowServersFailAtTheDeadline_data();
    void slowServersFailAtTheDeadline();
    void answersAreBoundedInSize_data();
    void answersAreBoundedInSize();
    void endpointDestroyedWithARequestOutstanding();
    void credentialsGoOnlyToHttps_data();
    void credentialsGoOnlyToHttps();
    void httpsWithAVerifiedCertificate();
    void secretsNeverReachALog();

private:
    // Pairs with the passphrase, fetches a token and checks it: the outcome of each, in order.
    QStringList pairTokenAndCheck(const QString& passphrase);
    void authorise();

    // One server serves the whole run and its requests add up, so tests compare with a count taken
    // beforehand or look at the last request, not at absolute numbers.
    WardServer server;
    // Shared by the endpoints of all tests. As a member it outlives every endpoint that a test
    // makes on its stack and that holds its address.
    QMutex tokenMutex;
};

void TestHospitalRest::initTestCase()
{
    OrvaniTest::useProgramSettings();
    QVERIFY(server.start());
}

// Undoes what earlier rows left behind: canned replies, an address pointing at a test's own
// server, and the room number and nurse filter that listEndpoints() changes.
void TestHospitalRest::init()
{
    server.clearReplies();
    pointAt(server.baseUrl());
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Hospital/RoomNumber"), QStringLiteral("TestRoom01"));
    helper->setSetting(QStringLiteral("Hospital/nurseFilter"), QStringLiteral("nurse"));
}

void TestHospitalRest::cleanup()
{
    OrvaniTest::verifyExpectations();
}

// The order matters: pairing stores the device name and password that the token request sends, and
// the token request stores the bearer token that the check sends. A step that fails does not stop
// the next, so the list has three entries either way.
QStringList TestHospitalRest::pairTokenAndCheck(const QString& passphrase)
{
    QStringList outcomes;
    // The outcome is attached before the request runs, so no signal is missed. Only the last
    // signal is kept: a 401, which gives "authorize" and then "failed", appears as "failed".
    auto finish = [&outcomes](RestInterface& endpoint, const std::function<void()>& request) {
        Outcome outcome(&endpoint);
        request();
        outcomes << (outcome.wait() ? outcome.last() : QStringLiteral("no answer"));
    };
    Pairing pairing(nullptr, &tokenMutex);
    finish(pairing, [&] { pairing.update(passphrase); });
    Token token(nullptr, &tokenMutex);
    finish(token, [&] { token.post(); });
    TestAuth check(nullptr, &tokenMutex);
    finish(check, [&] { check.update(); });
    return outcomes;
}

// The comparison returns from this helper only, so a caller goes on even if authorising failed;
// the failure is recorded all the same.
void TestHospitalRest::authorise()
{
    // The arguments are the passphrase the server will accept, then the device id, device name and
    // password it hands out in return.
    server.setPairing(QStringLiteral("pair-me"), QStringLiteral("dev-0001"),
        QStringLiteral("bedside-0001"), QStringLiteral("s3cret"));
    QCOMPARE(pairTokenAndCheck(QStringLiteral("pair-me")), (QStringList {"done", "done", "done"}));
}

// Each row after the first holds a character that means something in an address or has to be
// encoded for it, so a passphrase put in raw would arrive changed.
void TestHospitalRest::pairingStoresTheIdentityEnciphered_data()
{
    QTest::addColumn<QString>("passphrase");
    QTest::newRow("plain") << "pair-me";
    QTest::newRow("blank") << "two words";
    // Unencoded, this would arrive as two parameters, passphrase=a and b=c. The check for exactly
    // one query item catches that.
    QTest::newRow("ampersand and equals") << "a&b=c";
    // Unencoded, everything from the hash on would be a fragment, which is not sent, and the
    // server would see only "before".
    QTest::newRow("hash") << "before#after";
    // A form decoder reads a bare plus as a blank, which would turn this into "1 1".
    QTest::newRow("plus") << "1+1";
    // Unless the percent sign is itself encoded, %41 decodes to the letter A and the server sees
    // "100A".
    QTest::newRow("percent") << "100%41";
    QTest::newRow("slash and umlaut") << "Grüße/ward";
}

void TestHospitalRest::pairingStoresTheIdentityEnciphered()
{
    QFETCH(QString, passphrase);
    // Built from the row's passphrase, so a password left in the settings by an earlier row would
    // not pass the check below.
    const QString password = QStringLiteral("pw-%1-ZQ").arg(QString::number(qHash(passphrase), 16));
    server.setPairing(passphrase, QStringLiteral("dev-42"), QStringLiteral("bedside 42"), password);
    const int before = server.requestsTo(QStringLiteral("api/Device/Pairing")).size();

    Pairing pairing(nullptr, &tokenMutex);
    // Runs the event loop for a moment, so that a request started by the constructor would have
    // time to reach the server.
    QTest::qWait(50);
    // Nothing is sent at construction.
    QCOMPARE(server.requestsTo(QStringLiteral("api/Device/Pairing")).size(), before);
    Outcome outcome(&pairing);
    pairing.update(passphrase);
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, QStringList {"done"});

    // The passphrase reached the server as one query value, as typed.
    const Ward::WardRequest request
        = server.requestsTo(QStringLiteral("api/Device/Pairing")).last();
    QCOMPARE(request.query().size(), 1);
    QCOMPARE(request.query().first().first, QStringLiteral("passphrase"));
    QCOMPARE(request.query().first().second, passphrase);

    Helper* helper = Helper::getInstance();
    QCOMPARE(helper->getSetting(QStringLiteral("Hospital/DeviceId")).toString(),
        QStringLiteral("dev-42"));
    QCOMPARE(helper->getSetting(QStringLiteral("Hospital/DeviceName")).toString(),
        QStringLiteral("bedside 42"));
    QCOMPARE(storedDevicePassword(), password);
    // Together with the line above this shows both halves: the password can be read back, yet its
    // bytes do not stand in the settings file.
    QVERIFY(!settingsFileBytes().contains(password.toUtf8()));
}

void TestHospitalRest::pairingWithAWrongPassphraseStoresNothing()
{
    server.setPairing(
        QStringLiteral("right"), QStringLiteral("dev-1"), QStringLiteral("n"), QStringLiteral("p"));
    Helper* helper = Helper::getInstance();
    // A known id is laid down first, so a failed pairing that cleared or replaced it would be
    // noticed.
    helper->setSetting(QStringLiteral("Hospital/DeviceId"), QStringLiteral("kept"));
    Pairing pairing(nullptr, &tokenMutex);
    Outcome outcome(&pairing);
    pairing.update(QStringLiteral("wrong"));
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, QStringList {"failed"});
    QCOMPARE(
        helper->getSetting(QStringLiteral("Hospital/DeviceId")).toString(), QStringLiteral("kept"));
}

void TestHospitalRest::tokenRequestStoresTheTokenEnciphered()
{
    // A password that a form decoder would misread if it were not fully encoded.
    const QString password = QStringLiteral("a+b %41&c=d");
    // Sent raw, this password would decode as "a b A" followed by a separate field c=d: the plus
    // turns into a blank, %41 into A, and the ampersand ends the value. The blank in the device
    // name tests the same for the user name.
    server.setPairing(
        QStringLiteral("pair-me"), QStringLiteral("dev-1"), QStringLiteral("bed side"), password);
    Pairing pairing(nullptr, &tokenMutex);
    Outcome paired(&pairing);
    pairing.update(QStringLiteral("pair-me"));
    QVERIFY(paired.wait());

    const int before = server.requestsTo(QStringLiteral("Token")).size();
    Token token(nullptr, &tokenMutex);
    Outcome outcome(&token);
    token.post();
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, QStringList {"done"});
    const QString first = server.issuedToken();
    QCOMPARE(storedToken(), first);
    QVERIFY(!settingsFileBytes().contains(first.toUtf8()));

    // Posting again on the same endpoint must build the same body anew, without adding to the
    // first one or changing the stored password.
    token.post();
    // The number given to wait() is the total of finished requests since the outcome was attached,
    // not how many more to wait for.
    QVERIFY(outcome.wait(2));
    const QList<Ward::WardRequest> requests
        = server.requestsTo(QStringLiteral("Token")).mid(before);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).body, requests.at(1).body);
    // The list holds the decoded fields, so this proves what the server understands and not just
    // which bytes were sent.
    const Ward::Fields expected {
        {"grant_type", "password"}, {"username", "bed side"}, {"password", password}};
    for (const Ward::WardRequest& request : requests) {
        QCOMPARE(request.form(), expected);
        // A null header is one that is absent. The token request must not carry an older bearer
        // token.
        QVERIFY(request.header("authorization").isNull());
        QVERIFY(request.header("content-type").startsWith("application/x-www-form-urlencoded"));
    }
    // The second token has replaced the first in the settings.
    QCOMPARE(storedToken(), server.issuedToken());
}

// The stored expiry is the time of the answer plus expires_in minus a margin of 14400 seconds. A
// lifetime that cannot be used counts as 0, which puts the expiry 14400 seconds into the past; the
// token itself is stored all the same.
void TestHospitalRest::tokenExpiry_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qint64>("offsetSecs"); // expiry minus now
    // 86400 - 14400 leaves 72000 seconds, so the token counts as expired four hours before the
    // server would drop it.
    QTest::newRow("a day") << QByteArray(R"({"access_token":"t1","expires_in":86400})")
                           << qint64(86400 - 14400);
    QTest::newRow("exactly the margin")
        << QByteArray(R"({"access_token":"t2","expires_in":14400})") << qint64(0);
    QTest::newRow("missing") << QByteArray(R"({"access_token":"t3"})") << qint64(-14400);
    // A number in quotes is not converted. Had it been taken as 3600, the offset would be 3600 -
    // 14400 = -10800.
    QTest::newRow("not a number") << QByteArray(R"({"access_token":"t4","expires_in":"3600"})")
                                  << qint64(-14400);
    // A fraction is not cut to 3600 either; the whole value is discarded.
    QTest::newRow("not whole") << QByteArray(R"({"access_token":"t5","expires_in":3600.5})")
                               << qint64(-14400);
    // Beyond any plausible lifetime, and beyond what 64 bits hold: no expiry, not a wrapped one.
    QTest::newRow("beyond 64 bits")
        << QByteArray(R"({"access_token":"t6","expires_in":1e300})") << qint64(-14400);
    // Taking the margin off this value would overflow 64 bits, so it has to be rejected before the
    // subtraction.
    QTest::newRow("most negative 64-bit number")
        << QByteArray(R"({"access_token":"t7","expires_in":-9223372036854775808})")
        << qint64(-14400);
    // This fits into 64 bits with ease and is still treated as no lifetime, so there is an upper
    // limit on plausibility besides the one on range.
    QTest::newRow("a thousand years")
        << QByteArray(R"({"access_token":"t8","expires_in":31536000000})") << qint64(-14400);
    // A negative lifetime of ordinary size is kept and reckoned as it stands: -86400 - 14400 =
    // -100800.
    QTest::newRow("expired a day ago")
        << QByteArray(R"({"access_token":"t9","expires_in":-86400})") << qint64(-86400 - 14400);
}

void TestHospitalRest::tokenExpiry()
{
    QFETCH(QByteArray, answer);
    QFETCH(qint64, offsetSecs);
    server.setReply(QStringLiteral("Token"), 200, answer);
    Token token(nullptr, &tokenMutex);
    Outcome outcome(&token);
    // The expiry is worked out at some moment between the two clock readings, so it is checked
    // against a window and not against one value.
    const QDateTime before = QDateTime::currentDateTime();
    token.post();
    QVERIFY(outcome.wait());
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(outcome.seen, QStringList {"done"});
    const QDateTime expiry = Helper::getInstance()
                                 ->getSetting(QStringLiteral("Hospital/TokenExpiryDate"))
                                 .toDateTime();
    // The extra second on either side leaves room for a stored time without fractions of a second.
    QVERIFY2(expiry >= before.addSecs(offsetSecs).addSecs(-1)
            && expiry <= after.addSecs(offsetSecs).addSecs(1),
        qPrintable(expiry.toString(Qt::ISODate)));
    QCOMPARE(
        storedToken(), QJsonDocument::fromJson(answer).object().value("access_token").toString());
}

void TestHospitalRest::pairingWithoutPasswordSendsAnEmptyPassword()
{
    // The answer leaves the password out. Pairing still succeeds and stores an empty one, so a
    // password from an earlier pairing does not stay behind.
    server.setReply(
        QStringLiteral("api/Device/Pairing"), 200, R"({"DeviceId":"d9","DeviceName":"n9"})");
    Pairing pairing(nullptr, &tokenMutex);
    Outcome paired(&pairing);
    pairing.update(QStringLiteral("anything"));
    QVERIFY(paired.wait());
    QCOMPARE(paired.seen, QStringList {"done"});
    QCOMPARE(storedDevicePassword(), QString());

    Token token(nullptr, &tokenMutex);
    Outcome outcome(&token);
    token.post();
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, QStringList {"failed"}); // the stand-in does not know that device
    // The password field must be present with an empty value, not left out.
    const Ward::Fields expected {{"grant_type", "password"}, {"username", "n9"}, {"password", ""}};
    QCOMPARE(server.requestsTo(QStringLiteral("Token")).last().form(), expected);
}

// Before pairing, the token request sends the default device name and password placeholder as
// the defaults lay them down, not an empty password.
void TestHospitalRest::tokenBeforePairingSendsThePlaceholder()
{
    // The server address goes with the deleted file, so pointAt() has to come after the defaults
    // have been laid down again.
    QFile::remove(Helper::getInstance()->settingsFileName());
    setupDefaultSettings();
    pointAt(server.baseUrl());
    QCOMPARE(storedDevicePassword(), QStringLiteral("-"));

    const int before = server.requestsTo(QStringLiteral("Token")).size();
    Token token(nullptr, &tokenMutex);
    Outcome outcome(&token);
    token.post();
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, QStringList {"failed"}); // the stand-in knows no such device
    const QList<Ward::WardRequest> requests = server.requestsTo(QStringLiteral("Token"));
    QCOMPARE(requests.size(), before + 1);
    // Compared as raw bytes, which fixes the order of the fields as well as their values.
    QCOMPARE(requests.last().body, QByteArrayLiteral("grant_type=password&username=-&password=-"));
}

void TestHospitalRest::tokenCheck()
{
    authorise();
    TestAuth check(nullptr, &tokenMutex);
    Outcome accepted(&check);
    check.update();
    QVERIFY(accepted.wait());
    QCOMPARE(accepted.seen, QStringList {"done"});
    // The check sends the token that the server issued last, read back from the settings.
    QCOMPARE(server.requestsTo(QStringLiteral("api/TestAuth")).last().header("authorization"),
        "Bearer " + server.issuedToken().toUtf8());

    // The server forgets the token: 401 asks for a new one, and the check fails.
    server.revokeTokens();
    // A fresh outcome on the same endpoint starts counting at zero, so the earlier "done" is not
    // part of its list.
    Outcome refused(&check);
    check.update();
    QVERIFY(refused.wait());
    // The order is fixed: the request for a new authorisation comes before the failure is
    // reported.
    QCOMPARE(refused.seen, (QStringList {"authorize", "failed"}));
}

void TestHospitalRest::withoutTokenTheHeaderIsABareBearer()
{
    Helper::getInstance()->setSetting(QStringLiteral("Hospital/AccessToken"), QString(), true);
    // The constructor already sends the request. Attaching the outcome afterwards is early enough,
    // because the answer is delivered by the event loop and that first runs in wait().
    RoomData rooms(nullptr, &tokenMutex);
    Outcome outcome(&rooms);
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, (QStringList {"authorize", "failed"}));
    // The header is sent even without a token, and keeps the blank behind the word.
    QCOMPARE(server.requestsTo(QStringLiteral("api/Room")).last().header("authorization"),
        QByteArray("Bearer "));
}

// An empty settingKey means the endpoint depends on no setting, and an empty queryName that its
// address must have no query. Where there is a query, its expected value is settingValue, so each
// such row shows the setting reaching the server.
void TestHospitalRest::listEndpoints_data()
{
    QTest::addColumn<QString>("settingKey");
    QTest::addColumn<QString>("settingValue");
    QTest::addColumn<EndpointMaker>("make");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("queryName");
    QTest::addColumn<RecordReader>("read");
    QTest::addColumn<QList<QStringList>>("records");

    QTest::newRow("patients of a room")
        << "Hospital/RoomNumber"
        << "TestRoom01" << EndpointMaker([](QMutex* m) { return new PatientData(nullptr, m); })
        << "api/Patient"
        << "RoomNumber" << RecordReader(readPatient)
        << QList<QStringList> {{"p1", "Ada", "Byron", "TestRoom01", "1"},
               {"p2", "Karl", "Weierstrass", "TestRoom01", "2"}};
    // Unencoded, the room number would be cut at the ampersand. Only the patient in the room "R
    // 2&3" may come back.
    QTest::newRow("patients of a room with a blank and an ampersand")
        << "Hospital/RoomNumber"
        << "R 2&3" << EndpointMaker([](QMutex* m) { return new PatientData(nullptr, m); })
        << "api/Patient"
        << "RoomNumber" << RecordReader(readPatient)
        << QList<QStringList> {{"p3", "Emmy", "Noether", "R 2&3", "1"}};
    QTest::newRow("rooms, a null tag read as empty")
        << ""
        << "" << EndpointMaker([](QMutex* m) { return new RoomData(nullptr, m); }) << "api/Room"
        << "" << RecordReader([](QObject* o) {
               // Like the other readers this does not check its cast, so a row has to pair a
               // reader with the record type its endpoint makes.
               auto* r = qobject_cast<Room*>(o);
               return QStringList {r->getId(), r->getRoomNumber(), r->getTag()};
           })
        << QList<QStringList> {{"1", "TestRoom01", "AC:23:3F:00:00:01"}, {"2", "R 2&3", ""}};
    // Named because two rows share it; the readers used by one row are written in place.
    const RecordReader readNurse = [](QObject* o) {
        auto* n = qobject_cast<Nurse*>(o);
        return QStringList {n->getId(), n->getFirstName(), n->getLastName(), n->getTag()};
    };
    QTest::newRow("nurses") << "Hospital/nurseFilter"
                            << "nurse"
                            << EndpointMaker([](QMutex* m) { return new Nurses(nullptr, m); })
                            << "api/Staff"
                            << "jobTitle" << readNurse
                            << QList<QStringList> {
                                   {"n1", "Florence", "Nightingale", "AC:23:3F:00:00:10"}};
    // Nobody has this job title. An empty list is a valid answer and gives "done", not "failed".
    QTest::newRow("staff of a job title with a blank and an ampersand")
        << "Hospital/nurseFilter"
        << "head nurse&co" << EndpointMaker([](QMutex* m) { return new Nurses(nullptr, m); })
        << "api/Staff"
        << "jobTitle" << readNurse << QList<QStringList> {};
    QTest::newRow("departments")
        << ""
        << "" << EndpointMaker([](QMutex* m) { return new DepartmentData(nullptr, m); })
        << "api/Department"
        << "" << RecordReader([](QObject* o) {
               auto* d = qobject_cast<Department*>(o);
               return QStringList {d->getDepartmentID(), d->getDepartmentName()};
           })
        << QList<QStringList> {{"dep1", "Geriatrics"}};
    QTest::newRow("medication")
        << ""
        << "" << EndpointMaker([](QMutex* m) { return new MedicationData(nullptr, m); })
        << "api/Medication"
        << "" << RecordReader([](QObject* o) {
               auto* d = qobject_cast<Medication*>(o);
               return QStringList {d->getMedicationID(), d->getMedicationName()};
           })
        << QList<QStringList> {{"m1", "Paracetamol"}};
}

void TestHospitalRest::listEndpoints()
{
    QFETCH(QString, settingKey);
    QFETCH(QString, settingValue);
    QFETCH(EndpointMaker, make);
    QFETCH(QString, path);
    QFETCH(QString, queryName);
    QFETCH(RecordReader, read);
    QFETCH(QList<QStringList>, records);
    authorise();
    if (!settingKey.isEmpty())
        Helper::getInstance()->setSetting(settingKey, settingValue);

    // Earlier rows have already asked for some of these paths, so only the increase is checked.
    const int before = server.requestsTo(path).size();
    std::unique_ptr<RestInterface> endpoint(make(&tokenMutex)); // requests at once
    Outcome outcome(endpoint.get());
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, QStringList {"done"});
    QCOMPARE(server.requestsTo(path).size(), before + 1);
    const Ward::WardRequest request = server.requestsTo(path).last();
    QCOMPARE(request.method, QByteArray("GET"));
    // The content type is sent with a GET as well, although it has no body.
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    if (!queryName.isEmpty()) {
        QCOMPARE(request.query().size(), 1);
        QCOMPARE(request.query().first().first, queryName);
        QCOMPARE(request.query().first().second, settingValue);
    } else {
        QVERIFY(request.rawQuery.isEmpty());
    }
    // The records are compared in the order the server sent them, so a sorted or reordered list
    // fails.
    QList<QStringList> got;
    for (QObject* record : endpoint->getDataList()) {
        // The records have no QObject parent, so no parent deletes them. The endpoint frees them
        // itself, on the schedule that recordsLiveUntilTheSecondNextAnswer() pins down.
        QVERIFY(!record->parent());
        got.append(read(record));
    }
    QCOMPARE(got, records);

    // The settings are read anew for every request.
    endpoint->update();
    QVERIFY(outcome.wait(2));
    QCOMPARE(server.requestsTo(path).size(), before + 2);
}

void TestHospitalRest::roomSectionsFollowTheRoomId()
{
    authorise();
    const QString path = QStringLiteral("api/Room//Section");
    // The constructor asks before any room id is set, which leaves an empty segment and thus two
    // slashes in a row in the path.
    RoomSections sections(nullptr, &tokenMutex);
    Outcome outcome(&sections);
    QVERIFY(outcome.wait());
    // Asked at once for the empty room id (the stand-in knows no such room).
    QCOMPARE(server.requests().last().rawPath, QByteArray("/wsDev/api/Room//Section"));

    // Setting the id sends a request by itself; no update() is needed.
    sections.setRoomId(QStringLiteral("1"));
    QVERIFY(outcome.wait(2));
    QCOMPARE(outcome.last(), QStringLiteral("done"));
    QCOMPARE(server.requests().last().rawPath, QByteArray("/wsDev/api/Room/1/Section"));
    QStringList names;
    for (QObject* record : sections.getDataList())
        names << qobject_cast<RoomSection*>(record)->getId() + "="
                + qobject_cast<RoomSection*>(record)->getName();
    QCOMPARE(names, (QStringList {"s1=Window", "s2=Door"}));

    // A room id is one path segment, whatever it holds.
    server.setSections(
        QStringLiteral("a/b c?"), QJsonArray {QJsonObject {{"Id", "x"}, {"Name", "odd"}}});
    sections.setRoomId(QStringLiteral("a/b c?"));
    QVERIFY(outcome.wait(3));
    QCOMPARE(outcome.last(), QStringLiteral("done"));
    // The segments are compared after decoding. Unencoded, the slash in the id would make one
    // segment more and the question mark would start a query.
    QCOMPARE(server.requests().last().pathSegments(),
        (QStringList {"wsDev", "api", "Room", "a/b c?", "Section"}));
    QCOMPARE(sections.getDataList().size(), 1);
}

void TestHospitalRest::tagAssignments()
{
    authorise();
    RoomAssignTag roomTag(nullptr, &tokenMutex);
    NurseAssignTag nurseTag(nullptr, &tokenMutex);
    QVERIFY(!roomTag.parent());
    Outcome roomOutcome(&roomTag);
    Outcome nurseOutcome(&nurseTag);

    // Both assignments are sent before either is waited for, so two endpoints sharing the mutex
    // must be able to have requests under way together.
    roomTag.assignTagToRoom(QStringLiteral("AC:23:3F:00:00:02"), QStringLiteral("2"));
    nurseTag.assignTagToNurse(QStringLiteral("AC:23:3F:00:00:20"), QStringLiteral("d1"));
    QVERIFY(roomOutcome.wait());
    QVERIFY(nurseOutcome.wait());
    QCOMPARE(roomOutcome.seen, QStringList {"done"});
    QCOMPARE(nurseOutcome.seen, QStringList {"done"});

    const Ward::WardRequest room = server.requestsTo(QStringLiteral("api/Room/AssignTag")).last();
    QCOMPARE(room.method, QByteArray("POST"));
    QCOMPARE(room.header("authorization"), "Bearer " + server.issuedToken().toUtf8());
    // The whole object is compared, so an additional member would fail too. The room id travels as
    // a text, not as a number.
    QCOMPARE(room.json().object(),
        (QJsonObject {{"RoomId", "2"}, {"AssignedTag", "AC:23:3F:00:00:02"}}));
    QCOMPARE(server.requestsTo(QStringLiteral("api/Staff/AssignTag")).last().json().object(),
        (QJsonObject {{"PersonId", "d1"}, {"AssignedTag", "AC:23:3F:00:00:20"}}));

    // The room list now shows the tag.
    RoomData rooms(nullptr, &tokenMutex);
    Outcome listed(&rooms);
    QVERIFY(listed.wait());
    // Index 1 is the second room of the list, the one with id 2 that was given the tag above.
    QCOMPARE(qobject_cast<Room*>(rooms.getDataList().at(1))->getTag(),
        QStringLiteral("AC:23:3F:00:00:02"));

    // post() again sends the stored values once more.
    roomTag.post();
    QVERIFY(roomOutcome.wait(2));
    QCOMPARE(server.requestsTo(QStringLiteral("api/Room/AssignTag")).last().json().object(),
        room.json().object());

    // Without an assignment the texts are empty.
    NurseAssignTag fresh(nullptr, &tokenMutex);
    Outcome freshOutcome(&fresh);
    // The members are still sent, with empty texts, when nothing has been assigned.
    fresh.post();
    QVERIFY(freshOutcome.wait());
    QCOMPARE(server.requestsTo(QStringLiteral("api/Staff/AssignTag")).last().json().object(),
        (QJsonObject {{"PersonId", ""}, {"AssignedTag", ""}}));
}

void TestHospitalRest::monitoringItemReachesTheServer()
{
    authorise();
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Hospital/PatientId"), QStringLiteral("p2"));
    // Value 1 in the setting is sent as FunctionSetting 2, as checked below.
    helper->setSetting(QStringLiteral("Hospital/BedExitAlarmEnabled"), 1);
    Monitoring monitoring(nullptr, &tokenMutex);
    // The endpoint counts as offline until an answer has arrived, and turns online with the first
    // success.
    QVERIFY(!monitoring.checkIsOnline());
    Outcome outcome(&monitoring);
    // This state is sent as ControlSignal 3.
    monitoring.setTrafficLightstate(Monitoring::WARNING_ACTIVITY);
    // The mass is cut to whole units, not rounded: 72.9 is sent as 72.
    monitoring.setMass(72.9);
    monitoring.setBedConfirm();
    const int before = server.monitoringItems().size();
    monitoring.post();
    // Checked before any answer can arrive: the time of the last post is taken when the request is
    // sent, not when it succeeds.
    QVERIFY(!monitoring.lastPostOlderThanLimit());
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, QStringList {"done"});
    QVERIFY(monitoring.checkIsOnline());

    QCOMPARE(server.monitoringItems().size(), before + 1);
    const QJsonObject item = server.monitoringItems().last();
    QCOMPARE(item.value("PatientId").toString(), QStringLiteral("p2"));
    // The device id is the one that pairing stored during authorise().
    QCOMPARE(item.value("MonitoringDeviceId").toString(),
        helper->getSetting(QStringLiteral("Hospital/DeviceId")).toString());
    QCOMPARE(item.value("Measures").toObject().value("ControlSignal").toInt(), 3);
    QCOMPARE(item.value("Measures").toObject().value("Mass").toInt(), 72);
    QCOMPARE(item.value("BedExit").toObject().value("FunctionSetting").toInt(), 2);
    QVERIFY(item.value("BedExit")
                .toObject()
                .value("UserInput")
                .toObject()
                .value("Confirmation")
                .toBool());
    const Ward::WardRequest request
        = server.requestsTo(QStringLiteral("api/MonitoringItem")).last();
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    // Qt's indented layout, members in key order.
    QCOMPARE(request.body, QJsonDocument(item).toJson(QJsonDocument::Indented));
    // init() does not reset this setting, so the test puts it back for those that follow.
    helper->setSetting(QStringLiteral("Hospital/BedExitAlarmEnabled"), 0);
}

// The signals tell a failed answer from one that is merely empty: a status or a body that cannot
// be used gives "failed", while valid JSON of an unexpected shape gives "done" with whatever
// records can be made of it.
void TestHospitalRest::failingAnswers_data()
{
    QTest::addColumn<EndpointMaker>("make");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("signalsSeen");
    QTest::addColumn<int>("records");
    const EndpointMaker rooms = [](QMutex* m) { return new RoomData(nullptr, m); };
    const EndpointMaker patients = [](QMutex* m) { return new PatientData(nullptr, m); };
    // Although 204 is a success status, an answer without a body is no list and counts as failed.
    QTest::newRow("204 without a body")
        << rooms << "api/Room" << 204 << QByteArray() << QStringList {"failed"} << 0;
    QTest::newRow("200 that is not JSON")
        << rooms << "api/Room" << 200 << QByteArray("<html>") << QStringList {"failed"} << 0;
    // The body would be a valid empty list, so the failure comes from the status alone.
    QTest::newRow("500") << rooms << "api/Room" << 500 << QByteArray("[]") << QStringList {"failed"}
                         << 0;
    // Of the statuses tried here, only 401 also asks for a new authorisation.
    QTest::newRow("401") << rooms << "api/Room" << 401 << QByteArray("{}")
                         << QStringList {"authorize", "failed"} << 0;
    QTest::newRow("an object to an array endpoint")
        << rooms << "api/Room" << 200 << QByteArray(R"({"Id":"1"})") << QStringList {"done"} << 0;
    QTest::newRow("an array to the patient endpoint")
        << patients << "api/Patient" << 200 << QByteArray(R"([{"Id":"1"}])") << QStringList {"done"}
        << 0;
    QTest::newRow("an empty object to the patient endpoint")
        << patients << "api/Patient" << 200 << QByteArray("{}") << QStringList {"done"} << 0;
    // The number 5 in the list still makes a record, one with empty texts, which is why two are
    // expected. Positions in the record list therefore match those in the answer.
    QTest::newRow("a patient with missing members and one that is no object")
        << patients << "api/Patient" << 200
        << QByteArray(R"({"Patients":[{"Id":"7","Firstname":"Ann","Lastname":"Lee"}, 5]})")
        << QStringList {"done"} << 2;
    // Values are not converted: the number 3 as a tag reads as an empty text and not as "3", and
    // so does the null room number.
    QTest::newRow("members of another JSON type")
        << rooms << "api/Room" << 200
        << QByteArray(R"([{"Id":1,"RoomNumber":null,"AssignedTag":3}])") << QStringList {"done"}
        << 1;
}

void TestHospitalRest::failingAnswers()
{
    QFETCH(EndpointMaker, make);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, signalsSeen);
    QFETCH(int, records);
    server.setReply(path, status, body);
    std::unique_ptr<RestInterface> endpoint(make(&tokenMutex));
    Outcome outcome(endpoint.get());
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, signalsSeen);
    const QList<QObject*> list = endpoint->getDataList();
    QCOMPARE(list.size(), records);
    for (QObject* record : list) {
        // Whatever was missing or of another type reads as an empty text.
        for (const char* name : {"RoomNumber", "BedNumber", "Tag"}) {
            // One loop serves both record types. A name that a record does not have gives an
            // invalid value and is passed over.
            if (record->property(name).isValid())
                QCOMPARE(record->property(name).toString(), QString());
        }
    }
    // Only the row with the incomplete patient expects two records, so the count is enough to
    // recognise it.
    if (records == 2) {
        auto* first = qobject_cast<Patient*>(list.at(0));
        QCOMPARE(first->getFirstname(), QStringLiteral("Ann"));
        QCOMPARE(first->getLastname(), QStringLiteral("Lee"));
        QCOMPARE(qobject_cast<Patient*>(list.at(1))->getId(), QString());
    }
}

// The endpoint keeps the records of the newest answer and of the one before it. Answer 2 leaves
// the first records alive, answer 3 deletes them, and the failed answer 4 deletes the second ones
// while the third survive. Code holding the previous list may thus use it until the next answer
// but one.
void TestHospitalRest::recordsLiveUntilTheSecondNextAnswer()
{
    authorise();
    RoomData rooms(nullptr, &tokenMutex);
    Outcome outcome(&rooms);
    QVERIFY(outcome.wait());
    // A QPointer turns null when its object is deleted, which lets the test see the end of a
    // record without touching it.
    QPointer<QObject> first = rooms.getDataList().first();
    rooms.update();
    QVERIFY(outcome.wait(2));
    QVERIFY(first);
    QPointer<QObject> second = rooms.getDataList().first();
    QVERIFY(second != first);
    rooms.update();
    QVERIFY(outcome.wait(3));
    QVERIFY(!first);
    QVERIFY(second);
    QPointer<QObject> third = rooms.getDataList().first();

    // A failed answer leaves no records, and ends the turn of the records before it as well.
    server.setReply(QStringLiteral("api/Room"), 500, "{}");
    // The failed answer empties the list but still counts as an answer for the ageing of older
    // records.
    rooms.update();
    QVERIFY(outcome.wait(4));
    QCOMPARE(outcome.last(), QStringLiteral("failed"));
    QVERIFY(rooms.getDataList().isEmpty());
    QVERIFY(!second);
    QVERIFY(third);
}

void TestHospitalRest::serverStopsMidCall_data()
{
    QTest::addColumn<WardServer::Fault>("fault");
    QTest::newRow("closes after the request") << WardServer::Fault::CloseAfterRequest;
    QTest::newRow("closes in the middle of the body") << WardServer::Fault::CutBody;
    // No fault is planted in this row; the test stops the whole server when the request arrives.
    QTest::newRow("the server stops") << WardServer::Fault::None;
}

void TestHospitalRest::serverStopsMidCall()
{
    QFETCH(WardServer::Fault, fault);
    // A server of its own, since stopping the shared one would break the tests that follow.
    WardServer failing;
    QVERIFY(failing.start());
    pointAt(failing.baseUrl());
    if (fault == WardServer::Fault::None)
        connect(&failing, &WardServer::requestReceived, &failing, [&failing] { failing.stop(); });
    else
        failing.setFault(QStringLiteral("api/Room"), fault);
    // The planned answer is a good one, so the failure can come only from the broken connection.
    failing.setReply(
        QStringLiteral("api/Room"), 200, R"([{"Id":"1","RoomNumber":"R1"},{"Id":"2"}])");

    RoomData rooms(nullptr, &tokenMutex);
    Outcome outcome(&rooms);
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.seen, QStringList {"failed"});
    // An answer cut in the middle must not leave the records that had arrived whole.
    QVERIFY(rooms.getDataList().isEmpty());
    // The network layer may send the request once more on a connection closed before any answer.
    QVERIFY(!failing.requestsTo(QStringLiteral("api/Room")).isEmpty());
}

void TestHospitalRest::slowServersFailAtTheDeadline_data()
{
    QTest::addColumn<int>("trickleMs"); // 0: the server takes the request and never answers
    QTest::newRow("stalled") << 0;
    // Well within the network layer's transfer time-out, which each byte starts again.
    QTest::newRow("trickling a byte at a time") << 20;
}

// A server that stalls or trickles its answer fails the request at its deadline, which does not
// start again with each byte; the log warns naming the server, and the next request goes through.
void TestHospitalRest::slowServersFailAtTheDeadline()
{
    QFETCH(int, trickleMs);
    LoopbackHttpServer slow;
    QVERIFY(slow.start());
    LoopbackHttpServer::Response answer(200, QByteArray(" "));
    answer.contentType = "application/json";
    answer.prefix = "[";
    // A byte every 20 ms would need almost six hours for this 1 MiB, so only the deadline can end
    // the request in time.
    answer.streamBytes = 1024 * 1024;
    answer.trickleMs = trickleMs;
    if (trickleMs == 0)
        answer.behaviour = LoopbackHttpServer::Behaviour::Silent;
    slow.serve(QStringLiteral("/wsDev/api/Room"), answer);
    pointAt(slow.url(QStringLiteral("/wsDev/")).toString());
    // Lets the test count the warning in g_log further down.
    LogCapture log;
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Network Error: 127.0.0.1 did not answer whole within 300 ms; the request "
                       "was ended."));

    RoomData rooms(nullptr, &tokenMutex); // its first request goes out with the long deadline
    // The 300 appears again in the warning's text and in the log filter below; all three have to
    // change together.
    rooms.setRequestDeadlineMs(300);
    rooms.update();
    Outcome outcome(&rooms);
    QVERIFY(outcome.wait());
    // Two requests were started, one by the constructor and one by update(), but a single failure
    // may be reported.
    QCOMPARE(outcome.seen, QStringList {"failed"});
    QVERIFY(rooms.getDataList().isEmpty());
    QVERIFY2(
        g_log.filter(QStringLiteral("127.0.0.1 did not answer whole within 300 ms")).size() == 1,
        qPrintable(g_log.join(QLatin1Char('\n'))));
    // Proves that data was flowing when the deadline struck, so the request did not fail merely
    // because the line was quiet.
    if (trickleMs > 0)
        QVERIFY(slow.streamedBytes(QStringLiteral("/wsDev/api/Room")) > 0);

    // The endpoint is free for the next request.
    server.setReply(QStringLiteral("api/Room"), 200, R"([{"Id":"1","RoomNumber":"R1"}])");
    // The same endpoint object goes on with the new address, because the settings are read for
    // each request.
    pointAt(server.baseUrl());
    rooms.update();
    QVERIFY(outcome.wait(2));
    QCOMPARE(outcome.seen, (QStringList {"failed", "done"}));
    QCOMPARE(rooms.getDataList().size(), 1);
}

// The three framings differ in when the size becomes known. With a length the header announces it,
// while a chunked answer or one ended by closing has to be counted as it arrives.
void TestHospitalRest::answersAreBoundedInSize_data()
{
    QTest::addColumn<bool>("post"); // a tag assignment (a request with a body), else a room list
    QTest::addColumn<LoopbackHttpServer::Framing>("framing");
    QTest::addColumn<qint64>("size"); // of the whole answer
    QTest::addColumn<QStringList>("signalsSeen");
    const qint64 bound = RestInterface::kMaxAnswerBytes;
    // 128 MiB. The check of the bytes sent at the end of the test runs only for sizes above twice
    // the bound, so this has to stay well beyond that.
    const qint64 huge = 128 * 1024 * 1024;
    QTest::newRow("announced larger than the bound")
        << false << LoopbackHttpServer::Framing::Length << huge << QStringList {"failed"};
    QTest::newRow("larger than the bound, ended by closing")
        << false << LoopbackHttpServer::Framing::Close << huge << QStringList {"failed"};
    QTest::newRow("larger than the bound, chunked")
        << false << LoopbackHttpServer::Framing::Chunked << huge << QStringList {"failed"};
    QTest::newRow("answer to a POST larger than the bound, chunked")
        << true << LoopbackHttpServer::Framing::Chunked << huge << QStringList {"failed"};
    // The bound itself is still accepted and one byte more is not, so this row and the next fix
    // the comparison exactly.
    QTest::newRow("at the bound") << false << LoopbackHttpServer::Framing::Close << bound
                                  << QStringList {"done"};
    QTest::newRow("one byte beyond the bound")
        << false << LoopbackHttpServer::Framing::Length << bound + 1 << QStringList {"failed"};
}

void TestHospitalRest::answersAreBoundedInSize()
{
    QFETCH(bool, post);
    QFETCH(LoopbackHttpServer::Framing, framing);
    QFETCH(qint64, size);
    QFETCH(QStringList, signalsSeen);
    // A room list: one room, padded with blanks (JSON allows them) to the size.
    const QByteArray room = R"({"Id":"1","RoomNumber":"R1","AssignedTag":"T"}])";
    LoopbackHttpServer::Response answer(200, QByteArray(" "));
    answer.contentType = "application/json";
    answer.prefix = "[";
    // The room comes last, so an answer that is cut off is never complete JSON and cannot pass as
    // a short list.
    answer.suffix = room;
    // The filler makes the whole body exactly the wanted size: the prefix is 1 byte and the room
    // 47, so size - 48 blanks go between them. An error of one byte would upset the rows at the
    // bound.
    answer.streamBytes = size - answer.prefix.size() - room.size();
    answer.framing = framing;
    // Lets the row with the POST get its answer from the same setup as the rows with a GET.
    answer.anyMethod = true;
    LoopbackHttpServer big;
    QVERIFY(big.start());
    const QString path
        = post ? QStringLiteral("/wsDev/api/Room/AssignTag") : QStringLiteral("/wsDev/api/Room");
    big.serve(path, answer);
    pointAt(big.url(QStringLiteral("/wsDev/")).toString());
    // The row at the bound announces no warning, because there the answer is taken whole.
    if (signalsSeen == QStringList {"failed"}) {
        OrvaniTest::expectMessage(QtWarningMsg,
            QStringLiteral("Network Error: the answer of 127.0.0.1 is larger than %1 bytes; it was "
                           "cut off.")
                .arg(RestInterface::kMaxAnswerBytes));
    }

    // The endpoint's debug dump of a whole answer would put megabytes of blanks into the log.
    QLoggingCategory::setFilterRules(QStringLiteral("ov.HospitalRest.debug=false"));
    std::unique_ptr<RestInterface> endpoint;
    // The room list asks by itself on construction, whereas the assignment has to be given a tag
    // and a room first.
    if (post) {
        auto* assign = new RoomAssignTag(nullptr, &tokenMutex);
        endpoint.reset(assign);
        assign->assignTagToRoom(QStringLiteral("tag-1"), QStringLiteral("room-1"));
    } else {
        endpoint = std::make_unique<RoomData>(nullptr, &tokenMutex);
    }
    Outcome outcome(endpoint.get());
    const bool answered = outcome.wait();
    // Reset before the checks, since a failing check leaves the function at once and the rule
    // would stay in force for later tests.
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(answered);
    QCOMPARE(outcome.seen, signalsSeen);
    // The condition before the question mark is the whole "not a POST and done": only an accepted
    // room list holds a record, an assignment holds none.
    QCOMPARE(endpoint->getDataList().size(), !post && signalsSeen == QStringList {"done"} ? 1 : 0);
    // Cut off near the bound: what went out beyond it is what the network buffers hold.
    QTRY_VERIFY_WITH_TIMEOUT(big.streamEnded(path), kWaitMs);
    // The stream has ended by now, so the count is final. 48 MiB is far below the 128 MiB on offer
    // and leaves generous room for what socket buffers had already taken.
    if (size > 2 * RestInterface::kMaxAnswerBytes)
        QVERIFY2(big.streamedBytes(path) < 48 * 1024 * 1024,
            qPrintable(QString::number(big.streamedBytes(path))));
}

void TestHospitalRest::endpointDestroyedWithARequestOutstanding()
{
    server.setFault(QStringLiteral("api/Medication"), WardServer::Fault::StallAfterRequest);
    QSignalSpy received(&server, &WardServer::requestReceived);
    auto* medication = new MedicationData(nullptr, &tokenMutex);
    Outcome outcome(medication);
    // Waits until the request has reached the server, so that the endpoint is deleted with a call
    // really under way.
    QVERIFY(received.wait(kWaitMs));
    delete medication;
    // Runs the event loop, so a late callback into the deleted endpoint would happen inside this
    // test.
    QTest::qWait(50);
    QVERIFY(outcome.seen.isEmpty());
}

// Each row breaks one condition: the switch is off, the host is not loopback, the scheme is not
// HTTP, or there is no address at all. The switch therefore opens plain HTTP on loopback and
// nothing else.
void TestHospitalRest::credentialsGoOnlyToHttps_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("allowLoopback");
    // {server} stands for the stand-in's plain HTTP address.
    QTest::newRow("plain HTTP on loopback without the switch") << "{server}" << false;
    // The address comes from a range reserved for documentation, so no real host is meant.
    QTest::newRow("plain HTTP to another host with the switch")
        << "http://192.0.2.10/wsDev/" << true;
    QTest::newRow("another scheme") << "ftp://127.0.0.1/wsDev/" << true;
    QTest::newRow("no address") << "" << true;
}

void TestHospitalRest::credentialsGoOnlyToHttps()
{
    QFETCH(QString, base);
    QFETCH(bool, allowLoopback);
    Helper* helper = Helper::getInstance();
    // A token must be stored, or the bearer requests would have nothing worth holding back.
    helper->setSetting(
        QStringLiteral("Hospital/AccessToken"), QStringLiteral("tok-DO-NOT-SEND"), true);
    helper->setSetting(QStringLiteral("Hospital/RestBaseAdress"),
        base == QLatin1String("{server}") ? server.baseUrl() : base);
    helper->setSetting(QStringLiteral("Hospital/AllowPlainHttpOnLoopback"), allowLoopback);
    const int before = server.requests().size();
    const QRegularExpression refusal(
        QStringLiteral("^Refusing to send a request with credentials"));

    // The pairing passphrase, the device password, the bearer token of a GET and of a POST.
    std::vector<std::unique_ptr<RestInterface>> endpoints;
    auto* pairing = new Pairing(nullptr, &tokenMutex);
    auto* token = new Token(nullptr, &tokenMutex);
    auto* monitoring = new Monitoring(nullptr, &tokenMutex);
    endpoints.emplace_back(pairing);
    endpoints.emplace_back(token);
    endpoints.emplace_back(monitoring);
    // One warning for each request: pairing, token, monitoring, and the token check that is added
    // further down. Another endpoint here needs a higher count.
    for (int i = 0; i < 4; ++i)
        OrvaniTest::expectMessage(QtWarningMsg, refusal);
    // Declared after the endpoints and so destroyed before them, which means that no outcome
    // outlives the endpoint it watches.
    std::vector<std::unique_ptr<Outcome>> outcomes;
    for (auto& endpoint : endpoints)
        outcomes.emplace_back(new Outcome(endpoint.get()));
    pairing->update(QStringLiteral("pair-me"));
    token->post();
    monitoring->post();
    // Growing the vector moves the owning pointers but not the endpoints, so the raw pointers
    // taken above stay valid.
    endpoints.emplace_back(new TestAuth(nullptr, &tokenMutex));
    outcomes.emplace_back(new Outcome(endpoints.back().get()));
    static_cast<TestAuth*>(endpoints.back().get())->update();

    for (auto& outcome : outcomes) {
        QVERIFY(outcome->wait());
        QCOMPARE(outcome->seen, QStringList {"failed"});
    }
    // A refused post does not count as sent, whereas a real one makes this false at once, as
    // monitoringItemReachesTheServer() shows.
    QVERIFY(monitoring->lastPostOlderThanLimit()); // nothing was sent
    QTest::qWait(100);
    // All requests are counted, not those to one path, after a short wait in which a stray one
    // could still arrive.
    QCOMPARE(server.requests().size(), before);
}

void TestHospitalRest::httpsWithAVerifiedCertificate()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("No TLS support in this Qt build");
    QFile certificateFile(QStringLiteral(ORVANI_HOSPITAL_FIXTURES "/ward-tls.crt"));
    QFile keyFile(QStringLiteral(ORVANI_HOSPITAL_FIXTURES "/ward-tls.key"));
    // Both files are read while the certificate and key are built from them, so they must be open
    // before that.
    QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certificateFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    QVERIFY(!certificate.isNull() && !key.isNull());

    WardServer secure;
    secure.useTls(certificate, key);
    QVERIFY(secure.start());
    QVERIFY(secure.baseUrl().startsWith(QLatin1String("https://")));
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Hospital/RestBaseAdress"), secure.baseUrl());
    // With plain HTTP switched off even on loopback, the success further down can only have come
    // over HTTPS.
    helper->setSetting(QStringLiteral("Hospital/AllowPlainHttpOnLoopback"), false);

    // Not trusted: the handshake fails and no request reaches the server.
    {
        // The certificate is not yet among the trusted ones. The empty request list below shows
        // that the passphrase never left the client.
        Pairing pairing(nullptr, &tokenMutex);
        Outcome outcome(&pairing);
        pairing.update(QStringLiteral("pair-me"));
        QVERIFY(outcome.wait());
        QCOMPARE(outcome.seen, QStringList {"failed"});
        QVERIFY(secure.requests().isEmpty());
    }

    // Trusted: pairing, token and token check over HTTPS.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    // The server's certificate is added to the system's list and does not replace it.
    trusting.setCaCertificates(original.caCertificates() << certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    // The endpoints are made inside this call, after the default configuration has changed, so
    // they start out with the added certificate.
    const QStringList outcomes = pairTokenAndCheck(QStringLiteral("pair-me"));
    // The default configuration holds for the whole process, so it is put back before the
    // comparison, which would leave the function if it failed.
    QSslConfiguration::setDefaultConfiguration(original);
    QCOMPARE(outcomes, (QStringList {"done", "done", "done"}));
    QCOMPARE(secure.requestsTo(QStringLiteral("api/TestAuth")).last().header("authorization"),
        "Bearer " + secure.issuedToken().toUtf8());
}

void TestHospitalRest::secretsNeverReachALog()
{
    // Holds a blank and an ampersand, so it looks different once encoded into an address. The
    // search below therefore uses only its first word, which encoding leaves as it is.
    const QString passphrase = QStringLiteral("quokka 42&x");
    const QString password = QStringLiteral("wombat-pw-77");
    server.setPairing(passphrase, QStringLiteral("dev-7"), QStringLiteral("bedside-7"), password);
    {
        // The capture ends with this block, so g_log no longer grows while the loop below walks
        // through it.
        LogCapture capture;
        Pairing wrong(nullptr, &tokenMutex);
        Outcome refused(&wrong);
        wrong.update(
            passphrase + QStringLiteral("-not")); // a 404 whose error text names the address
        QVERIFY(refused.wait());
        QCOMPARE(pairTokenAndCheck(passphrase), (QStringList {"done", "done", "done"}));
        Monitoring monitoring(nullptr, &tokenMutex);
        Outcome posted(&monitoring);
        monitoring.post();
        QVERIFY(posted.wait());
        // A failed token answer that still carries a token.
        server.setReply(QStringLiteral("Token"), 500,
            "{\"access_token\":\"" + server.issuedToken().toUtf8() + "\"}");
        Token token(nullptr, &tokenMutex);
        Outcome issued(&token);
        token.post();
        QVERIFY(issued.wait());
    }

    const QString token = server.issuedToken();
    QVERIFY(!token.isEmpty());
    // Guards against an empty proof: if the debug lines about replies were not captured, the loop
    // below would pass without having seen what matters.
    QVERIFY(g_log.join('\n').contains(QLatin1String("Reply from server")));
    // qAsConst keeps the loop from detaching, and so copying, the shared list.
    for (const QString& line : qAsConst(g_log)) {
        for (const QString& secret : {QStringLiteral("quokka"), password, token})
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

ORVANI_TEST_MAIN(TestHospitalRest)
#include "tst_hospitalrest.moc"
