/*
 * Builds a JUnit XML document from a complete list of reports. It goes over them twice, because
 * the totals are attributes of the root element and must be written before the first suite.
 * countsOf() works out how many cases a module has and how they ended, and the loop in
 * junitReport() writes those cases. Both rest on rejectedOutsideChecks() and Check::fails(), so a
 * change to one must be matched in the other, or the counts disagree with the content.
 */
#include "report/junitreport.h"
#include "report/textreport.h"

#include <QtCore/qfileinfo.h>
#include <QtCore/qsysinfo.h>
#include <QtCore/qxmlstream.h>

namespace {

struct Counts
{
    int tests = 0;
    int failures = 0;
    int skipped = 0;
    qint64 microseconds = 0; // the sum of its cases' times
};

// The checks are made in one pass and not timed one by one: each case of a module gets an
// even share of the module's time, so that the cases add up to it.
qint64 caseMicroseconds(const ModuleReport &r, int cases)
{
    // Whole microseconds, rounded down: 10 ms over 3 cases gives 3333 each. No cases give 0
    // instead of a division by zero.
    return cases > 0 ? r.milliseconds * 1000 / cases : 0;
}

QString seconds(qint64 microseconds)
{
    // Six decimals keep every microsecond: 3333 becomes 0.003333, with a decimal point whatever
    // the locale.
    return QString::number(double(microseconds) / 1e6, 'f', 6);
}

// A rejection that no check explains (the module could not be loaded or read) is a
// test case of its own.
bool rejectedOutsideChecks(const ModuleReport &r, bool strict)
{
    if (r.status != ModuleStatus::Rejected)
        return false;
    // The first failing check settles it: the rejection counts as explained, unless a stage is
    // recorded too, which adds a case beside the failed check. A module with no failing check, or
    // no checks at all, reaches the last return.
    for (const Check &check : r.checks) {
        if (check.fails(strict))
            return r.stage != Stage::None;
    }
    return true;
}

Counts countsOf(const ModuleReport &r, bool strict)
{
    Counts counts;
    if (r.status == ModuleStatus::Skipped) {
        // One case stands for the whole module; its checks, if it has any, are neither counted nor
        // written.
        counts.tests = counts.skipped = 1;
        return counts;
    }
    counts.tests = r.checks.size();
    for (const Check &check : r.checks) {
        counts.failures += check.fails(strict);
        counts.skipped += check.result == CheckResult::Skipped;
    }
    if (rejectedOutsideChecks(r, strict)) {
        ++counts.tests;
        ++counts.failures;
    }
    // The rounded share times the cases, not the module's own time, so that the suite equals the
    // sum of its cases: 10 ms over 3 cases gives 9999, not 10000.
    counts.microseconds = caseMicroseconds(r, counts.tests) * counts.tests;
    return counts;
}

void writeCounts(QXmlStreamWriter &xml, const Counts &counts)
{
    xml.writeAttribute(QStringLiteral("tests"), QString::number(counts.tests));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(counts.failures));
    // A module that could not be loaded counts among the failures as well, so this is a constant.
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(counts.skipped));
    xml.writeAttribute(QStringLiteral("time"), seconds(counts.microseconds));
}

// XML 1.0 cannot carry most control characters at all, not even as references.
QString xmlText(const QString &text)
{
    // Angle brackets and ampersands are left to QXmlStreamWriter, which escapes them as it writes.
    return escapedText(text);
}

// A failure's type and text: in its message for those that read only that, and in its
// body for those that show only that.
void writeFailure(QXmlStreamWriter &xml, const QString &type, const QString &text)
{
    xml.writeStartElement(QStringLiteral("failure"));
    xml.writeAttribute(QStringLiteral("type"), type);
    xml.writeAttribute(QStringLiteral("message"), xmlText(text));
    xml.writeCharacters(xmlText(text));
    xml.writeEndElement();
}

} // namespace

JunitStamp JunitStamp::now()
{
    // Local time; the report writes it without an offset.
    return JunitStamp{QDateTime::currentDateTime(), QSysInfo::machineHostName()};
}

QByteArray junitReport(const QVector<ModuleReport> &reports, bool strict, const JunitStamp &stamp)
{
    const QString timestamp = stamp.started.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const QString hostname = stamp.hostname.isEmpty() ? QStringLiteral("localhost") : xmlText(stamp.hostname);
    int id = 0;
    Counts total;
    for (const ModuleReport &r : reports) {
        const Counts counts = countsOf(r, strict);
        total.tests += counts.tests;
        total.failures += counts.failures;
        total.skipped += counts.skipped;
        total.microseconds += counts.microseconds;
    }

    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("fbd-inspect"));
    writeCounts(xml, total);
    for (const ModuleReport &r : reports) {
        const QString className = xmlText(QFileInfo(r.path).fileName());
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), xmlText(r.path));
        // What strict schemas ask of a suite within <testsuites> besides.
        xml.writeAttribute(QStringLiteral("id"), QString::number(id++));
        xml.writeAttribute(QStringLiteral("package"), QStringLiteral("fbd-inspect"));
        xml.writeAttribute(QStringLiteral("timestamp"), timestamp);
        xml.writeAttribute(QStringLiteral("hostname"), hostname);
        const Counts counts = countsOf(r, strict);
        writeCounts(xml, counts);
        const QString caseTime = seconds(caseMicroseconds(r, counts.tests));

        // Opens the case and leaves it open: the caller adds the outcome, if there is one to
        // write, and must then close the element.
        auto testCase = [&](const QString &name) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("classname"), className);
            xml.writeAttribute(QStringLiteral("name"), name);
            xml.writeAttribute(QStringLiteral("time"), caseTime);
        };
        if (r.status == ModuleStatus::Skipped) {
            testCase(QStringLiteral("inspection"));
            xml.writeStartElement(QStringLiteral("skipped"));
            xml.writeAttribute(QStringLiteral("message"), xmlText(r.error));
            xml.writeEndElement();
            xml.writeEndElement();
            // Closes the suite itself, since the continue skips the closing at the end of the
            // loop.
            xml.writeEndElement();
            continue;
        }
        if (rejectedOutsideChecks(r, strict)) {
            testCase(QStringLiteral("inspection"));
            writeFailure(xml, QStringLiteral("rejected"), r.error);
            xml.writeEndElement();
        }
        for (const Check &check : r.checks) {
            testCase(check.name);
            // Asked first, so that a warning that fails under strict becomes a failure of type
            // warn; otherwise it reaches the last branch, which only adds its message as output
            // and leaves the case passed. A passed check writes nothing inside its case.
            if (check.fails(strict)) {
                writeFailure(xml, check.result == CheckResult::Fail ? QStringLiteral("fail")
                                                                     : QStringLiteral("warn"),
                             check.message);
            } else if (check.result == CheckResult::Skipped) {
                xml.writeStartElement(QStringLiteral("skipped"));
                xml.writeAttribute(QStringLiteral("message"), xmlText(check.message));
                xml.writeEndElement();
            } else if (check.result == CheckResult::Warn) {
                xml.writeTextElement(QStringLiteral("system-out"),
                                     QStringLiteral("warn: ") + xmlText(check.message));
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}
