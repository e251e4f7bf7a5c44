/*
 * Turns module reports into JSON text, piece by piece. moduleJson() builds one report's object
 * with the help of blockJson() and portsJson(); JsonReport::module() indents its text to the depth
 * it has in the document and puts the opening or a comma before it. end() closes the array and
 * adds the run's object. The pieces form one document only when written in call order, with end()
 * called once, last; m_begun carries the state between them.
 */
#include "jsonreport.h"

#include <cport.h>

#include <QtCore/qjsonarray.h>
#include <QtCore/qjsondocument.h>
#include <QtCore/qjsonobject.h>

namespace {

QString statusText(ModuleStatus status)
{
    switch (status) {
    case ModuleStatus::Accepted: return QStringLiteral("accepted");
    case ModuleStatus::Rejected: break;
    case ModuleStatus::Skipped: return QStringLiteral("skipped");
    }
    return QStringLiteral("rejected");
}

QString resultText(CheckResult result)
{
    switch (result) {
    case CheckResult::Pass: break;
    case CheckResult::Warn: return QStringLiteral("warn");
    case CheckResult::Fail: return QStringLiteral("fail");
    }
    return QStringLiteral("pass");
}

QJsonArray portsJson(const QVector<PortInfo> &ports)
{
    QJsonArray array;
    for (const PortInfo &port : ports) {
        array.append(QJsonObject{{QStringLiteral("name"), port.name},
                                 {QStringLiteral("dataType"), port.dataType},
                                 {QStringLiteral("dataTypeName"),
                                  portDataTypeName(EPortDataType(port.dataType))}});
    }
    return array;
}

QJsonObject blockJson(const BlockInfo &b)
{
    QJsonArray sizes;
    for (const QSize &size : b.iconSizes)
        sizes.append(QJsonArray{size.width(), size.height()});
    // A block without the property gets a null "_ShowName", which keeps it apart from one whose
    // property is an empty string.
    return QJsonObject{
        {QStringLiteral("className"), b.className},
        {QStringLiteral("typeName"), b.typeName},
        {QStringLiteral("showName"), b.showName},
        {QStringLiteral("_ShowName"),
         b.hasPropertyShowName ? QJsonValue(b.propertyShowName) : QJsonValue()},
        {QStringLiteral("inputs"), portsJson(b.inputs)},
        {QStringLiteral("outputs"), portsJson(b.outputs)},
        {QStringLiteral("icon"),
         QJsonObject{{QStringLiteral("path"), b.conventionalIcon},
                     {QStringLiteral("resolves"), b.conventionalResolves},
                     {QStringLiteral("isThatFile"), b.iconIsConventional},
                     {QStringLiteral("sizes"), sizes}}}};
}

QJsonObject moduleJson(const ModuleReport &r)
{
    // QJsonObject keeps its keys sorted, so the order of the inserts here does not show in the
    // output.
    QJsonObject module{{QStringLiteral("path"), r.path},
                       {QStringLiteral("status"), statusText(r.status)},
                       {QStringLiteral("accepted"), r.accepted()}};
    if (!r.accepted())
        module.insert(QStringLiteral("error"), r.error);
    if (r.stage != Stage::None) {
        module.insert(QStringLiteral("stage"), stageKey(r.stage));
        module.insert(QStringLiteral("cause"), r.cause);
    }
    if (!r.lastWords.isEmpty())
        module.insert(QStringLiteral("lastWords"), QString::fromUtf8(r.lastWords));
    if (r.hasMetaData) {
        module.insert(QStringLiteral("metadata"),
                      QJsonObject{{QStringLiteral("IID"), r.iid},
                                  {QStringLiteral("className"), r.className},
                                  {QStringLiteral("debug"), r.debug},
                                  {QStringLiteral("qtVersion"), r.qtVersion}});
    }
    if (r.hasBlock)
        module.insert(QStringLiteral("block"), blockJson(r.block));
    // Three outcomes: no key when no translation was wanted, null when one was wanted but none
    // found, otherwise the file.
    if (r.translationWanted) {
        module.insert(QStringLiteral("translation"),
                      r.translation.isEmpty() ? QJsonValue() : QJsonValue(r.translation));
    }
    if (r.create.count > 0) {
        module.insert(QStringLiteral("create"),
                      QJsonObject{{QStringLiteral("count"), r.create.count},
                                  {QStringLiteral("microsecondsPerBlock"),
                                   r.create.microsecondsPerBlock}});
    }
    if (!r.checks.isEmpty()) {
        QJsonArray checks;
        for (const Check &check : r.checks) {
            QJsonObject object{{QStringLiteral("name"), check.name},
                               {QStringLiteral("result"), resultText(check.result)},
                               {QStringLiteral("message"), check.message}};
            // The key appears only on allowed checks; its absence means not allowed.
            if (check.allowed)
                object.insert(QStringLiteral("allowed"), true);
            checks.append(object);
        }
        module.insert(QStringLiteral("checks"), checks);
    }
    return module;
}

} // namespace

QByteArray JsonReport::module(const ModuleReport &report)
{
    // Laid out as the module's object is inside the whole document: two levels in.
    const QByteArray object = QJsonDocument(moduleJson(report)).toJson(QJsonDocument::Indented);
    // The comma goes before each module after the first, not after each one, since no call knows
    // whether another module follows.
    QByteArray text = m_begun ? QByteArray(",\n") : QByteArray("{\n    \"modules\": [\n");
    m_begun = true;
    // Room for eight more bytes per line, so the loop appends without reallocating.
    text.reserve(text.size() + object.size() + object.count('\n') * 8);
    int from = 0;
    // JSON strings have their newlines escaped, so each '\n' found here ends a line of layout. The
    // last one is dropped, leaving the next piece to begin with its own line break.
    for (int end = object.indexOf('\n'); end >= 0; end = object.indexOf('\n', from)) {
        if (from > 0)
            text += '\n';
        text += "        ";
        text += object.mid(from, end - from);
        from = end + 1;
    }
    return text;
}

QByteArray JsonReport::end(const RunInfo &run)
{
    const QJsonObject runObject{
        {QStringLiteral("sandbox"), run.sandbox.isEmpty() ? QJsonValue(false) : QJsonValue(run.sandbox)}};
    // The run's object, in the whole document's layout: one level in, after "modules".
    QByteArray runText = QJsonDocument(runObject).toJson(QJsonDocument::Indented);
    // The trailing newline goes first; otherwise the replace would turn it into a line of four
    // stray spaces before the closing brace.
    runText.chop(1);
    runText.replace('\n', "\n    ");
    // A run without modules has had no opening yet, so it is written here and the array comes out
    // empty.
    QByteArray text = m_begun ? QByteArray("\n") : QByteArray("{\n    \"modules\": [\n");
    m_begun = true;
    return text + "    ],\n    \"run\": " + runText + "\n}\n";
}
