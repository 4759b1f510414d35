// SPDX-License-Identifier: GPL-3.0-or-later
// Address and setpoint texts, and the "0.00" pattern.
#include "link/textchecks.h"

#include <QLocale>
#include <QTest>

#include <clocale>

// Fixes what the address and setpoint readers accept and how hundredths are rounded. Two rounding
// rules live side by side: ParseSetpointDecimal works on the typed text and rounds half to even,
// while FormatFixed2HalfAway takes a double and rounds half away from zero, so 0.125 is 12
// hundredths for the one and "0.13" for the other. Refused texts have their own rows, marked by -1
// or by a false flag, and the test slots then skip the value. One test switches the process-wide
// locale and must switch it back for those that follow.
class TestTextChecks : public QObject {
    Q_OBJECT
private slots:
    void addressText_data()
    {
        QTest::addColumn<QString>("text");
        // An accepted address lies in 0 to 255, so -1 cannot be mistaken for one.
        QTest::addColumn<int>("value");   // -1: refused

        QTest::newRow("1") << "1" << 1;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("7") << "7" << 7;
        QTest::newRow("007") << "007" << 7;
        QTest::newRow("254") << "254" << 254;
        QTest::newRow("255") << "255" << 255;
        QTest::newRow("256") << "256" << -1;
        QTest::newRow("300") << "300" << -1;
        QTest::newRow("999") << "999" << -1;
        // Refused for its length, not its value: "007" passes with three digits, and a fourth is
        // too many even when it is a leading zero.
        QTest::newRow("0007") << "0007" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("abc") << "abc" << -1;
        QTest::newRow("-1") << "-1" << -1;
        QTest::newRow("+7") << "+7" << -1;
        QTest::newRow("leading blank") << " 7" << -1;
        QTest::newRow("trailing blank") << "7 " << -1;
        QTest::newRow("7.5") << "7.5" << -1;
        QTest::newRow("7.") << "7." << -1;
        QTest::newRow("0x7") << "0x7" << -1;
        QTest::newRow("1e2") << "1e2" << -1;
        // Unicode classes this character and the next as decimal digits, so a reader relying on
        // QChar::isDigit would let them through. Only ASCII 0 to 9 may count.
        QTest::newRow("full-width 7") << QString(QChar(0xFF17)) << -1;
        QTest::newRow("Arabic-Indic 7") << QString(QChar(0x0667)) << -1;
    }
    void addressText()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        const auto got = comlink::ParseAddressText(text);
        if (value < 0) {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            QCOMPARE(int(*got), value);
        }
    }

    void setpointText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("value");

        QTest::newRow("2") << "2" << true << 2.0;
        QTest::newRow("2.5") << "2.5" << true << 2.5;
        QTest::newRow("2.50") << "2.50" << true << 2.5;
        QTest::newRow("1.5") << "1.5" << true << 1.5;
        // The point may come first or last as long as there is a digit on one side; the lone point
        // below has none and is refused.
        QTest::newRow(".5") << ".5" << true << 0.5;
        QTest::newRow("2.") << "2." << true << 2.0;
        QTest::newRow("32") << "32" << true << 32.0;
        QTest::newRow("0") << "0" << true << 0.0;
        QTest::newRow("007.25") << "007.25" << true << 7.25;
        QTest::newRow("99999") << "99999" << true << 99999.0;
        // The longest text accepted is 32 characters; one more is refused whatever its value.
        QTest::newRow("32 characters") << QString(32, u'1') << true << 11111111111111111111111111111111.0;
        QTest::newRow("33 characters") << QString(33, u'1') << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("lone point") << "." << false << 0.0;
        QTest::newRow("1.2.3") << "1.2.3" << false << 0.0;
        QTest::newRow("two points") << "1..2" << false << 0.0;
        QTest::newRow("abc") << "abc" << false << 0.0;
        QTest::newRow("1e3") << "1e3" << false << 0.0;
        QTest::newRow("-1") << "-1" << false << 0.0;
        QTest::newRow("+1") << "+1" << false << 0.0;
        QTest::newRow("leading blank") << " 1" << false << 0.0;
        QTest::newRow("trailing blank") << "1 " << false << 0.0;
        QTest::newRow("comma") << "2,5" << false << 0.0;
        // Like 1e3 and 0x10, this is a form the C library's strtod would accept, so the reader has
        // to be narrower than the usual conversions.
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("0x10") << "0x10" << false << 0.0;
        QTest::newRow("full-width 5") << QString(QChar(0xFF15)) << false << 0.0;
    }
    void setpointText()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(double, value);
        const auto got = comlink::ParseSetpointText(text);
        // Compares acceptance first, so the value is read only when there is one. The 0.0 in the
        // refused rows is a filler.
        QCOMPARE(bool(got), accepted);
        if (accepted)
            QCOMPARE(*got, value);
    }

    // Comma-decimal locales must not change the reading.
    void setpointTextIgnoresLocale()
    {
        // Copies the default locale in force now, so it can be put back below.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Qt's default locale and the C library's are separate settings, and a conversion may
        // follow either one, so both are switched.
        std::setlocale(LC_ALL, "de_DE.UTF-8");   // may be missing: then C stays
        // Results are collected here and checked only after the locales are restored: a failing
        // QVERIFY or QCOMPARE returns at once and would leave the German setting in place for
        // later tests.
        const auto got = comlink::ParseSetpointText(QStringLiteral("2.5"));
        const QString shown = comlink::FormatFixed2HalfAway(2.5);
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(saved);
        QVERIFY(got);
        QCOMPARE(*got, 2.5);
        QCOMPARE(shown, QStringLiteral("2.50"));
    }

    // Setpoint texts as exact decimals: the hundredths, rounded half to even on
    // the text itself, and whether the text lies above a limit.
    void setpointDecimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("rounded");   // -1: refused
        // Shows what rounding starts from: 32.015 is cut to 3201 with half a hundredth left over,
        // and since 3201 is odd it rounds to 3202.
        QTest::addColumn<qint64>("cut");       // the hundredths before the rest
        QTest::addColumn<bool>("exact");       // nothing after the hundredths

        QTest::newRow("32.005: 3200, not 3201 as the double") << "32.005" << 3200LL << 3200LL << false;
        QTest::newRow("32.015: 3202") << "32.015" << 3202LL << 3201LL << false;
        QTest::newRow("1.015: 102, not 101 as the double") << "1.015" << 102LL << 101LL << false;
        QTest::newRow("0.545: 54, not 55 as the double") << "0.545" << 54LL << 54LL << false;
        QTest::newRow("0.125: 12") << "0.125" << 12LL << 12LL << false;
        QTest::newRow("0.135: 14") << "0.135" << 14LL << 13LL << false;
        QTest::newRow("0.1250: half still") << "0.1250" << 12LL << 12LL << false;
        // The final 1 stands in the seventeenth decimal place. A double would read this text as
        // exactly 0.125 and round to 12, so the digits past the hundredths must be judged as text.
        QTest::newRow("0.12500000000000001: above half") << "0.12500000000000001" << 13LL << 12LL << false;
        QTest::newRow("0.1249999999: below half") << "0.1249999999" << 12LL << 12LL << false;
        QTest::newRow("0.126") << "0.126" << 13LL << 12LL << false;
        QTest::newRow("0.121") << "0.121" << 12LL << 12LL << false;
        // Zeros after the hundredths leave the value exact, just as the trailing zero in 0.1250
        // leaves it a half.
        QTest::newRow("0.0300: exact") << "0.0300" << 3LL << 3LL << true;
        QTest::newRow("0.03") << "0.03" << 3LL << 3LL << true;
        QTest::newRow("0.3") << "0.3" << 30LL << 30LL << true;
        // 999.5 hundredths goes to the even 1000, so rounding carries through all the digits into
        // a new one.
        QTest::newRow("9.995: carries") << "9.995" << 1000LL << 999LL << false;
        QTest::newRow(".5") << ".5" << 50LL << 50LL << true;
        QTest::newRow("2.") << "2." << 200LL << 200LL << true;
        QTest::newRow("007.25") << "007.25" << 725LL << 725LL << true;
        QTest::newRow("0") << "0" << 0LL << 0LL << true;
        QTest::newRow("0.005: 0") << "0.005" << 0LL << 0LL << false;
        // Too large to count, so the hundredths stay at kSaturated. The value is reported as exact
        // and rounding adds nothing to it.
        QTest::newRow("32 ones: saturated") << QString(32, u'1') << qint64(comlink::SetpointDecimal::kSaturated)
                                            << qint64(comlink::SetpointDecimal::kSaturated) << true;
        // In refused rows the last two columns are fillers, because setpointDecimal returns before
        // it reads them.
        QTest::newRow("empty") << "" << -1LL << 0LL << true;
        QTest::newRow("1.2.3") << "1.2.3" << -1LL << 0LL << true;
        QTest::newRow("-1") << "-1" << -1LL << 0LL << true;
        QTest::newRow("1e3") << "1e3" << -1LL << 0LL << true;
    }
    void setpointDecimal()
    {
        QFETCH(QString, text);
        QFETCH(qint64, rounded);
        QFETCH(qint64, cut);
        QFETCH(bool, exact);
        const auto d = comlink::ParseSetpointDecimal(text);
        QCOMPARE(bool(d), rounded >= 0);
        if (!d)
            return;
        QCOMPARE(qint64(d->roundedHalfEven()), rounded);
        QCOMPARE(qint64(d->hundredths), cut);
        // Above its own cut exactly when something follows the hundredths.
        QCOMPARE(d->above(d->hundredths), !exact);
        // Places the text between its neighbours. For 32.005, cut to 3200, above(3200) and
        // above(3199) hold but above(3201) does not.
        QVERIFY(!d->above(d->hundredths + 1));
        // With a cut of 0 there is no lower hundredth to compare with.
        if (d->hundredths > 0)
            QVERIFY(d->above(d->hundredths - 1));
    }

    void fixed2_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");

        QTest::newRow("2.5") << 2.5 << "2.50";
        QTest::newRow("5") << 5.0 << "5.00";
        QTest::newRow("0.03") << 0.03 << "0.03";
        QTest::newRow("32") << 32.0 << "32.00";
        QTest::newRow("0.1") << 0.1 << "0.10";
        QTest::newRow("0") << 0.0 << "0.00";
        QTest::newRow("24") << 24.0 << "24.00";
        QTest::newRow("12.34") << 12.34 << "12.34";
        QTest::newRow("0.5") << 0.5 << "0.50";
        QTest::newRow("1200/100") << 1200 / 100.0 << "12.00";
        QTest::newRow("655.35") << 655.35 << "655.35";
        // Half-way cases round away from zero on the decimal text shown.
        QTest::newRow("0.125") << 0.125 << "0.13";
        // The nearest double lies slightly below 2.675, so rounding the binary value would give
        // 2.67. The same holds for 1.005 in the next row. Rounding the decimal text gives the
        // result a reader expects.
        QTest::newRow("2.675") << 2.675 << "2.68";
        QTest::newRow("1.005") << 1.005 << "1.01";
        QTest::newRow("0.005") << 0.005 << "0.01";
        QTest::newRow("0.004") << 0.004 << "0.00";
        // The carry adds a digit in front of the point: 9.995 becomes 10.00.
        QTest::newRow("9.995") << 9.995 << "10.00";
        QTest::newRow("99.999") << 99.999 << "100.00";
        QTest::newRow("1.234") << 1.234 << "1.23";
        QTest::newRow("-2.5") << -2.5 << "-2.50";
        QTest::newRow("-0.125") << -0.125 << "-0.13";
        // A negative value that rounds to zero loses its sign, as does negative zero below, so
        // "-0.00" is not shown.
        QTest::newRow("-0.001") << -0.001 << "0.00";
        QTest::newRow("-0") << -0.0 << "0.00";
        // Beyond the range of a 64-bit integer, so the formatter cannot go through a count of
        // hundredths held in one.
        QTest::newRow("1e20") << 1e20 << "100000000000000000000.00";
    }
    void fixed2()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(comlink::FormatFixed2HalfAway(value), text);
    }
};

QTEST_GUILESS_MAIN(TestTextChecks)
#include "test_textchecks.moc"
