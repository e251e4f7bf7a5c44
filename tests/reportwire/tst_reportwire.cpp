// The report's wire form, read as the run reads what a worker sends: the worker's side
// is module code, so a forged stream (a count or a length no report could hold, a number
// that is no number) is refused as unreadable, before anything is made for it, and never
// ends the run.

#include "channel/reportwire.h"
#include "gui/iconimage.h"

#include <QtCore/qdatastream.h>
#include <QtTest/qtest.h>

#include <cmath>
#include <limits>

namespace {

// A report with something in every list, every text and the icon.
ModuleReport genuineReport()
{
    ModuleReport r;
    r.path = QStringLiteral("/opt/fbd/libltet.so");
    r.status = ModuleStatus::Accepted;
    r.blockModule = true;
    r.lastStderrLine = "said last";
    r.hasMetaData = true;
    r.iid = QStringLiteral("FBD Interface/1.0");
    r.className = QStringLiteral("cmplePlugin");
    r.qtVersion = QStringLiteral("5.15");
    r.qtVersionNumber = 0x050f00;
    r.metadataFormat = QStringLiteral("cbor");
    r.hasBlock = true;
    r.block.className = QStringLiteral("cmplePlugin");
    r.block.typeName = QStringLiteral("ltet");
    r.block.showName = QStringLiteral("LE");
    r.block.hasPropertyShowName = true;
    r.block.propertyShowName = QStringLiteral("LE");
    r.block.inputs = {{QStringLiteral("I1"), 0}, {QStringLiteral("I2"), 1}};
    r.block.outputs = {{QStringLiteral("O1"), 2}};
    r.block.iconSizes = {QSize(30, 30)};
    r.block.hasIconImage = true;
    // At 2 x 2 in ARGB32 each row is 8 bytes with no padding, so the pixels take 16 bytes in all.
    QImage icon(2, 2, QImage::Format_ARGB32);
    // A QImage made from a size alone holds uninitialised memory; the fill gives the pixels a
    // fixed value.
    icon.fill(Qt::red);
    r.block.iconImage = IconImage::pixelsOf(icon);
    r.block.conventionalIcon = QStringLiteral(":/icon/ltet.png");
    r.block.conventionalResolves = true;
    r.block.iconIsConventional = true;
    r.translationWanted = true;
    r.translation = QStringLiteral("/opt/fbd/ltet_en.qm");
    r.create.count = 2;
    r.create.microsecondsPerBlock = 12.5;
    r.addCheck(QStringLiteral("class-name"), CheckResult::Pass);
    r.addCheck(QStringLiteral("port-naming"), CheckResult::Warn, QStringLiteral("I1 is odd"));
    return r;
}

// The report's fields in the order of the wire, each written as the worker writes it,
// but for the one named `forged`, whose bytes are `forgery` instead.
class Forger
{
public:
    Forger(const QString &forged, const QByteArray &forgery) : m_forged(forged), m_forgery(forgery)
    {
        // The encoding of Qt's types depends on the stream's version, so it is set before the
        // first field is written, and to the one that readable() and the genuine stream use.
        m_out.setVersion(QDataStream::Qt_5_6);
    }

    template <typename T>
    void field(const char *name, const T &value)
    {
        // An empty `m_forged` matches no name, which makes the output wholly genuine. The forgery
        // goes out raw because `<<` on a QByteArray would put a length of its own before it.
        if (m_forged == QLatin1String(name))
            m_out.writeRawData(m_forgery.constData(), m_forgery.size());
        else
            m_out << value;
    }
    template <typename T>
    void list(const char *name, const T &values, void (Forger::*each)(const typename T::value_type &))
    {
        // The forgery stands for the count and the elements together. With "block.inputs" forged
        // as a count of 10000, the next bytes are already the count of block.outputs, not a first
        // port.
        if (m_forged == QLatin1String(name)) {
            m_out.writeRawData(m_forgery.constData(), m_forgery.size());
            return;
        }
        // The count comes first as four bytes, then each element through its own writer: two
        // inputs give 00 00 00 02 and then two ports.
        m_out << quint32(values.size());
        for (const auto &value : values)
            (this->*each)(value);
    }
    void port(const PortInfo &port) { m_out << port.name << qint32(port.dataType); }
    void size(const QSize &size) { m_out << size; }
    void check(const Check &check) { m_out << check.name << qint32(check.result) << check.message; }
    void image(const QImage &image)
    {
        // The forgery takes the place of both dimensions and the pixels, so an eight-byte one
        // leaves no pixel bytes at all before block.conventionalIcon.
        if (m_forged == QLatin1String("icon")) {
            m_out.writeRawData(m_forgery.constData(), m_forgery.size());
            return;
        }
        m_out << qint32(image.width()) << qint32(image.height());
        // The pixels go out as they lie in memory, with no length before them: a reader can know
        // their number only from the dimensions just written.
        m_out.writeRawData(reinterpret_cast<const char *>(image.constBits()),
                           int(image.sizeInBytes()));
    }

    // The order here has to follow the report's own `operator<<`, which genuineReportReadBack()
    // checks byte for byte. Call it once per Forger: `m_bytes` is never cleared, so a second call
    // would return two reports end to end. The names are labels of this test alone; a row of
    // forgedReportRefused_data() whose name matches none of them would forge nothing, and its test
    // would fail because the stream is readable.
    QByteArray bytes(const ModuleReport &r)
    {
        field("path", r.path);
        // The casts to qint32 fix the width on the wire at four bytes, whatever the member's own
        // type.
        field("status", qint32(r.status));
        field("blockModule", r.blockModule);
        field("error", r.error);
        field("stage", qint32(r.stage));
        field("cause", r.cause);
        field("lastWords", r.lastStderrLine);
        field("hasMetaData", r.hasMetaData);
        field("iid", r.iid);
        field("className", r.className);
        field("debug", r.debug);
        field("qtVersion", r.qtVersion);
        field("qtVersionNumber", qint32(r.qtVersionNumber));
        field("metadataFormat", r.metadataFormat);
        field("hasBlock", r.hasBlock);
        field("block.className", r.block.className);
        field("block.typeName", r.block.typeName);
        field("block.showName", r.block.showName);
        field("block.hasPropertyShowName", r.block.hasPropertyShowName);
        field("block.propertyShowName", r.block.propertyShowName);
        list("block.inputs", r.block.inputs, &Forger::port);
        list("block.outputs", r.block.outputs, &Forger::port);
        list("block.iconSizes", r.block.iconSizes, &Forger::size);
        field("block.hasIconImage", r.block.hasIconImage);
        // Written whether or not hasIconImage is set, so the icon's place in the stream does not
        // depend on the flag.
        image(IconImage::imageOf(r.block.iconImage));
        field("block.conventionalIcon", r.block.conventionalIcon);
        field("block.conventionalResolves", r.block.conventionalResolves);
        field("block.iconIsConventional", r.block.iconIsConventional);
        field("translationWanted", r.translationWanted);
        field("translation", r.translation);
        field("create.count", qint32(r.create.count));
        field("create.microsecondsPerBlock", r.create.microsecondsPerBlock);
        list("checks", r.checks, &Forger::check);
        return m_bytes;
    }

private:
    QString m_forged;
    QByteArray m_forgery;
    QByteArray m_bytes;
    // Declared after `m_bytes`, since members are initialised in that order and the stream is
    // opened on that array.
    QDataStream m_out{&m_bytes, QIODevice::WriteOnly};
};

QByteArray bigEndian32(quint32 value)
{
    // QDataStream is big-endian unless told otherwise, and whole numbers look alike in its
    // versions, so none is set: 10000 becomes 00 00 27 10.
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << value;
    return bytes;
}

QByteArray wireDouble(double value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << value;
    return bytes;
}

// Read as the run reads a report: whether the stream was whole and readable.
bool readable(const QByteArray &bytes, ModuleReport *report)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_6);
    in >> *report;
    // Both halves are needed: the status tells of a stream that ended early or was found corrupt,
    // atEnd() of bytes left over after a report that was read without error.
    return in.status() == QDataStream::Ok && in.atEnd();
}

// Compared member by member, so a member left out here could be lost in reading without the test
// noticing. The time per block is compared exactly, which holds because the wire carries the whole
// double.
bool sameReport(const ModuleReport &a, const ModuleReport &b)
{
    const auto sameChecks = [&] {
        // The sizes are compared first, so that at(i) stays within both lists.
        if (a.checks.size() != b.checks.size())
            return false;
        for (int i = 0; i < a.checks.size(); ++i) {
            const Check &x = a.checks.at(i), &y = b.checks.at(i);
            if (x.name != y.name || x.result != y.result || x.message != y.message)
                return false;
        }
        return true;
    };
    return a.path == b.path && a.status == b.status && a.blockModule == b.blockModule
        && a.error == b.error && a.stage == b.stage && a.cause == b.cause
        && a.lastStderrLine == b.lastStderrLine && a.hasMetaData == b.hasMetaData && a.iid == b.iid
        && a.className == b.className && a.debug == b.debug && a.qtVersion == b.qtVersion
        && a.qtVersionNumber == b.qtVersionNumber && a.metadataFormat == b.metadataFormat
        && a.hasBlock == b.hasBlock && a.block.className == b.block.className
        && a.block.typeName == b.block.typeName && a.block.showName == b.block.showName
        && a.block.hasPropertyShowName == b.block.hasPropertyShowName
        && a.block.propertyShowName == b.block.propertyShowName
        && a.block.inputs == b.block.inputs && a.block.outputs == b.block.outputs
        && a.block.iconSizes == b.block.iconSizes && a.block.hasIconImage == b.block.hasIconImage
        && a.block.iconImage == b.block.iconImage
        && a.block.conventionalIcon == b.block.conventionalIcon
        && a.block.conventionalResolves == b.block.conventionalResolves
        && a.block.iconIsConventional == b.block.iconIsConventional
        && a.translationWanted == b.translationWanted && a.translation == b.translation
        && a.create.count == b.create.count
        && a.create.microsecondsPerBlock == b.create.microsecondsPerBlock && sameChecks();
}

} // namespace

class tst_ReportWire : public QObject
{
    Q_OBJECT

private slots:
    void genuineReportReadBack();
    void forgedReportRefused_data();
    void forgedReportRefused();
};

// The forger writes what the worker writes: a stream forged in one field differs from a
// genuine one in that field alone.
void tst_ReportWire::genuineReportReadBack()
{
    const ModuleReport genuine = genuineReport();
    QByteArray written;
    QDataStream out(&written, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_6);
    out << genuine;
    // With nothing forged the two streams must be identical; otherwise the forged rows could be
    // refused for a mistake in the Forger instead of for their forgery.
    QCOMPARE(Forger(QString(), QByteArray()).bytes(genuine), written);
    ModuleReport read;
    QVERIFY(readable(written, &read));
    QVERIFY(sameReport(read, genuine));
}

void tst_ReportWire::forgedReportRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("forgery");
    // A count of elements far beyond the bytes that follow it, in every list.
    for (const char *list : {"block.inputs", "block.outputs", "block.iconSizes", "checks"}) {
        // Read as a signed number, 0x7fffffff is the largest and 0xfffffffe is -2. 10000 is
        // modest, yet ports of at least 8 bytes each would need 80000 bytes, far more than the
        // report has.
        for (const quint32 count : {0x7fffffffu, 0xfffffffeu, 10000u}) {
            QTest::addRow("%s: %u elements", list, count) << QString::fromLatin1(list)
                                                          << bigEndian32(count);
        }
    }
    // A length of text or bytes beyond what follows.
    for (const char *text : {"path", "lastWords", "block.showName", "translation"}) {
        // Both lengths are even, as a text's length counts the bytes of its UTF-16 units and an
        // odd one would be refused for that alone. 0xffffffff is absent because it marks a null
        // text, which is valid.
        for (const quint32 length : {0x7ffffffeu, 0x00100000u}) {
            QTest::addRow("%s: %u bytes", text, length) << QString::fromLatin1(text)
                                                        << bigEndian32(length);
        }
    }
    // An icon of more pixels than the bytes that follow.
    QTest::newRow("icon: 4096 x 4096") << "icon" << bigEndian32(4096) + bigEndian32(4096);
    QTest::newRow("icon: negative") << "icon" << bigEndian32(quint32(-1)) + bigEndian32(30);
    // Numbers that no report holds.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Eight bytes replace eight here, so every later field stays in its place and only a check of
    // the value itself can refuse the stream. The same holds for the four-byte numbers below.
    QTest::newRow("time per block: NaN") << "create.microsecondsPerBlock" << wireDouble(nan);
    QTest::newRow("time per block: +inf") << "create.microsecondsPerBlock" << wireDouble(infinity);
    QTest::newRow("time per block: -inf") << "create.microsecondsPerBlock" << wireDouble(-infinity);
    // -5 goes out as ff ff ff fb, which is -5 again when read as a qint32.
    QTest::newRow("created: negative") << "create.count" << bigEndian32(quint32(-5));
    // Enumerations out of range.
    QTest::newRow("status") << "status" << bigEndian32(7);
    QTest::newRow("stage") << "stage" << bigEndian32(quint32(-1));
}

void tst_ReportWire::forgedReportRefused()
{
    QFETCH(QString, field);
    QFETCH(QByteArray, forgery);
    // A new Forger for each row, so no bytes of an earlier row are carried over.
    const QByteArray forged = Forger(field, forgery).bytes(genuineReport());
    ModuleReport read;
    QVERIFY(!readable(forged, &read));
}

// QImage needs no GUI application, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_ReportWire)
#include "tst_reportwire.moc"
