/*
 * Checks the helper's vector and quaternion arithmetic against known values, Qt's own results and
 * round trips. Euler angles are the main subject: a table covers ordinary poses and gimbal lock,
 * then a large set of quaternions tests for NaN, and a third test compares with Qt away from the
 * lock. Rotations are judged by what they do to vectors rather than by their components. Angles
 * between vectors are in radians, while Euler angles and the turns passed to the helper are in
 * degrees.
 */
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QRandomGenerator>

#include <cmath>

class TestVectorMath : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the slot with the _data suffix first, then runs the slot of the same name once
    // for each row.
    void eulerAngles_data();
    void eulerAngles();
    void eulerNeverNaN();
    void eulerAgreesWithQt();
    void angleBetweenVectors_data();
    void angleBetweenVectors();
    void smallAnglesKeepTheirSize();
    void angleBetweenVectorsBeta();
    void rotations();
    void axesAndLengths();

private:
    // Two rotations are the same when they move the three unit axes alike.
    static double rotationDistance(const QQuaternion& a, const QQuaternion& b);
    OrvaniHelper* helper = OrvaniHelper::getInstance();
};

// Returns the largest gap between the images of one unit axis, from 0 for equal rotations to 2 for
// an axis turned the opposite way. Unlike a comparison of components, this treats q and -q as
// equal, since both turn a vector alike.
double TestVectorMath::rotationDistance(const QQuaternion& a, const QQuaternion& b)
{
    double worst = 0;
    for (const QVector3D& v : {QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(0, 0, 1)})
        worst = qMax(worst, double((a.rotatedVector(v) - b.rotatedVector(v)).length()));
    return worst;
}

void TestVectorMath::eulerAngles_data()
{
    QTest::addColumn<float>("pitch");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("roll");
    QTest::addColumn<bool>("gimbalLock"); // yaw and roll then only count together
    QTest::newRow("identity") << 0.f << 0.f << 0.f << false;
    QTest::newRow("pitch only") << 30.f << 0.f << 0.f << false;
    QTest::newRow("yaw only") << 0.f << 120.f << 0.f << false;
    QTest::newRow("roll only") << 0.f << 0.f << -75.f << false;
    QTest::newRow("all three") << 20.f << -35.f << 50.f << false;
    QTest::newRow("large yaw and roll") << -60.f << 170.f << -170.f << false;
    QTest::newRow("near lock 89.9") << 89.9f << 40.f << 25.f << false;
    QTest::newRow("near lock -89.9") << -89.9f << -40.f << 25.f << false;
    QTest::newRow("near lock 89.99") << 89.99f << 10.f << -30.f << false;
    QTest::newRow("lock +90") << 90.f << 40.f << 25.f << true;
    QTest::newRow("lock -90") << -90.f << 40.f << 25.f << true;
    QTest::newRow("lock +90 no roll") << 90.f << -130.f << 0.f << true;
    // Expected to be handled as locked, while 89.99 above is not, so the two rows fence in where
    // the helper may switch.
    QTest::newRow("lock 89.999") << 89.999f << 70.f << 10.f << true;
}

void TestVectorMath::eulerAngles()
{
    QFETCH(float, pitch);
    QFETCH(float, yaw);
    QFETCH(float, roll);
    QFETCH(bool, gimbalLock);
    const QQuaternion q = QQuaternion::fromEulerAngles(pitch, yaw, roll);
    const QVector3D e = helper->getEulerFromQuaternion(q);
    QVERIFY(std::isfinite(e.x()) && std::isfinite(e.y()) && std::isfinite(e.z()));

    // The angles describe the same rotation.
    const QQuaternion back = QQuaternion::fromEulerAngles(e.x(), e.y(), e.z());
    // The distance is measured on unit vectors, so 1e-4 is roughly 0.006 degrees. Locked rows get
    // ten times that.
    QVERIFY2(rotationDistance(q, back) < (gimbalLock ? 1e-3 : 1e-4),
        qPrintable(QStringLiteral("%1 %2 %3").arg(e.x()).arg(e.y()).arg(e.z())));

    // The remainder folds the difference into -180 to 180, so 179.99 and -179.99 count as 0.02
    // degrees apart, not 359.98.
    auto sameAngle = [](double a, double b, double tolerance) {
        const double d = std::remainder(a - b, 360.0);
        return std::abs(d) < tolerance;
    };
    // In degrees: the 89.9 rows still use 0.05, and 89.99 and steeper use 0.1.
    const double tolerance = std::abs(pitch) > 89.95f ? 0.1 : 0.05;
    QVERIFY(sameAngle(e.x(), pitch, tolerance));
    if (gimbalLock) {
        // All of the turn about the vertical goes to yaw.
        QCOMPARE(e.z(), 0.f);
        // At the lock yaw and roll turn about the same line, so only their difference (pitch up)
        // or sum (pitch down) can be recovered. Yaw 40 and roll 25 give 15 at +90 and 65 at -90.
        QVERIFY(sameAngle(e.y(), pitch > 0 ? yaw - roll : yaw + roll, 0.1));
    } else {
        QVERIFY(sameAngle(e.y(), yaw, tolerance));
        QVERIFY(sameAngle(e.z(), roll, tolerance));
    }
}

// Unit quaternions whose rounding carries sin(pitch) beyond 1, and many random ones.
void TestVectorMath::eulerNeverNaN()
{
    QList<QQuaternion> quaternions;
    // The values lie around the square root of one half. For (a, a, 0, 0) the sine of the pitch is
    // 2*a*a, about 1.0000003 for the last value, and an arcsine of that is NaN. These quaternions
    // are left unnormalised so that the excess reaches the helper.
    for (float a : {0.70710677f, 0.7071068f, 0.70710683f, 0.7071069f}) {
        quaternions << QQuaternion(a, a, 0, 0) << QQuaternion(a, -a, 0, 0)
                    << QQuaternion(0, 0, a, -a) << QQuaternion(0.5f, 0.5f, 0.5f, -0.5f);
    }
    // A fixed seed repeats the same random numbers on each run, so a failure can be reproduced.
    QRandomGenerator random(7);
    for (int i = 0; i < 20000; ++i) {
        QQuaternion q(float(random.generateDouble() * 2 - 1),
            float(random.generateDouble() * 2 - 1), float(random.generateDouble() * 2 - 1),
            float(random.generateDouble() * 2 - 1));
        quaternions << q.normalized();
    }
    for (const QQuaternion& q : qAsConst(quaternions)) {
        const QVector3D e = helper->getEulerFromQuaternion(q);
        QVERIFY(std::isfinite(e.x()) && std::isfinite(e.y()) && std::isfinite(e.z()));
        const QQuaternion back = QQuaternion::fromEulerAngles(e.x(), e.y(), e.z());
        // Normalised for the comparison only, because a quaternion that isn't of unit length would
        // also scale the vectors it turns.
        QVERIFY2(rotationDistance(q.normalized(), back) < 2e-3,
            qPrintable(
                QStringLiteral("%1 %2 %3 %4").arg(q.scalar()).arg(q.x()).arg(q.y()).arg(q.z())));
    }
}

// Away from the lock the angles are Qt's, which the screens and fromEulerAngles share.
void TestVectorMath::eulerAgreesWithQt()
{
    QRandomGenerator random(11);
    for (int i = 0; i < 2000; ++i) {
        // Pitch stays between -85 and 85 degrees, clear of the lock, where yaw and roll each have
        // one definite value.
        const float pitch = float(random.bounded(170.0) - 85.0);
        const QQuaternion q = QQuaternion::fromEulerAngles(
            pitch, float(random.bounded(360.0) - 180.0), float(random.bounded(360.0) - 180.0));
        float p = 0, y = 0, r = 0;
        q.getEulerAngles(&p, &y, &r);
        const QVector3D e = helper->getEulerFromQuaternion(q);
        QVERIFY(std::abs(e.x() - p) < 0.01f);
        // Yaw and roll may come out on either side of the 180 degree seam, so they are compared
        // modulo a full turn. Pitch has no such seam in this range.
        QVERIFY(std::abs(std::remainder(e.y() - y, 360.0)) < 0.01);
        QVERIFY(std::abs(std::remainder(e.z() - r, 360.0)) < 0.01);
    }
}

void TestVectorMath::angleBetweenVectors_data()
{
    QTest::addColumn<QVector3D>("a");
    QTest::addColumn<QVector3D>("b");
    QTest::addColumn<double>("angle");
    QTest::newRow("right angle") << QVector3D(1, 0, 0) << QVector3D(0, 1, 0) << M_PI / 2;
    QTest::newRow("opposite") << QVector3D(1, 2, 3) << QVector3D(-1, -2, -3) << M_PI;
    // Parallel vectors put the cosine at the edge of the arccosine's range, where rounding can
    // carry it past 1.
    QTest::newRow("parallel, not unit")
        << QVector3D(0.1f, 0.2f, 0.3f) << QVector3D(0.3f, 0.6f, 0.9f) << 0.0;
    QTest::newRow("parallel, long") << QVector3D(3, 7, 11) << QVector3D(6, 14, 22) << 0.0;
    QTest::newRow("60 degrees") << QVector3D(1, 0, 0) << QVector3D(0.5f, std::sqrt(3.f) / 2, 0)
                                << M_PI / 3;
}

void TestVectorMath::angleBetweenVectors()
{
    QFETCH(QVector3D, a);
    QFETCH(QVector3D, b);
    QFETCH(double, angle);
    const double result = helper->angleBetweenVectors(a, b);
    // A NaN result fails here too, since a comparison with NaN is false.
    QVERIFY2(std::abs(result - angle) < 1e-3, qPrintable(QString::number(result)));
    QVERIFY(std::isnan(helper->angleBetweenVectors(a, QVector3D()))); // no direction, no angle
}

// A vector and its horizontal projection a small angle apart, as the segment angles of the
// goniometry meet them: in single precision the quotient rounds to 1 and the angle to 0.
void TestVectorMath::smallAnglesKeepTheirSize()
{
    for (double angle : {1e-4, 3e-4, 1e-3}) {
        // For 1e-4 the vector is about (100, 0, 0.01). The cosine is 1 - 5e-9, while the nearest
        // float below 1 is about 6e-8 away, so a float cosine would lose the angle.
        const QVector3D tilted(100.0f * float(std::cos(angle)), 0.0f, 100.0f * float(std::sin(angle)));
        const QVector3D flat(tilted.x(), tilted.y(), 0.0f);
        const double result = helper->angleBetweenVectors(tilted, flat);
        // The tolerance is relative: an angle of 1e-4 must be right to within 1e-7, which a result
        // of 0 can't meet.
        QVERIFY2(std::abs(result - angle) < 1e-3 * angle, qPrintable(QString::number(result)));
    }
}

void TestVectorMath::angleBetweenVectorsBeta()
{
    // The result is signed. With y of the first vector at 1 the right angle is negative, with -1
    // it is positive, and y = 0 falls on the positive side.
    QVERIFY(
        std::abs(helper->angleBetweenVectorsBeta(QVector3D(0, 1, 0), QVector3D(1, 0, 0)) + M_PI / 2)
        < 1e-6);
    QVERIFY(std::abs(
                helper->angleBetweenVectorsBeta(QVector3D(0, -1, 0), QVector3D(1, 0, 0)) - M_PI / 2)
        < 1e-6);
    QVERIFY(helper->angleBetweenVectorsBeta(QVector3D(1, 0, 0), QVector3D(0, 0, 1)) > 0); // y = 0
}

void TestVectorMath::rotations()
{
    // A zero turn must give the identity. The axes here have lengths 5 and 3, so the helper has to
    // normalise them for the result to be a unit quaternion.
    QCOMPARE(helper->normalQuat(0, QVector3D(0, 0, 5)), QQuaternion());
    const QQuaternion quarter = helper->normalQuat(90, QVector3D(0, 0, 3));
    QVERIFY(qFuzzyCompare(quarter.length(), 1.f));
    const QVector3D turned = helper->rotateVectorByQuaternion(QVector3D(1, 0, 0), quarter);
    QVERIFY((turned - QVector3D(0, 1, 0)).length() < 1e-6f);
    QCOMPARE(helper->addVectors(QVector3D(1, 2, 3), QVector3D(-1, 0.5f, 4)), QVector3D(0, 2.5f, 7));
    QCOMPARE(helper->rad2Deg(M_PI), 180.0);

    const QQuaternion noRoll = helper->quaternionNoRoll(QQuaternion(), 35);
    QVERIFY(rotationDistance(noRoll, helper->normalQuat(35, QVector3D(0, 0, 1))) < 1e-6);
    // The roll acts first: a tilted sensor turned about its own z axis.
    const QQuaternion tilt = helper->normalQuat(90, QVector3D(1, 0, 0));
    // The roll takes x to y, then the tilt takes y to z. In the opposite order the tilt would
    // leave x alone and the result would be y.
    const QVector3D v
        = helper->rotateVectorByQuaternion(QVector3D(1, 0, 0), helper->quaternionNoRoll(tilt, 90));
    QVERIFY((v - QVector3D(0, 0, 1)).length() < 1e-6f);
}

void TestVectorMath::axesAndLengths()
{
    // Indexes 0 and 2 pick the x and z axes, and the optional last argument sets the length, 1 by
    // default. An index outside the three axes, such as 3, gives the zero vector.
    QCOMPARE(helper->getQuaternionAxis(QQuaternion(), 2), QVector3D(0, 0, 1));
    QCOMPARE(helper->getQuaternionAxis(QQuaternion(), 0, 10), QVector3D(10, 0, 0));
    QCOMPARE(helper->getQuaternionAxis(QQuaternion(), 3), QVector3D());
    const QVector3D y = helper->getQuaternionAxis(helper->normalQuat(90, QVector3D(0, 0, 1)), 0);
    QVERIFY((y - QVector3D(0, 1, 0)).length() < 1e-6f);

    // Length 5 scaled to 10 doubles each component.
    QCOMPARE(helper->normVectorLength(QVector3D(3, 4, 0), 10), QVector3D(6, 8, 0));
    // A zero vector has no direction to scale, and the result is expected to be non-finite rather
    // than zero, so a caller that may pass one has to check.
    const QVector3D none = helper->normVectorLength(QVector3D(), 10);
    QVERIFY(!std::isfinite(none.x()));
}

ORVANI_TEST_MAIN(TestVectorMath)
#include "tst_vectormath.moc"
