/*
 * Checks how numbers become text, how text becomes a number and how halves are rounded, by
 * comparing results with fixed tables. Qt Test runs each slot once per row of the table that its
 * _data twin fills, so column names and types must match the QFETCH lines. Writing and reading are
 * not inverse: 750.5 is written as "750,5", but reading that text gives 750.
 */
#include "NumberText.h"

#include <QTest>

#include <limits>


class NumberTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this first and runs no test if it fails, so a wrong locale shows up as one
    // clear message, not as puzzling mismatches such as "750.5" against "750,5".
    void initTestCase()
    {
        QVERIFY2(QLocale::system().name() == QStringLiteral("de_DE"),
                 qPrintable(QStringLiteral("system locale is %1, de_DE.UTF-8 is needed")
                                .arg(QLocale::system().name())));
    }

    // The padded text keeps a place for the sign: a blank for zero and above, the minus below
    // zero. The plain text has no such blank.
    void countTexts_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("padded");
        QTest::addColumn<QString>("plain");
        QTest::newRow("zero") << qint64(0) << " 0" << "0";
        QTest::newRow("five") << qint64(5) << " 5" << "5";
        QTest::newRow("negative") << qint64(-5) << "-5" << "-5";
        QTest::newRow("past 16 bits") << qint64(32768) << " 32768" << "32768";
        QTest::newRow("no group separator") << qint64(1234567) << " 1234567" << "1234567";
    }

    void countTexts()
    {
        QFETCH(qint64, n);
        QFETCH(QString, padded);
        QFETCH(QString, plain);
        QCOMPARE(paddedNumberText(n), padded);
        QCOMPARE(plainNumberText(n), plain);
    }

    void plainTextOfAReal_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 2000.0 << "2000";
        QTest::newRow("fraction, German separator") << 750.5 << "750,5";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("negative") << -5.0 << "-5";
        QTest::newRow("no group separator") << 1234567.0 << "1234567";
    }

    void plainTextOfAReal()
    {
        QFETCH(double, x);
        QFETCH(QString, text);
        QCOMPARE(plainNumberText(x), text);
    }

    // Blanks, tabs and line breaks are skipped wherever they stand, and reading ends at the first
    // character that cannot continue the number. Without a digit before that point the value is 0:
    // "--5" stops at the second sign.
    void numericValueOfText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        QTest::newRow("plain") << "750" << 750.0;
        QTest::newRow("inner blank") << "7 50" << 750.0;
        QTest::newRow("unit suffix") << "750ms" << 750.0;
        QTest::newRow("comma ends the number") << "750,5" << 750.0;
        QTest::newRow("point fraction") << "750.5" << 750.5;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("letters") << "abc" << 0.0;
        QTest::newRow("negative") << "-5" << -5.0;
        QTest::newRow("plus sign") << "+5" << 5.0;
        QTest::newRow("sign then blank") << "- 5" << -5.0;
        QTest::newRow("two signs") << "--5" << 0.0;
        QTest::newRow("leading point") << ".5" << 0.5;
        QTest::newRow("blanks everywhere") << "1 2 . 5" << 12.5;
        QTest::newRow("thirty digits") << "123456789012345678901234567890" << 1.2345678901234568e29;
        QTest::newRow("tabs and line feeds") << "\t1\n2\r\n0 " << 120.0;
        QTest::newRow("second point ends") << "1.2.3" << 1.2;
        QTest::newRow("sign only") << "-" << 0.0;
        QTest::newRow("point only") << "." << 0.0;
        QTest::newRow("exponent not read") << "1e3" << 1.0;
        QTest::newRow("trailing sign") << "5-" << 5.0;
        const double largest = std::numeric_limits<double>::max();
        // The value decides, not the digit count: 2e308 exceeds the largest double (about 1.8e308)
        // and is held there, while 1e308 in the next row has as many digits and fits.
        QTest::newRow("309 digits, beyond a double") << "2" + QString(308, u'0') << largest;
        QTest::newRow("309 digits, still a double") << "1" + QString(308, u'0') << 1e308;
        QTest::newRow("400 digits, negative") << "-" + QString(400, u'9') << -largest;
        QTest::newRow("400 digits with a fraction") << QString(400, u'9') + ".5" << largest;
        QTest::newRow("leading zeros are no size") << QString(400, u'0') + "12" << 12.0;
        QTest::newRow("a fraction too small") << "0." + QString(400, u'0') + "1" << 0.0;
    }

    void numericValueOfText()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        // QCOMPARE allows doubles a tiny relative difference, but an expected 0 must be met
        // exactly.
        QCOMPARE(numericValue(text), value);
    }

    // Ties go to the even neighbour: 750.5 gives 750 and 751.5 gives 752. 750.51 is past the tie,
    // so it goes up to 751.
    void roundingHalfToEven_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("rounded");
        QTest::newRow("2.5") << 2.5 << 2.0;
        QTest::newRow("3.5") << 3.5 << 4.0;
        QTest::newRow("750.5") << 750.5 << 750.0;
        QTest::newRow("751.5") << 751.5 << 752.0;
        QTest::newRow("750.51") << 750.51 << 751.0;
        QTest::newRow("-2.5") << -2.5 << -2.0;
    }

    void roundingHalfToEven()
    {
        QFETCH(double, x);
        QFETCH(double, rounded);
        QCOMPARE(roundHalfEven(x), rounded);
    }
};

QTEST_GUILESS_MAIN(NumberTextTest)
#include "tst_numbertext.moc"
